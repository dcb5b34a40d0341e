// The engine ends a run for want of memory only when the machine cannot give it: sound
// documents of any shape pass, and pass 5 in parts on threads ends as one walk does, with the
// same items, on every run and whatever the machine has to give.
#include <gtest/gtest.h>

#include <limits>

#include "EngineTestSupport.h"

namespace {

const std::string kLead = "<office:body><office:text>" + std::string(60, ' ');
const std::string kEnd = "</office:text></office:body>";
constexpr std::uint64_t kRealMachine = std::numeric_limits<std::uint64_t>::max();

const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "recovery", "caf\xC3\xA9", "table"};

// Paragraphs of one word each, of twelve words, or of three words with a span around the
// second, for about `bytes` bytes.
std::string WordParagraphs(std::size_t bytes)
{
    std::string body;
    for (std::size_t i = 0; body.size() < bytes; ++i)
        body += "<text:p text:style-name=\"Standard\">" + std::string(kWords[i % 8]) + "</text:p>";
    return body;
}

std::string LongParagraphs(std::size_t bytes)
{
    std::string body;
    for (std::size_t i = 0; body.size() < bytes; ++i) {
        body += "<text:p text:style-name=\"Standard\">";
        for (std::size_t w = 0; w < 12; ++w) body += std::string(kWords[(i + w) % 8]) + " ";
        body += "</text:p>";
    }
    return body;
}

std::string SpanParagraphs(std::size_t bytes)
{
    std::string body;
    for (std::size_t i = 0; body.size() < bytes; ++i)
        body += "<text:p text:style-name=\"P1\">" + std::string(kWords[i % 8]) + " <text:span text:style-name=\"T1\">" +
                kWords[(i + 3) % 8] + "</text:span> " + kWords[(i + 5) % 8] + "</text:p>";
    return body;
}

struct Outcome {
    int passes = 0;
    RunCause cause = RunCause::None;
    int parts = 0;
    std::vector<std::string> items;
};

// Passes 1 to 5, pass 5 in `parts` parts from any size on (1: one walk), on a machine that has
// `beyondMargin` bytes to give past the engine's margin (kRealMachine: this machine).
Outcome RunPassesOn(const std::string& xml, int parts, std::uint64_t beyondMargin)
{
    EngineFixture f(xml);
    f.engine.SetThreadsFrom(ContentParser::ThreadRoad::ExtractInParts, parts > 1 ? 0 : std::numeric_limits<std::int64_t>::max());
    f.engine.SetExtractParts(parts);
    if (beyondMargin != kRealMachine)
        f.engine.SetMemoryAvailable([beyondMargin] { return ContentParser::kMemoryMargin + beyondMargin; });
    Outcome out;
    out.passes = f.RunPasses();
    out.cause = out.passes == 5 ? RunCause::None : f.engine.LastCause();
    out.parts = f.engine.ItemParts();
    out.items = Describe(f.engine.Items());
    return out;
}

// The least memory past the margin, to 4 KiB, with which one walk passes.
std::uint64_t LeastForOneWalk(const std::string& xml)
{
    std::uint64_t fails = 0, passes = 256u << 20;
    EXPECT_EQ(RunPassesOn(xml, 1, passes).passes, 5);
    while (passes - fails > 4096) {
        const std::uint64_t mid = (fails + passes) / 2 / 4096 * 4096;
        (RunPassesOn(xml, 1, mid).passes == 5 ? passes : fails) = mid;
    }
    return passes;
}

}  // namespace

// A 20 MB document with a span in every paragraph: four items a paragraph take more than three
// times the file, and the machine has the memory; in one walk and in parts.
TEST(EngineMemoryBound, SoundDocumentsOfAnyShapePassOnAMachineWithTheMemory)
{
    RunningFlag running;
    const std::string xml = kLead + SpanParagraphs(20u << 20) + kEnd;
    for (int parts : {1, 4}) {
        const Outcome outcome = RunPassesOn(xml, parts, kRealMachine);
        EXPECT_EQ(outcome.passes, 5) << parts << " parts";
        EXPECT_EQ(outcome.parts, parts);
        ASSERT_FALSE(outcome.items.empty());
        EXPECT_EQ(outcome.items.back(), "P1|####|end");
    }
}

// Both shapes, alone and after others (so that one part needs far more than the bytes it
// covers, first or last): on this machine, with just the memory one walk needs, and with a little less,
// pass 5 in parts ends as one walk does, with its items, on every run. A machine with less
// than the document needs ends the run for want of memory.
TEST(EngineMemoryBound, PartsEndAsOneWalkOnEveryRun)
{
    RunningFlag running;
    const std::size_t half = 96u << 10;
    const struct {
        const char* name;
        std::string xml;
    } documents[] = {
        {"one-word paragraphs", kLead + WordParagraphs(2 * half) + kEnd},
        {"a span in every paragraph", kLead + SpanParagraphs(2 * half) + kEnd},
        {"spans, then words", kLead + SpanParagraphs(half) + WordParagraphs(half) + kEnd},
        {"long paragraphs, then one-word paragraphs", kLead + LongParagraphs(half) + WordParagraphs(half) + kEnd},
    };
    for (const auto& document : documents) {
        const std::uint64_t least = LeastForOneWalk(document.xml);
        for (const std::uint64_t machine : {kRealMachine, least + (1u << 20), least + (64u << 10), least, least - 4096}) {
            const Outcome one = RunPassesOn(document.xml, 1, machine);
            if (machine == least - 4096) {
                EXPECT_EQ(one.passes, 4) << document.name;
                EXPECT_EQ(one.cause, RunCause::OutOfMemory) << document.name;
            } else {
                EXPECT_EQ(one.passes, 5) << document.name;
            }
            for (int run = 0; run < 20; ++run) {
                const Outcome split = RunPassesOn(document.xml, 4, machine);
                ASSERT_EQ(split.parts, 4) << document.name;
                EXPECT_EQ(split.passes, one.passes) << document.name << ", " << machine << " bytes, run " << run;
                EXPECT_EQ(split.cause, one.cause) << document.name << ", " << machine << " bytes, run " << run;
                EXPECT_TRUE(split.items == one.items) << document.name << ", " << machine << " bytes, run " << run;
                if (HasFailure()) return;
            }
        }
    }
}
