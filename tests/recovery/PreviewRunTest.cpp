// The preview run without a GUI over one damaged document per damage kind: each row says how
// the run must end and how much of the document's words its page must keep at least.
#include "core/FsPath.h"
#include "core/RunState.h"
#include "core/WorkFiles.h"
#include "recovery/PreviewRun.h"
#include "recovery/SaveRun.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Source of the damaged fixtures, one package per damage kind, along with reference.txt, the
// reference text.
const std::string kData = QD_TEST_DATA;

// The words of a text: runs of bytes that are not ASCII space or punctuation (UTF-8 letters
// stay inside words).
std::vector<std::string> Words(const std::string& text)
{
    // A byte below 0x80 that is not a letter or digit ends a word, while higher bytes join it:
    // "café, ok" gives "café" and "ok", since the two bytes of é stay in the word.
    std::vector<std::string> words;
    std::string word;
    for (unsigned char c : text) {
        if (c < 0x80 && !std::isalnum(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The text of a page: markup left out, the few entities the writer makes turned back.
std::string PageText(const std::string& html)
{
    // A tag becomes one space, so "a<br>b" reads as "a b" and words either side of markup do not
    // run together.
    std::string text;
    bool inTag = false;
    for (size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (c == '<') inTag = true;
        else if (c == '>') { inTag = false; text += ' '; }
        else if (!inTag) text += c;
    }
    return text;
}

// Share of the reference's distinct words that the page holds.
double WordRecall(const std::string& reference, const std::string& page)
{
    // Distinct words are compared, so a word's count does not matter. A reference "a b b c"
    // against a page holding "a c" gives want {a, b, c}, found 2, recall 2/3.
    std::set<std::string> want;
    for (const std::string& w : Words(reference)) want.insert(w);
    std::set<std::string> have;
    for (const std::string& w : Words(PageText(page))) have.insert(w);
    size_t found = 0;
    for (const std::string& w : want) found += have.count(w);
    // An empty reference counts as fully recalled, which keeps the division away from zero.
    return want.empty() ? 1.0 : double(found) / double(want.size());
}

// Keeps each step's text in the order the run starts them, and the size of the last picture list
// reported.
class RecordingObserver : public RunObserver {
public:
    void StepStarted(RunStep step) override { texts.push_back(StepText(step)); }
    void PicturesFound(const std::vector<std::wstring>& found) override { pictures = found.size(); }
    std::vector<std::wstring> texts;
    size_t pictures = 0;
};

// Each test gets a work folder named after the process id under the temp directory, and the
// running flag is set, since a run that finds it cleared ends as stopped.
class PreviewRunTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_work = fs::temp_directory_path() / ("qd-preview-run-" + std::to_string(getpid()));
        fs::remove_all(m_work);
        fs::create_directories(m_work);
        SetProcessRunning(1);
    }
    void TearDown() override
    {
        SetProcessRunning(0);
        fs::remove_all(m_work);
    }
    // Clears the work folder before each run, so one document's salvage never feeds the next. The
    // trailing slash matters: the salvage folder is built by appending the document's name to this
    // path. Mode 1 is the default.
    PreviewOutcome Run(const std::string& package, RecordingObserver& observer, int mode = 1)
    {
        fs::remove_all(m_work);
        fs::create_directories(m_work);
        return PreviewRun().Run({FsPathToWide(package), FsPathToWide(m_work.string() + "/"), mode},
                                observer);
    }
    fs::path m_work;
};

} // namespace

// Each row gives the ending a damage kind must reach and the least share of the reference's words
// its page must keep. The kinds that end without a page, or that keep next to nothing, carry a
// floor of 0.
TEST_F(PreviewRunTable, EveryDamageKindEndsAsExpected)
{
    std::string reference;
    ASSERT_TRUE(ReadWholeFile(kData + "/reference.txt", reference));
    struct Row {
        const char* kind;
        PreviewEnding ending;
        double minRecall;   // of the reference's words, in the page
    } rows[] = {
        {"undamaged", PreviewEnding::Success, 0.94},
        {"central_dir_zeroed", PreviewEnding::Success, 0.94},
        {"content_1flip_mid", PreviewEnding::Success, 0.94},
        // The flips fall among the first few KiB (declarations and styles): the body is
        // decoded with much of its window lost, and only a word here and there reads whole.
        {"content_8flips", PreviewEnding::Success, 0.02},
        {"content_crc_wrong", PreviewEnding::Success, 0.94},
        {"content_delete_100", PreviewEnding::Success, 0.58},
        {"content_insert_100", PreviewEnding::Success, 0.61},
        {"content_lfh_destroyed", PreviewEnding::Success, 0.94},   // from the central directory
        {"content_lfh_sig_only", PreviewEnding::Success, 0.94},
        {"content_overwrite_64", PreviewEnding::Success, 0.58},
        {"content_zero_4k", PreviewEnding::Success, 0.58},
        {"eocd_cd_offset_wrong", PreviewEnding::Success, 0.94},
        {"first_lfh_destroyed", PreviewEnding::Success, 0.94},
        {"junk_prefix_1000", PreviewEnding::Success, 0.94},
        {"junk_suffix_1000", PreviewEnding::Success, 0.94},
        {"mimetype_entry_junked", PreviewEnding::Success, 0.94},
        {"no_central_dir", PreviewEnding::Success, 0.94},
        {"no_eocd", PreviewEnding::Success, 0.94},
        {"random_flips_16", PreviewEnding::Success, 0.20},
        {"random_zero_block", PreviewEnding::Success, 0.94},
        {"styles_missing", PreviewEnding::Success, 0.94},
        {"trunc_10", PreviewEnding::NoData, 0.00},
        {"trunc_30", PreviewEnding::Success, 0.00},
        {"trunc_50", PreviewEnding::Success, 0.94},
        {"trunc_70", PreviewEnding::Success, 0.94},
        {"trunc_90", PreviewEnding::Success, 0.94},
        {"trunc_99", PreviewEnding::Success, 0.94},
        {"trunc_mid_content", PreviewEnding::Success, 0.00},
        {"xml_garbage_mid", PreviewEnding::Success, 0.94},
        {"xml_truncated_60", PreviewEnding::Success, 0.00},
    };
    for (const Row& row : rows) {
        RecordingObserver observer;
        const PreviewOutcome outcome = Run(kData + "/" + row.kind + ".odt", observer);
        EXPECT_EQ(int(outcome.ending), int(row.ending)) << row.kind << " cause " << RunCauseName(outcome.cause);
        std::string page;
        // A page exists only for a successful ending, and that ending carries no cause. Every
        // other ending has an empty page and names a cause.
        if (outcome.ending == PreviewEnding::Success) {
            ASSERT_TRUE(ReadWholeFile(WideToFsPath(outcome.page), page)) << row.kind;
            EXPECT_EQ(outcome.cause, RunCause::None) << row.kind;
        } else {
            EXPECT_TRUE(outcome.page.empty()) << row.kind;
            EXPECT_NE(outcome.cause, RunCause::None) << row.kind;
        }
        // With no page, the page text is empty and recall is 0, which only the rows with a floor
        // of 0.00 allow.
        const double recall = WordRecall(reference, page);
        // The small tolerance keeps a recall exactly on a floor such as 0.94 from failing through
        // floating-point rounding.
        EXPECT_GE(recall + 1e-9, row.minRecall) << row.kind;
        // Prints each kind's recall so the margin above its floor can be read from the test log.
        std::printf("%-24s %-8s recall %.3f\n", row.kind,
                    outcome.ending == PreviewEnding::Success ? "page" : "no page", recall);
    }
}

// Bytes the salvage could not recover (U+FFFD in the salvaged content.xml) never reach the
// page as replacement characters: a page shows the lost-stretch mark exactly when the salvage
// lost bytes, and fewer marks than the salvage has runs of lost bytes, since the blanks and
// markup fragments between them go under one mark.
TEST_F(PreviewRunTable, LostBytesShowAsMarksNeverAsReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string mark = "[&#8230;]";
    // Counts occurrences that do not overlap, moving on by the length of the match after each
    // find.
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    };
    std::size_t damaged = 0;
    for (const char* kind : {"undamaged", "content_1flip_mid", "content_8flips", "content_delete_100",
                             "content_insert_100", "content_overwrite_64", "content_zero_4k", "random_flips_16",
                             "random_zero_block", "xml_garbage_mid"}) {
        RecordingObserver observer;
        const PreviewOutcome outcome = Run(kData + "/" + kind + ".odt", observer);
        ASSERT_EQ(outcome.ending, PreviewEnding::Success) << kind;
        std::string page, salvaged;
        ASSERT_TRUE(ReadWholeFile(WideToFsPath(outcome.page), page)) << kind;
        ASSERT_TRUE(ReadWholeFile(WideToFsPath(outcome.salvageFolder) + "content.xml", salvaged)) << kind;
        // Counts runs, not characters: replacement characters that follow each other make one run,
        // so "ab", two replacements, "c", one replacement gives 2 runs. The inner loop leaves the
        // position just past the run it counted.
        std::size_t lostRuns = 0;
        for (std::size_t at = salvaged.find(replacement); at != std::string::npos;
             at = salvaged.find(replacement, at)) {
            ++lostRuns;
            while (salvaged.compare(at, replacement.size(), replacement) == 0) at += replacement.size();
        }
        // No replacement character may reach the page, whatever was lost.
        EXPECT_EQ(count(page, replacement), 0u) << kind;
        const std::size_t marks = count(page, mark);
        // A mark must appear exactly when the salvage lost bytes, and there must be fewer marks
        // than lost runs, since nearby runs merge under one mark.
        if (lostRuns == 0) {
            EXPECT_EQ(marks, 0u) << kind;
        } else {
            ++damaged;
            EXPECT_GT(marks, 0u) << kind;
            EXPECT_LT(marks, lostRuns) << kind;
        }
    }
    // Without at least one kind that loses bytes, the checks above would pass without testing the
    // marks at all.
    EXPECT_GT(damaged, 0u);   // some of the kinds lose bytes, or the test shows nothing
}

