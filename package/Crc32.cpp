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
// Folds the four lanes x1..x4 (the last 64 bytes folded so far) into one, then the blocks16
// 16-byte blocks at p, and reduces the result to the CRC.
__attribute__((target("pclmul,sse4.1")))
std::uint32_t FinishFold(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const unsigned char* p, std::size_t blocks16)
{
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124ull, 0};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641ull, 0x01f7011641ull};
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold(x1, k, x2);
    x1 = Fold(x1, k, x3);
    x1 = Fold(x1, k, x4);
    for (; blocks16 > 0; --blocks16, p += 16) x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i mask = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x2r = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2r = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2r);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2r = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10), mask);
    x2r = _mm_clmulepi64_si128(x2r, k, 0x00);
    x1 = _mm_xor_si128(x1, x2r);
    return ~static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// 128-bit lanes, four at a time: 64 bytes a step. blocks16 >= 4.
__attribute__((target("pclmul,sse4.1")))
std::uint32_t FoldCrc(const unsigned char* p, std::size_t blocks16, std::uint32_t crc)
{
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4ull, 0x01c6e41596ull};   // 512 bits on
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(~crc)));
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    p += 64;
    blocks16 -= 4;
    for (; blocks16 >= 4; blocks16 -= 4, p += 64) {
        x1 = Fold(x1, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = Fold(x2, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = Fold(x3, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = Fold(x4, k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    }
    return FinishFold(x1, x2, x3, x4, p, blocks16);
}

// (A macro: a function passing 256-bit vectors would change the calling convention.)
#define QD_FOLD256(x, k, next)                                                                                      \
    _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)), \
                     next)
#define QD_LOAD256(at) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))

// The same lanes two to a 256-bit register, eight at a time: 128 bytes a step, twice the
// multiplications per instruction where the processor has them. blocks16 >= 8.
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
std::uint32_t FoldCrcWide(const unsigned char* p, std::size_t blocks16, std::uint32_t crc)
{
    __m256i y1 = _mm256_xor_si256(QD_LOAD256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m256i y2 = QD_LOAD256(p + 32), y3 = QD_LOAD256(p + 64), y4 = QD_LOAD256(p + 96);
    const __m256i k1024 = _mm256_set_epi64x(0x014a7fe880ll, 0x01e88ef372ll, 0x014a7fe880ll, 0x01e88ef372ll);
    p += 128;
    blocks16 -= 8;
    for (; blocks16 >= 8; blocks16 -= 8, p += 128) {
        y1 = QD_FOLD256(y1, k1024, QD_LOAD256(p));
        y2 = QD_FOLD256(y2, k1024, QD_LOAD256(p + 32));
        y3 = QD_FOLD256(y3, k1024, QD_LOAD256(p + 64));
        y4 = QD_FOLD256(y4, k1024, QD_LOAD256(p + 96));
    }
    // The first 64 bytes folded onto the last 64: four 128-bit lanes, as FoldCrc leaves them.
    const __m256i k512 = _mm256_set_epi64x(0x01c6e41596ll, 0x0154442bd4ll, 0x01c6e41596ll, 0x0154442bd4ll);
    y3 = QD_FOLD256(y1, k512, y3);
    y4 = QD_FOLD256(y2, k512, y4);
    return FinishFold(_mm256_castsi256_si128(y3), _mm256_extracti128_si256(y3, 1), _mm256_castsi256_si128(y4),
                      _mm256_extracti128_si256(y4, 1), p, blocks16);
}
#endif

} // namespace

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size)
{
#ifdef QD_CRC_FOLDING
    static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    static const bool wide = folding && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
    if (folding && size >= 64) {
        const std::size_t blocks = size / 16;
        crc = wide && size >= 128 ? FoldCrcWide(data, blocks, crc) : FoldCrc(data, blocks, crc);
        data += blocks * 16;
        size -= blocks * 16;
    }
#endif
    // What is left (under 16 bytes when folded) and a processor without it: zlib.
    return size ? static_cast<std::uint32_t>(crc32_z(crc, data, size)) : crc;
}
