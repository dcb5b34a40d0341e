#include "package/EntryData.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <zlib.h>

#include "package/Crc32.h"
#include "package/DeflateResume.h"
#include "package/ExactRepair.h"

namespace {

constexpr std::size_t kInflateBufferSize = 0x4000;   // input pieces of 16 KiB (see InflateRawData)
constexpr std::size_t kInputBlockSize = 0x40000;     // input is read and fed 16 pieces at a time
// Output of damaged stretches, marked before it is written (clean output goes straight into
// the output file's buffers).
constexpr std::size_t kOutputBufferSize = 0x40000;

// Ends the inflate stream however the entry ends.
class RawInflater {
public:
    RawInflater() { std::memset(&m_stream, 0, sizeof m_stream); }
    ~RawInflater()
    {
        if (m_open) inflateEnd(&m_stream);
    }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool Open()
    {
        if (m_open) return inflateReset(&m_stream) == Z_OK;
        m_open = inflateInit2(&m_stream, -15) == Z_OK;   // raw deflate: no header, no trailer
        return m_open;
    }
    z_stream& Stream() { return m_stream; }
    // Becomes a copy of from (its state and window); false when there is no memory.
    bool CopyFrom(z_stream& from)
    {
        if (m_open) inflateEnd(&m_stream);
        std::memset(&m_stream, 0, sizeof m_stream);
        m_open = inflateCopy(&m_stream, &from) == Z_OK;
        return m_open;
    }

private:
    z_stream m_stream;
    bool m_open = false;
};

} // namespace

DataResult CopyStoredData(const PackageFile& package, std::uint64_t offset, std::uint64_t count,
                          OutputFile& output)
{
    const std::uint64_t length = package.GetLength();
    if (offset >= length) return DataResult::Done;
    if (count > length - offset) count = length - offset;   // cut short: keep what is there

    // Read straight into the output's buffer: one copy from the package to the page cache.
    while (count > 0) {
        unsigned char* buffer = output.Reserve();
        const std::size_t capacity = output.ReserveCapacity();
        const std::size_t want = count < capacity ? static_cast<std::size_t>(count) : capacity;
        const long long got = package.ReadAt(offset, buffer, want);
        if (got < 0) {
            output.Commit(0);
            return DataResult::ReadFailed;
        }
        if (!output.Commit(static_cast<std::size_t>(got))) return DataResult::WriteFailed;
        if (got == 0) break;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::uint64_t>(got);
    }
    return DataResult::Done;
}

namespace {

using namespace deflate_resume;

// The lost stretch between the last output before damage and the first output after it: three
// replacement characters, which no document holds in a row, with no '<' or '>' that could make
// or break a tag of the text around it.
constexpr char kLostMarker[] = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
// A run of unknown bytes in a text entry reads as one replacement character.
constexpr char kUnknownMarker[] = "\xEF\xBF\xBD";
// Search work of an entry (in candidate positions, about 7 ns each): every bit of its first
// 64 KiB, so a small entry can be searched whole, and two positions per byte beyond: a search
// over noise then costs about what inflating as much real data costs.
constexpr std::uint64_t kFullSearchBytes = 0x10000;
constexpr std::uint64_t kSearchBudgetPerByte = 2;
// Input the search reads at a time; its last kTrialInput bytes serve trials only.
constexpr std::size_t kSearchChunk = 0x40000;
constexpr std::size_t kSampleSize = 4096;   // output looked at to tell text from binary
// A resumed stream's end must lie this close to where the entry's data ends.
constexpr std::uint64_t kEarlyEndMargin = 4096;

// Writes an entry's output. After a resumption, in a text entry, each run of unknown bytes
// becomes one replacement character; clean output passes unchanged.
class EntryWriter {
public:
    explicit EntryWriter(OutputFile& output) : m_output(output) {}
    void MarkUnknown(bool mark) { m_markUnknown = mark; }
    bool Write(const unsigned char* data, std::size_t count)
    {
        if (!m_markUnknown) return m_output.Write(data, count);
        std::size_t i = 0;
        while (i < count) {
            if (data[i] == kUnknownByte) {
                if (!m_inUnknown && !m_output.Write(kUnknownMarker, sizeof kUnknownMarker - 1)) return false;
                m_inUnknown = true;
                while (i < count && data[i] == kUnknownByte) ++i;
                continue;
            }
            const void* zero = std::memchr(data + i, kUnknownByte, count - i);
            const std::size_t end = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - data) : count;
            if (!m_output.Write(data + i, end - i)) return false;
            m_inUnknown = false;
            i = end;
        }
        return true;
    }
    bool WriteLostMarker()
    {
        m_inUnknown = false;
        return m_output.Write(kLostMarker, sizeof kLostMarker - 1);
    }

private:
    OutputFile& m_output;
    bool m_markUnknown = false;
    bool m_inUnknown = false;
};

