// The extraction walk: sizes from headers, descriptors and ZIP64 records, output paths, damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "PackageTestSupport.h"
#include "core/RunState.h"
#include "package/Zip.h"

namespace {

// A package file and an empty destination folder inside one scratch folder.
class ZipExtract : public ::testing::Test {
protected:
    // The destination sits inside the scratch folder beside the package file, so a listing of the
    // scratch folder shows both.
    void SetUp() override
    {
        dest = scratch.Path() + "/out";
        ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
    }
    // The bytes are written as p.odt in the scratch folder and salvaged into dest; the result is
    // Salvage's own return value.
    bool Run(const std::string& bytes, ProgressSink* sink = nullptr)
    {
        return Salvage(scratch.Write("p.odt", bytes), dest, sink);
    }
    // Reads a file by its path relative to the destination.
    std::string Out(const std::string& name) const { return ReadWholeFile(dest + "/" + name); }
    bool Has(const std::string& name) const { return FileExists(dest + "/" + name); }

    ScratchFolder scratch;
    std::string dest;
};

} // namespace

// Stored and deflated entries, one in a two-level folder path, come out byte for byte; the folders
// along a name are created.
TEST_F(ZipExtract, StoredAndDeflatedEntriesUnderTheirPaths)
{
    const std::string text = TextBytes(100000);
    const std::string picture = PseudoRandomBytes(5000, 1);
    ZipBuilder zip;
    zip.Add({"mimetype", "application/vnd.oasis.opendocument.text", false});
    zip.Add({"content.xml", text});
    zip.Add({"Pictures/deep/pic.png", picture, false});
    zip.Add({"Configurations2/", "", false});   // a folder entry creates nothing
    zip.Add({"empty.txt", "", false});          // neither does an empty file
    EXPECT_TRUE(Run(zip.Finish().Bytes()));
    EXPECT_EQ(Out("content.xml"), text);
    EXPECT_EQ(Out("Pictures/deep/pic.png"), picture);
    // The expected list holds only files, sorted by bytes (uppercase before lowercase), so the
    // created folders and the folder and empty-file entries add nothing to it.
    EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"Pictures/deep/pic.png", "content.xml", "mimetype"}));
}

TEST_F(ZipExtract, PackageOfSeveralPiecesComesOutWhole)
{
    // About 3.6 MiB: headers fall anywhere in the 1 MiB scan pieces, some close to their ends.
    ZipBuilder zip;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Pictures/p" + std::to_string(i) + ".png";
        // Sizes and seeds differ per i, so no two pictures are alike and header positions shift
        // from entry to entry.
        const std::string data = PseudoRandomBytes(300000 + 1000 * static_cast<std::size_t>(i), 40 + i);
        // The builder options depend on i, so across the twelve pictures and twelve texts several
        // combinations of its flags occur.
        zip.Add({name, data, i % 2 == 0, i % 3 == 0});
        expected.emplace_back(name, data);
        const std::string text = TextBytes(50000 + 7 * static_cast<std::size_t>(i));
        zip.Add({"Object " + std::to_string(i) + "/content.xml", text, true, i % 2 == 1});
        expected.emplace_back("Object " + std::to_string(i) + "/content.xml", text);
    }
    const std::string bytes = zip.Finish().Bytes();
    // Over three 1 MiB pieces guarantees that headers are spread across at least four scan pieces.
    ASSERT_GT(bytes.size(), 3u * 1048576u);
    EXPECT_TRUE(Run(bytes));
    // Comparing with == keeps a failure from printing hundreds of kilobytes; the name is printed
    // instead.
    for (const auto& [name, data] : expected) EXPECT_TRUE(Out(name) == data) << name;
}

