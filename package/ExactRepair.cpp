#include "package/ExactRepair.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "package/Crc32.h"
#include "package/DeflateResume.h"
#include "package/PackageFile.h"

namespace {

using deflate_resume::XmlWatch;

// Input is fed in steps of kStep bytes, at multiples of kStep: the decoding's output and CRC are
// recorded at each, so a trial can tell when it is back in step with the first decoding.
constexpr std::size_t kStep = 256;
// Snapshots of the decoding: every kMinSpacing bytes of input, fewer for a large entry.
constexpr std::size_t kMinSpacing = 4096;
constexpr std::size_t kMaxSnapshots = 512;
constexpr std::size_t kWindowSize = 32768;   // deflate's window: output further back is never read
// A candidate must decode this much output past the old failure to be kept when it does not
// give the whole entry: a 64th of the entry, within these bounds (a small entry with several
// flips has them some hundred bytes apart; a false candidate rarely reads on for kilobytes).
constexpr std::uint64_t kMinProgress = 256;
constexpr std::uint64_t kMaxProgress = 8192;
constexpr int kMaxStretches = 12;
// Two flips a few bytes apart garble the same stretch, and undoing either alone is not enough.
// The flips of the last kPairWindow bytes before the failure whose own trials read past the old
// failure (the kPairFirsts that read furthest) are each tried with every flip of the kPairReach
// bytes after them.
constexpr std::size_t kPairWindow = 64;
constexpr std::size_t kPairFirsts = 160;
constexpr std::size_t kPairReach = 32;
constexpr std::size_t kMaxRemoved = 128;
// A flip kept because it moved the failure on surely mended its stretch when the output broke
// within a few bytes after it. One further back often reads on through the damage by chance
// (after bytes deleted, always: no flip mends that), above all early in an entry, where the
// watch has seen little of the document's markup and words to tell a false stretch by: within
// the first kSureWatchLearnt bytes of output, kSureNear bytes; after, kSureFar.
constexpr std::size_t kSureNear = 4;
constexpr std::size_t kSureFar = 32;
constexpr std::size_t kSureWatchLearnt = 32768;
// A flip kept can be a near miss of the damaging one (a few bits off, making up for it): when
// every stretch reads right but the CRC differs, the flips within this many bytes of each are
// tried in its place.
constexpr std::size_t kRefineReach = 8;
// A dynamic block's header takes at most some 300 bytes.
constexpr std::size_t kHeaderBytes = 320;
constexpr std::uint64_t kBudgetBase = std::uint64_t{768} << 20;
constexpr std::uint64_t kBudgetPerByte = 16;

class Inflater {
public:
    Inflater() { std::memset(&m_stream, 0, sizeof m_stream); }
    ~Inflater() { Close(); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool Open()
    {
        Close();
        m_open = inflateInit2(&m_stream, -15) == Z_OK;
        return m_open;
    }
    bool CopyFrom(const Inflater& from)
    {
        Close();
        m_open = inflateCopy(&m_stream, const_cast<z_stream*>(&from.m_stream)) == Z_OK;
        return m_open;
    }
    z_stream& Stream() { return m_stream; }

private:
    void Close()
    {
        if (m_open) inflateEnd(&m_stream);
        m_open = false;
        std::memset(&m_stream, 0, sizeof m_stream);
    }
    z_stream m_stream;
    bool m_open = false;
};

// A decoding standing before byte in of the data, having made out bytes of output.
struct DecodeState {
    Inflater inflater;
    std::size_t in = 0;
    std::size_t out = 0;
    std::uint32_t crc = 0;
    XmlWatch watch;
    bool broken = false;        // the output stopped reading as markup
    std::size_t brokenAt = 0;   // at this output offset
    bool CopyFrom(const DecodeState& from)
    {
        if (!inflater.CopyFrom(from.inflater)) return false;
        in = from.in;
        out = from.out;
        crc = from.crc;
        watch = from.watch;
        broken = from.broken;
        brokenAt = from.brokenAt;
        return true;
    }
};

enum class Stop { None, Error, StreamEnd, Overflow, InputOut, NoMemory };

// Where the first decoding stopped reading right.
struct Failure {
    enum class Kind { None, Error, Break, End } kind = Kind::None;   // End: the CRC or size differs
    std::size_t out = 0;   // output offset
    std::size_t in = 0;    // the damage lies in the bytes before this one
};

// Mends: the output reads right to the end with the entry's size, but the CRC differs (damage
// that decodes in step is left elsewhere, or the candidate only makes up for the damage).
enum class Verdict { Reject, Progress, Mends, Complete, Abort };

class Repairer {
public:
    Repairer(const unsigned char* data, std::size_t size, std::uint32_t crc, std::uint64_t expectedSize,
             std::uint64_t budget)
        : m_source(data), m_data(data, data + size), m_expectedCrc(crc), m_expectedSize(static_cast<std::size_t>(expectedSize)),
          m_budget(budget)
    {
    }
    ExactRepairResult Run();

private:
    bool Charge(std::uint64_t units)
    {
        m_spent += units;
        return m_spent <= m_budget;
    }
    Stop Feed(DecodeState& state, const unsigned char* input, std::size_t count, unsigned char* buffer,
              std::uint64_t* lastDiff, bool recordBlocks);
    bool RunPass(std::size_t fromByte);
    bool CursorAt(std::size_t byte, DecodeState& cursor);
    Verdict Trial(const DecodeState& cursor, const unsigned char* patch, std::size_t resume, std::size_t& endOut);
    Verdict SearchStretch();
    // The candidate that moved the failure furthest so far in a stretch.
    struct Best {
        bool found = false;
        RepairEdit edit{RepairEdit::Kind::FlipBit, 0, 0};
        std::size_t failOut = 0;
    };
    Verdict SearchFlips(std::size_t lo, std::size_t hi, Best& best, Best& mends, std::vector<Best>& firsts);
    Verdict SearchRemovals(std::size_t lo, std::size_t hi);
    Verdict SearchPairs(const std::vector<Best>& firsts);
    Verdict RefineEdits();
    std::size_t Apply(const RepairEdit& edit);
    Verdict Take(Verdict verdict, std::size_t cursorOut, const RepairEdit& edit, std::size_t endOut);
    // The first decoding gives the whole entry (its markup may still read oddly: the CRC says).
    bool PassIntact() const
    {
        return m_end == Stop::StreamEnd && m_passOut == m_expectedSize && m_passCrc == m_expectedCrc;
    }

