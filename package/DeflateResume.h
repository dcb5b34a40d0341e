// Finding where a damaged raw deflate stream can be decoded again.
//
// After an inflate error the bytes up to the next intact block are lost, but every later block
// still decodes: a deflate block needs nothing from before it but the last 32 KiB of output,
// and only for its back-references. The search tries the bit positions after the error one by
// one. A position is taken when a block header decodes there (a stored header whose length
// and its complement agree, a dynamic header whose code tables are complete, or a fixed block
// whose first symbols look like the entry's kind of data) and the next few kilobytes inflate
// without error, with a window of unknown bytes standing in for the lost output. For a text
// entry those kilobytes must also read as text (UTF-8 without control characters).
//
// Where no later block begins soon after the damage (it lies in the last or a long block), the
// search can also resume inside the damaged block: its codes are read from its header, which
// lies before the damage, and a position is taken where those codes decode the entry's kind of
// text from there on (see BlockCodes, Search::Find, StartInBlock).
//
// Every candidate and every trial inflate is charged to a budget fixed per entry, so a hostile
// or noisy entry costs at most a bounded multiple of inflating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace deflate_resume {

constexpr std::size_t kWindowSize = 32768;
// What a back-reference into lost output reads while inflating. In a text entry no document
// byte is ever 0, so the writer can tell these apart from real output.
constexpr unsigned char kUnknownByte = 0x00;
// Output that a candidate must give without error before it is taken.
constexpr std::size_t kTrialOutput = 4096;
// Input a trial may read past the candidate: enough for kTrialOutput from any block kind.
constexpr std::size_t kTrialInput = 32768;

// kWindowSize unknown bytes: the window of a stream whose earlier output is lost.
const unsigned char* UnknownWindow();

// Whether bytes look like document text: UTF-8 without control characters other than tab and
// line ends. Unknown bytes are allowed anywhere.
bool LooksLikeText(const unsigned char* data, std::size_t size);

// Follows output that should be XML (the entry began with '<') and tells where it stops reading
// as well-formed markup: a byte no tag, attribute, entity or text of a well-formed document can
// hold at that place, a control character or broken UTF-8. Deflate damage that inflate does not
// notice turns into such bytes within some hundred bytes, as wrong codes and wrong distances mix
// markup and text. An unknown byte (allowed only where unknownAllowed) leaves the place in the
// markup unknown: checking goes on from the next '<' or '>'.
class XmlWatch {
public:
    // The place in the markup is unknown (the output before is lost).
    void Lost();
    // The index of the first byte of data that cannot follow what came before, or size. certain
    // (when given) counts the bytes before it that were checked at a known place in the markup.
    std::size_t Check(const unsigned char* data, std::size_t size, bool unknownAllowed,
                      std::size_t* certain = nullptr);
    // The same as Check, taking each byte through the rules one at a time, without the fast
    // paths that Check takes through well-formed ASCII markup (to compare them with).
    std::size_t CheckEachByte(const unsigned char* data, std::size_t size, bool unknownAllowed,
                              std::size_t* certain = nullptr);

private:
    enum class State : unsigned char {
        Text, Open, EndName, Name, InTag, AttrName, AfterName, AfterEquals, Value, AfterValue, Close,
        Entity, Pi, PiEnd, Unknown
    };
    // Passes over a run of bytes that cannot change the state (plain text, a value, a name, any
    // printable ASCII at an unknown place) from i on; false when the run reaches size.
    bool SkipRun(const unsigned char* data, std::size_t size, std::size_t& i, bool unknownAllowed,
                 std::size_t* certain);
    static std::size_t SkipPlain(const unsigned char* data, std::size_t size, std::size_t i, const bool* ends,
                                 bool value);
    // Passes over markup that is plain ASCII (and whole UTF-8 sequences in text and values) from
    // i on, a state at a time, as the byte-by-byte rules would; stops at the first byte it leaves
    // to them (an entity, a control byte, other UTF-8, an unknown place), or with failed at the
    // first byte that cannot follow. Only called with no UTF-8 sequence pending.
    std::size_t FastRun(const unsigned char* data, std::size_t size, std::size_t i, bool& failed);
    bool SkipUnknown(const unsigned char* data, std::size_t size, std::size_t& i, bool unknownAllowed);
    // UTF-8 structure: false for a byte no sequence can hold there.
    bool TakeUtf8(unsigned c);
    // The markup: one function per state, false for a byte that cannot follow in it.
    bool Step(unsigned c);
    bool StepUnknown(unsigned c);
    bool StepText(unsigned c);
    bool StepOpen(unsigned c);
    bool StepEndName(unsigned c);
    bool StepName(unsigned c);
    bool StepInTag(unsigned c);
    bool StepAttrName(unsigned c);
    bool StepAfterName(unsigned c);
    bool StepAfterEquals(unsigned c);
    bool StepValue(unsigned c);
    bool StepAfterValue(unsigned c);
    bool StepClose(unsigned c);
    bool StepEntity(unsigned c);
    bool StepPi(unsigned c);
    bool StepPiEnd(unsigned c);
    void BeginEntity(State returnTo);

