// The scan for signatures: piece boundaries, the local-header rules, progress and stopping.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "PackageTestSupport.h"
#include "package/Zip.h"

namespace {

// Checks the signature scan that Zip::ExtractPackage runs over a package. Each test writes bytes
// into a scratch folder, extracts them into a fresh out folder, and compares two things: the
// offsets the scan recorded (EntryOffsets) and the progress calls a RecordingSink received through
// m_hProgressWnd. The cases fix where the 1 MiB pieces meet, and which local-header fields a full
// piece tests while the final piece does not. They also fix how positions map onto 0 to 1000, and
// what a stop token cleared at the first report leaves behind.
constexpr std::size_t kMiB = 1048576;

// A bare local header: signature and the four fields the scan of full pieces tests.
std::string LocalHeader(std::int16_t version, std::int16_t flags, std::int16_t nameLength, std::int16_t extraLength)
{
    std::string h;
    PutU32(h, 0x04034B50);
    // The casts keep the bit pattern, so a negative argument such as -1 lands in the header as
    // 0xFFFF; this lets a test set the top bit of any field.
    PutU16(h, static_cast<std::uint16_t>(version));
    PutU16(h, static_cast<std::uint16_t>(flags));
    // These 18 zero bytes stand where the standard local header keeps method, time, date, CRC and
    // both sizes. The whole header is therefore 30 bytes, with the name and extra lengths at
    // offsets 26 and 28.
    h.append(18, '\0');
    PutU16(h, static_cast<std::uint16_t>(nameLength));
    PutU16(h, static_cast<std::uint16_t>(extraLength));
    return h;
}

const std::string kCentralSignature("PK\x01\x02", 4);

struct ScanRun {
    bool result = false;
    std::vector<std::uint64_t> offsets;
    RecordingSink sink;
};

// Each call makes its own scratch folder. The destination must exist before ExtractPackage and is
// passed with a trailing slash; a failed mkdir ends the call early and leaves run at its defaults.
void RunScan(const std::string& bytes, ScanRun& run)
{
    ScratchFolder scratch;
    const std::string package = scratch.Write("p.odt", bytes);
    const std::string dest = scratch.Path() + "/out";
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    Zip zip;
    zip.m_hProgressWnd = &run.sink;
    run.result = zip.ExtractPackage(Widen(package), Widen(dest + "/"));
    run.offsets = zip.EntryOffsets();
}

} // namespace

TEST(ZipScan, EmptyPackageSendsRangeStartAndEnd)
{
    ScanRun run;
    // With no bytes there is nothing to scan, yet the sink still gets the 0 to 1000 range, then
    // positions 0 and 1000.
    RunScan("", run);
    EXPECT_TRUE(run.result);
    const std::vector<RecordingSink::Call> expected = {{true, 0, 1000}, {false, 0, 0}, {false, 1000, 0}};
    EXPECT_EQ(run.sink.calls, expected);
}

TEST(ZipScan, NoSignaturesReportsEveryTenThousandBytes)
{
    ScanRun run;
    // Plain 'a' bytes hold no 'P', so no signature can match anywhere.
    RunScan(std::string(25000, 'a'), run);
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(run.offsets.empty());
    // Steps land on 10,000 and 20,000 of 25,000 bytes: 400 and 800, then the empty walk.
    EXPECT_EQ(run.sink.Positions(), (std::vector<int>{400, 800, 0, 1000}));
}

TEST(ZipScan, ProgressSequenceOfASmallPackage)
{
    ZipBuilder zip;
    const std::size_t first = zip.Add({"mimetype", "application/vnd.oasis.opendocument.text", false});
    const std::size_t second = zip.Add({"content.xml", TextBytes(3000)});
    const std::string bytes = zip.Finish().Bytes();
    // The two central headers follow the local entries. The second search starts past the first
    // signature's 4 bytes so it cannot find the same one again.
    const std::size_t central1 = bytes.find(kCentralSignature);
    const std::size_t central2 = bytes.find(kCentralSignature, central1 + 4);
    ASSERT_NE(central2, std::string::npos);

    ScanRun run;
    RunScan(bytes, run);
    EXPECT_EQ(run.offsets, (std::vector<std::uint64_t>{first, second, central1, central2}));
    const double length = static_cast<double>(bytes.size());
    // Under 1 MiB: the final piece steps 4 past each local header and reports there.
    const std::vector<int> expected = {static_cast<int>(1000 * (first + 4) / length),
                                       static_cast<int>(1000 * (second + 4) / length),
                                       0, 0, 250, 500, 750, 1000};
    EXPECT_EQ(run.sink.Positions(), expected);
    ASSERT_FALSE(run.sink.calls.empty());
    EXPECT_EQ(run.sink.calls.front(), (RecordingSink::Call{true, 0, 1000}));
}

