// Passes 1 to 3: the window scans, their progress and the pruning of nested markers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "EngineTestSupport.h"
#include "core/FsPath.h"

namespace {

// Blanks put before tags give each scan window room to reach back before its tag; the cases below
// show that a tag too close to the start of the file yields no marker.
std::string Filler(std::size_t n)
{
    return std::string(n, ' ');
}

// Only kind and offset are set; the prune tests need nothing more, and there the offset is simply
// the marker's index in the input list.
MarkerRec Marker(MarkerKind kind, std::int32_t offset)
{
    MarkerRec m;
    m.kind = kind;
    m.offset = offset;
    return m;
}

}  // namespace

TEST(EngineMarkerScan, EmptyFileFailsPassOneWithoutProgress)
{
    RunningFlag running;
    EngineFixture f("");
    f.engine.SetProgressSink(&f.sink);
    // An empty file fails pass 1 before any progress is reported, not even the range call that a
    // scan otherwise begins with.
    EXPECT_EQ(f.engine.ScanStyleMarkers(), 0);
    EXPECT_TRUE(f.sink.calls.empty());
}

TEST(EngineMarkerScan, OpenContentRefusesMissingFilesAndFolders)
{
    TempFolder folder;
    ContentParser engine;
    // A path to a missing file and a path to a folder are each refused with 0.
    EXPECT_EQ(engine.OpenContent(FsPathToWide(folder.Path() + "/none.xml")), 0);
    EXPECT_EQ(engine.OpenContent(FsPathToWide(folder.Path())), 0);
}

// A paragraph at position 100: a 29-byte start tag, three bytes of text, the end tag at 132.
TEST(EngineMarkerScan, RecordsScanOffsetsOfBodyTags)
{
    RunningFlag running;
    std::string startTag = "<text:p text:style-name=\"P1\">";
    ASSERT_EQ(startTag.size(), 29u);
    EngineFixture f(Filler(100) + startTag + "abc</text:p>");
    // An end marker is recorded at its window start, eight bytes before the tag: 100 + 29 + 3 =
    // 132 and 132 - 8 = 124; TagPosition adds the shift back.
    ASSERT_EQ(f.engine.ScanBodyMarkers(), 1);
    EXPECT_EQ(Names(f.engine.BodyMarkers()), (std::vector<std::string>{"ParaStart@100", "ParaEnd@124"}));
    EXPECT_EQ(f.engine.BodyMarkers()[1].TagPosition(), 132);
}

TEST(EngineMarkerScan, TagsThatNoWindowCanReach)
{
    RunningFlag running;
    // Worked shift for the attributes on the next line: the start tag spans 15 bytes from 10, the
    // end tag sits at 26, and 26 - 8 = 18. A table's markers shift further than a paragraph end,
    // as the last case shows.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> markers;
    } cases[] = {
        {"end tag in the first 8 bytes", "</text:p>" + Filler(40), {}},
        {"table end in the first 40 bytes", Filler(10) + "</table:table>" + Filler(40), {}},
        {"paragraph without attributes", Filler(10) + "<text:p>a</text:p>", {"ParaStart@10", "ParaEnd@11"}},
        {"attributes on the next line", Filler(10) + "<text:p\n a=\"1\">a</text:p>", {"ParaStart@10", "ParaEnd@18"}},
        {"other element of that prefix", Filler(10) + "<text:page-count>2</text:page-count>", {}},
        {"heading with attributes", "<text:h a=\"1\">T</text:h>", {"ParaStart@0", "ParaEnd@7"}},
        {"window cut by the end of the file", Filler(20) + "<text:p", {}},
        {"tag ending the file", Filler(20) + "</text:p>", {"ParaEnd@12"}},
        {"paragraph end then table", Filler(40) + "</text:p><table:table table:name=\"T\">",
         {"ParaEnd@32", "TableStart@32"}},
    };
    for (const Case& c : cases) {
        EngineFixture f(c.bytes);
        ASSERT_EQ(f.engine.ScanBodyMarkers(), 1) << c.name;
        EXPECT_EQ(Names(f.engine.BodyMarkers()), c.markers) << c.name;
    }
}

