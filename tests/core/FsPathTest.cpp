/*
 * Checks conversion between byte paths and wide strings: UTF-8 decodes to its characters, and any
 * bytes, valid UTF-8 or not, come back unchanged.
 */
#include "core/FsPath.h"

#include <gtest/gtest.h>

TEST(FsPath, Utf8RoundTrip)
{
    const std::string names[] = {
        "plain.odt", "r\xC3\xA9sum\xC3\xA9.odt", "\xE6\x97\xA5\xE6\x9C\xAC.odt", "\xF0\x9F\x98\x80",
        // bytes that are not UTF-8 survive the round trip
        "bad\xFF\xFE.odt", "\xC3", "\xE6\x97", "\xED\xA0\x80",
    };
    for (const std::string& n : names)
        EXPECT_EQ(WideToFsPath(FsPathToWide(n)), n) << n;
}

TEST(FsPath, DecodesUtf8)
{
    EXPECT_EQ(FsPathToWide("r\xC3\xA9s"), L"r\u00e9s");
    EXPECT_EQ(WideToFsPath(L"\u65e5"), "\xE6\x97\xA5");
    // A stray byte becomes one wide character, 0xDC00 plus the byte (0xFF gives 0xDCFF), which is
    // how the round trip keeps it.
    EXPECT_EQ(FsPathToWide("\xFF"), std::wstring(1, wchar_t(0xDCFF)));
}