    const unsigned char* m_source;       // the data as given
    std::vector<unsigned char> m_data;
    const std::uint32_t m_expectedCrc;
    const std::size_t m_expectedSize;
    const std::uint64_t m_budget;
    std::uint64_t m_spent = 0;
    std::size_t m_capacity = 0;          // output room: one byte more than the entry holds
    std::vector<unsigned char> m_out;    // the first decoding's output (then the repair's)
    std::vector<unsigned char> m_trial;  // a trial's output, at the same offsets
    bool m_markupKnown = false;
    bool m_markup = false;
    std::size_t m_spacing = kMinSpacing;

    // The first decoding of the data as edited so far.
    std::vector<std::unique_ptr<DecodeState>> m_snapshots;   // ascending, all before the failure
    std::vector<std::uint64_t> m_stepOut;                    // output made before byte i * kStep
    std::vector<std::uint32_t> m_stepCrc;                    // and its CRC
    std::vector<std::uint64_t> m_blockStarts;                // bits, before the failure
    Failure m_first;
    Stop m_end = Stop::None;          // how it ended
    std::size_t m_passOut = 0;        // its output
    std::uint32_t m_passCrc = 0;
    std::vector<RepairEdit> m_edits;
    std::size_t m_stretchFirstEdit = 0;   // the edits made before the stretch being searched
    std::size_t m_sureEdits = 0;          // the first edits, each of which surely mended its stretch
};

// Feeds count bytes to state (the bytes at state.in on, or one patched byte), its output going to
// buffer at state.out. Output is added to the CRC and, in a markup entry, watched. lastDiff (when
// given) is moved past every output byte that differs from the first decoding's.
Stop Repairer::Feed(DecodeState& state, const unsigned char* input, std::size_t count, unsigned char* buffer,
                    std::uint64_t* lastDiff, bool recordBlocks)
{
    z_stream& stream = state.inflater.Stream();
    stream.next_in = const_cast<unsigned char*>(input);
    stream.avail_in = static_cast<uInt>(count);
    Stop stop = Stop::None;
    while (stream.avail_in > 0) {
        const std::size_t from = state.out;
        if (from >= m_capacity) {
            stop = Stop::Overflow;
            break;
        }
        stream.next_out = buffer + from;
        stream.avail_out = static_cast<uInt>(m_capacity - from);
        // Z_BLOCK: inflate returns at each block boundary, where the block's first bit is known.
        const int status = inflate(&stream, Z_BLOCK);
        const std::size_t to = m_capacity - stream.avail_out;
        if (to > from) {
            const unsigned char* made = buffer + from;
            const std::size_t length = to - from;
            state.crc = Crc32(state.crc, made, length);
            if (!m_markupKnown) {
                m_markupKnown = true;
                m_markup = from == 0 && made[0] == '<';
            }
            if (m_markup && !state.broken) {
                Charge(length);   // watching output costs about as much as inflating it
                const std::size_t bad = state.watch.Check(made, length, false);
                if (bad < length) {
                    state.broken = true;
                    state.brokenAt = from + bad;
                }
            }
            if (lastDiff) {
                const std::size_t same = std::min(to, m_passOut);
                if (from < same && std::memcmp(made, m_out.data() + from, same - from) != 0) {
                    std::size_t j = same;
                    while (j > from && buffer[j - 1] == m_out[j - 1]) --j;
                    *lastDiff = std::max<std::uint64_t>(*lastDiff, j);
                }
                if (to > same) *lastDiff = to;
            }
            state.out = to;
            Charge(length);
        }
        if (status == Z_STREAM_END) {
            stop = Stop::StreamEnd;
            break;
        }
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
            stop = Stop::Error;
            break;
        }
        if (status == Z_MEM_ERROR) {
            stop = Stop::NoMemory;
            break;
        }
        if (status == Z_BUF_ERROR) {
            stop = stream.avail_out == 0 ? Stop::Overflow : Stop::Error;
            break;
        }
        // At the end of the last block: Z_BLOCK returns there, before inflate reports the end.
        if ((stream.data_type & 192) == 192) {
            stop = Stop::StreamEnd;
            break;
        }
        if (recordBlocks && (stream.data_type & 128)) {
            const std::uint64_t taken = state.in + (count - stream.avail_in);
            m_blockStarts.push_back(taken * 8 - static_cast<unsigned>(stream.data_type & 63));
        }
    }
    state.in += count - stream.avail_in;
    return stop;
}

// Decodes the data from the last snapshot at or before fromByte (from its start when none) to
// its end, recording snapshots, the output and CRC at every step, block starts, and the first
// failure. False: no memory.
bool Repairer::RunPass(std::size_t fromByte)
{
    while (!m_snapshots.empty() && m_snapshots.back()->in > fromByte) m_snapshots.pop_back();
    DecodeState state;
    if (m_snapshots.empty()) {
        if (!state.inflater.Open()) return false;
        m_stepOut.clear();
        m_stepCrc.clear();
        m_blockStarts.clear();
    } else {
        if (!state.CopyFrom(*m_snapshots.back())) return false;
        m_stepOut.resize(state.in / kStep);
        m_stepCrc.resize(state.in / kStep);
        while (!m_blockStarts.empty() && m_blockStarts.back() >= state.in * 8) m_blockStarts.pop_back();
    }
    // The snapshots and steps after the start are made again; the output before it is the same.
    m_passOut = state.out;
    m_first = Failure();
    const std::size_t size = m_data.size();
    for (;;) {
        if (state.in % kStep == 0) {
            m_stepOut.push_back(state.out);
            m_stepCrc.push_back(state.crc);
        }
        const bool sound = m_first.kind == Failure::Kind::None;
        if (sound && state.in % m_spacing == 0 && (m_snapshots.empty() || m_snapshots.back()->in < state.in)) {
            std::unique_ptr<DecodeState> snapshot(new (std::nothrow) DecodeState);
            if (!snapshot || !snapshot->CopyFrom(state)) return false;
            m_snapshots.push_back(std::move(snapshot));
        }
        if (state.in >= size) {
            m_end = Stop::InputOut;
            break;
        }
        const std::size_t next = std::min(size, (state.in / kStep + 1) * kStep);
        m_end = Feed(state, m_data.data() + state.in, next - state.in, m_out.data(), nullptr, sound);
        m_passOut = state.out;
        if (state.broken && m_first.kind == Failure::Kind::None) m_first = {Failure::Kind::Break, state.brokenAt, state.in};
        if (m_end != Stop::None) break;
    }
    m_passOut = state.out;
    m_passCrc = state.crc;
    if (m_end == Stop::NoMemory) return false;
    if (m_first.kind == Failure::Kind::Break) {
        // The break was seen after a whole step of input: decoding again byte by byte from the
        // last snapshot finds the byte after which it shows, so the search starts right there.
        DecodeState cursor;
        std::size_t k = m_snapshots.size();
        while (k > 0 && m_snapshots[k - 1]->in >= m_first.in) --k;
        if (k > 0 && cursor.CopyFrom(*m_snapshots[k - 1])) {
            while (cursor.in < m_first.in && !cursor.broken &&
                   Feed(cursor, m_data.data() + cursor.in, 1, m_out.data(), nullptr, false) == Stop::None) {
            }
            if (cursor.broken) m_first.in = cursor.in;
        }
    }
    if (m_first.kind == Failure::Kind::None) {
        if (m_end == Stop::StreamEnd) {
            if (state.out != m_expectedSize || state.crc != m_expectedCrc)
                m_first = {Failure::Kind::End, state.out, state.in};
        } else {
            m_first = {Failure::Kind::Error, std::min(state.out, m_expectedSize), state.in};
        }
    }
    return true;
}

// A decoding that stands before byte (no later than the failure), from the last snapshot before
// it. False when it cannot get there.
bool Repairer::CursorAt(std::size_t byte, DecodeState& cursor)
{
    std::size_t k = m_snapshots.size();
    while (k > 0 && m_snapshots[k - 1]->in > byte) --k;
    if (k == 0 || !cursor.CopyFrom(*m_snapshots[k - 1])) return false;
    if (cursor.in < byte &&
        Feed(cursor, m_data.data() + cursor.in, byte - cursor.in, m_out.data(), nullptr, false) != Stop::None)
        return false;
    return !cursor.broken;
}

// Decodes on from cursor with the bytes at resume on (after patch, one byte standing for the
// cursor's own, when given) until the output fails, the stream ends, or the decoding is back in
// step with the first decoding where that says how it ends. endOut: output the trial made (for
// a Complete, the rest is the first decoding's).
Verdict Repairer::Trial(const DecodeState& cursor, const unsigned char* patch, std::size_t resume, std::size_t& endOut)
{
    DecodeState trial;
    if (!trial.CopyFrom(cursor)) return Verdict::Abort;
    if (!Charge(kExactRepairTrialCost)) return Verdict::Abort;
    std::uint64_t lastDiff = cursor.out;
    const std::size_t size = m_data.size();
    const bool endOnly = m_first.kind == Failure::Kind::End;
    const std::uint64_t progress = std::min(kMaxProgress, std::max<std::uint64_t>(kMinProgress, m_expectedSize / 64));
    const std::uint64_t needed = endOnly ? UINT64_MAX : m_first.out + progress;
    // How the trial ends when its output fails at offset at.
    const auto failed = [&](std::uint64_t at) { return at >= needed ? Verdict::Progress : Verdict::Reject; };

    Stop stop = Stop::None;
    if (patch)
        stop = Feed(trial, patch, 1, m_trial.data(), &lastDiff, false);
    trial.in = resume;
    const std::size_t inStepFrom = resume + 16;   // past the bits inflate may still hold
    bool checkStep = true;
    for (;;) {
        endOut = trial.out;
        if (m_spent > m_budget || stop == Stop::NoMemory) return Verdict::Abort;
        if (trial.broken) return failed(trial.brokenAt);
        switch (stop) {
        case Stop::None: break;
        case Stop::Error: return failed(trial.out);
        case Stop::StreamEnd:
            if (trial.out == m_expectedSize && trial.crc == m_expectedCrc) return Verdict::Complete;
            // One that reads right to the end with the entry's size but another CRC may have
            // mended the stretch, with damage that decodes in step left elsewhere; but a near miss
            // (a flip that makes up for an inserted byte, the byte next to it removed) ends so
            // too: it is kept only when nothing better is found (see SearchStretch).
            return trial.out == m_expectedSize && !endOnly && trial.out >= needed ? Verdict::Mends : Verdict::Reject;
        default: return Verdict::Reject;   // more output than the entry holds, or out of input
        }
        if (trial.in >= size) return Verdict::Reject;
        // Back in step with the first decoding: the same output made before the same byte and the
        // last window of it the same, so from here on it decodes as the first decoding did.
        const std::size_t step = trial.in / kStep;
        if (checkStep && trial.in % kStep == 0 && trial.in >= inStepFrom && step < m_stepOut.size() &&
            m_stepOut[step] == trial.out && trial.out >= lastDiff + kWindowSize) {
            const std::uint64_t rest = m_passOut - trial.out;
            if (m_end == Stop::StreamEnd && m_passOut == m_expectedSize &&
                crc32_combine(trial.crc ^ m_stepCrc[step], m_passCrc, static_cast<z_off_t>(rest)) == m_expectedCrc)
                return Verdict::Complete;
            if (m_first.out > trial.out) return Verdict::Reject;   // it would meet the old failure again
            checkStep = false;
        }
        const std::size_t next = std::min(size, (trial.in / kStep + 1) * kStep);
        stop = Feed(trial, m_data.data() + trial.in, next - trial.in, m_trial.data(), &lastDiff, false);
    }
}

// Records a candidate that was kept: a Complete puts its output in place; a Progress is applied
// to the data and the data decoded again from before it.
Verdict Repairer::Take(Verdict verdict, std::size_t cursorOut, const RepairEdit& edit, std::size_t endOut)
{
    if (verdict != Verdict::Complete && verdict != Verdict::Progress) return verdict;
    if (verdict == Verdict::Progress && m_sureEdits == m_stretchFirstEdit) {
        // The stretch's edits: this one, and the first of a pair made already.
        std::uint64_t nearest = edit.at / 8;
        for (std::size_t i = m_stretchFirstEdit; i < m_edits.size(); ++i)
            nearest = std::min<std::uint64_t>(nearest, m_edits[i].at / 8);
        const std::size_t sure = m_first.out >= kSureWatchLearnt ? kSureFar : kSureNear;
        if (nearest + sure >= m_first.in) m_sureEdits = m_edits.size() + 1;
    }
    const std::size_t byte = Apply(edit);
    if (verdict == Verdict::Complete) {
        std::memcpy(m_out.data() + cursorOut, m_trial.data() + cursorOut, endOut - cursorOut);
        return verdict;
    }
    return RunPass(byte) ? Verdict::Progress : Verdict::Abort;
}

// Makes an edit to the data; returns the first byte it changed.
std::size_t Repairer::Apply(const RepairEdit& edit)
{
    m_edits.push_back(edit);
    if (edit.kind == RepairEdit::Kind::FlipBit) {
        const std::size_t byte = static_cast<std::size_t>(edit.at / 8);
        m_data[byte] = static_cast<unsigned char>(m_data[byte] ^ (1u << (edit.at % 8)));
        return byte;
    }
    const std::size_t byte = static_cast<std::size_t>(edit.at);
    m_data.erase(m_data.begin() + static_cast<std::ptrdiff_t>(byte),
                 m_data.begin() + static_cast<std::ptrdiff_t>(byte + edit.count));
    return byte;
}

// Flips every bit from byte lo up to hi. A flip that gives the whole entry is taken at once; one
// that only moves the failure on is kept in best if it moves it furthest.
// The flips of the last kPairWindow bytes before the failure are kept in firsts, the
// kPairFirsts whose trials read furthest.
Verdict Repairer::SearchFlips(std::size_t lo, std::size_t hi, Best& best, Best& mends, std::vector<Best>& firsts)
{
    DecodeState cursor;
    if (lo >= hi || !CursorAt(lo, cursor)) return Verdict::Reject;
    for (std::size_t q = lo; q < hi; ++q) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            const unsigned char patched = static_cast<unsigned char>(m_data[q] ^ (1u << bit));
            std::size_t endOut = 0;
            const Verdict verdict = Trial(cursor, &patched, q + 1, endOut);
            const RepairEdit edit{RepairEdit::Kind::FlipBit, std::uint64_t{q} * 8 + bit, 0};
            if (verdict == Verdict::Mends) {
                if (!mends.found || edit.at > mends.edit.at) mends = {true, edit, endOut};
            } else if (verdict == Verdict::Progress) {
                // The damage lies nearest where the output stops reading right: a flip further
                // back that reads on decodes through the damage by chance (with several flipped
                // bits it often reads further than the true one, which the next damage stops).
                if (!best.found || edit.at > best.edit.at) best = {true, edit, endOut};
            } else if (verdict == Verdict::Reject) {
                if (q + kPairWindow >= m_first.in && endOut > m_first.out &&
                    (firsts.size() < kPairFirsts || endOut > firsts.back().failOut)) {
                    if (firsts.size() == kPairFirsts) firsts.pop_back();
                    const Best first{true, edit, endOut};
                    firsts.insert(std::upper_bound(firsts.begin(), firsts.end(), first,
                                                   [](const Best& a, const Best& b) { return a.failOut > b.failOut; }),
                                  first);
                }
            } else {
                return Take(verdict, cursor.out, edit, endOut);
            }
        }
        if (Feed(cursor, m_data.data() + q, 1, m_out.data(), nullptr, false) != Stop::None || cursor.broken) break;
    }
    return Verdict::Reject;
}

