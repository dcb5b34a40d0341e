// The preview page: its exact bytes, the table blocks, the tails and the white-space elements.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "core/FsPath.h"

namespace {

using Fields = std::vector<std::pair<int, std::string>>;

StyledItem Styled(const std::string& text, const Fields& fields = {}, bool paraEnd = false)
{
    // The records of the test's items live as long as the test program.
    static std::deque<StyleRec> records;
    StyleRec& style = records.emplace_back();
    for (const auto& field : fields) style[field.first] = field.second;
    StyledItem styled;
    styled.style = &style;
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
    engine.SetProgressSink(&sink);
    engine.TakeStyledItems(items);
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
        // Values longer than a parsed style may hold are left out of a list made elsewhere too.
        {{{31, std::string(128, 'F')}, {28, std::string(33, 'c')}, {32, std::string(33, 's')}},
         "<p style=\"font-family:" + std::string(128, 'F') + ";\">"},
        {{{13, std::string(33, 'b')}, {41, std::string(33, 'w')}, {40, std::string(33, 'i')}, {33, "italic"}},
         "<p style=\"font-style:italic;\">"},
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
        // The document's own elements stand; a tag cut short is text.
        {"<text:a xlink:href=\"x\">link</text:a> &amp; <text:s", "<text:a xlink:href=\"x\">link</text:a> &amp; &lt;text:s"},
    };
    for (const Case& c : cases) {
        PageRun run = Write({Cell(c.text, 1, 1)});
        EXPECT_EQ(run.bytes, "<Html><body><table border=1><tr><td><p>" + c.shown +
                                 "</p></td></tr></table></body> </html>")
            << c.text;
    }
}

// Tags and attribute values found at every offset, short and long texts alike: an own tag
// stands whatever its place, and a "<" inside a value makes it text.
TEST(EngineWriteHtml, TagsAreFoundAtAnyOffsetAndLength)
{
    RunningFlag running;
    auto escapeTwoFirst = [](std::string text) {
        for (int n = 0; n < 2; ++n) text.replace(text.find('<'), 1, "&lt;");
        return text;
    };
    for (std::size_t lead : {0, 1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200}) {
        for (std::size_t length : {0, 1, 6, 7, 8, 9, 15, 16, 17, 40}) {
            for (char quote : {'"', '\''}) {
                const std::string before(lead, 'x');
                const std::string value(length, quote == '"' ? 'v' : '\xC3');
                const std::string text = before + "<text:a xlink:href=" + quote + value + quote + ">y</text:a>z";
                std::vector<std::string> shown = {text};
                // The same value with a "<" at its start, middle or end.
                for (std::size_t at : {std::size_t(0), length / 2, length}) {
                    std::string broken = value;
                    broken.insert(at, "<");
                    shown.push_back(before + "<text:a xlink:href=" + quote + broken + quote + ">y</text:a>z");
                }
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    PageRun run = Write({Cell(shown[i], 1, 1)});
                    const std::string expected = i == 0 ? shown[i] : escapeTwoFirst(shown[i]);
                    EXPECT_EQ(run.bytes, "<Html><body><table border=1><tr><td><p>" + expected +
                                             "</p></td></tr></table></body> </html>")
                        << shown[i];
                }
            }
        }
    }
}

