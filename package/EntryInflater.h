// One decoding of a deflated entry, in steps: refill (input from the package), inflate (one call
// and its bookkeeping), locate the damage (an inflate error, or output that stops reading as
// markup), try a candidate (a resumption point or an output offset) and write (output with the
// lost stretches marked). InflateRawData (EntryData.h) runs it once or twice per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <zlib.h>

#include "package/DeflateResume.h"
#include "package/EntryData.h"
#include "package/PackageFile.h"

// An inflate stream that is ended however the entry ends.
class RawInflater {
public:
    RawInflater();
    ~RawInflater() { Close(); }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // Opens a raw deflate stream (no header, no trailer), or resets the open one.
    bool Open();
    void Close();
    z_stream& Stream() { return m_stream; }
    const z_stream& Stream() const { return m_stream; }
    // Becomes a copy of from (its state and window); false when there is no memory.
    bool CopyFrom(z_stream& from);

private:
    z_stream m_stream;
    bool m_open = false;
};

// The package bytes an entry's inflate reads from: a block of up to blockSize bytes read at a
// time, fed to the stream up to a limit, and in pieces of pieceSize bytes when asked.
class PackageInput {
public:
    explicit PackageInput(std::size_t blockSize) : m_blockSize(blockSize) {}
    bool Open();

    enum class Feed { Fed, End, ReadFailed };
    // Gives stream the bytes from position on: the rest of the block that holds position (read
    // anew when it does not), never at or past limit, and at most piece bytes when piece > 0.
    // End: position is at the limit, or the package ends there.
    Feed Refill(const PackageFile& package, std::uint64_t position, std::uint64_t limit, std::size_t piece,
                z_stream& stream);
    // The package byte stream's input stands at.
    std::uint64_t Taken(const z_stream& stream) const;

private:
    std::size_t m_blockSize;
    std::unique_ptr<unsigned char[]> m_bytes;
    std::uint64_t m_start = 0;   // the package bytes m_bytes holds
    std::size_t m_length = 0;
};

// Writes an entry's output. After a resumption, in a text entry, each run of unknown bytes
// becomes one replacement character; clean output passes unchanged.
class EntryWriter {
public:
    explicit EntryWriter(OutputFile& output) : m_output(output) {}
    void MarkUnknown(bool mark) { m_markUnknown = mark; }
    bool Write(const unsigned char* data, std::size_t count);
    // The lost stretch between the last output before damage and the first after it.
    bool WriteLostMarker();

private:
    OutputFile& m_output;
    bool m_markUnknown = false;
    bool m_inUnknown = false;
};

// The bit (counted from the package's first byte) where inflate stood when it met damage: the
// bytes it took (up to the package byte taken), less the bits it still held unused; after a
// resumption, never at or before that resumption's bit.
std::uint64_t DamageBit(std::uint64_t taken, unsigned heldBits, bool resumed, std::uint64_t lastResumption);

// How a pass that checks the CRC in place of the markup watch ended.
struct CheckedPass {
    bool checked = false;   // the output was markup, and its CRC was taken instead of watching it
    bool damaged = false;   // inflate met damage: the pass stopped there
    std::uint32_t crc = 0;
};

// One decoding of an entry (see InflateRawData). With check, an entry that begins with '<' is
// not watched as markup: its output's CRC is taken instead, and the pass stops at the first
// inflate error, for the caller to decide whether the entry must be decoded again with the watch.
class EntryInflater {
public:
    EntryInflater(const PackageFile& package, std::uint64_t offset, std::uint64_t compressedSize,
                  std::uint64_t uncompressedSize, std::uint64_t resumeEnd, OutputFile& output, bool check,
                  CheckedPass& pass);
    EntryInflater(const EntryInflater&) = delete;
    EntryInflater& operator=(const EntryInflater&) = delete;

    DataResult Run();

private:
    // Each step gives how the entry ends, or nothing when decoding goes on.
    using Ending = std::optional<DataResult>;

