// The window scan that every tag search of the engine uses.
//
// A scan visits a range of scan offsets i. At each i, window k holds the file bytes from
// i + shift(k) for width(k) bytes, and a window that equals one of its tag texts records a match
// at offset i. Since every tag text begins with '<', the scan jumps from one '<' to the next
// and tests each window at the offset that would place its tag there; the result is
// the same as visiting every offset, at a fraction of the cost.
//
// Matches are reported in ascending tag position (offset + shift), and for one position in
// window order, which is the order in which tags occur in the file.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ProgressSink.h"
#include "core/RunState.h"

struct ScanWindow {
    int width;          // bytes compared
    int shift;          // sum of the widths of the windows before this one
    const char* text1;  // tag text of exactly `width` bytes
    const char* text2;  // second tag text of the same width, or null
    int id;             // what the caller records for a match
    const char* follow = nullptr;  // when set, the byte after the tag must be one of these
    const char* lastOf = nullptr;  // when set, the tag's last byte may be any one of these
    // When set, only this many leading bytes of the tag text are compared, and `follow` applies
    // to the byte after them: the window still spans `width` bytes, so its shift stays.
    int compared = 0;
};

// True when every window of a set is as wide as its tag texts and its shift is the sum of the
// widths before it: the numbers of a window table checked against its texts at compile time.
template <std::size_t N>
constexpr bool WindowsMatchTheirTexts(const ScanWindow (&windows)[N])
{
    int shift = 0;
    for (std::size_t k = 0; k < N; ++k) {
        const ScanWindow& w = windows[k];
        if (w.shift != shift || std::char_traits<char>::length(w.text1) != std::size_t(w.width)) return false;
        if (w.text2 && std::char_traits<char>::length(w.text2) != std::size_t(w.width)) return false;
        shift += w.width;
    }
    return true;
}

// Sends progress positions 1, 101, 201, ... as the scan passes them (byte passes only).
struct ScanProgress {
    ProgressSink* sink = nullptr;
    std::int64_t next = 1;

    void PassTo(std::int64_t offset, std::int64_t last)
    {
        if (!sink) return;
        std::int64_t upTo = offset < last ? offset : last;
        for (; next <= upTo; next += 100) SendProgressPos(sink, int(next));
    }
};

// Bit i set when bytes[i] is '<', for the 16 bytes from `bytes`.
inline unsigned LessThanMask(const unsigned char* bytes)
{
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('<'))));
#else
    unsigned bits = 0;
    for (int i = 0; i < 16; ++i) bits |= unsigned(bytes[i] == '<') << i;
    return bits;
#endif
}

// What a scan needs to know about a set of windows, worked out once for the set (a scan of
// a short range, such as one paragraph's spans, then costs no set-up).
class ScanPlan {
public:
    ScanPlan(const ScanWindow* windows, int count) : windows(windows), count(count < kMaxWindows ? count : kMaxWindows)
    {
        minShift = maxShift = windows[0].shift;
        for (int k = 0; k < this->count; ++k) {
            const ScanWindow& w = windows[k];
            if (w.shift < minShift) minShift = w.shift;
            if (w.shift > maxShift) maxShift = w.shift;
            // Each window is first tested on the (up to) eight leading bytes of its tag texts,
            // loaded as one word; only a window that passes is compared in full.
            Prefix& x = prefixes[k];
            x.compared = std::size_t(w.compared ? w.compared : w.lastOf ? w.width - 1 : w.width);
            // For each of the bytes at kAdmitAt after "<", the windows whose tag texts have that
            // byte there (any byte where a window compares none): a "<" is tested only against
            // the windows that all of them admit, and one that no window admits (a stretch of
            // "<" bytes, most tags of a text) is passed over at once. The three bytes after
            // "<" tell the families of tags apart, and the two after "<text:" or "</text:" the
            // tags of the family.
            for (int a = 0; a < kAdmitted; ++a) {
                const std::size_t b = std::size_t(kAdmitAt[a]);
                if (b >= x.compared) {
                    for (auto& bits : admits[a]) bits |= std::uint16_t(1u << k);
                    continue;
                }
                admits[a][static_cast<unsigned char>(w.text1[b])] |= std::uint16_t(1u << k);
                if (w.text2) admits[a][static_cast<unsigned char>(w.text2[b])] |= std::uint16_t(1u << k);
            }
            const std::size_t n = x.compared < 8 ? x.compared : 8;
            x.mask = n == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * n)) - 1;
            std::memcpy(&x.text1, w.text1, n);
            if (w.text2) std::memcpy(&x.text2, w.text2, n);
            // Up to eight more bytes are compared as a second word; longer tag texts are
            // compared in full.
            if (x.compared > 8 && x.compared <= 16) {
                const std::size_t m = x.compared - 8;
                x.tailMask = m == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * m)) - 1;
                std::memcpy(&x.tail1, w.text1 + 8, m);
                if (w.text2) std::memcpy(&x.tail2, w.text2 + 8, m);
            }
        }
    }

    static constexpr int kMaxWindows = 16;
    static constexpr int kAdmitted = 5;
    static constexpr int kAdmitAt[kAdmitted] = {1, 2, 3, 6, 7};
    struct Prefix {
        std::uint64_t mask = 0, text1 = 0, text2 = 0;
        std::uint64_t tailMask = 0, tail1 = 0, tail2 = 0;  // bytes 8 to 15, when compared <= 16
        std::size_t compared = 0;
    };
    const ScanWindow* windows;
    int count;
    int minShift, maxShift;
    std::uint16_t admits[kAdmitted][256] = {};
    Prefix prefixes[kMaxWindows];
};

