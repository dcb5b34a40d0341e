#include "package/EntryInflater.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "package/Crc32.h"

using namespace deflate_resume;

namespace {

constexpr std::size_t kInflateBufferSize = 0x4000;   // input pieces of 16 KiB (see InflateRawData)
constexpr std::size_t kInputBlockSize = 0x40000;     // input is read and fed 16 pieces at a time
// Output of damaged stretches, marked before it is written (clean output goes straight into
// the output file's buffers).
constexpr std::size_t kOutputBufferSize = 0x40000;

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
// A resumed stream's end must lie this close to where the entry's data ends.
constexpr std::uint64_t kEarlyEndMargin = 4096;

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

} // namespace

RawInflater::RawInflater() { std::memset(&m_stream, 0, sizeof m_stream); }

bool RawInflater::Open()
{
    if (m_open) return inflateReset(&m_stream) == Z_OK;
    m_open = inflateInit2(&m_stream, -15) == Z_OK;   // raw deflate: no header, no trailer
    return m_open;
}

void RawInflater::Close()
{
    if (m_open) inflateEnd(&m_stream);
    m_open = false;
}

bool RawInflater::CopyFrom(z_stream& from)
{
    Close();
    std::memset(&m_stream, 0, sizeof m_stream);
    m_open = inflateCopy(&m_stream, &from) == Z_OK;
    return m_open;
}

bool PackageInput::Open()
{
    if (!m_bytes) m_bytes.reset(new (std::nothrow) unsigned char[m_blockSize]);
    return m_bytes != nullptr;
}

PackageInput::Feed PackageInput::Refill(const PackageFile& package, std::uint64_t position, std::uint64_t limit,
                                        std::size_t piece, z_stream& stream)
{
    if (position >= limit) return Feed::End;
    // A block never reaches past the end of the package: a cut-short copy inflates only the
    // bytes the file still holds. In pieces, blocks start at a piece, so hold whole pieces.
    if (position < m_start || position >= m_start + m_length) {
        const std::uint64_t want = std::min<std::uint64_t>(limit - position, m_blockSize);
        const long long read = package.ReadAt(position, m_bytes.get(), static_cast<std::size_t>(want));
        if (read < 0) return Feed::ReadFailed;
        if (read == 0) return Feed::End;   // end of file
        m_start = position;
        m_length = static_cast<std::size_t>(read);
    }
    std::uint64_t feedEnd = std::min(m_start + m_length, limit);
    if (piece > 0 && feedEnd - position > piece) feedEnd = position + piece;
    stream.next_in = m_bytes.get() + (position - m_start);
    stream.avail_in = static_cast<uInt>(feedEnd - position);
    return Feed::Fed;
}

std::uint64_t PackageInput::Taken(const z_stream& stream) const
{
    return static_cast<std::uint64_t>(stream.next_in - m_bytes.get()) + m_start;
}

bool EntryWriter::Write(const unsigned char* data, std::size_t count)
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

bool EntryWriter::WriteLostMarker()
{
    m_inUnknown = false;
    return m_output.Write(kLostMarker, sizeof kLostMarker - 1);
}

std::uint64_t DamageBit(std::uint64_t taken, unsigned heldBits, bool resumed, std::uint64_t lastResumption)
{
    std::uint64_t fromBit = taken * 8 >= heldBits ? taken * 8 - heldBits : 0;
    if (resumed && fromBit <= lastResumption) fromBit = lastResumption + 1;
    return fromBit;
}

EntryInflater::EntryInflater(const PackageFile& package, std::uint64_t offset, std::uint64_t compressedSize,
                             std::uint64_t uncompressedSize, std::uint64_t resumeEnd, OutputFile& output, bool check,
                             CheckedPass& pass)
    : m_package(package), m_offset(offset), m_compressedSize(compressedSize), m_uncompressedSize(uncompressedSize),
      m_resumeEnd(resumeEnd), m_output(output), m_check(check), m_pass(pass), m_input(kInputBlockSize),
      m_writer(output), m_position(offset), m_segmentStart(offset * 8)
{
    // The offsets' trials: bytes they decode and copy; a near search over a damaged document
    // takes some 40 million (a few milliseconds), a wide one some 270 million (some tens of
    // milliseconds), so an entry of some kilobytes can have a near and a wide one, and a larger
    // entry more.
    const std::uint64_t extent = resumeEnd > offset ? resumeEnd - offset : 0;
    m_shiftBudget =
        std::min(kShiftBudgetBase + kWideBudgetPerByte * extent, kWideBudget) + kShiftBudgetPerByte * extent;
}