TEST_F(PreviewRunTable, StandardStepsComeInTheirOrderAndAdvancedRunsNoPasses)
{
    RecordingObserver standard;
    PreviewOutcome outcome = Run(kData + "/undamaged.odt", standard, 1);
    ASSERT_EQ(outcome.ending, PreviewEnding::Success);
    // Mode 1 starts the picture extraction first and then the six passes in order. The texts are
    // compared exactly, so renaming a step changes this list.
    EXPECT_EQ(standard.texts,
              (std::vector<std::wstring>{L"Please wait while images are extracting..", L"Image extraction done..",
                                         L"Scanning....(1/6)", L"Analyzing....(2/6)", L"Preparing....(3/6)",
                                         L"Extracting....(4/6)", L"Writing data ....(5/6)",
                                         L"Verifying data ....(6/6)"}));
    // The salvage folder is the work folder plus the document's file name and a slash, and the
    // page is output.html inside it.
    EXPECT_EQ(WideToFsPath(outcome.salvageFolder), m_work.string() + "/undamaged.odt/");
    EXPECT_EQ(outcome.page, outcome.salvageFolder + L"output.html");

    RecordingObserver advanced;
    outcome = Run(kData + "/undamaged.odt", advanced, 2);
    EXPECT_EQ(outcome.ending, PreviewEnding::Success);
    // Mode 2 starts only the image recovery step and produces no page.
    EXPECT_EQ(advanced.texts, (std::vector<std::wstring>{L"Recovering images from file..."}));
    EXPECT_TRUE(outcome.page.empty());
}