TEST(EngineMarkerScan, StyleMarkersAndTheirShifts)
{
    RunningFlag running;
    std::string xml = Filler(50) + "<style:style style:name=\"A\"></style:style>" +
                      "<text:list-style style:name=\"L\"></text:list-style>";
    EngineFixture f(xml);
    // Style markers have shifts of their own: the style end tag at 50 + 28 = 78 is recorded at 66,
    // twelve bytes back. The loop checks that TagPosition of every marker lands on a '<'.
    ASSERT_EQ(f.engine.ScanStyleMarkers(), 1);
    EXPECT_EQ(Names(f.engine.StyleMarkers()),
              (std::vector<std::string>{"S@50", "E@66", "BulletStyleStart@66", "BulletStyleEnd@81"}));
    for (const MarkerRec& m : f.engine.StyleMarkers())
        EXPECT_EQ(xml[std::size_t(m.TagPosition())], '<');
}

TEST(EngineMarkerScan, ProgressOfAByteScan)
{
    RunningFlag running;
    EngineFixture f(Filler(250));
    f.engine.SetProgressSink(&f.sink);
    ASSERT_EQ(f.engine.ScanStyleMarkers(), 1);
    // A range of 250 is announced first, then positions in steps of 100 starting at 1, and the
    // last call is the file length.
    EXPECT_EQ(f.sink.calls, (std::vector<std::string>{"R250", "0", "1", "101", "201", "250"}));
}

// A large file is scanned in parts at once; where the parts meet, a tag of a wide-shifted
// window (an end tag) and the tag right after it fall to different parts. The markers are
// those of one scan over the whole file: each unit's markers, unit after unit, in tag order.
TEST(EngineMarkerScan, LargeFileGivesTheMarkersOfOneScanInTagOrder)
{
    RunningFlag running;
    const std::string unit =
        "<style:style s>a</style:style></draw:frame><text:p p>b</text:p></table:table><text:h h>c</text:h>"
        "<draw:frame></draw:frame><text:list-style l></text:list-style></draw:frame><text:p q>d</text:p>";
    // Blanks first: a window reaches no tag before its shift.
    EngineFixture one(Filler(128) + unit);
    // One unit after 128 blanks gives the per-unit lists that the large file must repeat: 4 style
    // markers and 11 body markers.
    ASSERT_EQ(one.engine.ScanStyleMarkers(), 1);
    ASSERT_EQ(one.engine.ScanBodyMarkers(), 1);
    const std::vector<MarkerRec> unitStyles = one.engine.StyleMarkers(), unitBodies = one.engine.BodyMarkers();
    ASSERT_EQ(unitStyles.size(), 4u);
    ASSERT_EQ(unitBodies.size(), 11u);

    // One unit more than fits in 17 MiB, so the file is large enough to be scanned in parts.
    const std::size_t units = (std::size_t(17) << 20) / unit.size() + 1;
    std::string large = Filler(128);
    large.reserve(128 + units * unit.size());
    for (std::size_t i = 0; i < units; ++i) large += unit;
    EngineFixture f(large);
    ASSERT_EQ(f.engine.ScanStyleMarkers(), 1);
    ASSERT_EQ(f.engine.ScanBodyMarkers(), 1);
    // Marker i of the large file must equal marker i mod perUnit of the single unit, moved by one
    // unit's size for each whole unit before it. Both files start with the same 128 blanks, so the
    // unit offsets already include them.
    auto expect = [&](const std::vector<MarkerRec>& found, const std::vector<MarkerRec>& perUnit) {
        ASSERT_EQ(found.size(), units * perUnit.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const MarkerRec& want = perUnit[i % perUnit.size()];
            const std::int64_t offset = std::int64_t(want.offset) + std::int64_t(i / perUnit.size() * unit.size());
            if (found[i].kind != want.kind || found[i].offset != offset) {
                // Only the first mismatch is reported before the check returns, so a list shifted
                // by one gives a single failure rather than millions.
                ADD_FAILURE() << "marker " << i << ": kind " << int(found[i].kind) << " at " << found[i].offset
                              << ", expected kind " << int(want.kind) << " at " << offset;
                return;
            }
        }
    };
    expect(f.engine.StyleMarkers(), unitStyles);
    expect(f.engine.BodyMarkers(), unitBodies);
}