DataResult EntryInflater::Run()
{
    if (!m_input.Open() || !m_inflater.Open()) return DataResult::Done;
    m_pieceSize = m_compressedSize >= kInflateBufferSize ? kInflateBufferSize
                                                         : static_cast<std::size_t>(m_compressedSize);
    if (m_pieceSize == 0) return DataResult::Done;
    const std::uint64_t pieces = m_compressedSize / m_pieceSize + (m_compressedSize % m_pieceSize != 0);
    m_inputLimit = pieces > (UINT64_MAX - m_offset) / m_pieceSize ? UINT64_MAX : m_offset + pieces * m_pieceSize;

    TakeOrigin(m_offset);
    Ending ending;
    while (!(ending = Refill()) && !(ending = InflateInput()) && !(ending = AfterInput())) {
    }
    // Whatever the output buffer holds is written however the entry ends (a failure then shows
    // at the file's Close).
    CommitReserved();
    return *ending;
}

EntryInflater::Ending EntryInflater::Refill()
{
    if (m_position >= m_inputLimit) return DataResult::Done;
    // Where a block of the clean pass begins, the decoding stands as one in pieces from the
    // entry's start would stand there (a block is whole pieces, each inflated whole): should the
    // output reach uncompressedSize early, the decoding in pieces starts from here.
    if (!m_inPieces && m_position > m_offset && (m_position - m_offset) % m_pieceSize == 0) {
        m_blockStartValid = m_blockStart.CopyFrom(m_inflater.Stream());
        m_blockStartByte = m_position;
        m_blockStartOut = m_written;
    }
    switch (m_input.Refill(m_package, m_position, m_inputLimit, m_inPieces ? m_pieceSize : 0, m_inflater.Stream())) {
    case PackageInput::Feed::Fed:
        return std::nullopt;
    case PackageInput::Feed::ReadFailed:
        return DataResult::ReadFailed;
    case PackageInput::Feed::End:
        break;
    }
    return DataResult::Done;
}

EntryInflater::Ending EntryInflater::InflateInput()
{
    m_finished = false;
    m_sizeReachedEarly = false;
    m_shifted = false;
    m_again.Close();
    m_shiftWindowSize = 0;
    m_againByte = 0;
    bool more = true;
    while (more)
        if (Ending ending = InflateCall(more)) return ending;
    return std::nullopt;
}

