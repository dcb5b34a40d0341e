// The preview page: its exact bytes, the table blocks, the tails and the white-space elements.
#include <gtest/gtest.h>

#include <memory>

#include "EngineTestSupport.h"
#include "core/FsPath.h"

namespace {

using Fields = std::vector<std::pair<int, std::string>>;

StyledItem Styled(const std::string& text, const Fields& fields = {}, bool paraEnd = false)
{
    auto style = std::make_shared<StyleRec>();
    for (const auto& field : fields) (*style)[field.first] = field.second;
    StyledItem styled;
    styled.style = style;
    styled.item.text = text;
    styled.item.paraEnd = paraEnd;
    return styled;
}

StyledItem Cell(const std::string& text, int row, int column)
{
    StyledItem styled = Styled(text);
    styled.item.inTable = true;
    styled.item.cell.row = row;
    styled.item.cell.column = column;
    return styled;
}

Fields AllNull()
{
    Fields fields;
    for (int i = 0; i < kStyleFieldCount; ++i) fields.emplace_back(i, "NULL");
    return fields;
}

struct PageRun {
    std::string bytes;
    int result;
    std::vector<std::string> progress;
};

PageRun Write(const std::vector<StyledItem>& items)
{
    TempFolder folder;
    RecordingSink sink;
    ContentParser engine;
    engine.m_hProgressWnd = &sink;
    engine.m_styledItems = items;
    std::string path = folder.Path() + "/output.html";
    int result = engine.WriteHtml(FsPathToWide(path));
    return {ReadWholeFile(path), result, sink.calls};
}

}  // namespace

TEST(EngineWriteHtml, StyledParagraphAndOneCell)
{
    RunningFlag running;
    PageRun run = Write({Styled("Hello", {{31, "Arial"}, {28, "#ff0000"}, {32, "14pt"}, {41, "bold"}, {40, "NULL"},
                                          {33, "italic"}, {13, "#ffff00"}, {36, "auto"}}),
                         Styled("####", {}, true), Cell("Cell", 1, 1)});
    const std::string expected =
        "<Html><body><p style=\"font-family:Arial;color:#ff0000;font-size:14pt;font-weight:bold;font-style:italic;\">"
        "<span style=\"background-color:#ffff00;\"><u>Hello</u></span></p>"
        "<table border=1><tr><td><p>Cell</p></td></tr></table></body> </html>";
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.bytes, expected);
    EXPECT_EQ(run.bytes.size(), 237u);
}

TEST(EngineWriteHtml, TableOfTwoRowsThenAParagraph)
{
    RunningFlag running;
    PageRun run = Write({Cell("a", 1, 1), Cell("b", 1, 2), Cell("c", 1, 2), Cell("d", 2, 1), Cell("e", 2, 2),
                         Styled("End", AllNull()), Styled("####", AllNull(), true)});
    EXPECT_EQ(run.bytes,
              "<Html><body><table border=1><tr><td><p>a</p></td><td><p>b</p><p>c</p></td></tr>"
              "<tr><td><p>d</p></td><td><p>e</p></td></tr></table><p style=\"\">End</body> </html>");
    EXPECT_EQ(run.bytes.size(), 160u);
}

TEST(EngineWriteHtml, EmptyParagraphBetweenTwo)
{
    RunningFlag running;
    PageRun run = Write({Styled("One", AllNull()), Styled("####", AllNull(), true), Styled("####", AllNull(), true),
                         Styled("Two", AllNull()), Styled("####", AllNull(), true)});
    EXPECT_EQ(run.bytes, "<Html><body><p style=\"\">One<p>&nbsp;</p></p><p style=\"\">Two</body> </html>");
    EXPECT_EQ(run.bytes.size(), 74u);
}

TEST(EngineWriteHtml, EmptyListAndStoppedRunGiveTheFrameOnly)
{
    {
        RunningFlag running;
        PageRun run = Write({});
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.bytes, "<Html><body></body> </html>");
        EXPECT_EQ(run.progress, (std::vector<std::string>{"R100", "0", "100"}));
    }
    RunningFlag stopped(0);
    PageRun run = Write({Styled("One"), Styled("####", {}, true)});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.bytes, "<Html><body></body> </html>");
}

TEST(EngineWriteHtml, StyleProperties)
{
    RunningFlag running;
    struct Case {
        Fields fields;
        std::string open;
    } cases[] = {
        {{{31, "Times New Roman"}, {32, "12"}}, "<p style=\"font-family:Times New Roman;font-size:12;\">"},
        {{{40, "oblique"}, {33, "italic"}}, "<p style=\"font-style:oblique;\">"},
        {{{33, "italic"}}, "<p style=\"font-style:italic;\">"},
        {{{38, "bold"}, {41, "NULL"}, {34, "solid"}, {36, "NULL"}}, "<p style=\"\">"},
        {{{31, std::string(2000, 'F')}, {28, "red"}}, "<p style=\"color:red;\">"},
    };
    for (const Case& c : cases) {
        PageRun run = Write({Styled("x", c.fields)});
        EXPECT_EQ(run.bytes, "<Html><body>" + c.open + "x</body> </html>");
    }
}