TEST(EngineMarkerScan, StoppedScanStillEndsAtTheFileLength)
{
    // The process is marked stopped before the scan. The pass still returns 1 with no markers, and
    // progress ends at the file length, 100 + 28 + 14 = 142.
    RunningFlag stopped(0);
    EngineFixture f(Filler(100) + "<style:style style:name=\"A\"></style:style>");
    f.engine.SetProgressSink(&f.sink);
    EXPECT_EQ(f.engine.ScanStyleMarkers(), 1);
    EXPECT_TRUE(f.engine.StyleMarkers().empty());
    ASSERT_FALSE(f.sink.calls.empty());
    EXPECT_EQ(f.sink.calls.back(), "142");
}

TEST(EngineMarkerScan, RefusesFilesOfTwoGibibytes)
{
    RunningFlag running;
    TempFolder folder;
    std::string path = folder.Path() + "/content.xml";
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 2^31 bytes is one past the largest std::int32_t, the type of a marker offset. Opening the
    // file succeeds, yet both scans return 0.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0);  // sparse: costs no disk space
    ::close(fd);
    ContentParser engine;
    ASSERT_EQ(engine.OpenContent(FsPathToWide(path)), 1);
    EXPECT_EQ(engine.ScanStyleMarkers(), 0);
    EXPECT_EQ(engine.ScanBodyMarkers(), 0);
}

TEST(EngineMarkerScan, OpeningAnotherFileDropsTheFormerImage)
{
    RunningFlag running;
    TempFolder folder;
    ContentParser engine;
    ASSERT_EQ(engine.OpenContent(FsPathToWide(folder.Write("a.xml", "<text:p a=\"1\">abc</text:p>"))), 1);
    ASSERT_EQ(engine.ScanBodyMarkers(), 1);
    ASSERT_EQ(engine.OpenContent(FsPathToWide(folder.Write("b.xml", Filler(30)))), 1);
    // The list is emptied first, so after the rescan it holds only what the 30 blanks of b.xml
    // give, which is nothing.
    engine.TakeBodyMarkers({});
    ASSERT_EQ(engine.ScanBodyMarkers(), 1);
    EXPECT_TRUE(engine.BodyMarkers().empty());
}

TEST(EngineMarkerScan, FreeBuffersTwiceAndPassesAfterIt)
{
    RunningFlag running;
    EngineFixture f("<text:p a=\"1\">abc</text:p>");
    ASSERT_EQ(f.engine.ScanStyleMarkers(), 1);
    // A second FreeBuffers on buffers already freed is accepted, and the next scan loads the image
    // again and finds the paragraph's two markers.
    f.engine.FreeBuffers();
    f.engine.FreeBuffers();
    EXPECT_EQ(f.engine.ScanBodyMarkers(), 1);  // the file image is loaded again
    EXPECT_EQ(f.engine.BodyMarkers().size(), 2u);
}