Verdict Repairer::SearchRemovals(std::size_t lo, std::size_t hi)
{
    DecodeState cursor;
    if (lo >= hi || !CursorAt(lo, cursor)) return Verdict::Reject;
    for (std::size_t p = lo; p < hi; ++p) {
        for (std::size_t k = 1; k <= kMaxRemoved && p + k < m_data.size(); ++k) {
            std::size_t endOut = 0;
            Verdict verdict = Trial(cursor, nullptr, p + k, endOut);
            // Bytes removed must give the whole entry: a stream decoded out of step after an
            // insertion falls back into step at some bit, so a wrong count can read on for
            // kilobytes, and more than one insertion is rare.
            if (verdict == Verdict::Progress || verdict == Verdict::Mends) verdict = Verdict::Reject;
            if (verdict != Verdict::Reject)
                return Take(verdict, cursor.out, {RepairEdit::Kind::RemoveBytes, p, static_cast<std::uint32_t>(k)}, endOut);
        }
        if (Feed(cursor, m_data.data() + p, 1, m_out.data(), nullptr, false) != Stop::None || cursor.broken) break;
    }
    return Verdict::Reject;
}

// Each first flip with every flip of the kPairReach bytes after it (and the other bits of its
// own byte). The decoding with the first flip made writes its output where trials do, so the
// first decoding's output stays as it was.
Verdict Repairer::SearchPairs(const std::vector<Best>& firsts)
{
    for (const Best& first : firsts) {
        const std::size_t q1 = static_cast<std::size_t>(first.edit.at / 8);
        const unsigned bit1 = static_cast<unsigned>(first.edit.at % 8);
        DecodeState cursor;
        if (!CursorAt(q1, cursor)) continue;
        const std::size_t baseOut = cursor.out;
        const unsigned char patched1 = static_cast<unsigned char>(m_data[q1] ^ (1u << bit1));
        // A second flip that gives the whole entry is taken at once; of those that move the
        // failure on, the one that moves it furthest.
        Best second;
        const auto take = [&](Verdict verdict, const RepairEdit& edit, std::size_t endOut) {
            Apply(first.edit);
            return Take(verdict, baseOut, edit, endOut);
        };
        const auto judge = [&](Verdict verdict, const RepairEdit& edit, std::size_t endOut) {
            if (verdict == Verdict::Progress && (!second.found || endOut > second.failOut)) second = {true, edit, endOut};
            return verdict == Verdict::Complete || verdict == Verdict::Abort;
        };
        for (unsigned bit = bit1 + 1; bit < 8; ++bit) {
            const unsigned char patched = static_cast<unsigned char>(patched1 ^ (1u << bit));
            std::size_t endOut = 0;
            const Verdict verdict = Trial(cursor, &patched, q1 + 1, endOut);
            const RepairEdit edit{RepairEdit::Kind::FlipBit, std::uint64_t{q1} * 8 + bit, 0};
            if (judge(verdict, edit, endOut)) return verdict == Verdict::Abort ? verdict : take(verdict, edit, endOut);
        }
        if (Feed(cursor, &patched1, 1, m_trial.data(), nullptr, false) == Stop::None && !cursor.broken) {
            for (std::size_t q2 = q1 + 1; q2 < m_data.size() && q2 <= q1 + kPairReach; ++q2) {
                for (unsigned bit = 0; bit < 8; ++bit) {
                    const unsigned char patched = static_cast<unsigned char>(m_data[q2] ^ (1u << bit));
                    std::size_t endOut = 0;
                    const Verdict verdict = Trial(cursor, &patched, q2 + 1, endOut);
                    const RepairEdit edit{RepairEdit::Kind::FlipBit, std::uint64_t{q2} * 8 + bit, 0};
                    if (judge(verdict, edit, endOut)) return verdict == Verdict::Abort ? verdict : take(verdict, edit, endOut);
                }
                if (Feed(cursor, m_data.data() + q2, 1, m_trial.data(), nullptr, false) != Stop::None || cursor.broken)
                    break;
            }
        }
        if (second.found) return take(Verdict::Progress, second.edit, second.failOut);
    }
    return Verdict::Reject;
}

