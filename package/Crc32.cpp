#include "package/Crc32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QD_CRC_FOLDING 1
#endif

namespace {

#ifdef QD_CRC_FOLDING
// Folding by carry-less multiplication (reflected CRC-32, polynomial 0x104C11DB7): four 128-bit
// lanes are folded forward 512 bits at a time, then into one lane, which is reduced to 64 and
// then, by Barrett reduction, to 32 bits. The constants are x^n mod P for the fold distances
// and the Barrett quotient, all bit-reflected.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i kk, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, kk, 0x00), _mm_clmulepi64_si128(x, kk, 0x11)), next);
}
__attribute__((target("pclmul,sse4.1")))
std::uint32_t FoldCrc(const unsigned char* p, std::size_t blocks16, std::uint32_t crc)
{
    // blocks16 >= 4: at least one 64-byte block.
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124ull, 0};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641ull, 0x01f7011641ull};
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    p += 64;
    blocks16 -= 4;
    for (; blocks16 >= 4; blocks16 -= 4, p += 64) {
        x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = Fold(x2, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = Fold(x3, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = Fold(x4, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    for (; blocks16 > 0; --blocks16, p += 16) x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i mask = _mm_setr_epi32(-1, 0, -1, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10), mask);
    x2 = _mm_clmulepi64_si128(x2, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return ~static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

} // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size)
{
#ifdef QD_CRC_FOLDING
    static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (folding && size >= 64) {
        const std::size_t blocks = size / 16;
        crc = FoldCrc(data, blocks, crc);
        data += blocks * 16;
        size -= blocks * 16;
    }
#endif
    // What is left (under 16 bytes when folded) and a processor without it: zlib.
    return size ? static_cast<std::uint32_t>(crc32_z(crc, data, size)) : crc;
}
