// Exact repair of a damaged raw deflate stream whose output's CRC-32 and size are known.
//
// A flipped bit or a run of inserted bytes leaves the rest of a deflate stream intact, so undoing
// that one change gives back the whole entry, and the CRC-32 says when it has. The stream is
// inflated once, from memory, with snapshots of the decoding taken every few KiB of input; where
// its output stops reading right (an inflate error, output that stops reading as markup in an
// entry that begins with '<', or at the end a CRC or size that differs) the damage lies in the
// input before. Candidates are tried from a decoding that stands just before them, nearest the
// failure first and widening: every bit flipped in turn (the header of the block the failure
// lies in next), k bytes removed (k up to 128) at each place shortly before the failure, and two
// flips a few bytes apart. A candidate is dropped as soon as its output breaks again before it
// has gone well past the old failure; one that decodes the whole entry with the recorded CRC-32
// and size is the repair. One that only moves the failure well on is kept (of several, the one
// nearest the failure, once the removals near it have been tried; one that reads right to the end
// with the entry's size but another CRC, only when nothing else is found), and the next damaged
// stretch is searched from there, up to a few stretches. Bytes deleted from a stream cannot be
// restored exactly: such damage finds no repair. Nor, mostly, can a flip that decodes in step
// (one literal for another) far from the end: only the CRC notices it, and a trial from every
// bit before the end costs too much. Without a whole repair, the flips that surely mended the
// first stretches (ExactRepairResult::mended) still let the salvage decode further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One change made to the compressed bytes.
struct RepairEdit {
    enum class Kind { FlipBit, RemoveBytes };
    Kind kind;
    // The bit flipped (counted from the least significant bit of the first byte, as deflate packs
    // bits) or the first byte removed, both in the data as the earlier edits left it.
    std::uint64_t at;
    std::uint32_t count;   // bytes removed (0 for a flip)
};

struct ExactRepairResult {
    enum class Outcome {
        Intact,       // the stream inflates to the recorded CRC-32 and size as it is
        Repaired,     // edits found that give the recorded CRC-32 and size
        NotFound,     // no repair within the budget
        NotSearched,  // too large to hold (see kExactRepairMaxInput), or no memory
    };
    Outcome outcome = Outcome::NotFound;
    std::vector<unsigned char> output;   // the whole entry when Intact or Repaired
    std::vector<RepairEdit> edits;       // in the order they were made
    std::uint64_t work = 0;              // budget units spent
    // NotFound, when flips found surely mended the first damaged stretches (the output broke
    // right after each): the data with those flips undone, its length unchanged. It decodes
    // right further than the data as given; the damage it still holds (a flip that decodes in
    // step, a stretch no flip was found for) is left to the resumption. Empty otherwise.
    std::vector<unsigned char> mended;
};

// Entries searched: compressed and uncompressed sizes up to these (content.xml of a very large
// document is some 10 MB). The search holds the compressed bytes, the output twice and snapshots
// of the decoding (at most 512 of about 40 KiB): at most some 120 MiB. Larger entries are left to
// the resumption.
constexpr std::uint64_t kExactRepairMaxInput = std::uint64_t{32} << 20;
constexpr std::uint64_t kExactRepairMaxOutput = std::uint64_t{32} << 20;

// The work the search of an entry may do, in units of about one byte of output decoded (inflated
// and compared, by the first decoding and by every trial; watched as markup, one more); setting
// up a trial costs kExactRepairTrialCost more. A fixed 768 Mi units plus 16 per byte of the
// entry's uncompressed size: a small entry is searched bit by bit some 2 KiB back from each
// damaged stretch, and pairs of flips near it, in well under a second; a damaged 5 MB
// content.xml that finds no repair stops after 0.45 to 0.8 s (1.3 s once on a loaded machine;
// bench/repair_bench), one that finds it mostly within a few hundredths of a second.
std::uint64_t ExactRepairBudget(std::uint64_t uncompressedSize);
constexpr std::uint64_t kExactRepairTrialCost = 4096;

// data/size: the entry's compressed bytes (they may run on past the stream's end). budget: see
// ExactRepairBudget.
ExactRepairResult RepairDeflateExactly(const unsigned char* data, std::size_t size, std::uint32_t expectedCrc,
                                       std::uint64_t expectedSize, std::uint64_t budget);

class PackageFile;
// The salvage's use: the bytes of the package from offset up to end (the stream and whatever
// follows it up to the next entry) are read and searched with ExactRepairBudget. True with the
// whole entry in output when a repair is found (or the bytes inflate whole as they are); false
// for an entry too large to search (see
// kExactRepairMaxInput), one that cannot be read, and one without a repair.
// mended (when given) receives ExactRepairResult::mended when no repair is found.
bool RepairEntryExactly(const PackageFile& package, std::uint64_t offset, std::uint64_t end, std::uint32_t expectedCrc,
                        std::uint64_t expectedSize, std::vector<unsigned char>& output,
                        std::vector<unsigned char>* mended = nullptr);

// Bytes held in memory opened as a package (an anonymous in-memory file), for the salvage to
// decode mended data as it decodes a package. False when no such file can be made.
bool OpenBytesAsPackage(const std::vector<unsigned char>& bytes, PackageFile& package);