// Entries with descriptors, with and without the descriptor signature, stored and deflated, and
// one whose deflate stream is longer than its data, all come out whole.
TEST_F(ZipExtract, DataDescriptors)
{
    const std::string text = TextBytes(40000);
    const std::string noise = PseudoRandomBytes(30000, 7);   // deflates to more than it was
    ZipBuilder zip;
    zip.Add({"with-signature.xml", text, true, true, true});
    zip.Add({"without-signature.xml", text, true, true, false});
    zip.Add({"incompressible.png", noise, true, true});
    // A stored entry with a descriptor: its 999 bytes can only be delimited by what follows them,
    // as no inflate end marks them.
    zip.Add({"stored.bin", noise.substr(0, 999), false, true});
    zip.Add({"utf8-flag-only.xml", text, true, false, true, false, 0x0800});
    zip.Add({"last.xml", text, true, true});
    EXPECT_TRUE(Run(zip.Finish().Bytes()));
    EXPECT_EQ(Out("with-signature.xml"), text);
    EXPECT_EQ(Out("without-signature.xml"), text);
    EXPECT_EQ(Out("incompressible.png"), noise);
    EXPECT_EQ(Out("stored.bin"), noise.substr(0, 999));
    EXPECT_EQ(Out("utf8-flag-only.xml"), text);
    EXPECT_EQ(Out("last.xml"), text);   // its descriptor ends at the first central header
}

// Junk after a descriptor means the descriptor no longer sits right before the next header; the
// entry must still come out whole, bounded by where its deflate stream ends.
TEST_F(ZipExtract, DescriptorThatDoesNotFitDecodesToTheStreamEnd)
{
    const std::string text = TextBytes(50000);
    ZipBuilder zip;
    zip.Add({"content.xml", text, true, true});
    // The 37 bytes sit between content.xml's descriptor and styles.xml's local header.
    zip.AddBytes(std::string(37, 'j'));   // junk between the descriptor and the next header
    zip.Add({"styles.xml", text.substr(100, 5000), true, true});
    EXPECT_TRUE(Run(zip.Finish().Bytes()));
    EXPECT_EQ(Out("content.xml"), text);
    EXPECT_EQ(Out("styles.xml"), text.substr(100, 5000));
}

// Stored, deflated and descriptor-carrying entries using the ZIP64 option of the builder come out
// byte for byte.
TEST_F(ZipExtract, Zip64Entries)
{
    const std::string data = PseudoRandomBytes(20000, 3);
    const std::string text = TextBytes(30000);
    ZipBuilder zip;
    zip.Add({"stored64.bin", data, false, false, true, true});
    zip.Add({"deflated64.xml", text, true, false, true, true});
    zip.Add({"streamed64.xml", text, true, true, true, true});
    EXPECT_TRUE(Run(zip.Finish().Bytes()));
    EXPECT_EQ(Out("stored64.bin"), data);
    EXPECT_EQ(Out("deflated64.xml"), text);
    EXPECT_EQ(Out("streamed64.xml"), text);
}

TEST_F(ZipExtract, FirstCopyOfAPathWinsAndExistingFilesStay)
{
    ASSERT_EQ(::mkdir((dest + "/Pictures").c_str(), 0700), 0);
    // A file the user already has at a path the package also holds; the run must leave its
    // contents alone.
    scratch.Write("out/Pictures/keep.png", "user's own");
    ZipBuilder zip;
    zip.Add({"a.txt", "first", false});
    // A second entry with the same name comes later in the file, so only "first" is kept.
    zip.Add({"a.txt", "second", false});
    zip.Add({"Pictures/keep.png", "from the package", false});
    EXPECT_TRUE(Run(zip.Finish().Bytes()));
    EXPECT_EQ(Out("a.txt"), "first");
    EXPECT_EQ(Out("Pictures/keep.png"), "user's own");
}

// A stored package inside a package: its entries come out too, but an inner name the outer package
// already wrote keeps the outer copy, and the inner package file itself is written as well.
TEST_F(ZipExtract, InnerStoredPackageIsSalvagedToo)
{
    ZipBuilder inner;
    inner.Add({"inner.txt", "inside", false});
    inner.Add({"a.txt", "inner copy", false});
    ZipBuilder outer;
    outer.Add({"a.txt", "outer copy", false});
    outer.Add({"nested.zip", inner.Finish().Bytes(), false});
    EXPECT_TRUE(Run(outer.Finish().Bytes()));
    EXPECT_EQ(Out("inner.txt"), "inside");
    EXPECT_EQ(Out("a.txt"), "outer copy");
    EXPECT_TRUE(Has("nested.zip"));
}

