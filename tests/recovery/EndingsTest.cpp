// How the preview and save runs end where the usual ending would not be true: a password-
// protected document (repacked, never decrypted; or, damaged, not recoverable), a file that holds
// no package, and a run the user stopped.
#include "core/FsPath.h"
#include "RecoveryTestSupport.h"
#include "core/WorkFiles.h"
#include "recovery/EncryptedPackage.h"
#include "recovery/PreviewRun.h"
#include "recovery/RebuildRun.h"
#include "recovery/SaveRun.h"

#include "tests/rebuild/ZipReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kEncrypted = std::string(QD_ENCRYPTED_FIXTURE) + "/encrypted_report.odt";
const std::string kPassword = "vellmarsh";
const std::string kPicture = "Pictures/100000000000001000000010D7618310FAACDA83.png";
// Real documents with pictures and text.
const std::string kWithPicture = std::string(QD_SHARED_FIXTURES) + "/real/fonts-sil-harmattan__Harmattan-features.odt";

std::string Shell(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadAll(const std::string& path)
{
    std::string bytes;
    ReadWholeFile(path, bytes);
    return bytes;
}

// Offset of the data of the first local entry named name in a package's bytes.
size_t DataOffset(const std::string& package, const std::string& name)
{
    const std::string sig("PK\x03\x04", 4);
    for (size_t p = package.find(sig); p != std::string::npos; p = package.find(sig, p + 1)) {
        auto u16 = [&](size_t at) { return size_t(uint8_t(package[at])) | size_t(uint8_t(package[at + 1])) << 8; };
        const size_t nameLength = u16(p + 26), extra = u16(p + 28);
        if (package.compare(p + 30, nameLength, name) == 0) return p + 30 + nameLength + extra;
    }
    return std::string::npos;
}

// Clears the running flag (as Stop does) when a given step starts or the pictures are listed.
class StoppingObserver : public RunObserver {
public:
    explicit StoppingObserver(std::function<bool(RunStep)> stopAt, bool stopAtPictures = false)
        : m_stopAt(std::move(stopAt)), m_stopAtPictures(stopAtPictures) {}
    void StepStarted(RunStep step) override
    {
        if (m_stopAt && m_stopAt(step)) SetRunning(0);
    }
    void PicturesFound(const std::vector<std::wstring>& found) override
    {
        pictures = found;
        if (m_stopAtPictures) SetRunning(0);
    }
    std::vector<std::wstring> pictures;

private:
    std::function<bool(RunStep)> m_stopAt;
    bool m_stopAtPictures;
};

// Clears the running flag at the first progress report: a Stop early in the salvage's scan.
class StopAtFirstProgress : public RunObserver, public ProgressSink {
public:
    void SetRange(int, int) override {}
    void SetPos(int) override { SetRunning(0); }
    ProgressSink* Progress() override { return this; }
};

class Endings : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("qd-endings-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "work");
        SetRunning(1);
    }
    void TearDown() override
    {
        SetRunning(0);
        fs::remove_all(m_root);
    }

    std::wstring Work() const { return FsPathToWide((m_root / "work").string() + "/"); }

    PreviewOutcome Preview(const std::string& source, RecoveryMode mode, RunObserver& observer)
    {
        fs::remove_all(m_root / "work");
        fs::create_directories(m_root / "work");
        SetRunning(1);
        return PreviewRun().Run({FsPathToWide(source), Work(), mode, TestStop()}, observer);
    }

    RebuildResult Save(const std::string& source, const std::string& dest, RecoveryMode mode,
                       RunObserver* observer = nullptr)
    {
        fs::create_directories(dest);
        SetRunning(1);
        RebuildRequest r;
        r.stop = TestStop();
        r.source = FsPathToWide(source);
        r.destination = FsPathToWide(dest);
        r.workFolder = Work();
        r.recoveryMode = mode;
        RunObserver silent;
        return RebuildRun().Run(r, observer ? *observer : silent);
    }

    // A copy of the encrypted fixture with damage done to its bytes.
    std::string DamagedCopy(const std::string& name, const std::function<void(std::string&)>& damage)
    {
        std::string bytes = ReadAll(kEncrypted);
        damage(bytes);
        const std::string path = (m_root / name).string();
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        return path;
    }

    // A text file named .odt: no package at all.
    std::string TextFile()
    {
        const std::string path = (m_root / "notes.odt").string();
        EXPECT_TRUE(WriteWholeFile(path, std::string(3000, 'n')));
        return path;
    }

    fs::path m_root;
};

} // namespace