// Looks for a resumption point from bit fromBit (counted from the package's first byte) up to
// the byte regionEnd. Returns true with the point in foundBit.
// codes: the codes of the block the damage lies in (see Search::Find), tried as far as
// inBlockEnd (a bit counted from the package's first byte); markup: the entry is markup.
bool FindResumption(const PackageFile& package, Search& search, std::uint64_t fromBit, std::uint64_t regionEnd,
                    bool text, const BlockCodes* codes, std::uint64_t inBlockEnd, bool markup, unsigned char* chunk,
                    ResumePoint& found, bool& readFailed)
{
    readFailed = false;
    while (fromBit < regionEnd * 8) {
        const std::uint64_t chunkStart = fromBit >> 3;
        const std::size_t want = regionEnd - chunkStart < kSearchChunk ? static_cast<std::size_t>(regionEnd - chunkStart)
                                                                        : kSearchChunk;
        const long long got = package.ReadAt(chunkStart, chunk, want);
        if (got < 0) {
            readFailed = true;
            return false;
        }
        if (got == 0) return false;
        const std::size_t size = static_cast<std::size_t>(got);
        const bool endsRegion = size < kSearchChunk || chunkStart + size >= regionEnd;
        // Candidates stop short of the chunk's end by one trial's input, unless nothing follows.
        const std::uint64_t candidatesEnd = endsRegion ? std::uint64_t{size} * 8 : std::uint64_t{size - kTrialInput} * 8;
        const std::uint64_t chunkBit = chunkStart * 8;
        const std::uint64_t inBlockTo = inBlockEnd > chunkBit ? inBlockEnd - chunkBit : 0;
        const Search::Outcome outcome = search.Find(chunk, size, fromBit - chunkBit, candidatesEnd, endsRegion, text,
                                                    codes, inBlockTo, markup, found);
        if (outcome == Search::Outcome::Found) {
            found.bit += chunkBit;
            return true;
        }
        if (outcome == Search::Outcome::OutOfBudget || endsRegion) return false;
        fromBit = chunkStart * 8 + candidatesEnd;
    }
    return false;
}

// How the offset left by silent damage is looked for (see FindShift). Output watched as markup
// that was decoded up to kShiftLag bytes before the place where it stopped reading as markup is
// taken as sound; ahead: output decoded past that place before offsets are tried, for the
// damaged symbols to lie behind. A flipped bit is mostly noticed within some dozen bytes and
// moves the output by a few bytes; an overwritten stretch can read as markup for hundreds of
// bytes (trimmed off the sound output while offsets are tried), decode for longer and move the
// output by thousands, so a near search comes first and a wide one follows when it finds
// nothing. Among the many windows of the wide search a wrong one can pass for markup by luck
// where unknown bytes leave the place in the markup open, so its offsets must read an eighth of
// their trial at a known place, and two bytes more for each byte of offset.
constexpr std::uint64_t kShiftLag = 64;
struct ShiftReach {
    std::uint64_t ahead;
    ShiftSearch search;
};
constexpr ShiftReach kShiftReaches[] = {
    {64, {300, 0, 0, 0, false}},
    {2048, {2048, kShiftTrialOutput / 8, 2, 2048, false}},
};
// Resuming inside the block the damage lies in (see Search::Find): candidates from the damage
// up to this much input past it. Then the output before the damage is put back in the window
// at the offset that reads best as markup (see FindShift): the damage's own output, up to
// kInBlockSearch.trim bytes of it, is trimmed off, and the output lost with the damage can be
// up to 2 * kInBlockGap bytes long. The windows tried here are many and the decoding has no
// window of its own to beat but unknown bytes, so an offset must read a quarter of its trial at
// a known place.
constexpr std::uint64_t kInBlockReach = 0x10000;
constexpr std::size_t kInBlockGap = 1024;
constexpr ShiftSearch kInBlockSearch = {2048, kShiftTrialOutput / 4, 0, 2048, true};
// Output after a far reference early in a text entry left out when resuming inside the block
// and decoding on from the start are weighed against each other.
constexpr std::size_t kJudgedAfter = 2048;
// Output a decoding again may make to reach that place.
constexpr std::uint64_t kMaxRedo = 0x1000000;
constexpr std::size_t kRedoInput = 0x10000;
// Work the offset searches of an entry may do (see FindShift): a fixed part, and a part per
// byte of the entry's data; the wide searches of a small entry (noise most likely) get a share
// of their work that grows with its size, up to kWideBudget.
constexpr std::uint64_t kShiftBudgetBase = std::uint64_t{1} << 26;
constexpr std::uint64_t kWideBudgetPerByte = std::uint64_t{1} << 15;
constexpr std::uint64_t kWideBudget = std::uint64_t{1} << 29;
constexpr std::uint64_t kShiftBudgetPerByte = 256;

