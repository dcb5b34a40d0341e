// The survey of fragments of markup between lost bytes: what it takes for a fragment, where a
// lost stretch ends, and the bound on what it holds.
#include "core/LostFragments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kLost(LostFragments::kLost);

LostFragments Survey(const std::vector<std::string>& texts)
{
    LostFragments lost;
    for (const std::string& text : texts) lost.CountFramed(text);
    lost.TakeCandidates();
    if (lost.NeedsSoundText())
        for (const std::string& text : texts) lost.SoundText(text);
    lost.Finish();
    return lost;
}

std::vector<std::string> Times(int n, const std::string& text) { return std::vector<std::string>(std::size_t(n), text); }

} // namespace

TEST(LostFragments, FramedNameRunsThatRecurAndNoSoundTextHoldsAreFragments)
{
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        std::string run;
        bool fragment;
    } cases[] = {
        {"framed five times", Times(5, "a" + kLost + "ell" + kLost + "b"), "ell", true},
        {"framed four times", Times(4, "a" + kLost + "ell" + kLost + "b"), "ell", false},
        {"five times in one text", {"a" + kLost + "ell" + kLost + "ell" + kLost + "ell" + kLost + "ell" + kLost +
                                    "ell" + kLost},
         "ell", true},
        {"a name with its marks", Times(5, kLost + "table:style-name" + kLost), "table:style-name", true},
        {"ends in blanks", Times(5, kLost + "span  " + kLost), "span  ", true},
        {"a single letter", Times(9, kLost + "p" + kLost), "p", false},
        {"a blank before it", Times(5, kLost + " row" + kLost), " row", false},
        {"a blank inside", Times(5, kLost + "y 0" + kLost), "y 0", false},
        {"a letter outside ASCII", Times(5, kLost + "r\xC3\xA9" "f" + kLost), "r\xC3\xA9" "f", false},
        {"longer than a name", Times(5, kLost + std::string(65, 'x') + kLost), std::string(65, 'x'), false},
        {"open on the right", Times(5, "a" + kLost + "ell"), "ell", false},
        {"no lost bytes", Times(5, "a ell b"), "ell", false},
    };
    for (const Case& c : cases) {
        const LostFragments lost = Survey(c.texts);
        EXPECT_EQ(lost.IsFragment(c.run), c.fragment) << c.what;
    }
}

TEST(LostFragments, AWordOfTheSoundTextIsNoFragment)
{
    std::vector<std::string> texts = Times(5, kLost + "cell" + kLost + kLost + "T1.A1" + kLost);
    EXPECT_TRUE(Survey(texts).IsFragment("cell"));
    texts.push_back("One <text:span text:style-name=\"A1\">cell</text:span> here");
    const LostFragments lost = Survey(texts);
    EXPECT_FALSE(lost.IsFragment("cell"));
    // A word of an element's attributes is no word of the text: "A1" stands only in a tag.
    EXPECT_TRUE(lost.IsFragment("T1.A1"));
    // A sound text is one without lost bytes.
    texts.back() = "One cell here" + kLost;
    EXPECT_TRUE(Survey(texts).IsFragment("cell"));
}

TEST(LostFragments, ALostStretchTakesBlanksLostBytesAndFragments)
{
    const LostFragments lost = Survey(Times(5, kLost + "ell" + kLost));
    struct Case {
        std::string text;
        std::size_t end;   // from the lost bytes at 1
    } cases[] = {
        {"a" + kLost + "b", 4},
        {"a" + kLost + kLost + kLost + "b", 10},
        {"a" + kLost + " \n" + kLost + " b", 9},
        {"a" + kLost + "ell" + kLost + "ell" + kLost + "b", 16},
        {"a" + kLost + "ell" + kLost + "row" + kLost + "b", 10},
        {"a" + kLost + "ell", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(lost.LostStretchEnd(c.text, 1), c.end) << c.text;
}

// A file made of nothing but distinct framed runs: the survey counts no more of them than its
// bound, and those counted first stay counted.
TEST(LostFragments, DistinctRunsAreCountedUpToTheBound)
{
    LostFragments lost;
    auto name = [](std::size_t i) { return "n" + std::to_string(i); };
    for (int round = 0; round < 5; ++round) {
        std::string text = kLost;
        for (std::size_t i = 0; i < LostFragments::kMaxDistinct + 10; ++i) text += name(i) + kLost;
        lost.CountFramed(text);
    }
    lost.TakeCandidates();
    lost.Finish();
    EXPECT_TRUE(lost.IsFragment(name(0)));
    EXPECT_TRUE(lost.IsFragment(name(LostFragments::kMaxDistinct - 1)));
    EXPECT_FALSE(lost.IsFragment(name(LostFragments::kMaxDistinct)));
}