TEST_F(PreviewRunTable, EndingsWithoutAPackageNameTheirCause)
{
    RecordingObserver observer;
    // This path sits beside the work folder and is never created, so the source cannot be read.
    PreviewOutcome outcome = Run(m_work.string() + "-missing.odt", observer);
    EXPECT_EQ(outcome.ending, PreviewEnding::UnpackFailure);
    EXPECT_EQ(outcome.cause, RunCause::ReadError);

    // A text file named .odt holds no package at all: no data, and the run says why.
    const std::string text = (m_work.parent_path() / ("qd-text-" + std::to_string(getpid()) + ".odt")).string();
    ASSERT_TRUE(WriteWholeFile(text, std::string(3000, 'a')));
    outcome = Run(text, observer);
    // The file is deleted before the checks, so it is gone even when one of them fails.
    std::remove(text.c_str());
    EXPECT_EQ(outcome.ending, PreviewEnding::NoData);
    EXPECT_TRUE(outcome.noPackage);
    EXPECT_FALSE(outcome.encrypted);
}

TEST_F(PreviewRunTable, AStoppedRunSaysSo)
{
    // Clearing the flag before the run starts makes the run see a stop at its first check.
    SetProcessRunning(0);
    RecordingObserver observer;
    const PreviewOutcome outcome = Run(kData + "/undamaged.odt", observer);
    EXPECT_EQ(outcome.cause, RunCause::Stopped);
    EXPECT_NE(outcome.ending, PreviewEnding::Success);
}