TEST(ManifestEntries, MarkOnlyTheEntriesThatCarryEncryptionData)
{
    const std::string manifest =
        "<?xml version=\"1.0\"?><m:manifest xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<m:file-entry m:full-path=\"/\" m:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<m:file-entry m:full-path=\"content.xml\" m:media-type=\"text/xml\"><m:encryption-data/></m:file-entry>"
        "<m:file-entry m:media-type=\"text/xml\" m:full-path='a &amp; b.xml'/>"
        "<m:file-entry m:full-path=\"styles.xml\" m:media-type=\"text/xml\">";   // cut short
    const std::vector<EncryptedPackage::Entry> entries = ManifestEntries(manifest);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].path, "/");
    EXPECT_FALSE(entries[0].encrypted);
    EXPECT_EQ(entries[1].path, "content.xml");
    EXPECT_TRUE(entries[1].encrypted);
    EXPECT_EQ(entries[2].path, "a & b.xml");
    EXPECT_FALSE(entries[2].encrypted);
    EXPECT_EQ(entries[3].path, "styles.xml");
    EXPECT_FALSE(entries[3].encrypted);
}

// Each run over a password-protected document, whole and damaged: the preview never shows its
// parts and says whether it can be repacked; the save repacks it or writes nothing.
TEST_F(Endings, EncryptedDocumentsAreRepackedOrNotRecoveredInEveryRun)
{
    const std::string original = ReadAll(kEncrypted);
    const size_t centralDirectory = original.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(centralDirectory, std::string::npos);
    struct Row {
        const char* name;
        std::function<void(std::string&)> damage;
        bool manifestKept;   // the manifest (the package's last part) was salvaged
        bool whole;
        PreviewEnding standard;   // the Standard preview's ending
    } rows[] = {
        {"whole", [](std::string&) {}, true, true, PreviewEnding::NoData},
        {"central directory lost", [&](std::string& b) { b.resize(centralDirectory); }, true, true,
         PreviewEnding::NoData},
        {"content.xml byte changed",
         [](std::string& b) { b[DataOffset(b, "content.xml") + 100] ^= 0x20; }, true, false, PreviewEnding::NoData},
        {"picture byte changed", [](std::string& b) { b[DataOffset(b, kPicture) + 10] ^= 0x01; }, true, false,
         PreviewEnding::NoData},
        // The manifest goes with the end of the package: content.xml is whole but nothing says
        // it is encrypted. Its noise is never shown or saved.
        {"cut inside the picture", [](std::string& b) { b.resize(DataOffset(b, kPicture) + 20); }, false, false,
         PreviewEnding::EngineAbort},
        {"cut inside styles.xml", [](std::string& b) { b.resize(DataOffset(b, "styles.xml") + 200); }, false,
         false, PreviewEnding::NoData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string source = DamagedCopy(std::string(row.name) + ".odt", row.damage);
        for (RecoveryMode mode : kBothModes) {
            SCOPED_TRACE(mode);
            StoppingObserver observer(nullptr);
            const PreviewOutcome preview = Preview(source, mode, observer);
            // Advanced mode only lists pictures: with nothing to say it is encrypted, it ends as
            // for any package without pictures.
            EXPECT_EQ(preview.ending, mode == RecoveryMode::Standard                ? row.standard
                                      : row.manifestKept ? PreviewEnding::NoData
                                                         : PreviewEnding::Success);
            EXPECT_EQ(preview.encrypted, row.manifestKept);
            EXPECT_EQ(preview.encryptedWhole, row.whole);
            EXPECT_TRUE(preview.page.empty());
            EXPECT_TRUE(observer.pictures.empty());   // the picture is encrypted too

            const std::string dest = (m_root / "out" / (std::string(row.name) + ModeName(mode))).string();
            const RebuildResult saved = Save(source, dest, mode);
            EXPECT_EQ(saved.encrypted, row.manifestKept);
            EXPECT_EQ(saved.encryptedDamaged, row.manifestKept && !row.whole);
            EXPECT_EQ(saved.outcome, row.whole ? RebuildOutcome::Saved : RebuildOutcome::Failed);
            EXPECT_TRUE(saved.htmlPage.empty());
            EXPECT_EQ(saved.imagesSaved, 0);
            if (!row.whole) {
                EXPECT_EQ(saved.cause, RunCause::BadData);
                EXPECT_TRUE(fs::is_empty(dest));
                continue;
            }
            // Every part goes over as the source stored it: the same bytes, stored, and the
            // same manifest with its encryption data.
            const std::vector<ZipEntry> repacked = ReadZip(WideToFsPath(saved.document));
            ASSERT_FALSE(repacked.empty());
            EXPECT_EQ(repacked[0].name, "mimetype");
            EXPECT_EQ(repacked[0].method, ZIP_CM_STORE);
            std::vector<std::string> names;
            size_t files = 0, sourceFiles = 0;
            for (const ZipEntry& e : repacked) {
                names.push_back(e.name);
                files += e.name.back() != '/';
            }
            for (const ZipEntry& e : ReadZip(kEncrypted)) {
                if (e.name.back() == '/') continue;   // folders other than the manifest's may go
                ++sourceFiles;
                auto it = std::find(names.begin(), names.end(), e.name);
                ASSERT_NE(it, names.end()) << e.name;
                const ZipEntry& copy = repacked[size_t(it - names.begin())];
                EXPECT_EQ(copy.bytes, e.bytes) << e.name;
                if (e.method == ZIP_CM_STORE) {
                    EXPECT_EQ(copy.method, ZIP_CM_STORE) << e.name;
                }
            }
            EXPECT_EQ(files, sourceFiles);
        }
    }
    EXPECT_TRUE(fs::is_empty(m_root / "work"));
}

// LibreOffice still asks for the password of the repacked document: without it the document
// does not load, with it the text comes back.
TEST_F(Endings, LibreOfficeOpensTheRepackedDocumentOnlyWithItsPassword)
{
    if (Shell("command -v soffice").empty()) GTEST_SKIP() << "LibreOffice is not installed";
    const std::string source = DamagedCopy("report.odt", [](std::string& b) {
        b.resize(b.find(std::string("PK\x01\x02", 4)));   // the central directory lost
    });
    const RebuildResult saved = Save(source, (m_root / "out").string(), RecoveryMode::Standard);
    ASSERT_EQ(saved.outcome, RebuildOutcome::Saved);
    const std::string document = WideToFsPath(saved.document);

    const std::string profileDir = (m_root / "lo-profile").string();
    const std::string profile = "-env:UserInstallation=" + Quote("file://" + profileDir);
    const std::string text = (m_root / "text").string();
    Shell("soffice " + profile + " --headless --convert-to txt:Text --outdir " + Quote(text) + " " +
          Quote(document) + " >/dev/null 2>&1");
    EXPECT_TRUE(!fs::exists(text) || fs::is_empty(text)) << "converted without the password";

    // The profile now exists; its Basic library gets the macro that loads with a password.
    const fs::path module = fs::path(profileDir) / "user/basic/Standard/Module1.xba";
    ASSERT_TRUE(fs::exists(module.parent_path()));
    fs::copy_file(std::string(QD_ENCRYPTED_FIXTURE) + "/lo_macro.xba", module,
                  fs::copy_options::overwrite_existing);
    const std::string plain = (m_root / "plain.txt").string();
    Shell("QD_SRC=" + Quote(document) + " QD_LOAD_PW=" + kPassword + " QD_FILTER=Text QD_DST=" +
          Quote(plain) + " soffice " + profile +
          " --headless 'vnd.sun.star.script:Standard.Module1.Main?language=Basic&location=application'"
          " >/dev/null 2>&1");
    const std::string recovered = ReadAll(plain);
    EXPECT_NE(recovered.find("Quarterly report of the Vellmarsh cooperative"), std::string::npos) << recovered;
    EXPECT_NE(recovered.find("first morning of spring"), std::string::npos) << recovered;
}

// A stop after content.xml was salvaged ends as stopped in both modes, with no page, whatever
// the passes returned; the pictures salvaged before it are listed.
TEST_F(Endings, AStopAfterTheSalvageTakesTheStoppedEnding)
{
    struct Row {
        const char* name;
        RecoveryMode mode;
        RunStep step;       // the step at whose start Stop is answered
        bool atPictures;    // or while the pictures are listed
    } rows[] = {
        {"while the pictures are listed", RecoveryMode::Standard, RunStep::PicturesStarting, true},
        {"at pass 1", RecoveryMode::Standard, RunStep::ScanStyles, false},
        {"at pass 3", RecoveryMode::Standard, RunStep::PruneMarkers, false},
        {"at pass 5", RecoveryMode::Standard, RunStep::ExtractItems, false},
        {"at pass 6", RecoveryMode::Standard, RunStep::JoinStyles, false},
        {"Advanced, while the pictures are listed", RecoveryMode::Advanced, RunStep::RecoveringImages, true},
    };
    StoppingObserver whole(nullptr);
    ASSERT_EQ(Preview(kWithPicture, RecoveryMode::Standard, whole).ending, PreviewEnding::Success);
    ASSERT_FALSE(whole.pictures.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RunStep at = row.step;
        StoppingObserver observer([&](RunStep step) { return !row.atPictures && step == at; }, row.atPictures);
        const PreviewOutcome outcome = Preview(kWithPicture, row.mode, observer);
        EXPECT_EQ(outcome.ending, PreviewEnding::Stopped);
        EXPECT_EQ(outcome.cause, RunCause::Stopped);
        EXPECT_TRUE(outcome.page.empty());
        EXPECT_EQ(observer.pictures.size(), whole.pictures.size());
    }
}

// A stop early in the scan of a large file is a stop, not a file without a package, in the
// preview and in the save.
TEST_F(Endings, AStoppedScanIsNotAFileWithoutAPackage)
{
    const std::string large = (m_root / "large.odt").string();
    {
        std::string chunk(1 << 20, 'x');
        FILE* f = std::fopen(large.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 48; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
        std::fclose(f);
    }
    for (RecoveryMode mode : kBothModes) {
        SCOPED_TRACE(mode);
        StopAtFirstProgress stopper;
        const PreviewOutcome outcome = Preview(large, mode, stopper);
        EXPECT_EQ(outcome.ending, PreviewEnding::Stopped);
        EXPECT_FALSE(outcome.noPackage);

        StopAtFirstProgress saveStopper;
        const RebuildResult saved = Save(large, (m_root / "out").string(), mode, &saveStopper);
        EXPECT_EQ(saved.outcome, RebuildOutcome::Stopped);
        EXPECT_FALSE(saved.noPackage);
    }
}

// The save of several documents names each ending for what it is, in its report and in the
// status line after each document.
TEST_F(Endings, SeveralDocumentsEachGetTheirOwnEnding)
{
    const std::string damaged = DamagedCopy("damaged.odt", [](std::string& b) {
        b[DataOffset(b, "content.xml") + 100] ^= 0x20;
    });
    const std::string text = TextFile();
    const std::string good = std::string(QD_TEST_DATA) + "/undamaged.odt";
    for (RecoveryMode mode : kBothModes) {
        SCOPED_TRACE(mode);
        const std::wstring dest = FsPathToWide((m_root / (std::string("several") + ModeName(mode))).string());
        fs::create_directories(WideToFsPath(dest));
        SaveJob job;
        job.stop = TestStop();
        job.documents = {FsPathToWide(kEncrypted), FsPathToWide(damaged), FsPathToWide(text), FsPathToWide(good)};
        job.destination = dest;
        job.workFolder = Work();
        job.recoveryMode = mode;
        std::vector<std::wstring> statuses;
        SaveReport report;
        SaveRun::Events events;
        events.status = [&](const std::wstring& s) { statuses.push_back(s); };
        events.finished = [&](const SaveReport& r) { report = r; };
        SaveRun run;
        SetRunning(1);
        ASSERT_TRUE(run.Start(job, nullptr, events));
        run.Join();
        EXPECT_FALSE(report.stopped);
        EXPECT_EQ(report.encryptedRepacked, std::vector<std::wstring>{job.documents[0]});
        EXPECT_EQ(report.encryptedDamaged, std::vector<std::wstring>{job.documents[1]});
        EXPECT_EQ(report.noPackage, std::vector<std::wstring>{job.documents[2]});
        EXPECT_EQ(report.failed, (std::vector<std::wstring>{job.documents[1], job.documents[2]}));
        std::vector<std::wstring> endings;
        for (const std::wstring& s : statuses)
            if (s == kSaveRepackedEncrypted || s == kSaveEncryptedDamaged || s == kSaveNoPackage ||
                s == kSaveCompletedOne || s == kSaveAborted)
                endings.push_back(s);
        EXPECT_EQ(endings, (std::vector<std::wstring>{kSaveRepackedEncrypted, kSaveEncryptedDamaged,
                                                      kSaveNoPackage, kSaveCompletedOne}));
    }
}

// A file that holds no package ends the same way in both modes of the preview and the save.
TEST_F(Endings, AFileWithoutAPackageEndsAlikeInEveryMode)
{
    const std::string text = TextFile();
    for (RecoveryMode mode : kBothModes) {
        SCOPED_TRACE(mode);
        StoppingObserver observer(nullptr);
        const PreviewOutcome outcome = Preview(text, mode, observer);
        EXPECT_EQ(outcome.ending, PreviewEnding::NoData);
        EXPECT_TRUE(outcome.noPackage);
        const RebuildResult saved = Save(text, (m_root / "out").string(), mode);
        EXPECT_EQ(saved.outcome, RebuildOutcome::Failed);
        EXPECT_TRUE(saved.noPackage);
    }
}