TEST(ZipScan, ExactlyOneMiBScansUpToItsLastFourBytes)
{
    std::string bytes(kMiB, 'a');
    // A header whose fields pass the full-piece tests, so offset 0 is recorded while the full
    // piece is scanned.
    bytes.replace(0, 30, LocalHeader(20, 0, 5, 0));
    bytes.replace(kMiB - 4, 4, "PK\x03\x04");   // only the final piece can see this one
    ScanRun run;
    RunScan(bytes, run);
    EXPECT_EQ(run.offsets, (std::vector<std::uint64_t>{0, kMiB - 4}));
}

TEST(ZipScan, PieceBoundaryNeitherSkipsNorRepeatsPositions)
{
    // Over 2 MiB of bytes, so full pieces are read before the final one, and the first boundary
    // falls at kMiB.
    std::string bytes(2 * kMiB + 100, 'a');
    const std::size_t lastInPiece = kMiB - 31;                 // last position a full piece examines
    bytes.replace(lastInPiece, 30, LocalHeader(20, 0, 5, 0));  // its whole header lies in the piece
    bytes.replace(lastInPiece + 10, 4, kCentralSignature);     // inside that header: stepped over
    bytes.replace(kMiB - 1, 4, kCentralSignature);             // across the 1 MiB boundary
    ScanRun run;
    RunScan(bytes, run);
    EXPECT_EQ(run.offsets, (std::vector<std::uint64_t>{lastInPiece, kMiB - 1}));
}

TEST(ZipScan, FullPiecesTestHeaderFieldsAndTheFinalPieceDoesNot)
{
    struct Case {
        const char* what;
        std::string header;
        bool recordedInFullPiece;
    } cases[] = {
        {"plain", LocalHeader(20, 0, 8, 0), true},
        {"name length 1024", LocalHeader(20, 0, 1024, 0), true},
        {"name length 1025", LocalHeader(20, 0, 1025, 0), false},
        {"negative version", LocalHeader(-1, 0, 8, 0), false},
        {"negative flags", LocalHeader(20, -32768, 8, 0), false},
        {"negative extra length", LocalHeader(20, 0, 8, -2), false},
    };
    // Each case puts the same header at 100, inside the one full piece, and at kMiB + 500, inside
    // the final piece; only the first copy depends on the fields.
    for (const Case& c : cases) {
        std::string bytes(kMiB + 1000, 'a');
        bytes.replace(100, 30, c.header);           // in the one full piece
        bytes.replace(kMiB + 500, 30, c.header);    // in the final piece
        ScanRun run;
        RunScan(bytes, run);
        std::vector<std::uint64_t> expected;
        if (c.recordedInFullPiece) expected.push_back(100);
        expected.push_back(kMiB + 500);
        EXPECT_EQ(run.offsets, expected) << c.what;
    }
}

TEST(ZipScan, StoppingDuringTheScanExtractsNothing)
{
    ZipBuilder zip;
    zip.Add({"a.txt", "first entry", false});
    // 3 MiB of filler between the two entries spreads the scan over several pieces, so the stop
    // set at the first report comes before late.txt is reached.
    std::string bytes = zip.Bytes() + std::string(3 * kMiB, 'a');
    ZipBuilder late;
    late.Add({"late.txt", "never reached", false});
    bytes += late.Bytes();

    ScratchFolder scratch;
    const std::string package = scratch.Write("p.odt", bytes);
    const std::string dest = scratch.Path() + "/out";
    ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    RecordingSink sink;
    std::atomic<int> running{1};
    sink.onPos = [&running](int) { running = 0; };   // the user stops at the first report
    Zip salvage;
    salvage.m_hProgressWnd = &sink;
    salvage.SetStopToken(StopToken(running));
    EXPECT_TRUE(salvage.ExtractPackage(Widen(package), Widen(dest + "/")));
    EXPECT_TRUE(ListTree(dest).empty());
    // A stopped scan still returns true, extracts nothing and keeps only the offsets found so far.
    EXPECT_EQ(salvage.EntryOffsets(), (std::vector<std::uint64_t>{0}));
    const std::vector<int> positions = sink.Positions();
    ASSERT_GE(positions.size(), 2u);
    // The run closes with 0 then 1000, as the empty package does.
    EXPECT_EQ(positions[positions.size() - 2], 0);
    EXPECT_EQ(positions.back(), 1000);
}