// Scans the inclusive range [lo, hi] of scan offsets over data[0, size). `data` must be followed
// by at least 64 readable bytes (the file image's zero padding). Calls onMatch(offset, id) per
// match. When pollRunning is set, stops as soon as IsProcessRunning() returns 0; returns false
// then, true when the range was done.
template <class OnMatch>
bool ScanWindows(const unsigned char* data, std::int64_t size, std::int64_t lo, std::int64_t hi,
                 const ScanPlan& plan, bool pollRunning, ScanProgress* progress, OnMatch&& onMatch)
{
    if (lo < 0) lo = 0;
    if (hi >= size) hi = size - 1;
    if (size <= 0 || lo > hi) {
        if (progress) progress->PassTo(hi, hi);
        return true;
    }
    const ScanWindow* const windows = plan.windows;
    const int minShift = plan.minShift;
    std::int64_t first = lo + minShift;
    std::int64_t last = hi + plan.maxShift;  // last tag position any window can report
    if (last > size - 1) last = size - 1;
    auto testAt = [&](std::int64_t p, unsigned candidates) {
        std::uint64_t head;
        std::memcpy(&head, data + p, 8);  // the padding after the image keeps this in bounds
        for (; candidates; candidates &= candidates - 1) {
            const int k = __builtin_ctz(candidates);
            const ScanWindow& w = windows[k];
            std::int64_t offset = p - w.shift;
            if (offset < lo || offset > hi || p + w.width > size) continue;
            const ScanPlan::Prefix& x = plan.prefixes[k];
            const std::uint64_t h = head & x.mask;
            bool match;
            if (x.compared <= 8) {
                match = h == x.text1 || (w.text2 && h == x.text2);
            } else if (x.compared <= 16) {
                std::uint64_t tail;
                std::memcpy(&tail, data + p + 8, 8);
                tail &= x.tailMask;
                match = (h == x.text1 && tail == x.tail1) || (w.text2 && h == x.text2 && tail == x.tail2);
            } else {
                match = (h == x.text1 && std::memcmp(data + p, w.text1, x.compared) == 0) ||
                        (w.text2 && h == x.text2 && std::memcmp(data + p, w.text2, x.compared) == 0);
            }
            if (match && w.lastOf) {
                const unsigned char lastByte = data[p + w.width - 1];
                match = lastByte != 0 && std::strchr(w.lastOf, lastByte) != nullptr;
            }
            if (match && w.follow) {
                const unsigned char after = data[p + std::int64_t(w.compared ? w.compared : w.width)];
                if (!std::strchr(w.follow, after ? after : 1)) match = false;
            }
            if (match) onMatch(offset, w.id);
        }
    };

    // The '<' bytes are found 32 at a time (a bit mask of two compares), so that the short
    // distances between the tags of a document cost no call each. The running flag and the
    // progress are served once per stretch of 64 KiB.
    const std::int64_t kStretch = 1 << 16;
    std::int64_t p = first;
    while (p <= last) {
        if (pollRunning && !IsProcessRunning()) return false;
        if (progress) progress->PassTo(p - minShift, hi);
        const std::int64_t stretchEnd = last + 1 - p > kStretch ? p + kStretch : last + 1;
        for (std::int64_t block = p; block < stretchEnd; block += 32) {
            // Bytes past stretchEnd (at most 31, within the padding) are masked off.
            unsigned bits = LessThanMask(data + block) | LessThanMask(data + block + 16) << 16;
            const std::int64_t room = stretchEnd - block;
            if (room < 32) bits &= (1u << room) - 1;
            while (bits) {
                const std::int64_t at = block + __builtin_ctz(bits);
                bits &= bits - 1;
                const unsigned candidates = unsigned(plan.admits[0][data[at + 1]]) & plan.admits[1][data[at + 2]] &
                                            plan.admits[2][data[at + 3]] & plan.admits[3][data[at + 6]] &
                                            plan.admits[4][data[at + 7]];
                if (candidates) testAt(at, candidates);
            }
        }
        p = stretchEnd;
    }
    if (progress) progress->PassTo(hi, hi);
    return true;
}
