// Pass 5 over a large file walks the body markers in parts on threads. Whatever the number of
// parts and wherever they begin, the items are those of one walk over the whole list: intact
// and damaged documents alike, the memory budget counts every part, and progress ends at 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "EngineTestSupport.h"

namespace {

const std::string kFixtures = QD_SHARED_FIXTURES;
const std::string kLead = "<office:body><office:text>" + std::string(60, ' ');

struct Extracted {
    int result = 0;
    int parts = 0;
    std::vector<std::string> items;
    std::vector<std::string> progress;
};

// Passes 1 to 5 over `xml`, pass 5 in `parts` parts from any size on (0: in one walk).
Extracted Extract(const std::string& xml, int parts)
{
    EngineFixture f(xml);
    f.engine.SetThreadsFrom(ContentParser::ThreadRoad::ExtractInParts, parts > 0 ? 0 : std::numeric_limits<std::int64_t>::max());
    f.engine.SetExtractParts(parts);
    f.engine.SetProgressSink(&f.sink);
    Extracted out;
    out.result = f.RunPasses();
    out.parts = f.engine.ItemParts();
    out.items = Describe(f.engine.Items());
    const auto range = std::find(f.sink.calls.rbegin(), f.sink.calls.rend(), "R100");
    if (range != f.sink.calls.rend()) out.progress.assign(range.base(), f.sink.calls.end());
    return out;
}

// The first item where two lists differ, for a short failure message.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return "item " + std::to_string(i) + ": \"" + a[i] + "\" / \"" + b[i] + "\"";
    return "lengths " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

void ExpectSameAsOneWalk(const std::string& xml, const std::string& name, bool mustSplit)
{
    const Extracted one = Extract(xml, 0);
    ASSERT_EQ(one.parts, 1) << name;
    for (int parts : {2, 3, 5, 8}) {
        const Extracted split = Extract(xml, parts);
        EXPECT_EQ(split.result, one.result) << name << ", " << parts << " parts";
        if (mustSplit) {
            EXPECT_GT(split.parts, 1) << name << ", " << parts << " parts";
        }
        EXPECT_TRUE(split.items == one.items)
            << name << ", " << parts << " parts, " << FirstDifference(split.items, one.items);
    }
}

}  // namespace

// Every kind of marker, and the places where a part depends on the walk before it: a paragraph
// that gives no text of its own (its end item carries the style name of the item before it),
// an end tag that closes nothing followed by text that lost its tags (the text is accounted for
// only up to the paragraph before), tables, frames, headings, notes, self-closing paragraphs.
TEST(EngineItemParts, ItemsAreThoseOfOneWalkWhereverThePartsBegin)
{
    RunningFlag running;
    const std::vector<std::string> units = {
        "<text:p text:style-name=\"A\">alpha <text:span text:style-name=\"T\">span</text:span> tail</text:p>",
        "<text:p text:style-name=\"B\"></text:p>",
        "<text:p text:style-name=\"C\"/>",
        "<text:h text:style-name=\"H\" text:outline-level=\"1\">heading</text:h>",
        "</text:p>stray words without tags<text:p text:style-name=\"D\">after the stray</text:p>",
        "<table:table table:name=\"T1\"><table:table-row><table:table-cell><text:p text:style-name=\"E\">cell"
        "</text:p></table:table-cell></table:table-row></table:table>",
        "<text:p text:style-name=\"F\">note<text:note><text:note-body><text:p text:style-name=\"G\">inner</text:p>"
        "</text:note-body></text:note> after</text:p>",
        "<draw:frame><draw:text-box><text:p text:style-name=\"I\">boxed</text:p></draw:text-box></draw:frame>",
        "<text:p>no style</text:p>",
    };
    // Every unit after every other, many times over, so that parts begin before each of them.
    std::string body;
    for (int round = 0; round < 40; ++round)
        for (std::size_t i = 0; i < units.size(); ++i) body += units[(i * 7 + std::size_t(round)) % units.size()];
    ExpectSameAsOneWalk(kLead + body + "</office:text></office:body>", "crafted", true);
    // A table whose end tag was lost, halfway: no part begins after it.
    const std::string cut = "<table:table table:name=\"Cut\"><table:table-row><table:table-cell>"
                            "<text:p text:style-name=\"E\">open cell</text:p>";
    ExpectSameAsOneWalk(kLead + body + cut + body, "table cut", true);
}

// The documents of the fixtures, intact and with damage of the kinds a broken package leaves in
// its content.xml (a stretch deleted, zeroed, overwritten with noise, the file cut short).
TEST(EngineItemParts, RealDocumentsIntactAndDamagedGiveTheItemsOfOneWalk)
{
    RunningFlag running;
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/real")) {
        if (entry.path().extension() != ".odt") continue;
        std::string xml;
        ASSERT_TRUE(ReadContentXml(entry.path().string(), &xml)) << entry.path();
        ++documents;
        const std::string name = entry.path().filename().string();
        ExpectSameAsOneWalk(xml, name, false);
        if (xml.size() < 8192) continue;
        const std::size_t third = xml.size() / 3, half = xml.size() / 2;
        std::string deleted = xml;
        deleted.erase(third, 100);
        std::string zeroed = xml;
        std::fill(zeroed.begin() + std::ptrdiff_t(half), zeroed.begin() + std::ptrdiff_t(half + 4096), '\0');
        std::string noisy = xml;
        for (std::size_t i = 0; i < 64; ++i) noisy[2 * third + i] = "<>\"/ a"[(i * 5) % 6];
        ExpectSameAsOneWalk(deleted, name + " deleted", false);
        ExpectSameAsOneWalk(zeroed, name + " zeroed", false);
        ExpectSameAsOneWalk(noisy, name + " noisy", false);
        ExpectSameAsOneWalk(xml.substr(0, xml.size() * 6 / 10), name + " cut", false);
    }
    EXPECT_GE(documents, 10);
}

// The parts' lists count against what the machine gives the engine: a file of closed paragraphs
// of one letter each (two items per 17 bytes) that cannot fit in one walk cannot fit in parts
// either, and the pass ends with 0 and names the cause. Progress of a walk in parts rises to 100.
TEST(EngineItemParts, PartsShareTheMemoryBudgetAndTheProgress)
{
    RunningFlag running;
    std::string flood = kLead;
    while (flood.size() < ContentParser::kMemoryAllowance / 2) flood += "<text:p>x</text:p>";
    {
        EngineFixture f(flood);
        f.engine.SetThreadsFrom(ContentParser::ThreadRoad::ExtractInParts, 0);
        f.engine.SetExtractParts(4);
        f.engine.SetMemoryAvailable([] { return std::uint64_t(ContentParser::kMemoryMargin + (32u << 20)); });
        EXPECT_EQ(f.RunPasses(), 4);
        EXPECT_EQ(f.engine.ItemParts(), 4);
        EXPECT_EQ(f.engine.LastCause(), RunCause::OutOfMemory);
    }
    std::string fits = kLead;
    while (fits.size() < (std::size_t(1) << 20)) fits += "<text:p text:style-name=\"P\">some words of text</text:p>";
    const Extracted split = Extract(fits, 4);
    ASSERT_EQ(split.result, 5);
    EXPECT_EQ(split.parts, 4);
    ASSERT_GE(split.progress.size(), 3u);
    EXPECT_EQ(split.progress.front(), "0");
    EXPECT_EQ(split.progress.back(), "100");
    for (std::size_t i = 1; i < split.progress.size(); ++i)
        EXPECT_LE(std::stoi(split.progress[i - 1]), std::stoi(split.progress[i]));
}
