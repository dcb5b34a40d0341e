#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "package/WideString.h"

TEST(WideString, AssigningToItselfKeepsTheText)
{
    WideString s(L"content.xml");
    const WideString& same = s;
    s = same;
    EXPECT_EQ(s, L"content.xml");
}

TEST(WideString, AssigningAPointerIntoItselfKeepsTheSuffix)
{
    WideString s(L"Pictures/a.png");
    s = s.c_str() + 3;
    EXPECT_EQ(s, L"tures/a.png");
    s = s.c_str() + s.size();   // its own terminator
    EXPECT_EQ(s, L"");
}

TEST(WideString, NullEmptiesAndSmallIdsLeaveTheTextAsItWas)
{
    WideString s(L"abc");
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(s.empty());

    // A value of 1 to 0xFFFF names a string resource; there are none, so nothing changes.
    WideString t(L"kept");
    EXPECT_TRUE(t.TryLoad(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(123))));
    EXPECT_EQ(t, L"kept");
    EXPECT_FALSE(t.TryLoad(L"pointer"));
    EXPECT_TRUE(WideString(reinterpret_cast<const wchar_t*>(static_cast<std::uintptr_t>(7))).empty());
}

TEST(WideString, FormatFillsAndCutsAtTheLastTry)
{
    struct Case {
        std::size_t length;
        std::size_t expected;
    } cases[] = {{0, 0}, {2048, 2048}, {2049, 2049}, {43008, 43008}, {43009, 43008}, {50000, 43008}};
    for (const Case& c : cases) {
        const std::wstring text(c.length, L'x');
        WideString s;
        s.Format(L"%ls", text.c_str());
        EXPECT_EQ(static_cast<std::size_t>(s.GetLength()), c.expected) << c.length;
        EXPECT_EQ(s, text.substr(0, c.expected));
    }
    WideString n;
    n.Fmt(L"%d-%ls", 42, L"x");
    EXPECT_EQ(n, L"42-x");
}

TEST(WideString, ReverseFind)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* sub;
        int start;
        int expected;
    } cases[] = {
        {L"content.xml", L"/", -1, -1},
        {L"/content.xml", L"/", -1, 0},
        {L"Pictures/a/b.png", L"/", -1, 10},
        {L"Pictures/a/b.png", L"/", 9, 8},
        {L"ab", L"abc", -1, -1},
        {L"abc", nullptr, -1, 3},
        {L"abc", nullptr, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WideString(c.text).ReverseFind(c.sub, c.start), c.expected) << c.text;
}

TEST(WideString, Mid)
{
    const WideString s(L"Pictures/a.png");
    EXPECT_EQ(s.Mid(9, 100), L"a.png");
    EXPECT_EQ(s.Mid(0, 3), L"Pic");
    EXPECT_EQ(s.Mid(s.GetLength(), 5), L"");
    EXPECT_THROW(s.Mid(s.GetLength() + 1, 1), std::out_of_range);
}

// Entry names are bytes: "%S" (as the salvage writes it) and "%s" widen each byte to the
// character of the same value, UTF-8 sequences included, without decoding them.
TEST(WideString, FormatWidensNameBytesOneToOne)
{
    const char name[] = "Pictures/\xC3\xA9t\xE9.png";
    const std::wstring expected = L"Pictures/\u00C3\u00A9t\u00E9.png";
    for (const wchar_t* format : {L"%S", L"%s"}) {
        WideString s;
        s.Format(format, name);
        EXPECT_EQ(s, expected) << format;
    }
    WideString padded;
    padded.Format(L"[%5.2S]%%", "abc");
    EXPECT_EQ(padded, L"[   ab]%");
}

// A conversion the C library refuses is no reason to retry with more room: the string is
// left empty instead of holding the largest buffer.
TEST(WideString, TextThatCannotBeFormattedLeavesTheStringEmpty)
{
    WideString s(L"before");
    s.Fmt(L"%s", "a\xC3\xA9z");   // a narrow string the C locale cannot convert
    EXPECT_TRUE(s.empty()) << s.GetLength();
}