EntryInflater::Ending EntryInflater::InflateCall(bool& more)
{
    z_stream& stream = m_inflater.Stream();
    // Clean output is inflated straight into the output file's buffer, which is written once
    // full; output after damage, and output decoded again, goes through a buffer of its own, to
    // be marked and skipped in.
    const bool direct = !m_windowed && !m_resumed && m_alreadyWritten == 0;
    if (!direct && !m_produced) {
        m_produced.reset(new (std::nothrow) unsigned char[kOutputBufferSize]);
        if (!m_produced) return DataResult::Done;
    }
    if (direct && !m_reserved) {
        m_reserved = m_output.Reserve();
        m_reservedFill = 0;
    }
    unsigned char* const target = direct ? m_reserved + m_reservedFill : m_produced.get();
    std::size_t capacity = direct ? m_output.ReserveCapacity() - m_reservedFill : kOutputBufferSize;
    const bool cut = !m_inPieces && m_uncompressedSize - m_written < capacity;
    if (cut) capacity = static_cast<std::size_t>(m_uncompressedSize - m_written);
    stream.next_out = target;
    stream.avail_out = static_cast<uInt>(capacity);
    const bool skipping = m_alreadyWritten > 0;
    m_status = capacity == 0 ? Z_OK : inflate(&stream, Z_NO_FLUSH);
    std::size_t count = capacity - stream.avail_out;
    const bool keep = m_status == Z_OK || m_status == Z_STREAM_END || m_status == Z_NEED_DICT ||
                      m_status == Z_DATA_ERROR;
    std::size_t skip = 0;
    if (keep && m_alreadyWritten > 0) {
        skip = m_alreadyWritten < count ? static_cast<std::size_t>(m_alreadyWritten) : count;
        m_alreadyWritten -= skip;
    }
    if (keep && count > skip) {
        DecideWatch(target[skip]);
        const std::size_t fresh = count - skip;
        if (m_checking) m_pass.crc = Crc32(m_pass.crc, target + skip, fresh);
        const std::size_t bad = Watch(target + skip, fresh);
        if (bad < fresh) {
            if (!skipping && TryShift(m_written + bad)) {
                count = skip + bad;   // what read as markup stays
                m_shifted = true;
            }
            m_watch.Lost();
        }
    }
    if (keep) KeepSample(target + skip, count - skip);
    if (Ending ending = Write(target, count, skip, direct, keep)) return ending;
    if (keep) m_written += count - skip;
    more = false;
    if (m_shifted) return std::nullopt;
    if (m_status != Z_OK && m_status != Z_BUF_ERROR) m_finished = true;   // end, damage or no memory
    if (cut && m_status == Z_OK && stream.avail_out == 0) {
        m_sizeReachedEarly = true;
        return std::nullopt;
    }
    if (m_watching && m_status == Z_OK && m_alreadyWritten == 0) TakeOrigin(m_input.Taken(stream));
    more = m_status == Z_OK && stream.avail_out == 0;
    return std::nullopt;
}

EntryInflater::Ending EntryInflater::AfterInput()
{
    if (m_shifted) return ContinueFromShift();
    if (m_sizeReachedEarly) return RestartInPieces();

    z_stream& stream = m_inflater.Stream();
    const std::uint64_t taken = m_input.Taken(stream);
    if (m_checking && m_status == Z_DATA_ERROR) {
        m_pass.damaged = true;
        return DataResult::Done;
    }
    const bool tooFarBack = TooFarBack();
    if (tooFarBack && !IsText()) return RestartWindowed();
    // A resumed stream that ends well before the entry's data does began at a false resumption
    // point (noise that happened to decode): the search goes on after it.
    const bool falseEnd = m_status == Z_STREAM_END && m_resumed && taken + kEarlyEndMargin < m_resumeEnd;
    if (m_status == Z_DATA_ERROR || falseEnd) return ResumeAfterDamage(taken, tooFarBack);

    m_position = taken;
    if (m_finished) return DataResult::Done;
    // The end checks of a piece: the output reached the size (counting from the start, so not
    // while output written before is being skipped), or the input its end.
    if (m_inPieces && m_alreadyWritten == 0 && m_written >= m_uncompressedSize) return DataResult::Done;
    if (stream.avail_in != 0) return DataResult::Done;   // inflate took no more: nothing follows
    return std::nullopt;
}

void EntryInflater::TakeOrigin(std::uint64_t byte)
{
    m_originValid = m_origin.CopyFrom(m_inflater.Stream());
    m_originByte = byte;
    m_originOut = m_written;
}

void EntryInflater::DecideWatch(unsigned char first)
{
    if (m_watchDecided) return;
    m_watchDecided = true;
    m_watching = first == '<';
    m_checking = m_watching && m_check;
    m_pass.checked = m_checking;
    if (m_checking) m_watching = false;
}

void EntryInflater::KeepSample(const unsigned char* data, std::size_t count)
{
    if (m_sampled >= kSampleSize) return;
    const std::size_t take = std::min(count, kSampleSize - m_sampled);
    std::memcpy(m_sample + m_sampled, data, take);
    m_sampled += take;
}

bool EntryInflater::IsText() const { return m_sampled < 64 || LooksLikeText(m_sample, m_sampled); }

std::size_t EntryInflater::Watch(const unsigned char* data, std::size_t count)
{
    return m_watching ? m_watch.Check(data, count, m_windowed || m_resumed) : count;
}