TEST_F(ZipExtract, NamesNeverLeadOutsideTheDestination)
{
    ASSERT_EQ(::mkdir((scratch.Path() + "/outside").c_str(), 0700), 0);
    // One link to a folder outside the destination and one dangling link to a file there that does
    // not exist yet; writing through either would land outside.
    ASSERT_EQ(::symlink("../outside", (dest + "/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/planted", (dest + "/dangling").c_str()), 0);
    ZipBuilder zip;
    // Names that climb with "/" or "\", a bare "..", and names that go through the two links.
    for (const char* name : {"../evil1", "a/../../evil2", "..\\evil3", "a\\..\\..\\evil4", "a/b\\..\\..\\..\\evil5",
                             "..", "linkdir/evil6", "dangling", "linkdir\\evil7"})
        zip.Add({name, "payload", false});
    // A leading "/" or "\" is not taken as the root: these files land inside the destination, as
    // the listing below shows.
    zip.Add({"/rooted.txt", "inside", false});
    zip.Add({"\\back.txt", "inside too", false});
    zip.Add({"ok/fine.txt", "fine", false});
    EXPECT_TRUE(Run(zip.Finish().Bytes()));

    // The folder behind the links stays empty, so nothing was written through them.
    EXPECT_EQ(ListTree(scratch.Path() + "/outside"), std::vector<std::string>{});
    // The whole scratch folder holds only the two links themselves, the three files kept from the
    // package and the package; no evil name appears anywhere.
    EXPECT_EQ(ListTree(scratch.Path()),
              (std::vector<std::string>{"out/back.txt", "out/dangling", "out/linkdir", "out/ok/fine.txt",
                                        "out/rooted.txt", "p.odt"}));
    EXPECT_EQ(Out("rooted.txt"), "inside");
    EXPECT_EQ(Out("back.txt"), "inside too");
    EXPECT_EQ(Out("ok/fine.txt"), "fine");
}

TEST_F(ZipExtract, NamesKeepTheirBytesAndBackslashesSeparateFolders)
{
    // A UTF-8 name with a two-byte and a three-byte character; it must reach the disk with exactly
    // these bytes.
    const std::string utf8 = "Bilder/\xC3\x84pfel \xE6\x97\xA5.png";
    const std::string latin1 = "caf\xE9.txt";   // not UTF-8: still the same bytes on disk
    ZipBuilder zip;
    zip.Add({utf8, "apples", false});
    zip.Add({latin1, "coffee", false});
    zip.Add({"Pictures\\win.png", "no folder yet", false});   // its folder is not created
    zip.Add({"Pictures/x.png", "x", false});
    zip.Add({"Pictures\\win2.png", "folder exists now", false});
    // Both separators split this name, so the file ends up at deep/a/b/c.txt.
    zip.Add({"deep/a\\b/c.txt", "split at both", false});
    EXPECT_TRUE(Run(zip.Finish().Bytes()));
    EXPECT_EQ(Out(utf8), "apples");
    EXPECT_EQ(Out(latin1), "coffee");
    // The first backslash name was skipped because Pictures did not exist yet; the second came
    // after Pictures/x.png had created it.
    EXPECT_FALSE(Has("Pictures/win.png"));
    EXPECT_EQ(Out("Pictures/win2.png"), "folder exists now");
    EXPECT_EQ(Out("deep/a/b/c.txt"), "split at both");
}

TEST_F(ZipExtract, NameLengthLimit)
{
    std::string longName;
    while (longName.size() + 100 <= 1000) longName += std::string(99, 'n') + "/";
    // 1000 + 23 = 1023 bytes, the longest name kept; name1024 adds one more byte and is skipped.
    // Every folder part is 99 bytes, so only the total length decides.
    const std::string name1023 = longName + std::string(1023 - longName.size(), 'f');
    const std::string name1024 = longName + std::string(1024 - longName.size(), 'g');
    ZipBuilder zip;
    zip.Add({name1023, "kept", false});
    zip.Add({name1024, "skipped", false});
    EXPECT_TRUE(Run(zip.Finish().Bytes()));
    EXPECT_EQ(Out(name1023), "kept");
    EXPECT_FALSE(Has(name1024));
}

// A package cut at four points keeps every entry before the cut whole and gives the entry the cut
// runs through a correct beginning.
TEST_F(ZipExtract, TruncatedPackagesKeepWhatTheFileHolds)
{
    const std::string picture = PseudoRandomBytes(60000, 5);
    const std::string text = TextBytes(200000);
    ZipBuilder zip;
    zip.Add({"mimetype", "application/vnd.oasis.opendocument.text", false});
    const std::size_t pictureAt = zip.Add({"Pictures/p.png", picture, false});
    const std::size_t contentAt = zip.Add({"content.xml", text, true, true});
    const std::size_t stylesAt = zip.Add({"styles.xml", text.substr(0, 20000)});
    const std::string whole = zip.Finish().Bytes();
    // 30 bytes of fixed local header plus the name's length (14 for "Pictures/p.png", 11 for
    // "content.xml") give where each entry's data begins.
    const std::size_t pictureData = pictureAt + 30 + 14;
    const std::size_t contentData = contentAt + 30 + 11;

    struct Case {
        const char* what;
        std::size_t cut;
    } cases[] = {
        {"inside the stored picture", pictureData + 12345},
        {"inside the streamed content", contentData + (stylesAt - contentData) / 2},
        {"inside the last header", stylesAt + 10},
        {"before the central directory", whole.find(std::string("PK\x01\x02", 4))},
    };
    for (const Case& c : cases) {
        ScratchFolder run;
        const std::string out = run.Path() + "/out";
        ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
        EXPECT_TRUE(Salvage(run.Write("cut.odt", whole.substr(0, c.cut)), out)) << c.what;
        const std::string gotPicture = ReadWholeFile(out + "/Pictures/p.png");
        // Cuts before content.xml's header check only the picture's prefix: c.cut - pictureData is
        // the number of picture bytes the file still holds.
        if (c.cut < contentAt) {
            EXPECT_EQ(gotPicture, picture.substr(0, c.cut - pictureData)) << c.what;
            continue;
        }
        EXPECT_EQ(gotPicture, picture) << c.what;
        const std::string gotText = ReadWholeFile(out + "/content.xml");
        // The cut content stream yields more than a quarter of the text, and all of it must be a
        // prefix of the text.
        if (c.cut < stylesAt) {
            // What inflates from the bytes that are left: a good part of the text, all correct.
            EXPECT_GT(gotText.size(), text.size() / 4) << c.what;
            EXPECT_EQ(gotText, text.substr(0, gotText.size())) << c.what;
        } else {
            EXPECT_EQ(gotText, text) << c.what;
        }
        // Cut right after the last entry's data: all of it is there and all of it is kept.
        if (c.cut == whole.find(std::string("PK\x01\x02", 4))) {
            EXPECT_EQ(ReadWholeFile(out + "/styles.xml"), text.substr(0, 20000));
        }
    }
}

TEST_F(ZipExtract, NameCutByTheEndOfTheFileGivesAnEmptyFileUnderTheCutName)
{
    ZipBuilder zip;
    zip.Add({"mimetype", "application/vnd.oasis.opendocument.text", false});
    const std::size_t stylesAt = zip.Add({"styles.xml", TextBytes(5000)});
    // Cutting at stylesAt + 30 + 5 keeps the fixed header and the first five name bytes, "style";
    // Bytes() without Finish leaves no central directory to give the full name.
    EXPECT_TRUE(Run(zip.Bytes().substr(0, stylesAt + 30 + 5)));
    EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"mimetype", "style"}));
    EXPECT_EQ(Out("style"), "");
}