// A tag is markup or text by its own bytes, whatever tags of the same length, start and end
// came before it on the page.
TEST(EngineWriteHtml, ATagLikeAnEarlierOneIsJudgedByItsOwnBytes)
{
    RunningFlag running;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<text:span text:style-name=\"T1\">a</text:span>", "<text:span text:style-name=\"T1\">a</text:span>"},
        {"<text:span Xext:style-name=\"T1\">a</text:span>", "&lt;text:span Xext:style-name=\"T1\">a</text:span>"},
        {"<text:span text:style-name=\"T1\">a</text:span>", "<text:span text:style-name=\"T1\">a</text:span>"},
        {"<text:a xlink:type=\"simple\" xlink:href=\"#x1\">b</text:a>",
         "<text:a xlink:type=\"simple\" xlink:href=\"#x1\">b</text:a>"},
        {"<text:a xlink:type=\"simple\" evill:href=\"#x1\">b</text:a>",
         "&lt;text:a xlink:type=\"simple\" evill:href=\"#x1\">b</text:a>"},
        {"<text:a xlink:type=\"simple\" xlink:href=\"#x1\">b</text:a>",
         "<text:a xlink:type=\"simple\" xlink:href=\"#x1\">b</text:a>"},
        // A value with a ">" in it: the tag ends at the ">" after it.
        {"<text:a xlink:href=\"a>b\">c</text:a>", "<text:a xlink:href=\"a>b\">c</text:a>"},
        {"<text:a xlink:href=\"a>b\">c</text:a>", "<text:a xlink:href=\"a>b\">c</text:a>"},
        {"<text:a xlink:href=\"a>", "&lt;text:a xlink:href=\"a>"},
    };
    std::vector<StyledItem> items;
    std::string shown;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        items.push_back(Cell(cases[i].first, 1, int(i) + 1));
        shown += "<td><p>" + cases[i].second + "</p></td>";
    }
    PageRun run = Write(items);
    EXPECT_EQ(run.bytes, "<Html><body><table border=1><tr>" + shown + "</tr></table></body> </html>");
}