// Every stretch reads right to the end, but the CRC differs: each flip kept is undone in turn,
// latest first, and the flips near it tried in its place, for one that gives the whole entry.
Verdict Repairer::RefineEdits()
{
    for (std::size_t i = m_edits.size(); i-- > 0;) {
        const RepairEdit kept = m_edits[i];
        if (kept.kind != RepairEdit::Kind::FlipBit) continue;
        const std::size_t q = static_cast<std::size_t>(kept.at / 8);
        const unsigned char mask = static_cast<unsigned char>(1u << (kept.at % 8));
        m_data[q] = static_cast<unsigned char>(m_data[q] ^ mask);
        if (!RunPass(q)) return Verdict::Abort;
        const std::size_t lo = q > kRefineReach ? q - kRefineReach : 0;
        const std::size_t hi = std::min(m_data.size(), q + kRefineReach + 1);
        DecodeState cursor;
        if (CursorAt(lo, cursor)) {
            for (std::size_t p = lo; p < hi; ++p) {
                for (unsigned bit = 0; bit < 8; ++bit) {
                    if (p == q && (1u << bit) == mask) continue;
                    const unsigned char patched = static_cast<unsigned char>(m_data[p] ^ (1u << bit));
                    std::size_t endOut = 0;
                    const Verdict verdict = Trial(cursor, &patched, p + 1, endOut);
                    if (verdict == Verdict::Abort) return verdict;
                    if (verdict == Verdict::Complete) {
                        m_edits.erase(m_edits.begin() + static_cast<std::ptrdiff_t>(i));
                        return Take(verdict, cursor.out, {RepairEdit::Kind::FlipBit, std::uint64_t{p} * 8 + bit, 0}, endOut);
                    }
                }
                if (Feed(cursor, m_data.data() + p, 1, m_out.data(), nullptr, false) != Stop::None || cursor.broken) break;
            }
        }
        m_data[q] = static_cast<unsigned char>(m_data[q] ^ mask);
        if (!RunPass(q)) return Verdict::Abort;
        if (m_spent > m_budget) return Verdict::Abort;
    }
    return Verdict::Reject;
}

