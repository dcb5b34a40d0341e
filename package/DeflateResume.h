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
// Every candidate and every trial inflate is charged to a budget fixed per entry, so a hostile
// or noisy entry costs at most a bounded multiple of inflating it.
#pragma once

#include <cstddef>
#include <cstdint>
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
    Outcome Find(const unsigned char* data, std::size_t size, std::uint64_t fromBit, std::uint64_t toBit,
                 bool dataEndsRegion, bool text, std::uint64_t& foundBit);

private:
    bool Trial(const unsigned char* data, std::size_t size, std::uint64_t bit, bool dataEndsRegion, bool text);
    bool Charge(std::uint64_t units);

    z_stream m_trial;
    bool m_open = false;
    std::uint64_t m_budget = 0;
    unsigned char* m_output = nullptr;   // kTrialOutput bytes of trial output
};

// Points a raw inflate stream at bit position bit of data (the stream is reset first) with a
// window of unknown bytes; next_in/avail_in are set to the bytes after the primed ones.
// False when zlib refuses (it does not for a valid stream).
bool StartAt(z_stream& stream, const unsigned char* data, std::size_t size, std::uint64_t bit,
             const unsigned char* unknownWindow);

} // namespace deflate_resume