// Gives an inflate stream whose input ran out the next stretch of the package (at most
// kRedoInput bytes of input, never reading at or past limit) from byte fed on; fed moves past it.
// False at the limit or when nothing can be read.
bool Refill(const PackageFile& package, z_stream& stream, unsigned char* input, std::uint64_t& fed,
            std::uint64_t limit)
{
    if (fed >= limit) return false;
    const long long got =
        package.ReadAt(fed, input, static_cast<std::size_t>(std::min<std::uint64_t>(limit - fed, kRedoInput)));
    if (got <= 0) return false;
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(got);
    fed += static_cast<std::uint64_t>(got);
    return true;
}

// Decodes a copy of from, which stands at package byte fromByte, never reading at or past
// limit, until it has made until bytes of output. before receives the last kWindowSize bytes of
// output when it had made stopAt (<= until) bytes. nextByte: the package byte the copy stands
// at then. False when the decoding ends or fails first.
bool DecodeAgain(const PackageFile& package, z_stream& from, std::uint64_t fromByte, std::uint64_t limit,
                 std::uint64_t stopAt, std::uint64_t until, RawInflater& again, unsigned char* input,
                 unsigned char* before, std::size_t& beforeSize, std::uint64_t& nextByte)
{
    if (!again.CopyFrom(from)) return false;
    z_stream& stream = again.Stream();
    unsigned char sink[0x4000];
    std::uint64_t fed = fromByte;
    stream.next_in = nullptr;
    stream.avail_in = 0;
    std::uint64_t made = 0;
    bool haveBefore = false;
    for (;;) {
        if (made == stopAt && !haveBefore) {
            uInt size = static_cast<uInt>(kWindowSize);
            if (inflateGetDictionary(&stream, before, &size) != Z_OK) return false;
            beforeSize = size;
            haveBefore = true;
        }
        if (made == until) break;
        if (stream.avail_in == 0 && !Refill(package, stream, input, fed, limit)) return false;
        const std::uint64_t goal = made < stopAt ? stopAt : until;
        stream.next_out = sink;
        stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sizeof sink, goal - made));
        const uInt room = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        made += room - stream.avail_out;
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        if (room == stream.avail_out && stream.avail_in != 0) return false;   // no progress
    }
    // The offsets' trials read on from here: keep at least half the buffer of input ahead.
    if (stream.avail_in < kRedoInput / 2 && fed < limit) {
        if (stream.avail_in > 0) std::memmove(input, stream.next_in, stream.avail_in);
        const std::uint64_t want = std::min<std::uint64_t>(limit - fed, kRedoInput - stream.avail_in);
        const long long got = package.ReadAt(fed, input + stream.avail_in, static_cast<std::size_t>(want));
        stream.next_in = input;
        if (got > 0) {
            stream.avail_in += static_cast<uInt>(got);
            fed += static_cast<std::uint64_t>(got);
        }
    }
    nextByte = fed - stream.avail_in;
    return true;
}

// Where a decoding stood when inflate met damage at errorBit (a bit counted from the package's
// first byte): the header of the block it was in, its bits copied from the stream, and the last
// output before the damage (up to kWindowSize bytes, in before). The decoding is done again
// from where it last began (start; with startHeader, inside the block that header heads), with a
// window of unknown bytes (windowless: with none, as an entry is decoded from its first byte
// until a reference before it is met): which bits make which symbol does not depend on the
// window, so blocks and damage fall where they fell. False when the damage lies in a header or
// in a block that is not a dynamic one, or is not met within a buffer's input of errorBit.
// input: kRedoInput bytes.
bool LocateDamagedBlock(const PackageFile& package, std::uint64_t start, const BitString& startHeader,
                        bool windowless, std::uint64_t errorBit, std::uint64_t limit, unsigned char* input, BitString& header,
                        unsigned char* before, std::size_t& beforeSize)
{
    RawInflater redo;
    if (!redo.Open()) return false;
    z_stream& stream = redo.Stream();
    const std::uint64_t startByte = start >> 3;
    if (startByte >= limit) return false;
    const long long got = package.ReadAt(startByte, input, static_cast<std::size_t>(std::min<std::uint64_t>(limit - startByte, kRedoInput)));
    if (got <= 0) return false;
    std::uint64_t fed = startByte + static_cast<std::uint64_t>(got);
    bool inStartBlock = !startHeader.Empty();   // still in the block startHeader heads
    bool headerRead = inStartBlock;
    std::uint64_t blockStart = start, headerEnd = 0;
    if (inStartBlock) {
        std::size_t next = 0;
        if (!StartInBlock(stream, startHeader, input, static_cast<std::size_t>(got), start & 7, next)) return false;
    } else if (!windowless) {
        if (!StartAt(stream, input, static_cast<std::size_t>(got), start & 7, UnknownWindow())) return false;
    } else {
        stream.next_in = input;
        stream.avail_in = static_cast<uInt>(got);
    }
    beforeSize = 0;
    unsigned char sink[1024];
    for (;;) {
        if (stream.avail_in == 0 && !Refill(package, stream, input, fed, limit)) return false;
        stream.next_out = sink;
        stream.avail_out = sizeof sink;
        const int status = inflate(&stream, Z_TREES);   // returns at each block's end and after each header
        const std::size_t made = sizeof sink - stream.avail_out;
        if (beforeSize + made > kWindowSize) {
            const std::size_t drop = beforeSize + made - kWindowSize;
            std::memmove(before, before + drop, beforeSize - drop);
            beforeSize -= drop;
        }
        std::memcpy(before + beforeSize, sink, made);
        beforeSize += made;
        if (status == Z_DATA_ERROR) break;
        if (status != Z_OK && status != Z_BUF_ERROR) return false;   // the end, or no memory
        const std::uint64_t at = (fed - stream.avail_in) * 8 - static_cast<unsigned>(stream.data_type & 63);
        if (at > errorBit + 8 * kRedoInput) return false;
        if (stream.data_type & 128) {   // a block ended: the next one's header follows
            blockStart = at;
            inStartBlock = false;
            headerRead = false;
        }
        if (stream.data_type & 256) {   // a header was read
            headerEnd = at;
            headerRead = true;
        }
    }
    if (!headerRead) return false;
    header.Clear();
    if (inStartBlock) {
        header = startHeader;
    } else {
        unsigned char bits[320];   // a header takes at most some 290 bytes
        const std::uint64_t firstByte = blockStart >> 3;
        const std::uint64_t bytes = ((headerEnd + 7) >> 3) - firstByte;
        if (bytes > sizeof bits) return false;
        if (package.ReadAt(firstByte, bits, static_cast<std::size_t>(bytes)) != static_cast<long long>(bytes)) return false;
        header.Append(bits, static_cast<std::size_t>(bytes), blockStart & 7, headerEnd - blockStart);
    }
    // A dynamic block: a stored one has no codes, and under the fixed codes noise decodes as
    // readily as the stream does.
    return header.Count() >= 3 && (header.Data()[0] & 6) == 4;
}