// A back-reference before the entry's first byte: damage early in the entry. The entry may be
// decoded again from its start with a window of unknown bytes, so such a reference reads
// unknown bytes and decoding goes on through the damage; the output already written is the
// same and is not written twice. A text entry takes that only where it reads better as markup
// than resuming inside the damaged block (see ResumeInBlock): the reference is mostly the last
// symbol of a stretch of damage, whose output before it is garbled, but may be all the damage
// there is.
bool EntryInflater::TooFarBack() const
{
    const z_stream& stream = m_inflater.Stream();
    return m_status == Z_DATA_ERROR && !m_resumed && !m_windowed && stream.msg &&
           std::strcmp(stream.msg, "invalid distance too far back") == 0;
}

bool EntryInflater::LocateDamagedCodes(std::uint64_t fromBit, BitString& header, BlockCodes& codes,
                                       std::size_t& beforeSize)
{
    unsigned char* const redoInput = m_shiftBuffers.get();
    const bool fromEntryStart = m_segmentStart == m_offset * 8 && !m_windowed;
    if (!LocateDamagedBlock(m_package, m_segmentStart, m_segmentHeader, fromEntryStart, fromBit, m_resumeEnd,
                            redoInput, header, redoInput + kRedoInput, beforeSize))
        return false;
    std::uint64_t headerEnd = 0;
    return codes.Read(header.Data(), static_cast<std::size_t>((header.Count() + 7) / 8), 0, headerEnd) &&
           headerEnd == header.Count();
}

bool EntryInflater::TryShift(std::uint64_t at)
{
    for (const ShiftReach& reach : kShiftReaches) {
        std::uint64_t sound = at > kShiftLag ? at - kShiftLag : 0;
        sound = std::max(sound, m_written);
        const std::uint64_t until = at + reach.ahead;
        if (!m_originValid || m_shiftBudget == 0 || until - m_originOut > kMaxRedo) return false;
        if (!HaveShiftBuffers()) return false;
        unsigned char* const redoInput = m_shiftBuffers.get();
        unsigned char* const before = redoInput + kRedoInput;
        unsigned char* const window = before + kWindowSize;
        std::size_t beforeSize = 0;
        if (DecodeAgain(m_package, m_origin.Stream(), m_originByte, m_resumeEnd, sound - m_originOut,
                        until - m_originOut, m_again, redoInput, before, beforeSize, m_againByte) &&
            FindShift(m_again.Stream(), before, beforeSize, static_cast<std::size_t>(until - sound), reach.search,
                      window, m_shiftWindowSize, m_shiftBudget))
            return true;
    }
    return false;
}

EntryInflater::Ending EntryInflater::ResumeAfterDamage(std::uint64_t taken, bool tooFarBack)
{
    const std::uint64_t fromBit =
        DamageBit(taken, static_cast<unsigned>(m_inflater.Stream().data_type & 63), m_resumed, m_lastResumption);
    if (!m_search) {
        m_search.reset(new (std::nothrow) Search);
        m_chunk.reset(new (std::nothrow) unsigned char[kSearchChunk]);
        if (!m_search || !m_chunk || !m_search->Open()) return DataResult::Done;
        const std::uint64_t extent = m_resumeEnd > m_offset ? m_resumeEnd - m_offset : 0;
        m_search->SetBudget(8 * std::min(extent, kFullSearchBytes) + kSearchBudgetPerByte * extent);
    }
    if (!CommitReserved()) return DataResult::WriteFailed;
    // Binary data is resumed too, but only where a stretch inflates whole (see Search).
    const bool text = IsText();
    // A text entry may also resume inside the block the damage lies in, with its codes.
    const bool buffers = HaveShiftBuffers();
    BitString damagedHeader;
    BlockCodes codes;
    std::size_t beforeSize = 0;
    const bool inBlock = text && buffers && m_status == Z_DATA_ERROR &&
                         LocateDamagedCodes(fromBit, damagedHeader, codes, beforeSize);
    if (m_shiftedSince) beforeSize = 0;   // not the output written: nothing of it is put back
    ResumePoint found;
    bool readFailed = false;
    const bool resumes = (!tooFarBack || inBlock) &&
                         FindResumption(m_package, *m_search, fromBit, m_resumeEnd, text, inBlock ? &codes : nullptr,
                                        fromBit + 8 * kInBlockReach, m_watching, m_chunk.get(), found, readFailed);
    if (readFailed) return DataResult::ReadFailed;
    if (tooFarBack && !(resumes && found.inBlock)) return RestartWindowed();
    if (!resumes) return DataResult::Done;
    return found.inBlock ? ResumeInBlock(found, damagedHeader, beforeSize, tooFarBack, text)
                         : ResumeAtBlock(found, text);
}