TEST(EnginePruneNestedMarkers, KeepsEachTableAndFrameAsOnePair)
{
    RunningFlag running;
    using K = MarkerKind;
    // In the third case the first table start pairs with the only table end, so the nested table
    // start and every paragraph marker between them are taken out. In the fifth case the outer
    // frame start pairs with the first frame end, so the second frame end and the paragraph end
    // stay.
    struct Case {
        std::vector<K> in;
        std::vector<K> out;
    } cases[] = {
        {{K::TableStart, K::ParaStart, K::ParaEnd, K::TableEnd, K::ParaStart, K::ParaEnd},
         {K::TableStart, K::TableEnd, K::ParaStart, K::ParaEnd}},
        // A table or frame whose end tag was lost keeps what follows it.
        {{K::TableStart, K::ParaStart, K::ParaEnd}, {K::TableStart, K::ParaStart, K::ParaEnd}},
        {{K::TableStart, K::ParaStart, K::ParaEnd, K::TableStart, K::ParaStart, K::ParaEnd, K::TableEnd},
         {K::TableStart, K::TableEnd}},
        {{K::DrawingStart, K::ParaStart, K::ParaEnd, K::TableStart, K::TableEnd},
         {K::DrawingStart, K::ParaStart, K::ParaEnd, K::TableStart, K::TableEnd}},
        {{K::DrawingStart, K::ParaStart, K::DrawingStart, K::DrawingEnd, K::DrawingEnd, K::ParaEnd},
         {K::DrawingStart, K::DrawingEnd, K::DrawingEnd, K::ParaEnd}},
        {{K::ParaStart}, {K::ParaStart}},
    };
    for (const Case& c : cases) {
        EngineFixture f("");
        std::vector<MarkerRec> markers;
        // Offsets equal the indices, so only the order of kinds matters to the pruning here.
        for (std::size_t i = 0; i < c.in.size(); ++i) markers.push_back(Marker(c.in[i], int(i)));
        f.engine.TakeBodyMarkers(std::move(markers));
        f.engine.SetProgressSink(&f.sink);
        ASSERT_EQ(f.engine.PruneNestedMarkers(), 1);
        std::vector<K> kinds;
        for (const MarkerRec& m : f.engine.BodyMarkers()) kinds.push_back(m.kind);
        EXPECT_EQ(kinds, c.out);
        // What was taken out is kept aside, in its order, for pass 5.
        std::vector<K> all = kinds;
        // Only counts are compared: markers kept plus markers set aside must equal the input.
        all.insert(all.end(), f.engine.InnerMarkers().size(), K::None);
        EXPECT_EQ(all.size(), c.in.size());
        EXPECT_EQ(f.sink.calls.back(), "100");
    }
}

TEST(EnginePruneNestedMarkers, EmptyListFails)
{
    RunningFlag running;
    EngineFixture f("");
    f.engine.SetProgressSink(&f.sink);
    // An empty list fails after the range call and the 0, without ever reporting 100.
    EXPECT_EQ(f.engine.PruneNestedMarkers(), 0);
    EXPECT_EQ(f.sink.calls, (std::vector<std::string>{"R100", "0"}));
}

// A paragraph whose start tag lies just before a frame keeps its place before the frame, so
// pruning the frame's content leaves the paragraph alone.
TEST(EnginePruneNestedMarkers, ParagraphJustBeforeAFrameSurvives)
{
    RunningFlag running;
    // The outer paragraph's start tag sits at 80, with the frame right after it inside the
    // paragraph.
    std::string xml = Filler(80) + "<text:p a=\"1\"><draw:frame><draw:text-box><text:p a=\"2\">Box</text:p>" +
                      "</draw:text-box></draw:frame>Caption</text:p>";
    EngineFixture f(xml);
    ASSERT_EQ(f.RunPasses(), 5);
    // A start marker takes its tag's own offset, so after all five passes the outer paragraph's
    // start still heads the body list.
    EXPECT_EQ(Names(f.engine.BodyMarkers()).front(), "ParaStart@80");
    // The text box's paragraph follows the paragraph that holds its frame.
    EXPECT_EQ(Describe(f.engine.Items()),
              (std::vector<std::string>{"####|Caption", "####|####|end", "####|Box", "####|####|end"}));
}
