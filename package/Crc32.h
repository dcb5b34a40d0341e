// The CRC-32 of ZIP entries, as zlib's crc32 computes it (same start value and result), but
// folded 64 or 128 bytes at a time with carry-less multiplication where the processor has it:
// about 15 and 24 GB/s here against zlib's 2.9, so checking an entry's output costs a few
// percent of inflating it.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);