namespace {


} // namespace

TEST_F(ZipExtract, EqualSizesAreCopiedOnlyWhenStored)
{
    // A deflated entry whose deflate stream is exactly as long as its text: a run of one byte
    // (which deflates to almost nothing) before incompressible bytes, grown until they agree.
    const std::string noise = PseudoRandomBytes(1000, 21);
    std::string plain, deflated;
    // The run of 'a' grows from 1 until the deflate stream's length equals the plain length,
    // giving up after 199 tries.
    for (std::size_t run = 1; run < 200 && (deflated.empty() || deflated.size() != plain.size()); ++run) {
        plain = std::string(run, 'a') + noise;
        deflated = DeflateRaw(plain);
    }
    // Fails when no run length between 1 and 199 made the two lengths equal.
    ASSERT_EQ(deflated.size(), plain.size());
    // Each entry's header carries the given method number and length; deflated.bin has method 8
    // with both sizes equal and must be inflated, not copied; not-deflate.txt has method 8 too,
    // but its bytes do not inflate.
    const std::string bytes = EntryWithSizes("deflated.bin", 8, deflated, static_cast<std::uint32_t>(plain.size())) +
                              EntryWithSizes("stored.txt", 0, "plain", 5) +
                              EntryWithSizes("other-method.txt", 12, "plain", 5) +
                              EntryWithSizes("not-deflate.txt", 8, "plain", 5) + std::string(40, '\0');
    EXPECT_TRUE(Run(bytes));
    EXPECT_TRUE(Out("deflated.bin") == plain);
    EXPECT_EQ(Out("stored.txt"), "plain");
    EXPECT_EQ(Out("other-method.txt"), "plain");   // the method is not known: the sizes decide
    EXPECT_EQ(Out("not-deflate.txt"), "");         // bytes that do not inflate are not copied raw
}