// How an entry decoded from its first byte with a window of unknown bytes reads as markup
// (see MarkupScore) after its first skip + later bytes of output; -1 when it cannot be decoded
// so far.
long WindowedScore(const PackageFile& package, std::uint64_t offset, std::uint64_t limit, std::uint64_t skip,
                   std::uint64_t& budget, std::size_t later)
{
    RawInflater start, again;
    std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[kRedoInput + kWindowSize]);
    if (!buffers || !start.Open() ||
        inflateSetDictionary(&start.Stream(), UnknownWindow(), static_cast<uInt>(kWindowSize)) != Z_OK)
        return -1;
    std::size_t beforeSize = 0;
    std::uint64_t nextByte = 0;
    if (!DecodeAgain(package, start.Stream(), offset, limit, skip, skip, again, buffers.get(),
                     buffers.get() + kRedoInput, beforeSize, nextByte))
        return -1;
    return MarkupScore(again.Stream(), budget, nullptr, 0, later);
}

// How a pass that checks the CRC in place of the markup watch ended.
struct CheckedPass {
    bool checked = false;   // the output was markup, and its CRC was taken instead of watching it
    bool damaged = false;   // inflate met damage: the pass stopped there
    std::uint32_t crc = 0;
};

// One decoding of the entry (see InflateRawData). With check, an entry that begins with '<' is
// not watched as markup: its output's CRC is taken instead, and the pass stops at the first
// inflate error, for the caller to decide whether the entry must be decoded again with the watch.
DataResult InflatePass(const PackageFile& package, std::uint64_t offset, std::uint64_t compressedSize,
                       std::uint64_t uncompressedSize, std::uint64_t resumeEnd, OutputFile& output, bool check,
                       CheckedPass& pass)
{
    std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[kInputBlockSize]);
    std::uint64_t blockStart = 0;   // the package bytes input holds
    std::size_t blockLength = 0;
    std::unique_ptr<unsigned char[]> produced;   // output of damaged stretches, before marking
    RawInflater inflater;
    if (!input || !inflater.Open()) return DataResult::Done;
    z_stream& stream = inflater.Stream();
    EntryWriter writer(output);

    // The entry ends as if its input had been fed in pieces of pieceSize bytes, each inflated
    // whole and followed by the end checks: after the piece that reaches compressedSize
    // (inputLimit), and after the piece in which the output reached uncompressedSize. A clean
    // first pass feeds whole blocks, which costs inflate less; should its output reach
    // uncompressedSize before the stream ends (a size in the header that is too small), the
    // entry is decoded again in pieces, from its start, skipping what is written already.
    const std::size_t pieceSize = compressedSize >= kInflateBufferSize
                                      ? kInflateBufferSize
                                      : static_cast<std::size_t>(compressedSize);
    if (pieceSize == 0) return DataResult::Done;
    const std::uint64_t pieces = compressedSize / pieceSize + (compressedSize % pieceSize != 0);
    const std::uint64_t firstLimit = pieces > (UINT64_MAX - offset) / pieceSize ? UINT64_MAX : offset + pieces * pieceSize;
    std::uint64_t inputLimit = firstLimit;
    bool inPieces = false;             // fed piece by piece, as described above
    std::uint64_t position = offset;   // the next byte to feed
    std::uint64_t written = 0;
    // The first output, to tell a text entry from a binary one once damage is met.
    unsigned char sample[kSampleSize];
    std::size_t sampled = 0;
    const auto isText = [&] { return sampled < 64 || LooksLikeText(sample, sampled); };

    bool windowed = false;              // decoding again from the start with a window of unknown bytes
    std::uint64_t alreadyWritten = 0;   // output that a decoding from the start again skips
    bool resumed = false;               // decoding after a resumption point
    std::uint64_t lastResumption = 0;
    // Where the decoding last began, to be decoded again from there when damage is met: a bit
    // (counted from the package's first byte), with the header of its block when it began
    // inside one; shiftedSince: a window was set since, so that output is not what decoding again
    // gives.
    std::uint64_t segmentStart = offset * 8;
    BitString segmentHeader;
    bool shiftedSince = false;
    std::unique_ptr<Search> search;
    std::unique_ptr<unsigned char[]> chunk;
    // Damage inflate does not notice: an entry that begins with '<' is watched for output that
    // no longer reads as markup. There the output since a place a little before is decoded again
    // from where the inflate call that made it began, and the offset the damage left is looked for
    // (see FindShift); with one found, decoding goes on with the bytes between marked as lost.
    XmlWatch watch;
    bool watchDecided = false;
    bool watching = false;
    bool checking = false;   // the CRC is taken in place of the watch
    RawInflater origin;               // the decoding where the last inflate call began, to decode again from
    bool originValid = false;
    std::uint64_t originByte = 0;     // the package byte origin stands at
    std::uint64_t originOut = 0;      // the output written when it was taken
    const std::uint64_t extent = resumeEnd > offset ? resumeEnd - offset : 0;
    // The offsets' trials: bytes they decode and copy; a near search over a damaged document
    // takes some 40 million (a few milliseconds), a wide one some 270 million (some tens of
    // milliseconds), so an entry of some kilobytes can have a near and a wide one, and a larger
    // entry more.
    std::uint64_t shiftBudget =
        std::min(kShiftBudgetBase + kWideBudgetPerByte * extent, kWideBudget) + kShiftBudgetPerByte * extent;
    std::unique_ptr<unsigned char[]> shiftBuffers;       // input, the sound output and a window
    const auto haveShiftBuffers = [&] {
        if (!shiftBuffers) shiftBuffers.reset(new (std::nothrow) unsigned char[kRedoInput + 2 * kWindowSize]);
        return shiftBuffers != nullptr;
    };
    const auto takeOrigin = [&](std::uint64_t byte) {
        originValid = origin.CopyFrom(stream);
        originByte = byte;
        originOut = written;
    };
    // The output buffer being filled in place, and how much of it holds output; whatever it
    // holds is written however the entry ends (a failure then shows at the file's Close).
    unsigned char* reserved = nullptr;
    std::size_t reservedFill = 0;
    const auto commitReserved = [&] {
        if (!reserved) return true;
        reserved = nullptr;
        return output.Commit(reservedFill) || reservedFill == 0;
    };
    struct CommitAtEnd {
        const decltype(commitReserved)& commit;
        ~CommitAtEnd() { commit(); }
    } commitAtEnd{commitReserved};

    takeOrigin(offset);
    for (;;) {
        if (position >= inputLimit) return DataResult::Done;
        // A block never reaches past the end of the package: a cut-short copy inflates only the
        // bytes the file still holds. In pieces, blocks start at a piece, so hold whole pieces.
        if (position < blockStart || position >= blockStart + blockLength) {
            const std::uint64_t want = std::min<std::uint64_t>(inputLimit - position, kInputBlockSize);
            const long long read = package.ReadAt(position, input.get(), static_cast<std::size_t>(want));
            if (read < 0) return DataResult::ReadFailed;
            if (read == 0) return DataResult::Done;   // end of file
            blockStart = position;
            blockLength = static_cast<std::size_t>(read);
        }
        std::uint64_t feedEnd = std::min(blockStart + blockLength, inputLimit);
        if (inPieces && feedEnd - position > pieceSize) feedEnd = position + pieceSize;
        stream.next_in = input.get() + (position - blockStart);
        stream.avail_in = static_cast<uInt>(feedEnd - position);

        bool finished = false;
        bool sizeReachedEarly = false;
        bool shifted = false;         // the decoding goes on from again (window in shiftBuffers)
        RawInflater again;
        std::size_t shiftWindowSize = 0;
        std::uint64_t againByte = 0;   // the clean pass reached uncompressedSize before the end
        int status;
        do {
            // Clean output is inflated straight into the output file's buffer, which is written
            // once full; output after damage, and output decoded again, goes through a buffer of
            // its own, to be marked and skipped in.
            const bool direct = !windowed && !resumed && alreadyWritten == 0;
            if (!direct && !produced) {
                produced.reset(new (std::nothrow) unsigned char[kOutputBufferSize]);
                if (!produced) return DataResult::Done;
            }
            if (direct && !reserved) {
                reserved = output.Reserve();
                reservedFill = 0;
            }
            unsigned char* const target = direct ? reserved + reservedFill : produced.get();
            std::size_t capacity = direct ? output.ReserveCapacity() - reservedFill : kOutputBufferSize;
            const bool cut = !inPieces && uncompressedSize - written < capacity;
            if (cut) capacity = static_cast<std::size_t>(uncompressedSize - written);
            stream.next_out = target;
            stream.avail_out = static_cast<uInt>(capacity);
            const bool skipping = alreadyWritten > 0;
            status = capacity == 0 ? Z_OK : inflate(&stream, Z_NO_FLUSH);
            std::size_t count = capacity - stream.avail_out;
            const bool keep = status == Z_OK || status == Z_STREAM_END || status == Z_NEED_DICT ||
                              status == Z_DATA_ERROR;
            std::size_t skip = 0;
            if (keep && alreadyWritten > 0) {
                skip = alreadyWritten < count ? static_cast<std::size_t>(alreadyWritten) : count;
                alreadyWritten -= skip;
            }
            if (keep && count > skip) {
                if (!watchDecided) {
                    watchDecided = true;
                    watching = target[skip] == '<';
                    checking = watching && check;
                    pass.checked = checking;
                    if (checking) watching = false;
                }
                const std::size_t fresh = count - skip;
                if (checking) pass.crc = Crc32(pass.crc, target + skip, fresh);
                const std::size_t bad = watching ? watch.Check(target + skip, fresh, windowed || resumed) : fresh;
                if (bad < fresh) {
                    const std::uint64_t at = written + bad;
                    for (const ShiftReach& reach : kShiftReaches) {
                        std::uint64_t sound = at > kShiftLag ? at - kShiftLag : 0;
                        sound = std::max(sound, written);
                        const std::uint64_t until = at + reach.ahead;
                        if (skipping || !originValid || shiftBudget == 0 || until - originOut > kMaxRedo) break;
                        if (!haveShiftBuffers()) break;
                        unsigned char* const redoInput = shiftBuffers.get();
                        unsigned char* const before = redoInput + kRedoInput;
                        unsigned char* const window = before + kWindowSize;
                        std::size_t beforeSize = 0;
                        if (DecodeAgain(package, origin.Stream(), originByte, resumeEnd, sound - originOut,
                                        until - originOut, again, redoInput, before, beforeSize, againByte) &&
                            FindShift(again.Stream(), before, beforeSize, static_cast<std::size_t>(until - sound),
                                      reach.search, window, shiftWindowSize, shiftBudget)) {
                            count = skip + static_cast<std::size_t>(at - written);   // what read as markup stays
                            shifted = true;
                            break;
                        }
                    }
                    watch.Lost();
                }
            }
            if (keep && sampled < kSampleSize) {
                const std::size_t take = std::min(count - skip, kSampleSize - sampled);
                std::memcpy(sample + sampled, target + skip, take);
                sampled += take;
            }
            if (direct) {
                if (keep) reservedFill += count;
                if (reservedFill == output.ReserveCapacity() && !commitReserved()) return DataResult::WriteFailed;
            } else if (keep && count > skip && !writer.Write(target + skip, count - skip)) {
                return DataResult::WriteFailed;
            }
            if (keep) written += count - skip;
            if (shifted) break;
            if (status != Z_OK && status != Z_BUF_ERROR) finished = true;   // end, damage or no memory
            if (cut && status == Z_OK && stream.avail_out == 0) {
                sizeReachedEarly = true;
                break;
            }
            if (watching && status == Z_OK && alreadyWritten == 0)
                takeOrigin(static_cast<std::uint64_t>(stream.next_in - input.get()) + blockStart);
        } while (status == Z_OK && stream.avail_out == 0);

        if (shifted) {
            // Decoding goes on from the copy decoded again, with the window of the offset found.
            if (!commitReserved()) return DataResult::WriteFailed;
            if (!inflater.CopyFrom(again.Stream())) return DataResult::Done;
            if (inflateSetDictionary(&stream, shiftBuffers.get() + kRedoInput + kWindowSize,
                                     static_cast<uInt>(shiftWindowSize)) != Z_OK)
                return DataResult::Done;
            stream.next_in = nullptr;
            stream.avail_in = 0;
            position = againByte;
            inputLimit = resumeEnd;
            inPieces = true;
            if (!writer.WriteLostMarker()) return DataResult::WriteFailed;
            writer.MarkUnknown(true);
            resumed = true;
            lastResumption = againByte * 8 - static_cast<unsigned>(stream.data_type & 63);
            shiftedSince = true;
            takeOrigin(position);
            continue;
        }

        if (sizeReachedEarly) {
            if (!commitReserved()) return DataResult::WriteFailed;
            if (inflateReset(&stream) != Z_OK) return DataResult::Done;
            inPieces = true;
            alreadyWritten = written;
            position = offset;
            originValid = false;
            segmentStart = offset * 8;
            segmentHeader.Clear();
            shiftedSince = false;
            continue;
        }

        const std::uint64_t taken = static_cast<std::uint64_t>(stream.next_in - input.get()) + blockStart;
        if (checking && status == Z_DATA_ERROR) {
            pass.damaged = true;
            return DataResult::Done;
        }
        // A back-reference before the entry's first byte: damage early in the entry. The entry
        // may be decoded again from its start with a window of unknown bytes, so such a
        // reference reads unknown bytes and decoding goes on through the damage; the output
        // already written is the same and is not written twice. A text entry takes that only
        // where it reads better as markup than resuming inside the damaged block (below): the
        // reference is mostly the last symbol of a stretch of damage, whose output before it
        // is garbled, but may be all the damage there is.
        const bool tooFarBack = status == Z_DATA_ERROR && !resumed && !windowed && stream.msg &&
                                std::strcmp(stream.msg, "invalid distance too far back") == 0;
        DataResult ended = DataResult::Done;   // how the entry ends when the restart cannot be made
        const auto restartWindowed = [&] {
            if (!commitReserved()) {
                ended = DataResult::WriteFailed;
                return false;
            }
            if (inflateReset(&stream) != Z_OK ||
                inflateSetDictionary(&stream, UnknownWindow(), static_cast<uInt>(kWindowSize)) != Z_OK)
                return false;
            windowed = true;
            inPieces = true;
            alreadyWritten = written;
            position = offset;
            originValid = false;
            writer.MarkUnknown(isText());
            return true;
        };
        if (tooFarBack && !isText()) {
            if (!restartWindowed()) return ended;
            continue;
        }
        // A resumed stream that ends well before the entry's data does began at a false
        // resumption point (noise that happened to decode): the search goes on after it.
        const bool falseEnd = status == Z_STREAM_END && resumed && taken + kEarlyEndMargin < resumeEnd;
        if (status == Z_DATA_ERROR || falseEnd) {
            // Where inflate stood when it saw the damage: the bytes it took, less the bits it
            // still held unused.
            const unsigned heldBits = static_cast<unsigned>(stream.data_type & 63);
            std::uint64_t fromBit = taken * 8 >= heldBits ? taken * 8 - heldBits : 0;
            if (resumed && fromBit <= lastResumption) fromBit = lastResumption + 1;
            if (!search) {
                search.reset(new (std::nothrow) Search);
                chunk.reset(new (std::nothrow) unsigned char[kSearchChunk]);
                if (!search || !chunk || !search->Open()) return DataResult::Done;
                const std::uint64_t extent = resumeEnd > offset ? resumeEnd - offset : 0;
                search->SetBudget(8 * std::min(extent, kFullSearchBytes) + kSearchBudgetPerByte * extent);
            }
            if (!commitReserved()) return DataResult::WriteFailed;
            // Binary data is resumed too, but only where a stretch inflates whole (see Search).
            const bool text = isText();
            unsigned char* const redoInput = haveShiftBuffers() ? shiftBuffers.get() : nullptr;
            unsigned char* const before = redoInput ? redoInput + kRedoInput : nullptr;
            unsigned char* const window = redoInput ? before + kWindowSize : nullptr;
            // A text entry may also resume inside the block the damage lies in, with its codes.
            BitString damagedHeader;
            BlockCodes codes;
            std::size_t beforeSize = 0;
            bool inBlock = false;
            const bool fromEntryStart = segmentStart == offset * 8 && !windowed;
            if (text && redoInput && status == Z_DATA_ERROR &&
                LocateDamagedBlock(package, segmentStart, segmentHeader, fromEntryStart, fromBit, resumeEnd, redoInput,
                                   damagedHeader, before, beforeSize)) {
                std::uint64_t headerEnd = 0;
                inBlock = codes.Read(damagedHeader.Data(), static_cast<std::size_t>((damagedHeader.Count() + 7) / 8), 0,
                                     headerEnd) &&
                          headerEnd == damagedHeader.Count();
            }
            if (shiftedSince) beforeSize = 0;   // not the output written: nothing of it is put back
            ResumePoint found;
            bool readFailed = false;
            const bool resumes = (!tooFarBack || inBlock) &&
                                 FindResumption(package, *search, fromBit, resumeEnd, text, inBlock ? &codes : nullptr,
                                                fromBit + 8 * kInBlockReach, watching, chunk.get(), found, readFailed);
            if (readFailed) return DataResult::ReadFailed;
            if (tooFarBack && !(resumes && found.inBlock)) {
                if (!restartWindowed()) return ended;
                continue;
            }
            if (!resumes) return DataResult::Done;
            if (found.inBlock) {
                // Decoding goes on inside the block, after its header decoded again; the output
                // before the damage goes back into the window where it reads best as markup.
                const std::uint64_t byte = found.bit >> 3;
                const long long got = package.ReadAt(
                    byte, redoInput, static_cast<std::size_t>(std::min<std::uint64_t>(resumeEnd - byte, kRedoInput)));
                std::size_t next = 0;
                if (got <= 0 || !again.Open() ||
                    !StartInBlock(again.Stream(), damagedHeader, redoInput, static_cast<std::size_t>(got),
                                  found.bit & 7, next))
                    return DataResult::Done;
                std::size_t windowSize = 0;
                if (watching && beforeSize > 0)
                    FindShift(again.Stream(), before, beforeSize, kInBlockGap, kInBlockSearch, window, windowSize,
                              shiftBudget);
                // A far reference may be all the damage there is (a flipped bit): then decoding
                // from the start with unknown bytes, through the damage, reads better as markup
                // than resuming does, and keeps more. Both are judged past the output next to
                // the damage, which is garbled either way.
                if (tooFarBack &&
                    (!watching ||
                     WindowedScore(package, offset, resumeEnd, written, shiftBudget, kJudgedAfter) >=
                         MarkupScore(again.Stream(), shiftBudget, windowSize > 0 ? window : nullptr, windowSize,
                                     kJudgedAfter))) {
                    if (!restartWindowed()) return ended;
                    continue;
                }
                if (!inflater.CopyFrom(again.Stream())) return DataResult::Done;
                if (windowSize > 0 && inflateSetDictionary(&stream, window, static_cast<uInt>(windowSize)) != Z_OK)
                    return DataResult::Done;
                stream.next_in = nullptr;
                stream.avail_in = 0;
                position = byte + next;
                segmentHeader = damagedHeader;
            } else {
                // The resumption point's byte, for the bits of it that belong to the new block.
                unsigned char first[1];
                if (package.ReadAt(found.bit >> 3, first, 1) != 1) return DataResult::Done;
                if (!StartAt(stream, first, 1, found.bit & 7, UnknownWindow())) return DataResult::Done;
                stream.next_in = nullptr;
                stream.avail_in = 0;
                position = (found.bit >> 3) + ((found.bit & 7) != 0 ? 1 : 0);
                segmentHeader.Clear();
            }
            // Resumed decoding never runs into the data of the entry after this one; its
            // pieces count from the resumption point.
            inputLimit = resumeEnd;
            inPieces = true;
            if (text && !writer.WriteLostMarker()) return DataResult::WriteFailed;
            writer.MarkUnknown(text);
            resumed = true;
            lastResumption = found.bit;
            segmentStart = found.bit;
            shiftedSince = false;
            watch.Lost();
            takeOrigin(position);
            continue;
        }

        position = taken;
        if (finished) return DataResult::Done;
        // The end checks of a piece: the output reached the size (counting from the start, so
        // not while output written before is being skipped), or the input its end.
        if (inPieces && alreadyWritten == 0 && written >= uncompressedSize) return DataResult::Done;
        if (stream.avail_in != 0) return DataResult::Done;   // inflate took no more: nothing follows
    }
}

} // namespace