TEST_F(PreviewRunTable, AnEncryptedDocumentEndsWithoutTextAndSaysWhy)
{
    // An encrypted package: its manifest lists encryption data and its content is noise.
    const std::string package = (m_work.parent_path() / ("qd-encrypted-" + std::to_string(getpid()) + ".odt")).string();
    // The test package goes outside the work folder too, since Run clears that folder.
    int error = 0;
    zip_t* zip = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
        "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"x\"/>"
        "</manifest:file-entry></manifest:manifest>";
    std::string noise;
    // The noise is fixed, so every run feeds the same bytes.
    for (int i = 0; i < 4000; ++i) noise += static_cast<char>((i * 7919) >> 3);
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"META-INF/manifest.xml", &manifest},
                                      {"content.xml", &noise}}) {
        // A source built with freep 0 leaves its buffer with the caller. Both strings therefore
        // have to stay alive until zip_close, where libzip reads them.
        zip_source_t* source = zip_source_buffer(zip, bytes->data(), bytes->size(), 0);
        ASSERT_GE(zip_file_add(zip, name, source, ZIP_FL_OVERWRITE), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);

    RecordingObserver observer;
    const PreviewOutcome outcome = Run(package, observer);
    std::remove(package.c_str());
    EXPECT_TRUE(outcome.encrypted);
    EXPECT_EQ(outcome.ending, PreviewEnding::NoData);
    EXPECT_TRUE(outcome.page.empty());
}

namespace {

// Writes a package of the given entries (libzip deflates each) to path.
bool WritePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Returns false on any failure. The archive is then discarded, so nothing partial is written.
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) return false;
    for (const auto& [name, bytes] : entries) {
        // The bytes are read at zip_close, so the entries passed in must outlive the loop, which
        // they do as the caller's argument.
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
            zip_discard(zip);
            return false;
        }
    }
    // zip_close returns 0 only when the whole archive was written.
    return zip_close(zip) == 0;
}

std::string ContentWith(const std::string& body)
{
    // Wraps body in the smallest content.xml that the office and text namespaces allow, so each
    // case sets only the paragraphs.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
           "<office:body><office:text>" + body + "</office:text></office:body></office:document-content>";
}

} // namespace

// A salvage cut short by a bound or a full work folder: the run goes on with what was kept and
// says what was cut and why.
TEST_F(PreviewRunTable, ARunGoesOnWithWhatTheSalvageKept)
{
    const std::string content = ContentWith("<text:p>Quendrel salvaged paragraph</text:p>");
    std::string noise;
    // 300000 bytes of noise, more than the 200000 given as the work folder cap in the third case.
    for (int i = 0; i < 300000; ++i) noise += static_cast<char>((i * 7919u * (i >> 7)) >> 5);
    std::string paragraphs;
    while (paragraphs.size() < (16u << 20)) paragraphs += "<text:p>filler</text:p>";
    struct Case {
        const char* kind;
        std::vector<std::pair<std::string, std::string>> entries;
        SalvageLimits limits;
        PreviewEnding ending;
        RunCause cause;
        std::vector<std::wstring> cut;
        std::size_t pictures;
    };
    // First case: the 16 MiB zero picture passes the 1 MiB bound and is cut, while the text and
    // b.png are kept, so the run succeeds and one picture is listed. Second case: content.xml
    // itself passes the bound, so no text is kept and the run ends with no data, but b.png is
    // still listed. Third case: the picture comes first and fills the 200000 cap, so it is cut and
    // content.xml, stored after it, is still salvaged.
    const std::vector<Case> cases = {
        {"a picture bomb after the text",
         {{"content.xml", content}, {"Pictures/bomb.png", std::string(16u << 20, '\0')}, {"Pictures/b.png", noise}},
         {1u << 20, 0}, PreviewEnding::Success, RunCause::OutputLimit, {L"Pictures/bomb.png"}, 1},
        {"a bomb in content.xml",
         {{"content.xml", ContentWith(paragraphs)}, {"Pictures/b.png", noise}},
         {1u << 20, 0}, PreviewEnding::NoData, RunCause::OutputLimit, {L"content.xml"}, 1},
        {"a full work folder",
         {{"Pictures/b.png", noise}, {"content.xml", content}},
         {0, 200000}, PreviewEnding::Success, RunCause::WorkFolderFull, {L"Pictures/b.png"}, 0},
    };
    // One package path serves every case, and WritePackage truncates it each time.
    const std::string package = (m_work.parent_path() / ("qd-cut-" + std::to_string(getpid()) + ".odt")).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(WritePackage(package, c.entries));
        // The folder is cleared by hand here because this case calls PreviewRun directly, not the
        // fixture's Run.
        fs::remove_all(m_work);
        fs::create_directories(m_work);
        RecordingObserver observer;
        PreviewRun run;
        // The limits must be set before Run to bound this run's salvage.
        run.SetSalvageLimits(c.limits);
        const PreviewOutcome outcome =
            run.Run({FsPathToWide(package), FsPathToWide(m_work.string() + "/"), 1}, observer);
        EXPECT_EQ(outcome.ending, c.ending) << RunCauseName(outcome.cause);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.cutEntries, c.cut);
        EXPECT_EQ(outcome.pictures.size(), c.pictures);
        std::string page;
        // Only a successful case must show the kept paragraph on its page.
        if (c.ending == PreviewEnding::Success) {
            ASSERT_TRUE(ReadWholeFile(WideToFsPath(outcome.page), page));
            EXPECT_NE(page.find("Quendrel salvaged paragraph"), std::string::npos);
        }
    }
    std::remove(package.c_str());
}