TEST_F(ZipExtract, DamagedDeflateDataKeepsWhatCameBeforeAndTheRunGoesOn)
{
    const std::string text = TextBytes(300000);
    ZipBuilder zip;
    const std::size_t at = zip.Add({"content.xml", text});
    zip.Add({"styles.xml", "after the damage", false});
    std::string bytes = zip.Finish().Bytes();
    const std::size_t data = at + 30 + 11;
    // 3000 bytes of 0xFF overwrite the deflate data 20000 bytes in, well past the start.
    bytes.replace(data + 20000, 3000, std::string(3000, '\xFF'));
    EXPECT_TRUE(Run(bytes));
    const std::string got = Out("content.xml");
    ASSERT_GT(got.size(), 10000u);
    EXPECT_EQ(got.substr(0, 10000), text.substr(0, 10000));
    // The output may stop early but never grows past the original text's length.
    EXPECT_LT(got.size(), text.size() + 1);
    // The damage ends only content.xml; the next entry still comes out.
    EXPECT_EQ(Out("styles.xml"), "after the damage");
}

// Random bytes before the first entry, a false local header signature between entries and random
// bytes after the end are all passed over.
TEST_F(ZipExtract, JunkAroundEntriesIsPassedOver)
{
    ZipBuilder zip;
    zip.AddBytes(PseudoRandomBytes(5000, 11));
    zip.Add({"content.xml", TextBytes(9000)});
    // The signature is followed by text and random bytes that make no valid header, so the scan
    // must move on to meta.xml.
    zip.AddBytes("PK\x03\x04 a false start" + PseudoRandomBytes(2000, 12));
    zip.Add({"meta.xml", "meta", false});
    EXPECT_TRUE(Run(zip.Finish().Bytes() + PseudoRandomBytes(3000, 13)));
    EXPECT_EQ(Out("content.xml"), TextBytes(9000));
    EXPECT_EQ(Out("meta.xml"), "meta");
}

TEST_F(ZipExtract, StoppingDuringTheExtractionFinishesTheEntryInHand)
{
    ZipBuilder zip;
    zip.Add({"a.txt", "one", false});
    zip.Add({"b.txt", "two", false});
    zip.Add({"c.txt", "three", false});
    RecordingSink sink;
    const std::string aFile = dest + "/a.txt";
    // Cleared while the position of the second entry is reported: that entry is already in
    // hand and is written; the third is not started.
    sink.onPos = [&](int) {
        // The sink is called with positions; once a.txt is on disk, the running state is cleared,
        // so the stop comes while b.txt is in hand.
        if (FileExists(aFile)) SetProcessRunning(0);
    };
    SalvageFailure failure = SalvageFailure::None;
    // A stopped run still returns true; the stop shows only in failure.
    EXPECT_TRUE(Salvage(scratch.Write("p.odt", zip.Finish().Bytes()), dest, &sink, &failure));
    EXPECT_EQ(failure, SalvageFailure::Stopped);
    EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Even a stopped run ends with 1000 as its last reported position.
    EXPECT_EQ(sink.Positions().back(), 1000);
}