// One damaged stretch: the candidates nearest the failure first, widening towards the start.
Verdict Repairer::SearchStretch()
{
    m_stretchFirstEdit = m_edits.size();
    const std::size_t fail = m_first.in;
    const auto back = [&](std::size_t distance) { return fail > distance ? fail - distance : 0; };
    enum class Kind { Flips, Removals, Pairs };
    struct Region {
        std::size_t lo, hi;
        Kind kind;
    };
    std::vector<Region> regions;
    if (m_first.kind != Failure::Kind::End) {
        // Bytes removed are tried only while no edit is made: they must give the whole entry
        // (see SearchRemovals), and an insertion together with other damage is rare.
        const bool removals = m_edits.empty();
        regions.push_back({back(256), fail, Kind::Flips});
        if (removals) regions.push_back({back(160), fail, Kind::Removals});
        regions.push_back({0, 0, Kind::Pairs});
        // A flip in the header of the block the failure lies in garbles the whole block: its bits
        // come next when the block began further back than the near search reaches.
        std::size_t blockStart = 0;
        for (const std::uint64_t bit : m_blockStarts)
            if (bit / 8 < fail) blockStart = static_cast<std::size_t>(bit / 8);
        if (blockStart < back(256))
            regions.push_back({blockStart, std::min(blockStart + kHeaderBytes, back(256)), Kind::Flips});
        regions.push_back({back(2048), back(256), Kind::Flips});
        if (removals) regions.push_back({back(512), back(160), Kind::Removals});
        for (std::size_t width = 2048; back(width) > 0; width *= 4)
            regions.push_back({back(width * 4), back(width), Kind::Flips});
    } else {
        // The output fails only its CRC or size: damage that decoded in step, anywhere before.
        regions.push_back({back(256), fail, Kind::Flips});
        for (std::size_t width = 256; back(width) > 0; width *= 4)
            regions.push_back({back(width * 4), back(width), Kind::Flips});
    }
    // Each region is searched in short pieces from its end back, nearest the failure first.
    std::vector<Region> pieces;
    for (const Region& region : regions) {
        if (region.kind == Kind::Pairs) pieces.push_back(region);
        const std::size_t piece = region.kind == Kind::Removals ? 16 : 64;
        for (std::size_t hi = region.hi; hi > region.lo;) {
            const std::size_t lo = hi - region.lo > piece ? hi - piece : region.lo;
            pieces.push_back({lo, hi, region.kind});
            hi = lo;
        }
    }
    // A flip next to the damaging one can make up for part of it and move the failure on a
    // little: a flip that moves it on is taken only after the piece it lies in and the next one
    // have been searched for one that gives the whole entry or moves the failure further. Of the
    // candidates that move it on, the nearest the failure is taken, and only once the bytes
    // removed near the failure have been tried: a flip can make up for inserted bytes for a while,
    // or, when it Mends, to the end.
    Best best;
    Best mends;
    std::vector<Best> firsts;
    bool removalsTried = !m_edits.empty();   // no removals are tried then (see above)
    const auto pick = [&]() -> const Best* {
        if (!removalsTried) return nullptr;
        const Best* chosen = best.found ? &best : nullptr;
        if (mends.found && (!chosen || mends.edit.at > chosen->edit.at)) chosen = &mends;
        return chosen;
    };
    int piecesAfterFound = 0;
    for (const Region& region : pieces) {
        if (region.kind == Kind::Pairs) removalsTried = true;   // the near removals come before
        const bool hadFound = pick() != nullptr;
        const Verdict verdict = region.kind == Kind::Removals ? SearchRemovals(region.lo, region.hi)
                                : region.kind == Kind::Pairs  ? (pick() ? Verdict::Reject : SearchPairs(firsts))
                                                              : SearchFlips(region.lo, region.hi, best, mends, firsts);
        if (verdict != Verdict::Reject) return verdict;
        if (hadFound) ++piecesAfterFound;
        const Best* chosen = pick();
        if (chosen && (piecesAfterFound >= 1 || m_spent > m_budget))
            return Take(Verdict::Progress, 0, chosen->edit, chosen->failOut);
        if (m_spent > m_budget) break;
    }
    removalsTried = true;
    if (const Best* chosen = pick()) return Take(Verdict::Progress, 0, chosen->edit, chosen->failOut);
    return m_spent > m_budget ? Verdict::Abort : Verdict::Reject;
}

