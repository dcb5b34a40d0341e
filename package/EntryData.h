// Writing one entry's data: a stored copy or a raw-deflate inflate, both through fixed buffers
// and never reading past the end of the package.
#pragma once

#include <cstdint>

#include "package/PackageFile.h"

enum class DataResult {
    Done,          // the entry is written as far as its data allows (damage ends it quietly)
    ReadFailed,    // the package could not be read
    WriteFailed,   // the output file could not be written
};

// Copies count bytes that start at offset, or the bytes up to the end of the package when it
// holds fewer.
DataResult CopyStoredData(const PackageFile& package, std::uint64_t offset, std::uint64_t count,
                          OutputFile& output);

// Inflates the raw deflate stream at offset. The entry ends as if its input went in 16 KiB
// pieces (one piece of exactly compressedSize bytes when that is smaller), each fed whole: after
// the piece in which the stream ended, the output reached uncompressedSize or the input reached
// compressedSize, or when the package ends. (Clean data is fed in larger blocks with the same
// result; see InflateRawData.) A back-reference before the entry's first byte reads an unknown
// byte instead of ending the entry.
//
// Damaged data keeps what decoded before the damage; then decoding resumes at the next place
// after it where a deflate block decodes again (see DeflateResume.h), as often as the damage
// asks, never reading at or past resumeEnd (where the next entry starts). In a text entry the
// lost stretch is marked by three replacement characters (U+FFFD) and each run of bytes that
// referred to lost output by one; binary output keeps those bytes as zeros. Damage that inflate
// decodes without an error is found in an entry that begins with '<' where its output stops
// reading as markup; there decoding goes on in step with the stream but at the output offset that
// reads best (see FindShift), after a lost-stretch marker, when one reads clearly better.
//
// expectedCrc: the CRC-32 the entry's header or descriptor records, when it can be trusted to
// belong to this data. An entry whose output matches it comes out as inflate gives it, without
// the markup watch (which finds nothing in sound output); the output of one that does not is
// made again, from the start, as described above. Before that, an exact repair is looked for
// (see ExactRepair.h): one whose output has that CRC and the size recordedSize gives (when given:
// a stream decoded to its end has no uncompressedSize), else uncompressedSize.
DataResult InflateRawData(const PackageFile& package, std::uint64_t offset,
                          std::uint64_t compressedSize, std::uint64_t uncompressedSize,
                          std::uint64_t resumeEnd, const std::uint32_t* expectedCrc, OutputFile& output,
                          const std::uint64_t* recordedSize = nullptr);
