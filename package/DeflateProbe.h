// Trial inflation of raw deflate data that writes nothing: whether a stream starts at a place,
// where it ends, how much it gives and the CRC-32 of what it gives. Used to find entries whose
// local header is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "package/PackageFile.h"

struct ProbeResult {
    bool opened = false;         // the inflate stream could be had
    bool ended = false;          // the deflate stream came to its end
    bool failed = false;         // inflate met an error (the data is not deflate there)
    std::uint64_t consumed = 0;  // input up to the stream's end, the error, or the limit
    std::uint64_t produced = 0;  // output bytes
    std::uint32_t crc = 0;       // CRC-32 of the output
    std::string head;            // the first output bytes, as many as were asked for
};

class DeflateProbe {
public:
    DeflateProbe();
    ~DeflateProbe();
    DeflateProbe(const DeflateProbe&) = delete;
    DeflateProbe& operator=(const DeflateProbe&) = delete;

    // Inflates the bytes in memory from their start until the stream ends, inflate fails, the
    // input is used up or maxOutput bytes came out; keeps the first headBytes of the output.
    ProbeResult Try(const unsigned char* data, std::size_t size, std::size_t maxOutput, std::size_t headBytes);

    // Inflates the package's bytes from offset on, never reading at or past limit, until the
    // stream ends, inflate fails or the input runs out; the CRC covers the whole output.
    ProbeResult Measure(const PackageFile& package, std::uint64_t offset, std::uint64_t limit);

private:
    bool Reset();

    z_stream m_stream;
    bool m_open = false;
};