// Decoding goes on inside the block, after its header decoded again; the output before the
// damage goes back into the window where it reads best as markup.
EntryInflater::Ending EntryInflater::ResumeInBlock(const ResumePoint& found, const BitString& header,
                                                   std::size_t beforeSize, bool tooFarBack, bool text)
{
    unsigned char* const redoInput = m_shiftBuffers.get();
    unsigned char* const before = redoInput + kRedoInput;
    unsigned char* const window = before + kWindowSize;
    const std::uint64_t byte = found.bit >> 3;
    const long long got = m_package.ReadAt(
        byte, redoInput, static_cast<std::size_t>(std::min<std::uint64_t>(m_resumeEnd - byte, kRedoInput)));
    std::size_t next = 0;
    if (got <= 0 || !m_again.Open() ||
        !StartInBlock(m_again.Stream(), header, redoInput, static_cast<std::size_t>(got), found.bit & 7, next))
        return DataResult::Done;
    std::size_t windowSize = 0;
    if (m_watching && beforeSize > 0)
        FindShift(m_again.Stream(), before, beforeSize, kInBlockGap, kInBlockSearch, window, windowSize, m_shiftBudget);
    // A far reference may be all the damage there is (a flipped bit): then decoding from the
    // start with unknown bytes, through the damage, reads better as markup than resuming does,
    // and keeps more. Both are judged past the output next to the damage, which is garbled
    // either way.
    if (tooFarBack &&
        (!m_watching ||
         WindowedScore(m_package, m_offset, m_resumeEnd, m_written, m_shiftBudget, kJudgedAfter) >=
             MarkupScore(m_again.Stream(), m_shiftBudget, windowSize > 0 ? window : nullptr, windowSize,
                         kJudgedAfter)))
        return RestartWindowed();
    z_stream& stream = m_inflater.Stream();
    if (!m_inflater.CopyFrom(m_again.Stream())) return DataResult::Done;
    if (windowSize > 0 && inflateSetDictionary(&stream, window, static_cast<uInt>(windowSize)) != Z_OK)
        return DataResult::Done;
    stream.next_in = nullptr;
    stream.avail_in = 0;
    m_position = byte + next;
    m_segmentHeader = header;
    return MarkResumed(found, text);
}

// Decoding goes on at a block's start, with a window of unknown bytes.
EntryInflater::Ending EntryInflater::ResumeAtBlock(const ResumePoint& found, bool text)
{
    z_stream& stream = m_inflater.Stream();
    // The resumption point's byte, for the bits of it that belong to the new block.
    unsigned char first[1];
    if (m_package.ReadAt(found.bit >> 3, first, 1) != 1) return DataResult::Done;
    if (!StartAt(stream, first, 1, found.bit & 7, UnknownWindow())) return DataResult::Done;
    stream.next_in = nullptr;
    stream.avail_in = 0;
    m_position = (found.bit >> 3) + ((found.bit & 7) != 0 ? 1 : 0);
    m_segmentHeader.Clear();
    return MarkResumed(found, text);
}

EntryInflater::Ending EntryInflater::MarkResumed(const ResumePoint& found, bool text)
{
    // Resumed decoding never runs into the data of the entry after this one; its pieces count
    // from the resumption point.
    m_inputLimit = m_resumeEnd;
    m_inPieces = true;
    if (text && !m_writer.WriteLostMarker()) return DataResult::WriteFailed;
    m_writer.MarkUnknown(text);
    m_resumed = true;
    m_lastResumption = found.bit;
    m_segmentStart = found.bit;
    m_shiftedSince = false;
    m_watch.Lost();
    TakeOrigin(m_position);
    return std::nullopt;
}