    State m_state = State::Text;
    State m_entityReturn = State::Text;
    unsigned char m_quote = 0;
    unsigned m_entityLength = 0;
    unsigned m_pending = 0;   // continuation bytes still due in a UTF-8 sequence
    unsigned m_stray = 0;     // continuation bytes allowed after an unknown byte
};

// Silent damage inside a block (a flipped or overwritten bit that still decodes) mostly leaves
// the decoding in step with the stream's codes a few symbols later, but every later byte stands
// some places off where it belongs, so back-references copy the wrong text. FindShift tries each
// offset: the window becomes the output taken as sound (before, ending gap bytes before where
// the decoding stands, less its last trim bytes) followed by unknown bytes up to the decoding's
// place less the offset, and the next kShiftTrialOutput bytes are read as markup (XmlWatch). An
// offset counts only when all of them read as markup. The one with the most bytes read at a
// known place in the markup is taken, with the shortest trim that reads best, when it stands
// out from the offsets not next to it and beats leaving the window as it is, both by a clear
// margin, and reads at least minCertain + certainPerShift * |offset| bytes at a known place
// (the more windows are tried, the likelier a wrong one passes for markup by luck); window then
// holds its window (windowSize bytes). The same search places the output before damage after a
// resumption inside a block. stream is not changed. Each trial is charged to budget (its output
// and the windows it copies); a search that uses it up finds nothing.
struct ShiftSearch {
    int maxShift;             // offsets run from -maxShift to maxShift
    std::size_t minCertain;
    long certainPerShift;
    // The last bytes of before taken as unknown while offsets are tried (before may end in
    // output of the damage that read as markup); shorter trims are tried at the offset found.
    std::size_t trim;
    // A trial cut short by the stream's end counts as the same share of a whole one (else only
    // trials that decode kShiftTrialOutput bytes count).
    bool endCounts;
};
constexpr std::size_t kShiftTrialOutput = 16384;
bool FindShift(z_stream& stream, const unsigned char* before, std::size_t beforeSize, std::size_t gap,
               const ShiftSearch& search, unsigned char* window, std::size_t& windowSize, std::uint64_t& budget);
// How much of what a copy of stream decodes next comes back: the bytes other than unknown ones
// among the kShiftTrialOutput it decodes after its first skip bytes, up to where they stop
// reading as markup (a stream that ends first counts as the same share of a whole trial), with
// window (windowSize bytes) in place of its own when given; charged to budget as FindShift's
// trials are. -1: no memory.
long MarkupScore(z_stream& stream, std::uint64_t& budget, const unsigned char* window = nullptr,
                 std::size_t windowSize = 0, std::size_t skip = 0);

// Bits copied out of a stream, packed as deflate packs them (least significant bit first).
class BitString {
public:
    // Appends count bits of data from bit position from on.
    void Append(const unsigned char* data, std::size_t size, std::uint64_t from, std::uint64_t count);
    bool Empty() const { return m_count == 0; }
    std::uint64_t Count() const { return m_count; }
    const unsigned char* Data() const { return m_bytes.data(); }
    void Clear()
    {
        m_bytes.clear();
        m_count = 0;
    }

private:
    std::vector<unsigned char> m_bytes;
    std::uint64_t m_count = 0;
};

// The Huffman codes of one compressed block, read from its header, so that the block can be
// decoded from any bit position inside it: after damage inside a block its codes are still
// known, and decoding from a later bit falls into step with the stream's symbols within a few
// of them.
class BlockCodes {
public:
    // Reads the header that begins at bit (its first bit) of data. False for a stored block, the
    // invalid block type, or codes that zlib would refuse (over-subscribed, incomplete, without
    // an end-of-block code). headerEnd: the bit after the header.
    bool Read(const unsigned char* data, std::size_t size, std::uint64_t bit, std::uint64_t& headerEnd);
    bool Last() const { return m_last; }