TEST(EngineWriteHtml, UnwritablePathFailsWithoutProgress)
{
    RunningFlag running;
    TempFolder folder;
    RecordingSink sink;
    ContentParser engine;
    engine.SetProgressSink(&sink);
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

// Item texts and style names point into the file image: the image they point into stays until
// the items go, so the page is the same when written after the engine let go of the file.
TEST(EngineWriteHtml, ItemTextsOutliveTheReleasedFileImage)
{
    RunningFlag running;
    EngineFixture f("<office:document-content><office:body><office:text><text:p text:style-name=\"P1\">Hello "
                    "<text:span text:style-name=\"T1\">big</text:span> world</text:p><table:table table:name=\"T\">"
                    "<table:table-row><table:table-cell><text:p>cell</text:p></table:table-cell></table:table-row>"
                    "</table:table></office:text></office:body></office:document-content>");
    const std::string page = f.RunToPage();
    ASSERT_NE(page.find("cell"), std::string::npos);
    f.engine.FreeBuffers();
    f.folder.Write("content.xml", std::string(page.size(), 'x'));
    EXPECT_EQ(f.WritePage(), page);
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

// The page is inert: markup in a text that is not the document's own is written as text, and a
// style value that could load anything is left out. The document's own elements stay markup.
TEST(EngineWriteHtml, MarkupThatIsNotTheDocumentsOwnIsWrittenAsText)
{
    RunningFlag running;
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script>alert(1)&lt;/script>"},
        {"<meta http-equiv=refresh content=\"1;url=file:///etc/passwd\">",
         "&lt;meta http-equiv=refresh content=\"1;url=file:///etc/passwd\">"},
        {"<iframe src=\"file:///etc/passwd\"></iframe>", "&lt;iframe src=\"file:///etc/passwd\">&lt;/iframe>"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        // An element of the document's namespaces with an event or style attribute, or with an
        // attribute of an unknown prefix.
        {"<text:span onclick=\"x()\">a</text:span>", "&lt;text:span onclick=\"x()\">a</text:span>"},
        {"<text:span style=\"background:url(x)\">a</text:span>", "&lt;text:span style=\"background:url(x)\">a</text:span>"},
        {"<evil:x text:a=\"1\">a</evil:x>", "&lt;evil:x text:a=\"1\">a&lt;/evil:x>"},
        {"<text:span text:style-name=\"T1\">a</text:span><text:note-ref/>",
         "<text:span text:style-name=\"T1\">a</text:span><text:note-ref/>"},
        {"<!-- c --><![CDATA[x]]><?pi?>", "&lt;!-- c -->&lt;![CDATA[x]]>&lt;?pi?>"},
    };
    for (const Case& c : cases) {
        PageRun run = Write({Cell(c.text, 1, 1)});
        EXPECT_EQ(run.bytes, "<Html><body><table border=1><tr><td><p>" + c.shown + "</p></td></tr></table></body> </html>")
            << c.text;
    }
    for (const char* value : {"url(file:///etc/passwd)", "x;background-image:url(a)", "\\75 rl(a)", "a&#40;b",
                              "red\" onclick=\"x", "expression{x}"}) {
        PageRun run = Write({Styled("t", {{kFontName, value}, {kColor, "#ff0000"}})});
        EXPECT_EQ(run.bytes, "<Html><body><p style=\"color:#ff0000;\">t</body> </html>") << value;
    }
}

// Bytes the salvage could not recover (U+FFFD: three for a lost stretch, one per run of bytes
// that referred to lost output) show as one mark each run, blanks between them included; the
// words around them stand as they are, and a sound text shows no mark.
TEST(EngineWriteHtml, LostBytesShowAsOneMarkEachRun)
{
    RunningFlag running;
    const std::string lost = "\xEF\xBF\xBD";
    const std::string mark = "<span style=\"color:#8a8a8a;background-color:#ececec;\">[&#8230;]</span>";
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Sound text, no mark", "Sound text, no mark"},
        {"before" + lost + lost + lost + "after", "before" + mark + "after"},
        {"one " + lost + " two", "one " + mark + " two"},
        {lost + " " + lost + "\n" + lost + "word", mark + "word"},
        {"a" + lost + "b" + lost + "c", "a" + mark + "b" + mark + "c"},
        {"end" + lost, "end" + mark},
        {lost + "<text:span text:style-name=\"T1\">" + lost + "kept</text:span>" + lost,
         mark + "<text:span text:style-name=\"T1\">" + mark + "kept</text:span>" + mark},
        {"x" + lost + "<text:s/>" + lost + "y", "x" + mark + "<span style=\"white-space:pre\"> </span>" + mark + "y"},
        // Two bytes of a replacement character are no mark.
        {"a\xEF\xBF" "z", "a\xEF\xBF" "z"},
    };
    for (const Case& c : cases) {
        PageRun run = Write({Cell(c.text, 1, 1)});
        EXPECT_EQ(run.bytes, "<Html><body><table border=1><tr><td><p>" + c.shown + "</p></td></tr></table></body> </html>")
            << c.text;
    }
}

// Pieces of markup names that lost bytes frame again and again go with the lost bytes around
// them, under one mark. What may be a word stays: a run framed fewer times, a single letter, a
// run with a blank before it or a letter outside ASCII, a run whose word the document's sound
// text holds, and a run that lost bytes do not close on both sides.
TEST(EngineWriteHtml, FragmentsOfMarkupBetweenLostBytesGoWithThem)
{
    RunningFlag running;
    const std::string lost = "\xEF\xBF\xBD";
    const std::string mark = "<span style=\"color:#8a8a8a;background-color:#ececec;\">[&#8230;]</span>";
    struct Case {
        const char* what;
        std::vector<std::string> texts;   // one cell each
        std::vector<std::string> shown;   // what each cell shows
    };
    auto times = [](int n, const std::string& text) { return std::vector<std::string>(std::size_t(n), text); };
    const std::vector<Case> cases = {
        {"framed five times", times(5, "Name" + lost + "ell" + lost + "1.A1" + lost + " Value"),
         times(5, "Name" + mark + " Value")},
        {"framed four times", times(4, "a" + lost + "ell" + lost + "b"), times(4, "a" + mark + "ell" + mark + "b")},
        {"a single letter", times(6, "a" + lost + "p" + lost + "b"), times(6, "a" + mark + "p" + mark + "b")},
        {"a blank before it is text after a tag", times(5, "a" + lost + " row" + lost + "b"),
         times(5, "a" + mark + " row" + mark + "b")},
        {"blanks after it", times(5, "a" + lost + "span " + lost + "b"), times(5, "a" + mark + "b")},
        {"not ASCII", times(5, "a" + lost + "r\xC3\xA9" "f" + lost + "b"), times(5, "a" + mark + "r\xC3\xA9" "f" + mark + "b")},
        {"not closed on the right", times(5, "a" + lost + "ell"), times(5, "a" + mark + "ell")},
    };
    for (const Case& c : cases) {
        std::vector<StyledItem> items;
        std::string expected = "<Html><body><table border=1>";
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            items.push_back(Cell(c.texts[i], int(i) + 1, 1));
            expected += "<tr><td><p>" + c.shown[i] + "</p></td></tr>";
        }
        expected += "</table></body> </html>";
        EXPECT_EQ(Write(items).bytes, expected) << c.what;
    }
    // A word the sound text holds stays, wherever lost bytes frame it.
    std::vector<StyledItem> items;
    std::string expected = "<Html><body><table border=1>";
    for (int i = 1; i <= 5; ++i) {
        items.push_back(Cell("a" + lost + "cell" + lost + "b", i, 1));
        expected += "<tr><td><p>a" + mark + "cell" + mark + "b</p></td></tr>";
    }
    items.push_back(Cell("A <text:span text:style-name=\"T1\">cell</text:span> of a table", 6, 1));
    expected += "<tr><td><p>A <text:span text:style-name=\"T1\">cell</text:span> of a table</p></td></tr>";
    expected += "</table></body> </html>";
    EXPECT_EQ(Write(items).bytes, expected);
}

