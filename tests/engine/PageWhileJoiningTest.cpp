// The page written while pass 6 joins the items (one thread behind the other) is the page
// written after it, byte for byte, with the same styled list: tables whose runs of cell items
// straddle the points where the join hands items over, long documents, the real documents.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineTestSupport.h"
#include "core/FsPath.h"

namespace {

const std::string kFixtures = QD_SHARED_FIXTURES;
const std::string kLead = "<office:body><office:text>" + std::string(60, ' ');

struct Written {
    int result = 0;
    std::string page;
    std::vector<std::string> styled;
};

Written Write(const std::string& xml, bool whileJoining)
{
    EngineFixture f(xml);
    Written out;
    if (f.RunPasses() != 5) return out;
    const std::string path = f.folder.Path() + "/output.html";
    if (whileJoining) {
        // One thread behind the other whatever the file's size.
        f.engine.SetThreadsFrom(ContentParser::ThreadRoad::JoinBesidePage, 0);
        f.engine.SetThreadsFrom(ContentParser::ThreadRoad::PageWriter, 0);
        out.result = f.engine.JoinStylesAndWriteHtml(FsPathToWide(path));
    } else {
        f.engine.JoinStyles();
        out.result = f.engine.WriteHtml(FsPathToWide(path));
    }
    out.page = ReadWholeFile(path);
    for (const StyledItem& styled : f.engine.StyledItems())
        out.styled.push_back(Describe(styled.item) + "|" + (styled.style ? styled.style->fields[kStyleName].str() : "-"));
    return out;
}

void ExpectSamePage(const std::string& xml, const std::string& name)
{
    const Written after = Write(xml, false);
    const Written during = Write(xml, true);
    ASSERT_EQ(after.result, 1) << name;
    EXPECT_EQ(during.result, 1) << name;
    EXPECT_TRUE(during.page == after.page) << name << ": pages of " << during.page.size() << " and "
                                           << after.page.size() << " bytes differ";
    EXPECT_TRUE(during.styled == after.styled) << name;
}

}  // namespace

TEST(EnginePageWhileJoining, SamePageAsAfterTheJoin)
{
    RunningFlag running;
    // Tables of every length between paragraphs, so that table runs of thousands of cell items
    // lie across the points where the join hands over items.
    const std::string styles =
        "<office:automatic-styles><style:style style:name=\"P\" style:family=\"paragraph\">"
        "<style:text-properties fo:font-weight=\"bold\"/></style:style></office:automatic-styles>";
    std::string body;
    for (int table = 0; table < 60; ++table) {
        body += "<text:p text:style-name=\"P\">before table " + std::to_string(table) + "</text:p>";
        body += "<table:table table:name=\"T" + std::to_string(table) + "\">";
        for (int row = 0; row < 1 + table * 7; ++row) {
            body += "<table:table-row>";
            for (int cell = 0; cell < 3; ++cell)
                body += "<table:table-cell><text:p text:style-name=\"P\">r" + std::to_string(row) + "c" +
                        std::to_string(cell) + "</text:p></table:table-cell>";
            body += "</table:table-row>";
        }
        body += "</table:table>";
        for (int p = 0; p < table * 13; ++p) body += "<text:p>filler " + std::to_string(p) + "</text:p>";
    }
    ExpectSamePage(styles + kLead + body + "</office:text></office:body>", "tables");
    // A document that ends inside a table.
    ExpectSamePage(styles + kLead + body + "<table:table table:name=\"Cut\"><table:table-row><table:table-cell>"
                                           "<text:p>last</text:p></table:table-cell></table:table-row>",
                   "cut in a table");
}

// Lost bytes early in the document, where the page meets them before the join has ended, and
// fragments framed by lost bytes far behind: the page looks at every text before it leaves
// fragments out, whether it is written during the join or after it.
TEST(EnginePageWhileJoining, FragmentsBetweenLostBytesAreJudgedOnTheWholeDocument)
{
    RunningFlag running;
    const std::string lost = "\xEF\xBF\xBD";
    std::string body = "<text:p>first" + lost + "ell" + lost + "shown</text:p>";
    for (int p = 0; p < 20000; ++p) body += "<text:p>paragraph " + std::to_string(p) + "</text:p>";
    for (int p = 0; p < 5; ++p) body += "<text:p>late" + lost + "ell" + lost + "text</text:p>";
    const std::string xml = kLead + body + "</office:text></office:body>";
    ExpectSamePage(xml, "lost bytes");
    const std::string page = Write(xml, true).page;
    EXPECT_EQ(page.find("ell"), std::string::npos);
    EXPECT_EQ(page.find(lost), std::string::npos);
    EXPECT_NE(page.find("first<span style=\"color:#8a8a8a;background-color:#ececec;\">[&#8230;]</span>shown"),
              std::string::npos);
}

TEST(EnginePageWhileJoining, RealDocumentsGiveTheSamePage)
{
    RunningFlag running;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/real")) {
        if (entry.path().extension() != ".odt") continue;
        std::string xml;
        ASSERT_TRUE(ReadContentXml(entry.path().string(), &xml)) << entry.path();
        ExpectSamePage(xml, entry.path().filename().string());
    }
}

// A page that cannot be made fails as it does after the join, and the join still ends whole.
TEST(EnginePageWhileJoining, APageThatCannotBeMadeFailsAndTheJoinEnds)
{
    RunningFlag running;
    std::string body;
    for (int p = 0; p < 20000; ++p) body += "<text:p>paragraph " + std::to_string(p) + "</text:p>";
    EngineFixture f(kLead + body);
    ASSERT_EQ(f.RunPasses(), 5);
    const std::size_t items = f.engine.Items().size();
    f.engine.SetThreadsFrom(ContentParser::ThreadRoad::JoinBesidePage, 0);
    EXPECT_EQ(f.engine.JoinStylesAndWriteHtml(FsPathToWide(f.folder.Path() + "/missing/output.html")), 0);
    EXPECT_EQ(f.engine.StyledItems().size(), items);
    EXPECT_TRUE(f.engine.Items().empty());
}
