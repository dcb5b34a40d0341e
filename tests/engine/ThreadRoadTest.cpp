// The engine starts its threads (pass 1 and pass 5 in parts, pass 6 beside the page, the page's
// writing thread) only for a file of a given size or more. A file just under that size and the
// same file just over it take the two roads, and give the same markers, items and page.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "EngineTestSupport.h"
#include "core/FsPath.h"

namespace {

const std::string kFixtures = QD_SHARED_FIXTURES;

struct Road {
    const char* name;
    ContentParser::ThreadRoad road;
};

const Road kRoads[] = {
    {"pass 1 in parts", ContentParser::ThreadRoad::ScanInParts},
    {"pass 5 in parts", ContentParser::ThreadRoad::ExtractInParts},
    {"pass 6 beside the page", ContentParser::ThreadRoad::JoinBesidePage},
    {"page writing thread", ContentParser::ThreadRoad::PageWriter},
};

struct Outcome {
    int passes = 0;
    int page = 0;
    int itemParts = 0;
    std::vector<std::string> styleMarkers, bodyMarkers, items, styled;
    std::string html;
};

// The whole engine over `xml`, with the size from which `road` starts its threads set to
// `from`, every other road kept to one thread.
Outcome RunEngine(const std::string& xml, const Road& road, std::int64_t from)
{
    EngineFixture f(xml);
    for (const Road& other : kRoads) f.engine.SetThreadsFrom(other.road, std::numeric_limits<std::int64_t>::max());
    f.engine.SetThreadsFrom(road.road, from);
    Outcome out;
    if (f.engine.ScanStyleMarkers() && ++out.passes && f.engine.ScanBodyMarkers() && ++out.passes) {
        out.styleMarkers = Names(f.engine.StyleMarkers());
        out.bodyMarkers = Names(f.engine.BodyMarkers());
        if (f.engine.PruneNestedMarkers() && ++out.passes && f.engine.ParseStyles() && ++out.passes &&
            f.engine.ExtractItems() && ++out.passes) {
            out.itemParts = f.engine.ItemParts();
            out.items = Describe(f.engine.Items());
            const std::string path = f.folder.Path() + "/output.html";
            out.page = f.engine.JoinStylesAndWriteHtml(FsPathToWide(path));
            out.html = ReadWholeFile(path);
            for (const StyledItem& styled : f.engine.StyledItems())
                out.styled.push_back(Describe(styled.item) + "|" +
                                     (styled.style ? styled.style->fields[kStyleName].str() : "-"));
        }
    }
    return out;
}

// Both roads of every threshold on `xml`: the file's size is just over the threshold at
// `size`, and just under it at `size + 1`.
void ExpectSameOnBothRoads(const std::string& xml, const std::string& name)
{
    const std::int64_t size = std::int64_t(xml.size());
    for (const Road& road : kRoads) {
        SCOPED_TRACE(name + ", " + road.name);
        const Outcome under = RunEngine(xml, road, size + 1);
        const Outcome over = RunEngine(xml, road, size);
        ASSERT_EQ(under.passes, 5);
        EXPECT_EQ(over.passes, 5);
        EXPECT_EQ(under.page, 1);
        EXPECT_EQ(over.page, 1);
        EXPECT_EQ(under.itemParts, 1);
        EXPECT_TRUE(over.styleMarkers == under.styleMarkers);
        EXPECT_TRUE(over.bodyMarkers == under.bodyMarkers);
        EXPECT_TRUE(over.items == under.items);
        EXPECT_TRUE(over.styled == under.styled);
        EXPECT_TRUE(over.html == under.html) << "pages of " << over.html.size() << " and " << under.html.size()
                                             << " bytes differ";
    }
}

// A document whose page takes several of the writer's buffers, with tables whose runs of cell
// items straddle where pass 6 hands items over, spans, frames and empty paragraphs.
std::string LongDocument()
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content xmlns:text=\"t\" xmlns:table=\"b\" "
        "xmlns:draw=\"d\" xmlns:style=\"s\" xmlns:fo=\"f\"><office:automatic-styles>"
        "<style:style style:name=\"P\" style:family=\"paragraph\"><style:text-properties fo:font-weight=\"bold\"/>"
        "</style:style><style:style style:name=\"T\" style:family=\"text\"><style:text-properties "
        "fo:font-style=\"italic\"/></style:style></office:automatic-styles><office:body><office:text>";
    for (int block = 0; block < 300; ++block) {
        const std::string n = std::to_string(block);
        for (int p = 0; p < 40; ++p)
            xml += "<text:p text:style-name=\"P\">paragraph " + n + "." + std::to_string(p) +
                   " with <text:span text:style-name=\"T\">a span</text:span> and &amp; more words</text:p>";
        xml += "<text:p/><text:h text:outline-level=\"1\">heading " + n + "</text:h>";
        xml += "<text:p><draw:frame draw:name=\"F" + n + "\"><draw:text-box><text:p>in a frame " + n +
               "</text:p></draw:text-box></draw:frame>after the frame</text:p>";
        xml += "<table:table table:name=\"T" + n + "\">";
        for (int row = 0; row < 1 + block % 17 * 5; ++row) {
            xml += "<table:table-row>";
            for (int cell = 0; cell < 3; ++cell)
                xml += "<table:table-cell><text:p text:style-name=\"P\">r" + std::to_string(row) + "c" +
                       std::to_string(cell) + "</text:p></table:table-cell>";
            xml += "</table:table-row>";
        }
        xml += "</table:table>";
    }
    return xml + "</office:text></office:body></office:document-content>";
}

}  // namespace

TEST(EngineThreadRoads, LongDocumentGivesTheSameJustUnderAndJustOverEachSize)
{
    RunningFlag running;
    const std::string xml = LongDocument();
    ExpectSameOnBothRoads(xml, "long document");
    // The roads do differ: pass 5 walks in parts over the size, and the page is long enough to
    // hand buffers to the writing thread.
    const Outcome parts = RunEngine(xml, kRoads[1], std::int64_t(xml.size()));
    EXPECT_GT(parts.itemParts, 1);
    EXPECT_GT(parts.html.size(), std::size_t(2) << 20);
    // A document cut inside a table.
    ExpectSameOnBothRoads(xml.substr(0, xml.size() * 2 / 3), "long document cut");
}

TEST(EngineThreadRoads, RealDocumentsGiveTheSameJustUnderAndJustOverEachSize)
{
    RunningFlag running;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures + "/real")) {
        if (entry.path().extension() != ".odt") continue;
        std::string xml;
        ASSERT_TRUE(ReadContentXml(entry.path().string(), &xml)) << entry.path();
        ExpectSameOnBothRoads(xml, entry.path().filename().string());
    }
}
