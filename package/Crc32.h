// The CRC-32 of ZIP entries, as zlib's crc32 computes it (same start value and result), but
// folded 64 bytes at a time with carry-less multiplication where the processor has it: about
// five times zlib's speed here, so checking an entry's output costs a few percent of inflating it.
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);
