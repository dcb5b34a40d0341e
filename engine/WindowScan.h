// The window scan that every tag search of the engine uses.
//
// A scan visits a range of scan offsets i. At each i, window k holds the file bytes from
// i + shift(k) for width(k) bytes, and a window that equals one of its tag texts records a match
// at offset i. Since every tag text begins with '<', the scan jumps from one '<' to the next
// (memchr) and tests each window at the offset that would place its tag there; the result is
// the same as visiting every offset, at a fraction of the cost.
//
// Matches are reported in ascending tag position (offset + shift), and for one position in
// window order, which is the order in which tags occur in the file.
#pragma once

#include <cstdint>
#include <cstring>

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

// Scans the inclusive range [lo, hi] of scan offsets over data[0, size). `data` must be followed
// by at least 64 readable bytes (the file image's zero padding). Calls onMatch(offset, id) per
// match. When pollRunning is set, stops as soon as IsProcessRunning() returns 0; returns false
// then, true when the range was done.
template <class OnMatch>
bool ScanWindows(const unsigned char* data, std::int64_t size, std::int64_t lo, std::int64_t hi,
                 const ScanWindow* windows, int count, bool pollRunning, ScanProgress* progress,
                 OnMatch&& onMatch)
{
    if (lo < 0) lo = 0;
    if (hi >= size) hi = size - 1;
    if (size <= 0 || lo > hi) {
        if (progress) progress->PassTo(hi, hi);
        return true;
    }
    int minShift = windows[0].shift, maxShift = windows[0].shift;
    for (int k = 1; k < count; ++k) {
        if (windows[k].shift < minShift) minShift = windows[k].shift;
        if (windows[k].shift > maxShift) maxShift = windows[k].shift;
    }
    std::int64_t first = lo + minShift;
    std::int64_t last = hi + maxShift;  // last tag position any window can report
    if (last > size - 1) last = size - 1;
    // The bytes that can follow "<" in any tag text: any other "<" is passed over at once, so
    // that a stretch of "<" bytes costs no more than ordinary text.
    bool second[256] = {};
    for (int k = 0; k < count; ++k) {
        second[static_cast<unsigned char>(windows[k].text1[1])] = true;
        if (windows[k].text2) second[static_cast<unsigned char>(windows[k].text2[1])] = true;
    }
    // The running flag and the progress are served once per slice, and at every hit in between
    // only when a large stretch has passed since.
    const std::int64_t kPollEvery = 1 << 16;
    std::int64_t nextPoll = first;

    // Look for '<' in slices so that the running flag and the progress are served regularly
    // even in long stretches without any tag.
    const std::int64_t kSlice = 1 << 20;
    std::int64_t p = first;
    while (p <= last) {
        if (pollRunning && !IsProcessRunning()) return false;
        std::int64_t sliceEnd = last + 1 - p > kSlice ? p + kSlice : last + 1;
        const void* hit = std::memchr(data + p, '<', std::size_t(sliceEnd - p));
        if (!hit) {
            if (progress) progress->PassTo(sliceEnd - 1 - minShift, hi);
            p = sliceEnd;
            continue;
        }
        p = static_cast<const unsigned char*>(hit) - data;
        if (p >= nextPoll) {
            nextPoll = p + kPollEvery;
            if (progress) progress->PassTo(p - minShift, hi);
            if (pollRunning && !IsProcessRunning()) return false;
        }
        const unsigned char next = data[p + 1];
        if (!second[next]) {
            // Through a run of "<" bytes without calling memchr for each.
            ++p;
            while (p <= last && data[p] == '<' && !second[data[p + 1]]) ++p;
            continue;
        }
        for (int k = 0; k < count; ++k) {
            const ScanWindow& w = windows[k];
            std::int64_t offset = p - w.shift;
            if (offset < lo || offset > hi || p + w.width > size) continue;
            const std::size_t compared = std::size_t(w.compared ? w.compared : w.lastOf ? w.width - 1 : w.width);
            bool match = (next == static_cast<unsigned char>(w.text1[1]) &&
                          std::memcmp(data + p, w.text1, compared) == 0) ||
                         (w.text2 && next == static_cast<unsigned char>(w.text2[1]) &&
                          std::memcmp(data + p, w.text2, compared) == 0);
            if (match && w.lastOf) {
                const unsigned char last = data[p + w.width - 1];
                match = last != 0 && std::strchr(w.lastOf, last) != nullptr;
            }
            if (match && w.follow) {
                const unsigned char after = data[p + std::int64_t(w.compared ? w.compared : w.width)];
                if (!std::strchr(w.follow, after ? after : 1)) match = false;
            }
            if (match) onMatch(offset, w.id);
        }
        ++p;
    }
    if (progress) progress->PassTo(hi, hi);
    return true;
}