ExactRepairResult Repairer::Run()
{
    ExactRepairResult result;
    result.outcome = ExactRepairResult::Outcome::NotSearched;
    // An empty entry has nothing to repair, and any stream that ends at once would match it.
    if (m_data.size() > kExactRepairMaxInput || m_expectedSize > kExactRepairMaxOutput || m_expectedSize == 0)
        return result;
    m_capacity = m_expectedSize + 1;
    try {
        m_out.resize(m_capacity);
        m_trial.resize(m_capacity);
    } catch (const std::bad_alloc&) {
        return result;
    }
    while (m_spacing * kMaxSnapshots < m_data.size()) m_spacing *= 2;
    if (!RunPass(0)) return result;

    result.outcome = ExactRepairResult::Outcome::NotFound;
    // Flips kept without the whole entry are a judgement of the watch alone, made only where the
    // entry is known damaged: not for a stream that inflates cleanly to the entry's size (it may
    // well be sound, with a CRC recorded wrong and markup that only reads oddly), nor under a CRC
    // of 0, which a writer records when it records none.
    const bool mayMend = !(m_end == Stop::StreamEnd && m_passOut == m_expectedSize) && m_expectedCrc != 0;
    bool repaired = PassIntact();
    if (repaired) result.outcome = ExactRepairResult::Outcome::Intact;
    bool refined = false;
    for (int stretch = 0; !repaired && stretch < kMaxStretches; ++stretch) {
        Verdict verdict = Verdict::Reject;
        if (m_first.kind == Failure::Kind::End && !m_edits.empty() && !refined) {
            refined = true;
            verdict = RefineEdits();
            if (verdict == Verdict::Abort) break;
        }
        if (verdict != Verdict::Complete) verdict = SearchStretch();
        if (verdict == Verdict::Complete) repaired = true;
        else if (verdict != Verdict::Progress) break;
        else repaired = PassIntact();
        if (repaired) result.outcome = ExactRepairResult::Outcome::Repaired;
    }
    result.work = m_spent;
    result.edits = m_edits;
    if (repaired) {
        m_out.resize(m_expectedSize);
        result.output.swap(m_out);
    } else if (m_sureEdits > 0 && mayMend) {
        // Only flips move the failure on without giving the whole entry (bytes removed must), so
        // the data keeps its length.
        result.mended.assign(m_source, m_source + m_data.size());
        for (std::size_t i = 0; i < m_sureEdits; ++i) {
            const std::size_t byte = static_cast<std::size_t>(m_edits[i].at / 8);
            result.mended[byte] = static_cast<unsigned char>(result.mended[byte] ^ (1u << (m_edits[i].at % 8)));
        }
    }
    return result;
}

} // namespace