TEST_F(ZipExtract, PackageThatCannotBeOpenedFailsWithoutMessages)
{
    RecordingSink sink;
    SalvageFailure failure = SalvageFailure::None;
    // A missing package fails with OpenFailed.
    EXPECT_FALSE(Salvage(scratch.Path() + "/missing.odt", dest, &sink, &failure));
    EXPECT_EQ(failure, SalvageFailure::OpenFailed);
    EXPECT_FALSE(Salvage(scratch.Path(), dest, &sink));   // a folder is no package
    const std::string pipe = scratch.Path() + "/pipe.odt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for reading would wait for a writer; this call must return false instead of
    // hanging the test.
    EXPECT_FALSE(Salvage(pipe, dest, &sink));             // nor a pipe, which must not block
    // None of the failed opens reports anything to the sink.
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(ZipExtract, DestinationThatDoesNotExistFailsTheRun)
{
    ZipBuilder zip;
    zip.Add({"a.txt", "one", false});
    const std::string package = scratch.Write("p.odt", zip.Finish().Bytes());
    RecordingSink sink;
    SalvageFailure failure = SalvageFailure::None;
    // A destination that does not exist fails the run and is not created by it.
    EXPECT_FALSE(Salvage(package, scratch.Path() + "/not-there", &sink, &failure));
    EXPECT_EQ(failure, SalvageFailure::NoDestination);
    EXPECT_FALSE(FileExists(scratch.Path() + "/not-there"));
    EXPECT_FALSE(Salvage(package, scratch.Path() + "/p.odt", &sink, &failure));   // a file is no folder
    EXPECT_EQ(failure, SalvageFailure::NoDestination);
    // Failing on the destination reports nothing to the sink.
    EXPECT_TRUE(sink.calls.empty());

    // The same package into a real destination, with no sink, succeeds and sets failure back to
    // None.
    EXPECT_TRUE(Salvage(package, dest, nullptr, &failure));
    EXPECT_EQ(failure, SalvageFailure::None);
    EXPECT_EQ(Out("a.txt"), "one");
}

TEST_F(ZipExtract, WriteFailureIsNotReportedAsSuccess)
{
    ZipBuilder zip;
    zip.Add({"big.bin", PseudoRandomBytes(200000, 9), false});
    const std::string package = scratch.Write("p.odt", zip.Finish().Bytes());
    // Files may not grow beyond 64 KiB for the length of this salvage.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so setrlimit can later restore saved.
    small.rlim_cur = 65536;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
    // ending the test process.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    SalvageFailure failure = SalvageFailure::None;
    const bool result = Salvage(package, dest, nullptr, &failure);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(result);
    EXPECT_EQ(failure, SalvageFailure::WriteFailed);
    // The partly written big.bin is removed, leaving the destination empty.
    EXPECT_EQ(ListTree(dest), std::vector<std::string>{});   // the partial file is gone
}

namespace {

// What inflate makes of the first pieces 16 KiB pieces of data, each fed whole: the output an
// entry gets when its sizes stop it after that piece.
std::string InflatePieces(const std::string& data, std::size_t pieces)
{
    z_stream stream{};
    // -15 window bits select raw deflate with no zlib header, as ZIP entries store it.
    inflateInit2(&stream, -15);
    std::string out;
    // While inflate fills the whole 1 MiB buffer, the inner loop calls it again, so a piece that
    // inflates to more than 1 MiB is still drained completely.
    std::string buffer(1 << 20, '\0');
    for (std::size_t k = 0; k < pieces && k * 16384 < data.size(); ++k) {
        // The last piece may be shorter than 16 KiB; with data of 40000 bytes, pieces are 16384,
        // 16384 and 7232 bytes.
        const std::size_t size = std::min<std::size_t>(16384, data.size() - k * 16384);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + k * 16384));
        stream.avail_in = static_cast<uInt>(size);
        int status;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(&buffer[0]);
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, 0, buffer.size() - stream.avail_out);
        } while (status == Z_OK && stream.avail_out == 0);
        // After the stream's end or an error no later piece is fed, so the result stops where
        // inflate stopped.
        if (status != Z_OK) break;
    }
    inflateEnd(&stream);
    return out;
}

} // namespace