// The pieces after the first one of a paragraph stay inside it, so a span boundary inside a
// word does not split the word; their bytes pass through unchanged.
TEST(EngineWriteHtml, PiecesOfOneParagraphShareItsBlock)
{
    RunningFlag running;
    PageRun run = Write({Styled("H", {{31, "A"}}), Styled("arm\xC3\xA9", {{31, "B"}}), Styled("####", {}, true),
                         Styled("Next", {{31, "A"}})});
    EXPECT_EQ(run.bytes,
              "<Html><body><p style=\"font-family:A;\">H<span style=\"font-family:B;\">arm\xC3\xA9</span></p>"
              "<p style=\"font-family:A;\">Next</body> </html>");
}

TEST(EngineWriteHtml, WhiteSpaceElementsShowAsWhiteSpace)
{
    RunningFlag running;
    const std::string tab = "<span style=\"white-space:pre\">&#9;</span>";
    auto spaces = [](int n) { return "<span style=\"white-space:pre\">" + std::string(std::size_t(n), ' ') + "</span>"; };
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"a<text:tab/>b", "a" + tab + "b"},
        {"a<text:tab text:tab-ref=\"1\"/>b", "a" + tab + "b"},
        {"a<text:line-break/>b", "a<br>b"},
        {"a<text:s/>b", "a" + spaces(1) + "b"},
        {"a<text:s text:c=\"3\"/>b", "a" + spaces(3) + "b"},
        {"a<text:s text:c=\"99999999\"/>b", "a" + spaces(100) + "b"},
        {"<text:a xlink:href=\"x\">link</text:a> &amp; <text:s", "<text:a xlink:href=\"x\">link</text:a> &amp; <text:s"},
    };
    for (const Case& c : cases) {
        PageRun run = Write({Cell(c.text, 1, 1)});
        EXPECT_EQ(run.bytes, "<Html><body><table border=1><tr><td><p>" + c.shown +
                                 "</p></td></tr></table></body> </html>")
            << c.text;
    }
}

TEST(EngineWriteHtml, UnwritablePathFailsWithoutProgress)
{
    RunningFlag running;
    TempFolder folder;
    RecordingSink sink;
    ContentParser engine;
    engine.m_hProgressWnd = &sink;
    EXPECT_EQ(engine.WriteHtml(FsPathToWide(folder.Path() + "/missing/output.html")), 0);
    EXPECT_TRUE(sink.calls.empty());
}

// From content.xml to the page: styles joined by name, the pieces of a paragraph in one block,
// an unknown style shown with the defaults.
TEST(EngineWriteHtml, WholeRunOverASmallDocument)
{
    RunningFlag running;
    std::string xml =
        "<office:document-content><office:automatic-styles>"
        "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:text-properties style:font-name=\"Arial\"/>"
        "</style:style><style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
        "fo:font-style=\"italic\"/></style:style></office:automatic-styles><office:body><office:text>"
        "<text:p text:style-name=\"P1\">Hello <text:span text:style-name=\"T1\">big</text:span> world</text:p>"
        "<text:p text:style-name=\"Missing\">x</text:p></office:text></office:body></office:document-content>";
    EngineFixture f(xml);
    EXPECT_EQ(f.RunToPage(),
              "<Html><body><p style=\"font-family:Arial;\">Hello <span style=\"font-style:italic;\">big</span>"
              "<span style=\"font-family:Arial;\"> world</span></p>"
              "<p style=\"font-family:Times New Roman;font-size:12;\">x</body> </html>");
}

// Paragraph and heading start tags come in three forms: attributes after a blank, attributes on
// the next line (indented XML), and no attributes at all. Each paragraph's text reaches the page.
TEST(EngineWriteHtml, ParagraphStartTagsWithoutAttributesOrWithAttributesOnTheNextLine)
{
    RunningFlag running;
    std::string xml =
        "<office:document-content><office:automatic-styles>"
        "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:text-properties style:font-name=\"Arial\"/>"
        "</style:style><style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
        "fo:font-style=\"italic\"/></style:style></office:automatic-styles><office:body><office:text>"
        "<text:h>Title</text:h>"
        "<text:p>Plain <text:span text:style-name=\"T1\">big</text:span></text:p>"
        "<text:p\n    text:style-name=\"P1\">Indented</text:p>"
        "<text:p/><text:page-number>3</text:page-number>"
        "</office:text></office:body></office:document-content>";
    EngineFixture f(xml);
    std::string page = f.RunToPage();
    for (const char* text : {">Title", ">Plain ", ">big<", "font-family:Arial;\">Indented"})
        EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    // Text outside any paragraph shows as a plain paragraph of its own, not in the one before.
    EXPECT_NE(page.find("<p style=\"\">3</body>"), std::string::npos) << page;
    EXPECT_EQ(page.find("italic;\">Plain"), std::string::npos) << "a span's style is not the paragraph's\n" << page;
}