std::uint64_t ExactRepairBudget(std::uint64_t uncompressedSize)
{
    return kBudgetBase + kBudgetPerByte * uncompressedSize;
}

ExactRepairResult RepairDeflateExactly(const unsigned char* data, std::size_t size, std::uint32_t expectedCrc,
                                       std::uint64_t expectedSize, std::uint64_t budget)
{
    if (size > kExactRepairMaxInput || expectedSize > kExactRepairMaxOutput) {
        ExactRepairResult result;
        result.outcome = ExactRepairResult::Outcome::NotSearched;
        return result;
    }
    try {
        Repairer repairer(data, size, expectedCrc, expectedSize, budget);
        return repairer.Run();
    } catch (const std::bad_alloc&) {
        ExactRepairResult result;
        result.outcome = ExactRepairResult::Outcome::NotSearched;
        return result;
    }
}

bool RepairEntryExactly(const PackageFile& package, std::uint64_t offset, std::uint64_t end, std::uint32_t expectedCrc,
                        std::uint64_t expectedSize, std::vector<unsigned char>& output, std::vector<unsigned char>* mended)
{
    if (end <= offset || end - offset > kExactRepairMaxInput || expectedSize > kExactRepairMaxOutput) return false;
    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<std::size_t>(end - offset));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const long long got = package.ReadAt(offset, data.data(), data.size());
    if (got <= 0) return false;
    data.resize(static_cast<std::size_t>(got));
    ExactRepairResult result =
        RepairDeflateExactly(data.data(), data.size(), expectedCrc, expectedSize, ExactRepairBudget(expectedSize));
    // Intact: the stream runs on past the compressed size recorded, which the salvage's first
    // decoding stopped at.
    if (result.outcome != ExactRepairResult::Outcome::Repaired && result.outcome != ExactRepairResult::Outcome::Intact) {
        if (mended) mended->swap(result.mended);
        return false;
    }
    output.swap(result.output);
    return true;
}

bool OpenBytesAsPackage(const std::vector<unsigned char>& bytes, PackageFile& package)
{
    const int fd = ::memfd_create("entry", MFD_CLOEXEC);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0) {
            ::close(fd);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    // The package opens a descriptor of its own on the file; this one is not needed after.
    const bool opened = package.Open("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return opened;
}