// The save salvages the document again: a part that a bound or a full work folder cut is left
// out, the document is saved from the rest, and the report names it apart, so that a save of
// several documents (which shows no preview) still says what was left out.
TEST_F(PreviewRunTable, ASaveFromACutSalvageSavesTheRestAndSaysWhatWasLeftOut)
{
    const std::string content = ContentWith("<text:p>Quendrel salvaged paragraph</text:p>");
    std::string noise;
    for (int i = 0; i < 300000; ++i) noise += static_cast<char>((i * 7919u * (i >> 7)) >> 5);
    // Both packages sit outside the work folder, and the process id in their names keeps parallel
    // test processes apart.
    const std::string bomb = (m_work.parent_path() / ("qd-save-bomb-" + std::to_string(getpid()) + ".odt")).string();
    const std::string plain = (m_work.parent_path() / ("qd-save-plain-" + std::to_string(getpid()) + ".odt")).string();
    ASSERT_TRUE(WritePackage(bomb, {{"content.xml", content}, {"Pictures/bomb.png", std::string(16u << 20, '\0')}}));
    ASSERT_TRUE(WritePackage(plain, {{"content.xml", content}, {"Pictures/b.png", noise}}));
    struct Case {
        const char* kind;
        SalvageLimits limits;
        std::vector<std::wstring> tooLarge, full;
    };
    // The bound case saves the bomb package and expects it in partsTooLarge. The full-folder case
    // saves the plain one and expects it in workFolderFull.
    const std::vector<Case> cases = {
        {"an output bound", {1u << 20, 0}, {FsPathToWide(bomb)}, {}},
        {"a full work folder", {0, 200000}, {}, {FsPathToWide(plain)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path dest = m_work / "dest";
        fs::remove_all(dest);
        fs::create_directories(dest);
        // The job's work folder is a subfolder, made fresh after dest so both exist before the
        // save starts.
        fs::create_directories(m_work / "work");
        SaveJob job;
        job.documents = {FsPathToWide(c.tooLarge.empty() ? plain : bomb)};
        job.destination = FsPathToWide(dest.string());
        job.workFolder = FsPathToWide((m_work / "work").string() + "/");
        job.salvageLimits = c.limits;
        SaveReport report;
        SaveRun::Events events;
        // The report is filled by the finished event, and it is read only after Join returns.
        events.finished = [&](const SaveReport& r) { report = r; };
        SaveRun run;
        // The save checks the running flag like the preview does, so it is set again before each
        // start.
        SetProcessRunning(1);
        ASSERT_TRUE(run.Start(job, nullptr, events));
        run.Join();
        ASSERT_EQ(report.results.size(), 1u);
        // The cut part leaves the document saved, not failed. Its single cut entry sends the
        // document to the list matching the case's cause.
        EXPECT_EQ(report.results[0].outcome, RebuildOutcome::Saved);
        EXPECT_FALSE(report.results[0].document.empty());
        EXPECT_EQ(report.results[0].cutEntries.size(), 1u);
        EXPECT_EQ(report.partsTooLarge, c.tooLarge);
        EXPECT_EQ(report.workFolderFull, c.full);
        EXPECT_TRUE(report.failed.empty());
    }
    std::remove(bomb.c_str());
    std::remove(plain.c_str());
}