TEST_F(ZipExtract, SizesThatAreTooSmallStopAfterTheirSixteenKiBPiece)
{
    // Sizes in the header smaller than the data: the entry still gets all the output of the
    // 16 KiB input piece in which the bytes written reached the uncompressed size, or in which
    // the bytes fed reached the compressed size.
    const std::string text = TextBytes(6000000);
    // Six million bytes of text, so the stream spans well over twenty 16 KiB pieces.
    const std::string deflated = DeflateRaw(text);
    ASSERT_GT(deflated.size(), 5u * 16384u);
    const std::string firstPiece = InflatePieces(deflated, 1);
    const std::string twoPieces = InflatePieces(deflated, 2);
    const std::string threePieces = InflatePieces(deflated, 3);
    // The second piece must add output, or the first-piece and second-piece cases could not be
    // told apart.
    ASSERT_LT(firstPiece.size(), twoPieces.size());
    // Past the first 256 KiB of input, which are read and inflated as one block.
    ASSERT_GT(deflated.size(), 22u * 16384u);
    const std::string sixteenPieces = InflatePieces(deflated, 16);
    const std::string seventeenPieces = InflatePieces(deflated, 17);
    const std::string twentyPieces = InflatePieces(deflated, 20);
    const std::string twentyOnePieces = InflatePieces(deflated, 21);

    struct Case {
        const char* name;
        std::uint32_t compressed, uncompressed;
        std::string expected;
    } cases[] = {
        {"u-zero.xml", static_cast<std::uint32_t>(deflated.size()), 0, firstPiece},
        {"u-one.xml", static_cast<std::uint32_t>(deflated.size()), 1, firstPiece},
        {"u-first-piece-end.xml", static_cast<std::uint32_t>(deflated.size()), static_cast<std::uint32_t>(firstPiece.size()), firstPiece},
        {"u-second-piece.xml", static_cast<std::uint32_t>(deflated.size()), static_cast<std::uint32_t>(firstPiece.size() + 1), twoPieces},
        {"u-third-piece.xml", static_cast<std::uint32_t>(deflated.size()), static_cast<std::uint32_t>(twoPieces.size() + 100), threePieces},
        {"c-two-pieces.xml", 2 * 16384, static_cast<std::uint32_t>(text.size()), twoPieces},
        {"c-inside-third.xml", 2 * 16384 + 1, static_cast<std::uint32_t>(text.size()), threePieces},
        {"u-block-end.xml", static_cast<std::uint32_t>(deflated.size()), static_cast<std::uint32_t>(sixteenPieces.size()), sixteenPieces},
        {"u-second-block.xml", static_cast<std::uint32_t>(deflated.size()), static_cast<std::uint32_t>(sixteenPieces.size() + 1), seventeenPieces},
        {"u-inside-second-block.xml", static_cast<std::uint32_t>(deflated.size()), static_cast<std::uint32_t>(twentyPieces.size() + 7), twentyOnePieces},
    };
    std::string bytes;
    for (const Case& c : cases) {
        std::string entry;
        // A local header built by hand: signature, version 20, no flags, method 8, zero time and
        // date, the CRC field, the case's two sizes, the name length and no extra field.
        PutU32(entry, 0x04034B50);
        PutU16(entry, 20);
        PutU16(entry, 0);
        PutU16(entry, 8);
        PutU32(entry, 0);
        PutU32(entry, 1);
        PutU32(entry, c.compressed);
        PutU32(entry, c.uncompressed);
        PutU16(entry, static_cast<std::uint16_t>(std::strlen(c.name)));
        PutU16(entry, 0);
        // Every entry carries the whole deflate stream whatever its header says; with no central
        // directory after them, the local headers' sizes are all the salvage has.
        bytes += entry + c.name + deflated;
    }
    EXPECT_TRUE(Run(bytes));
    // == keeps multi-megabyte strings out of a failure message; the name and both lengths are
    // printed instead.
    for (const Case& c : cases) EXPECT_TRUE(Out(c.name) == c.expected) << c.name << " " << Out(c.name).size() << " " << c.expected.size();
}
