// The folded CRC-32 gives zlib's result for every length, alignment and start value, below,
// at and past the 64-byte blocks it folds.
#include <gtest/gtest.h>

#include <string>
#include <zlib.h>

#include "PackageTestSupport.h"
#include "package/Crc32.h"

TEST(Crc32, MatchesZlib)
{
    const std::string bytes = PseudoRandomBytes(300000, 4);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 255, 256, 1000, 4099, 65536, 262144};
    const std::uint32_t starts[] = {0, 1, 0xFFFFFFFFu, 0x12345678u};
    for (const std::size_t size : sizes)
        for (std::size_t offset = 0; offset < 17; offset += 3)
            for (const std::uint32_t start : starts)
                EXPECT_EQ(Crc32(start, data + offset, size),
                          static_cast<std::uint32_t>(crc32(start, data + offset, static_cast<uInt>(size))))
                    << size << " " << offset << " " << start;
    // Taken in pieces it is the CRC of the whole.
    std::uint32_t pieces = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 777)
        pieces = Crc32(pieces, data + at, std::min<std::size_t>(777, bytes.size() - at));
    EXPECT_EQ(pieces, static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(bytes.size()))));
}