// A document that declares its own prefixes: those and no others stand as markup.
TEST(EngineWriteHtml, ThePrefixesOfTheDocumentDecideWhatIsMarkup)
{
    RunningFlag running;
    std::string xml = "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\" xmlns:my=\"m\"><office:body>"
                      "<text:p text:style-name=\"P\"><my:tag my:a=\"1\">a</my:tag><draw:x/>b</text:p></office:body>"
                      "</office:document-content>";
    EngineFixture f(xml);
    EXPECT_EQ(f.RunToPage(), "<Html><body><p style=\"font-family:Times New Roman;font-size:12;\">"
                             "<my:tag my:a=\"1\">a</my:tag>&lt;draw:x/>b</body> </html>");
}

// The page is created without following a link at its path, and the link stays as it was.
TEST(EngineWriteHtml, APlantedLinkIsNeitherFollowedNorReplaced)
{
    RunningFlag running;
    TempFolder folder;
    const std::string target = folder.Write("victim.txt", "keep me");
    const std::string page = folder.Path() + "/output.html";
    ASSERT_EQ(::symlink(target.c_str(), page.c_str()), 0);
    ContentParser engine;
    engine.TakeStyledItems({Styled("text")});
    EXPECT_EQ(engine.WriteHtml(FsPathToWide(page)), 0);
    EXPECT_EQ(ReadWholeFile(target), "keep me");
    struct stat st;
    ASSERT_EQ(::lstat(page.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A pipe planted there does not block the run either.
    ::unlink(page.c_str());
    ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
    EXPECT_EQ(engine.WriteHtml(FsPathToWide(page)), 0);
}

// A page that cannot be written whole (a full disk, here a file size limit in a child process)
// is a failure and leaves no partial page behind.
TEST(EngineWriteHtml, APageCutShortByAFullDiskFails)
{
    RunningFlag running;
    TempFolder folder;
    const std::string page = folder.Path() + "/output.html";
    for (std::size_t limit : {std::size_t(100), std::size_t(3) << 20}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit cap{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &cap);
            ContentParser engine;
            engine.TakeStyledItems(std::vector<StyledItem>(5000, Styled(std::string(1000, 'a'))));
            const int result = engine.WriteHtml(FsPathToWide(page));
            ::_exit(result == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "WriteHtml reported a page cut at " << limit << " bytes as written";
        EXPECT_NE(::access(page.c_str(), F_OK), 0) << "a partial page stayed";
    }
    // Without the limit the same page is written whole.
    ContentParser engine;
    engine.TakeStyledItems(std::vector<StyledItem>(5000, Styled(std::string(1000, 'a'))));
    EXPECT_EQ(engine.WriteHtml(FsPathToWide(page)), 1);
    EXPECT_GT(ReadWholeFile(page).size(), 5000000u);
}