DataResult InflateRawData(const PackageFile& package, std::uint64_t offset,
                          std::uint64_t compressedSize, std::uint64_t uncompressedSize,
                          std::uint64_t resumeEnd, const std::uint32_t* expectedCrc, OutputFile& output)
{
    CheckedPass pass;
    if (expectedCrc) {
        // Watching every byte of a markup entry costs a fifth of inflating it, and an entry whose
        // output has the CRC its header or descriptor records is sound: it is decoded once with
        // the CRC taken instead. Only an entry that fails the check (damage inflate met, a CRC
        // that differs, a stream cut short) is decoded again, from an empty file, with the watch.
        const DataResult result =
            InflatePass(package, offset, compressedSize, uncompressedSize, resumeEnd, output, true, pass);
        if (result != DataResult::Done || !pass.checked || (!pass.damaged && pass.crc == *expectedCrc))
            return result;
        // A flipped bit or inserted bytes undone give the entry back whole (see ExactRepair.h).
        std::vector<unsigned char> repaired;
        if (RepairEntryExactly(package, offset, resumeEnd, *expectedCrc, uncompressedSize, repaired))
            return output.Restart() && output.Write(repaired.data(), repaired.size()) ? DataResult::Done
                                                                                       : DataResult::WriteFailed;
        if (!output.Restart()) return DataResult::WriteFailed;
        pass = CheckedPass();
    }
    return InflatePass(package, offset, compressedSize, uncompressedSize, resumeEnd, output, false, pass);
}
