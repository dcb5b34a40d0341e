// Pass 5: text items from paragraphs, spans, headings, frames, notes and table cells.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"

namespace {

// Room before the body so that every scan window can reach its first tag.
const std::string kLead = "<office:body><office:text>" + std::string(60, ' ');

std::vector<std::string> Items(const std::string& body)
{
    EngineFixture f(kLead + body);
    EXPECT_EQ(f.RunPasses(), 5);
    return Describe(f.engine.Items());
}

using Strings = std::vector<std::string>;

const std::string kWorkedParagraph =
    "<text:p text:style-name=\"P1\">Hello <text:span text:style-name=\"T1\">big</text:span> world</text:p>";

}  // namespace

TEST(EngineExtractItems, SpanBoundariesOfTheWorkedParagraph)
{
    RunningFlag running;
    ASSERT_EQ(kWorkedParagraph.size(), 97u);
    EngineFixture f(kLead + kWorkedParagraph);
    ASSERT_EQ(f.engine.ScanBodyMarkers(), 1);
    const std::int32_t s = std::int32_t(kLead.size());
    EXPECT_EQ(Names(f.engine.BodyMarkers()),
              (Strings{"ParaStart@" + std::to_string(s), "ParaEnd@" + std::to_string(s + 80)}));
    ASSERT_EQ(f.engine.ScanSpans(s, s + 80), 1);
    ASSERT_EQ(f.engine.Spans().size(), 2u);
    EXPECT_EQ(f.engine.Spans()[0].kind, 'S');
    EXPECT_EQ(f.engine.Spans()[0].offset, s + 35);
    EXPECT_EQ(f.engine.Spans()[1].kind, 'E');
    EXPECT_EQ(f.engine.Spans()[1].offset, s + 59);
}