    // refill
    Ending Refill();
    // inflate: the calls over one refill's input, each one call and its bookkeeping
    Ending InflateInput();
    Ending InflateCall(bool& more);
    Ending AfterInput();
    void TakeOrigin(std::uint64_t byte);
    void DecideWatch(unsigned char first);
    void KeepSample(const unsigned char* data, std::size_t count);
    bool IsText() const;
    // locate the damage
    std::size_t Watch(const unsigned char* data, std::size_t count);
    bool TooFarBack() const;
    bool LocateDamagedCodes(std::uint64_t fromBit, deflate_resume::BitString& header,
                            deflate_resume::BlockCodes& codes, std::size_t& beforeSize);
    // try a candidate
    bool TryShift(std::uint64_t at);
    Ending ResumeAfterDamage(std::uint64_t taken, bool tooFarBack);
    Ending ResumeInBlock(const deflate_resume::ResumePoint& found, const deflate_resume::BitString& header,
                         std::size_t beforeSize, bool tooFarBack, bool text);
    Ending ResumeAtBlock(const deflate_resume::ResumePoint& found, bool text);
    Ending MarkResumed(const deflate_resume::ResumePoint& found, bool text);
    Ending ContinueFromShift();
    Ending RestartInPieces();
    Ending RestartWindowed();
    bool HaveShiftBuffers();
    // write
    Ending Write(unsigned char* target, std::size_t count, std::size_t skip, bool direct, bool keep);
    bool CommitReserved();

    const PackageFile& m_package;
    const std::uint64_t m_offset, m_compressedSize, m_uncompressedSize, m_resumeEnd;
    OutputFile& m_output;
    const bool m_check;
    CheckedPass& m_pass;

    PackageInput m_input;
    std::unique_ptr<unsigned char[]> m_produced;   // output of damaged stretches, before marking
    RawInflater m_inflater;
    EntryWriter m_writer;

    // The entry ends as if its input had been fed in pieces of m_pieceSize bytes, each inflated
    // whole and followed by the end checks: after the piece that reaches compressedSize
    // (m_inputLimit), and after the piece in which the output reached uncompressedSize. A clean
    // first pass feeds whole blocks, which costs inflate less; should its output reach
    // uncompressedSize before the stream ends (a size in the header that is too small), the
    // entry is decoded again in pieces, from its start, skipping what is written already.
    std::size_t m_pieceSize = 0;
    std::uint64_t m_inputLimit = 0;
    bool m_inPieces = false;    // fed piece by piece, as described above
    std::uint64_t m_position;   // the next byte to feed
    // The clean pass where its current block began (see RestartInPieces).
    RawInflater m_blockStart;
    bool m_blockStartValid = false;
    std::uint64_t m_blockStartByte = 0;
    std::uint64_t m_blockStartOut = 0;
    std::uint64_t m_written = 0;
    // The first output, to tell a text entry from a binary one once damage is met.
    static constexpr std::size_t kSampleSize = 4096;
    unsigned char m_sample[kSampleSize];
    std::size_t m_sampled = 0;

    bool m_windowed = false;              // decoding again from the start with a window of unknown bytes
    std::uint64_t m_alreadyWritten = 0;   // output that a decoding from the start again skips
    bool m_resumed = false;               // decoding after a resumption point
    std::uint64_t m_lastResumption = 0;
    // Where the decoding last began, to be decoded again from there when damage is met: a bit
    // (counted from the package's first byte), with the header of its block when it began inside
    // one; m_shiftedSince: a window was set since, so that output is not what decoding again gives.
    std::uint64_t m_segmentStart;
    deflate_resume::BitString m_segmentHeader;
    bool m_shiftedSince = false;
    std::unique_ptr<deflate_resume::Search> m_search;
    std::unique_ptr<unsigned char[]> m_chunk;
    // Damage inflate does not notice: an entry that begins with '<' is watched for output that
    // no longer reads as markup. There the output since a place a little before is decoded again
    // from where the inflate call that made it began, and the offset the damage left is looked
    // for (see FindShift); with one found, decoding goes on with the bytes between marked as lost.
    deflate_resume::XmlWatch m_watch;
    bool m_watchDecided = false;
    bool m_watching = false;
    bool m_checking = false;          // the CRC is taken in place of the watch
    RawInflater m_origin;             // the decoding where the last inflate call began, to decode again from
    bool m_originValid = false;
    std::uint64_t m_originByte = 0;   // the package byte m_origin stands at
    std::uint64_t m_originOut = 0;    // the output written when it was taken
    std::uint64_t m_shiftBudget;
    std::unique_ptr<unsigned char[]> m_shiftBuffers;   // input, the sound output and a window
    // The output buffer being filled in place, and how much of it holds output; whatever it
    // holds is written however the entry ends (a failure then shows at the file's Close).
    unsigned char* m_reserved = nullptr;
    std::size_t m_reservedFill = 0;

    // One refill's round of inflate calls: how it ended.
    bool m_finished = false;          // the stream ended, met damage or ran out of memory
    bool m_sizeReachedEarly = false;  // the clean pass reached uncompressedSize before the end
    bool m_shifted = false;           // the decoding goes on from m_again (window in m_shiftBuffers)
    RawInflater m_again;
    std::size_t m_shiftWindowSize = 0;
    std::uint64_t m_againByte = 0;
    int m_status = Z_OK;
};