// Decoding goes on from the copy decoded again, with the window of the offset found.
EntryInflater::Ending EntryInflater::ContinueFromShift()
{
    if (!CommitReserved()) return DataResult::WriteFailed;
    z_stream& stream = m_inflater.Stream();
    if (!m_inflater.CopyFrom(m_again.Stream())) return DataResult::Done;
    if (inflateSetDictionary(&stream, m_shiftBuffers.get() + kRedoInput + kWindowSize,
                             static_cast<uInt>(m_shiftWindowSize)) != Z_OK)
        return DataResult::Done;
    stream.next_in = nullptr;
    stream.avail_in = 0;
    m_position = m_againByte;
    m_inputLimit = m_resumeEnd;
    m_inPieces = true;
    if (!m_writer.WriteLostMarker()) return DataResult::WriteFailed;
    m_writer.MarkUnknown(true);
    m_resumed = true;
    m_lastResumption = m_againByte * 8 - static_cast<unsigned>(stream.data_type & 63);
    m_shiftedSince = true;
    TakeOrigin(m_position);
    return std::nullopt;
}

// The clean pass reached uncompressedSize before the stream ended: the entry is decoded again
// in pieces, skipping what is written already, from the start of the block the clean pass
// stands in (which is where a decoding in pieces from the entry's start would stand), or from
// the entry's start.
EntryInflater::Ending EntryInflater::RestartInPieces()
{
    if (!CommitReserved()) return DataResult::WriteFailed;
    z_stream& stream = m_inflater.Stream();
    if (m_blockStartValid) {
        if (!m_inflater.CopyFrom(m_blockStart.Stream())) return DataResult::Done;
        stream.next_in = nullptr;
        stream.avail_in = 0;
        m_alreadyWritten = m_written - m_blockStartOut;
        m_position = m_blockStartByte;
    } else {
        if (inflateReset(&stream) != Z_OK) return DataResult::Done;
        m_alreadyWritten = m_written;
        m_position = m_offset;
    }
    m_inPieces = true;
    m_originValid = false;
    m_segmentStart = m_offset * 8;
    m_segmentHeader.Clear();
    m_shiftedSince = false;
    return std::nullopt;
}

// The entry is decoded again from its start with a window of unknown bytes (see TooFarBack).
EntryInflater::Ending EntryInflater::RestartWindowed()
{
    if (!CommitReserved()) return DataResult::WriteFailed;
    z_stream& stream = m_inflater.Stream();
    if (inflateReset(&stream) != Z_OK ||
        inflateSetDictionary(&stream, UnknownWindow(), static_cast<uInt>(kWindowSize)) != Z_OK)
        return DataResult::Done;
    m_windowed = true;
    m_inPieces = true;
    m_alreadyWritten = m_written;
    m_position = m_offset;
    m_originValid = false;
    m_writer.MarkUnknown(IsText());
    return std::nullopt;
}

bool EntryInflater::HaveShiftBuffers()
{
    if (!m_shiftBuffers) m_shiftBuffers.reset(new (std::nothrow) unsigned char[kRedoInput + 2 * kWindowSize]);
    return m_shiftBuffers != nullptr;
}

EntryInflater::Ending EntryInflater::Write(unsigned char* target, std::size_t count, std::size_t skip, bool direct,
                                           bool keep)
{
    if (direct) {
        if (keep) m_reservedFill += count;
        if (m_reservedFill == m_output.ReserveCapacity() && !CommitReserved()) return DataResult::WriteFailed;
    } else if (keep && count > skip && !m_writer.Write(target + skip, count - skip)) {
        return DataResult::WriteFailed;
    }
    return std::nullopt;
}

bool EntryInflater::CommitReserved()
{
    if (!m_reserved) return true;
    m_reserved = nullptr;
    return m_output.Commit(m_reservedFill) || m_reservedFill == 0;
}