    enum class Stop { Full, EndOfBlock, Invalid, OutOfData };
    // Decodes symbols from bit on, appending to output (which holds produced bytes) until it
    // holds at least want bytes (a back-reference may overrun want by up to 257 bytes: output
    // must have room for want + 257), the end-of-block code, an invalid code or the end of data.
    // A back-reference before output[0] reads unknown bytes. bit is moved past what was decoded;
    // symbols counts the symbols.
    Stop Decode(const unsigned char* data, std::size_t size, std::uint64_t& bit, unsigned char* output,
                std::size_t& produced, std::size_t want, std::uint64_t& symbols) const;

private:
    // lengthCode: the code that codes the code lengths (it must be complete).
    static bool Build(const unsigned char* lengths, unsigned count, bool lengthCode, std::vector<std::uint16_t>& table);

    // 2^15 entries each, indexed by the next 15 bits: symbol << 4 | code length (0: no code).
    std::vector<std::uint16_t> m_literals;
    std::vector<std::uint16_t> m_distances;
    bool m_last = false;
};

// Where decoding resumes: a bit of the stream where a block begins, or a bit inside a block,
// with that block's header (copied from the stream) to be decoded first.
struct ResumePoint {
    std::uint64_t bit = 0;
    bool inBlock = false;
};

class Search {
public:
    Search();
    ~Search();
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    // False when the trial stream cannot be opened (no memory): then nothing is found.
    bool Open();
    // Work the search may still do: one unit per candidate position, and for a trial inflate
    // one per byte it reads or writes (plus a fixed charge for setting it up).
    void SetBudget(std::uint64_t units) { m_budget = units; }
    std::uint64_t Budget() const { return m_budget; }

    enum class Outcome { Found, NotFound, OutOfBudget };
    // data holds bytes of the stream; bit positions count from bit 0 of data[0] (least
    // significant first, as deflate packs them). Candidates from fromBit up to (not including)
    // toBit are tried; trials read at most kTrialInput bytes past a candidate and never past
    // size. dataEndsRegion: no stream bytes follow data, so a trial that runs out of input has
    // reached the end of what can be decoded. text: the entry's output so far is text.
    //
    // With codes (the codes of the block the damage lies in, whose end is not known), each
    // candidate up to inBlockEnd is also tried as a place inside that block: its symbols are
    // decoded from there (a back-reference reading unknown bytes) and the position is taken when
    // kTrialOutput bytes of them, or the block's end, read as the entry's kind of text (markup,
    // with markup), none of the input read is a run of zero bytes (damage that decodes as one
    // symbol repeated), and some of the output is the block's own bytes. found.inBlock tells
    // which kind of place was found.
    Outcome Find(const unsigned char* data, std::size_t size, std::uint64_t fromBit, std::uint64_t toBit,
                 bool dataEndsRegion, bool text, std::uint64_t& foundBit);
    Outcome Find(const unsigned char* data, std::size_t size, std::uint64_t fromBit, std::uint64_t toBit,
                 bool dataEndsRegion, bool text, const BlockCodes* codes, std::uint64_t inBlockEnd, bool markup,
                 ResumePoint& found);

private:
    bool Trial(const unsigned char* data, std::size_t size, std::uint64_t bit, bool dataEndsRegion, bool text);
    static bool BlockStartsAt(const unsigned char* data, std::size_t size, std::uint64_t bit);
    bool InBlockTrial(const BlockCodes& codes, const unsigned char* data, std::size_t size, std::uint64_t bit,
                      bool dataEndsRegion, bool markup);
    bool Charge(std::uint64_t units);

    z_stream m_trial;
    bool m_open = false;
    std::uint64_t m_budget = 0;
    unsigned char* m_output = nullptr;   // kTrialOutput (+ 258) bytes of trial output
};

// Points a raw inflate stream inside a block: the block's header bits are decoded first, then
// the stream from bit position bit of data on, with a window of unknown bytes. The stream is
// reset first and left standing at a byte boundary of data, having taken the bits of bit's byte
// (nothing is output yet): nextByte receives that byte's index, and next_in/avail_in point at
// data from there. False when zlib refuses the header.
bool StartInBlock(z_stream& stream, const BitString& header, const unsigned char* data, std::size_t size,
                  std::uint64_t bit, std::size_t& nextByte);

// Points a raw inflate stream at bit position bit of data (the stream is reset first) with a
// window of unknown bytes; next_in/avail_in are set to the bytes after the primed ones.
// False when zlib refuses (it does not for a valid stream).
bool StartAt(z_stream& stream, const unsigned char* data, std::size_t size, std::uint64_t bit,
             const unsigned char* unknownWindow);

} // namespace deflate_resume