// Every stretch of a paragraph reaches an item: before, between and after its spans.
TEST(EngineExtractItems, ParagraphsAndSpans)
{
    RunningFlag running;
    struct Case {
        const char* name;
        std::string body;
        Strings items;
    } cases[] = {
        {"worked example", kWorkedParagraph, {"P1|Hello ", "T1|big", "P1| world", "P1|####|end"}},
        {"no span", "<text:p text:style-name=\"P1\">Hey</text:p>", {"P1|Hey", "P1|####|end"}},
        {"two characters", "<text:p text:style-name=\"P1\">Hi</text:p>", {"P1|Hi", "P1|####|end"}},
        {"one character", "<text:p text:style-name=\"P1\">a</text:p>", {"P1|a", "P1|####|end"}},
        {"empty paragraph", "<text:p text:style-name=\"P1\"></text:p>", {"|####|end"}},
        {"text between spans",
         "<text:p text:style-name=\"P\">A<text:span text:style-name=\"T1\">B</text:span>C"
         "<text:span text:style-name=\"T2\">D</text:span>E</text:p>",
         {"P|A", "T1|B", "P|C", "T2|D", "P|E", "P|####|end"}},
        {"span without a style", "<text:p text:style-name=\"P\"><text:span text:class-names=\"c\">in</text:span></text:p>",
         {"P|in", "P|####|end"}},
        {"empty span", "<text:p text:style-name=\"P\"><text:span text:style-name=\"T\"></text:span></text:p>",
         {"T|", "T|####|end"}},
        {"span keeps inner elements and its bytes",
         "<text:p text:style-name=\"P\"><text:span text:style-name=\"T\">a<text:tab/>b\xC2\xA0" "c</text:span></text:p>",
         {"T|a<text:tab/>b\xC2\xA0" "c", "T|####|end"}},
        {"heading", "<text:h text:style-name=\"H\" text:outline-level=\"1\">Title</text:h>", {"H|Title", "H|####|end"}},
        {"self-closing paragraph", "<text:p text:style-name=\"E\"/><text:p text:style-name=\"P\">x</text:p>",
         {"|####|end", "P|x", "P|####|end"}},
        {"self-closing paragraph with a long start tag",
         "<text:p text:style-name=\"E\" text:class-names=\"" + std::string(80, 'c') +
             "\"/><text:p text:style-name=\"P\">x</text:p>",
         {"|####|end", "P|x", "P|####|end"}},
        {"zero bytes stand for lost bytes", std::string("<text:p text:style-name=\"P\">ab") + '\0' + '\0' + "cd</text:p>",
         {"P|ab cd", "P|####|end"}},
        {"footnote inside a span",
         "<text:p text:style-name=\"P\"><text:span text:style-name=\"T\">x<text:note><text:p text:style-name=\"F\">"
         "n</text:p></text:note>y</text:span></text:p>",
         {"T|x<text:note></text:note>y", "T|####|end", "F|n", "F|####|end"}},
        {"paragraph whose end tag is lost",
         "<text:p text:style-name=\"A\">lost<text:p text:style-name=\"P\">x</text:p><text:p text:style-name=\"Q\">y</text:p>",
         {"A|lost", "A|####|end", "P|x", "P|####|end", "Q|y", "Q|####|end"}},
        {"paragraph cut off by the end of the file",
         "<text:p text:style-name=\"P\">x</text:p><text:p text:style-name=\"Q\">cut <text:span text:style-name=\"T\">sp",
         {"P|x", "P|####|end", "Q|cut <text:span text:style-name=\"T\">sp", "Q|####|end"}},
        {"self-closing paragraph as the last marker",
         "<text:p text:style-name=\"P\">x</text:p><text:p text:style-name=\"Q\"/>", {"P|x", "P|####|end"}},
        {"picture anchored in the paragraph",
         "<text:p text:style-name=\"P\">See <draw:frame draw:name=\"f\"><draw:image xlink:href=\"a.png\"/>"
         "</draw:frame>here</text:p>",
         {"P|See here", "P|####|end"}},
        {"footnote inside the paragraph",
         "<text:p text:style-name=\"P\">Before<text:note><text:note-body><text:p text:style-name=\"F\">Note</text:p>"
         "</text:note-body></text:note> after</text:p>",
         {"P|Before<text:note><text:note-body></text:note-body></text:note> after", "P|####|end", "F|Note",
          "F|####|end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Items(c.body), c.items) << c.name;
}

TEST(EngineExtractItems, TableCellsAreNumberedByRowAndColumn)
{
    RunningFlag running;
    auto cell = [](const std::string& text) {
        return "<table:table-cell office:value-type=\"string\"><text:p text:style-name=\"C\">" + text +
               "</text:p></table:table-cell>";
    };
    std::string body = "<table:table table:name=\"T1\"><table:table-column/><table:table-row>" + cell("a") +
                       cell("b") + "</table:table-row><table:table-row><table:table-cell/>" + cell("c") + cell("d") +
                       "</table:table-row></table:table><text:p text:style-name=\"P\">after</text:p>";
    EngineFixture f(kLead + body);
    ASSERT_EQ(f.RunPasses(), 5);
    EXPECT_EQ(Describe(f.engine.Items()),
              (Strings{"C|a|1,1", "C|b|1,2", "C|c|2,1", "C|d|2,2", "P|after", "P|####|end"}));
    EXPECT_EQ(f.engine.Items()[4].cell.row, 0);
    EXPECT_EQ(f.engine.Items()[4].cell.column, 0);
    EXPECT_EQ(f.engine.Row(), 0);
}

TEST(EngineExtractItems, CellParagraphs)
{
    RunningFlag running;
    struct Case {
        const char* name;
        std::string paragraphs;
        Strings items;
    } cases[] = {
        {"spans in a cell keep their text",
         "<text:p text:style-name=\"C\"><text:span text:style-name=\"T\">Bold</text:span> text</text:p>",
         {"C|<text:span text:style-name=\"T\">Bold</text:span> text|1,1"}},
        {"a field is not a paragraph",
         "<text:p text:style-name=\"C\">Pages:<text:page-count>1</text:page-count></text:p>",
         {"C|Pages:<text:page-count>1</text:page-count>|1,1"}},
        {"empty and self-closing paragraphs", "<text:p text:style-name=\"C\"></text:p><text:p text:style-name=\"D\"/>",
         {"C||1,1"}},
        {"two paragraphs", "<text:p text:style-name=\"C\">x</text:p><text:p>y</text:p>", {"C|x|1,1", "####|y|1,1"}},
    };
    for (const Case& c : cases) {
        std::string body = "<table:table table:name=\"T\"><table:table-row><table:table-cell>" + c.paragraphs +
                           "</table:table-cell></table:table-row></table:table>";
        EXPECT_EQ(Items(body), c.items) << c.name;
    }
}

// A file cut off inside a table keeps the table's complete rows and what the cut row, cell and
// paragraph still hold.
TEST(EngineExtractItems, TableCutOffByTheEndOfTheFile)
{
    RunningFlag running;
    auto cell = [](const std::string& text) {
        return "<table:table-cell><text:p text:style-name=\"C\">" + text + "</text:p></table:table-cell>";
    };
    EngineFixture f(kLead + "<table:table table:name=\"T\"><table:table-row>" + cell("a") + cell("b") +
                    "</table:table-row><table:table-row>" + cell("c") +
                    "<table:table-cell><text:p text:style-name=\"C\">d is cu");
    ASSERT_EQ(f.RunPasses(), 5);
    EXPECT_EQ(Describe(f.engine.Items()), (Strings{"C|a|1,1", "C|b|1,2", "C|c|2,1", "C|d is cu|2,2"}));
    EXPECT_EQ(f.engine.Row(), 0);
    EXPECT_EQ(f.engine.Column(), 0);
}

TEST(EngineExtractItems, NoBodyMarkersFails)
{
    RunningFlag running;
    EngineFixture f(kLead + "<style:style style:name=\"A\"></style:style>");
    f.engine.SetProgressSink(&f.sink);
    EXPECT_EQ(f.RunPasses(), 2);  // pass 3 finds no marker to prune
    f.sink.calls.clear();
    EXPECT_EQ(f.engine.ExtractItems(), 0);
    EXPECT_TRUE(f.sink.calls.empty());
}

TEST(EngineExtractItems, StoppedRunEndsWithSuccess)
{
    RunningFlag running;
    EngineFixture f(kLead + kWorkedParagraph);
    f.engine.SetProgressSink(&f.sink);
    ASSERT_EQ(f.RunPasses(), 4 + 1);
    f.engine.TakeItems({});
    SetProcessRunning(0);
    f.sink.calls.clear();
    EXPECT_EQ(f.engine.ExtractItems(), 1);
    EXPECT_TRUE(f.engine.Items().empty());
    EXPECT_EQ(f.sink.calls, (Strings{"R100", "0", "100"}));
}

// A table nested in a cell cuts the outer table short at the nested table's end: the nested
// rows take the place of the row that holds them, and what follows in the outer table comes
// out as plain paragraphs.
TEST(EngineExtractItems, TableNestedInACell)
{
    RunningFlag running;
    auto row = [](const std::string& content) {
        return "<table:table-row><table:table-cell>" + content + "</table:table-cell></table:table-row>";
    };
    auto para = [](const std::string& text) { return "<text:p text:style-name=\"C\">" + text + "</text:p>"; };
    std::string body = "<table:table table:name=\"O\">" + row(para("a")) +
                       row("<table:table table:name=\"N\">" + row(para("n")) + "</table:table>") + row(para("b")) +
                       "</table:table>";
    EXPECT_EQ(Items(body), (Strings{"C|a|1,1", "C|n|2,1", "C|b", "C|####|end"}));
}

// The engine's lists stay within what the machine can give: a file of a shape that needs more
// than it has (millions of paragraphs nested in each other, ten bytes each) ends pass 5 with 0,
// the abort ending, instead of growing without bound. An ordinary shape of the same size fits
// the same machine.
TEST(EngineExtractItems, AFileThatCannotFitEndsThePassInsteadOfGrowing)
{
    RunningFlag running;
    const std::size_t size = ContentParser::kMemoryAllowance / 2;
    auto machine = [] { return std::uint64_t(ContentParser::kMemoryMargin + (32u << 20)); };
    std::string flood = kLead;
    while (flood.size() < size) flood += "<text:p >x";
    EngineFixture f(flood);
    f.engine.SetMemoryAvailable(machine);
    EXPECT_EQ(f.RunPasses(), 4);
    EXPECT_EQ(f.engine.LastCause(), RunCause::OutOfMemory);   // the run can say why it ended

    std::string spans = kLead;
    while (spans.size() < size) {
        spans += "<text:p text:style-name=\"P\">";
        for (int i = 0; i < 100; ++i) spans += "<text:span text:style-name=\"T\">a</text:span>";
        spans += "</text:p>";
    }
    EngineFixture g(spans);
    g.engine.SetMemoryAvailable(machine);
    EXPECT_EQ(g.RunPasses(), 5);
    EXPECT_GT(g.engine.Items().size(), size / 50);
}

// A pass that fails on content it cannot use names that as the cause, and a stopped run says so.
TEST(EngineExtractItems, AFailedPassNamesItsCause)
{
    RunningFlag running;
    EngineFixture empty("");
    EXPECT_EQ(empty.RunPasses(), 0);   // an empty file fails pass 1
    EXPECT_EQ(empty.engine.LastCause(), RunCause::BadData);
    SetProcessRunning(0);
    EXPECT_EQ(empty.engine.LastCause(), RunCause::Stopped);
}

// After passes that all succeeded there is no cause to name, also where an earlier pass of the
// same engine failed.
TEST(EngineExtractItems, ASuccessfulRunNamesNoCause)
{
    RunningFlag running;
    EngineFixture f(kLead + "<text:p>a</text:p>");
    EXPECT_EQ(f.RunPasses(), 5);
    EXPECT_EQ(f.engine.LastCause(), RunCause::None);

    EngineFixture empty("");
    EXPECT_EQ(empty.engine.ParseStyles(), 1);  // the default records, even without a style
    EXPECT_EQ(empty.engine.LastCause(), RunCause::None);
    EXPECT_EQ(empty.engine.ScanStyleMarkers(), 0);
    EXPECT_EQ(empty.engine.LastCause(), RunCause::BadData);
    EXPECT_EQ(empty.engine.ParseStyles(), 1);
    EXPECT_EQ(empty.engine.LastCause(), RunCause::None);
}

// A large file is read through a mapping of its pages: a file that fills its last page exactly,
// or ends a few bytes before a page's end, ends the same way as a small one (what lies after
// its last byte reads as zeros, and a paragraph cut off there keeps its text).
TEST(EngineExtractItems, LargeFileEndsLikeASmallOne)
{
    RunningFlag running;
    const std::string paragraph = "<text:p text:style-name=\"P\">filler text</text:p>";
    const std::string tail = "<text:p text:style-name=\"Q\">last words";
    for (std::size_t length : {std::size_t(8) << 20, (std::size_t(8) << 20) - 3}) {
        std::string body = paragraph;
        body.append(length - kLead.size() - body.size() - tail.size(), ' ');
        body += tail;
        ASSERT_EQ(kLead.size() + body.size(), length);
        EngineFixture f(kLead + body);
        ASSERT_EQ(f.RunPasses(), 5);
        const std::vector<std::string> items = Describe(f.engine.Items());
        EXPECT_EQ(items, (Strings{"P|filler text", "P|####|end", "Q|last words", "Q|####|end"}));
    }
}
