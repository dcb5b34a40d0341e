// The save step against real documents and damaged copies of them.
//
// Every repaired package must be a package an office suite opens: each XML part parses (with
// namespaces), the manifest lists exactly the parts written, "mimetype" comes first and
// stored. LibreOffice then converts every repaired document to text, in one batch, and the
// text's ordered word recall (score.py) must be no more than 0.05 below the recall of the page
// of recovered text that the preview shows for the same document.
#include "core/FsPath.h"
#include "core/RunState.h"
#include "rebuild/OdfPackageXml.h"
#include "rebuild/PackageParts.h"
#include "rebuild/RebuiltContent.h"
#include "package/Zip.h"
#include "recovery/RebuildRun.h"

#include "tests/rebuild/ZipReading.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = QD_SHARED_FIXTURES;
// The ODF 1.2 and 1.3 documents of the rebuild tests.
const std::string kData = QD_REBUILD_TEST_DATA;

// Damage kinds that leave content.xml partly readable in different ways.
const char kVariants[] =
    "trunc_50,trunc_90,trunc_mid_content,no_central_dir,content_8flips,content_zero_4k,"
    "content_delete_100,random_flips_16,xml_truncated_60,xml_garbage_mid,styles_missing,"
    "junk_prefix_1000,content_insert_100,content_1flip_mid,content_overwrite_64";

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

double Recall(const std::string& ref, const std::string& recovered)
{
    std::string json = Shell("python3 " + Quote(kFixtures + "/score.py") + " " + Quote(ref) + " " +
                           Quote(recovered) + " --json 2>/dev/null");
    size_t p = json.find("\"recall_ordered\"");
    if (p == std::string::npos) return -1;
    return std::atof(json.c_str() + json.find(':', p) + 1);
}

// Checks what every repaired package must be.
void ExpectSoundPackage(const std::string& path)
{
    std::vector<ZipEntry> entries = ReadZip(path);
    ASSERT_GE(entries.size(), 6u) << path;
    EXPECT_EQ(entries[0].name, "mimetype");
    EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
    EXPECT_EQ(entries[0].bytes, "application/vnd.oasis.opendocument.text");
    std::string manifest;
    std::vector<std::string> names;
    for (const ZipEntry& e : entries) {
        if (e.name == "META-INF/manifest.xml") {
            manifest = e.bytes;
        } else if (e.name != "mimetype") {
            names.push_back(e.name);
        }
        bool xml = (e.name.size() > 4 && e.name.substr(e.name.size() - 4) == ".xml") ||
                   e.name == "manifest.rdf";
        if (xml && !e.bytes.empty()) {
            EXPECT_TRUE(IsWellFormedXml(e.bytes)) << path << ": " << e.name;
        }
    }
    for (const char* part : {"content.xml", "styles.xml", "meta.xml", "settings.xml"})
        EXPECT_NE(std::find(names.begin(), names.end(), part), names.end()) << part;
    size_t listed = 0;
    for (size_t p = manifest.find("manifest:full-path=\""); p != std::string::npos;
         p = manifest.find("manifest:full-path=\"", p + 1)) {
        size_t b = p + 20, e = manifest.find('"', b);
        std::string name = manifest.substr(b, e - b);
        if (name == "/") continue;
        ++listed;
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << path << ": " << name;
    }
    EXPECT_EQ(listed, names.size()) << path;
}

class WriterFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("qd-rebuild-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "work");
        SetProcessRunning(1);
    }
    void TearDown() override
    {
        SetProcessRunning(0);
        fs::remove_all(m_root);
    }

    RebuildResult Save(const std::string& source, const std::string& dest, int mode)
    {
        fs::create_directories(dest);
        RebuildRun writer;
        RebuildRequest r;
        r.source = FsPathToWide(source);
        r.destination = FsPathToWide(dest);
        r.workFolder = FsPathToWide((m_root / "work").string() + "/");
        r.saveImages = true;
        r.recoveryMode = mode;
        return writer.Run(r);
    }

    std::vector<std::string> RealDocuments() const
    {
        std::vector<std::string> docs;
        for (const auto& e : fs::directory_iterator(kFixtures + "/real"))
            if (e.path().extension() == ".odt") docs.push_back(e.path().string());
        std::sort(docs.begin(), docs.end());
        return docs;
    }

    fs::path m_root;
};

}  // namespace

namespace {

// A copy of package at target with the entry name holding bytes instead.
void CopyWithEntry(const std::string& package, const std::string& target, const char* name,
                   const std::string* bytes)
{
    fs::copy_file(package, target, fs::copy_options::overwrite_existing);
    if (!bytes) return;
    int err = 0;
    zip_t* za = zip_open(target.c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    zip_int64_t index = zip_name_locate(za, name, 0);
    ASSERT_GE(index, 0) << name;
    zip_source_t* src = zip_source_buffer(za, bytes->data(), bytes->size(), 0);
    ASSERT_EQ(zip_file_replace(za, static_cast<zip_uint64_t>(index), src, 0), 0);
    ASSERT_EQ(zip_close(za), 0);
}

std::string EntryOf(const std::string& package, const std::string& name)
{
    for (const ZipEntry& e : ReadZip(package))
        if (e.name == name) return e.bytes;
    return {};
}

}  // namespace

TEST_F(WriterFixtures, EveryRealDocumentGivesASoundPackageInBothModes)
{
    for (const std::string& doc : RealDocuments()) {
        for (int mode : {1, 2}) {
            std::string dest = (m_root / ("out" + std::to_string(mode))).string();
            RebuildResult r = Save(doc, dest, mode);
            ASSERT_EQ(r.outcome, RebuildOutcome::Saved) << doc;
            ExpectSoundPackage(WideToFsPath(r.document));
            // Standard mode saves the page of recovered text too (an empty document's is empty).
            EXPECT_EQ(r.htmlPage.empty(), mode == 2) << doc;
            EXPECT_TRUE(r.content.ownStartTag) << doc;
            EXPECT_EQ(r.content.dropped, 0) << doc;   // an intact document loses nothing
        }
    }
    // Nothing of the run is left in the work folder.
    EXPECT_TRUE(fs::is_empty(m_root / "work"));
}

TEST_F(WriterFixtures, UnreadableSourceFailsAndWritesNothing)
{
    std::string dest = (m_root / "out").string();
    RebuildResult r = Save((m_root / "missing.odt").string(), dest, 1);
    EXPECT_EQ(r.outcome, RebuildOutcome::Failed);
    EXPECT_TRUE(fs::is_empty(dest));

    std::ofstream((m_root / "junk.odt").string()) << std::string(5000, 'x');
    r = Save((m_root / "junk.odt").string(), dest, 2);
    EXPECT_EQ(r.outcome, RebuildOutcome::Failed);
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(WriterFixtures, AClearedRunningFlagStopsBeforeAnythingIsWritten)
{
    SetProcessRunning(0);
    std::string dest = (m_root / "out").string();
    RebuildResult r = Save(RealDocuments().front(), dest, 1);
    EXPECT_EQ(r.outcome, RebuildOutcome::Stopped);
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(fs::is_empty(m_root / "work"));
}

TEST_F(WriterFixtures, StepTextsFollowTheSequenceOfEachMode)
{
    struct Case {
        int mode;
        std::vector<std::wstring> texts;
    } cases[] = {
        {1, {L"Scanning....(1/6)", L"Analyzing....(2/6)", L"Preparing....(3/6)",
             L"Extracting....(4/6)", L"Writing data ....(5/6)", L"Verifying data ....(6/6)",
             L"Creating output file.."}},
        {2, {L"Scanning....(1/6)", L"Analyzing....(2/6)", L"Preparing....(3/6)",
             L"Making repaired file....(4/6)", L"Extracting data....(5/6)",
             L"Writing data ....(5/6)", L"Creating output file...", L"Saving images...."}},
    };
    for (const Case& c : cases) {
        struct TextRecorder : RunObserver {
            std::vector<std::wstring> texts;
            void StepStarted(RunStep step) override { texts.push_back(StepText(step)); }
        } recorder;
        std::vector<std::wstring>& texts = recorder.texts;
        RebuildRequest r;
        r.source = FsPathToWide(kFixtures + "/real/lazarus-src-2.2__fr_eng.odt");
        r.destination = FsPathToWide((m_root / ("out" + std::to_string(c.mode))).string());
        fs::create_directories(WideToFsPath(r.destination));
        r.workFolder = FsPathToWide((m_root / "work").string() + "/");
        r.recoveryMode = c.mode;
        EXPECT_EQ(RebuildRun().Run(r, recorder).outcome, RebuildOutcome::Saved) << c.mode;
        EXPECT_EQ(texts, c.texts) << c.mode;
    }
}

TEST_F(WriterFixtures, ADocumentWithALongNameIsSavedUnderAShortenedName)
{
    // 240 bytes of name: the document itself fits, its name with the time stamp would not.
    const std::string source = (m_root / (std::string(80, 'n') + std::string(
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e") + std::string(151, 'n') + ".odt")).string();
    fs::copy_file(kFixtures + "/real/lazarus-src-2.2__fr_eng.odt", source);
    const std::string dest = (m_root / "out").string();
    for (int mode : {1, 2}) {
        RebuildResult r = Save(source, dest, mode);
        EXPECT_EQ(r.outcome, RebuildOutcome::Saved) << mode;
        EXPECT_TRUE(fs::is_regular_file(WideToFsPath(r.document))) << mode;
        EXPECT_FALSE(r.imagesFolder.empty()) << mode;
        if (mode == 1) {
            EXPECT_TRUE(fs::is_regular_file(WideToFsPath(r.htmlPage)));
        }
    }
}

TEST_F(WriterFixtures, PicturesGoUnderImagesAndTheHtmlPageUnderHtml)
{
    std::string doc = kFixtures + "/real/lazarus-src-2.2__fr_eng.odt";
    std::string dest = (m_root / "out").string();
    RebuildResult first = Save(doc, dest, 1);
    ASSERT_EQ(first.outcome, RebuildOutcome::Saved);
    EXPECT_GT(first.imagesSaved, 0);
    fs::path images = WideToFsPath(first.imagesFolder);
    EXPECT_EQ(images.parent_path(), fs::path(dest) / "Images");
    EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(images), fs::directory_iterator())),
              first.imagesSaved);
    fs::path html = WideToFsPath(first.htmlPage);
    EXPECT_EQ(html.parent_path(), fs::path(dest) / "HTML");
    EXPECT_GT(fs::file_size(html), 1000u);

    // The same second: every name is taken, so each output gets a numbered variant.
    RebuildRequest again;
    RebuildRun writer;
    again.source = FsPathToWide(doc);
    again.destination = FsPathToWide(dest);
    again.workFolder = FsPathToWide((m_root / "work").string() + "/");
    again.when = 1767225600;   // a fixed time, used twice
    RebuildResult a = writer.Run(again);
    RebuildResult b = writer.Run(again);
    ASSERT_EQ(a.outcome, RebuildOutcome::Saved);
    ASSERT_EQ(b.outcome, RebuildOutcome::Saved);
    EXPECT_NE(a.document, b.document);
    EXPECT_NE(a.imagesFolder, b.imagesFolder);
    EXPECT_NE(a.htmlPage, b.htmlPage);
    EXPECT_NE(WideToFsPath(b.document).find(" (1).odt"), std::string::npos);
    EXPECT_EQ(fs::file_size(WideToFsPath(a.document)), fs::file_size(WideToFsPath(b.document)));

    // Without "Save recovered images" no picture is copied.
    RebuildRequest noImages = again;
    noImages.saveImages = false;
    RebuildResult c = writer.Run(noImages);
    EXPECT_EQ(c.outcome, RebuildOutcome::Saved);
    EXPECT_TRUE(c.imagesFolder.empty());
    EXPECT_EQ(c.imagesSaved, 0);
}

namespace {

// Damage aimed at what a word processor refuses or drops, made from a real document: each
// variant is a copy of doc, written into folder as STEM.KIND.odt; kinds that do not apply to the
// document (it has no picture, no run of paragraphs) are not made.
//   picture_name_colon    a flipped bit puts a ':' into a picture's name in the package headers
//   picture_name_control  a flipped bit puts a control character there
//   link_garbled          a picture's link in content.xml runs into the attribute after it
//   paragraphs_nested     a lost end tag: the paragraphs after the first of a run stand in it
//   office_text_in_paragraph, list_item_in_paragraph   the same, wrapped in an office:text or
//                         a list item
//   start_tag_flip        a flipped bit in content.xml's start tag no longer declares the prefix
//                         of the body's elements ("xmlns:tuxt")
std::vector<std::string> TargetedDamage(const std::string& doc, const fs::path& folder)
{
    std::vector<std::string> made;
    const std::string stem = fs::path(doc).stem().string();
    auto target = [&](const char* kind) { return (folder / (stem + "." + kind + ".odt")).string(); };
    std::ifstream in(doc, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string content = EntryOf(doc, "content.xml");

    std::string picture;
    for (const ZipEntry& e : ReadZip(doc))
        if (e.name.rfind("Pictures/", 0) == 0 && e.name.size() > 9) {
            picture = e.name;
            break;
        }
    // The flip, in every header that names the picture.
    auto flipName = [&](const char* kind, bool (*pick)(char, char&)) {
        for (size_t i = 9; i < picture.size(); ++i) {
            char flipped;
            if (!pick(picture[i], flipped)) continue;
            std::string name = picture, damaged = bytes;
            name[i] = flipped;
            for (size_t p = damaged.find(picture); p != std::string::npos; p = damaged.find(picture, p + 1))
                damaged.replace(p, name.size(), name);
            std::ofstream(target(kind), std::ios::binary) << damaged;
            made.push_back(target(kind));
            return;
        }
    };
    if (!picture.empty()) {
        flipName("picture_name_colon", [](char c, char& out) {
            for (int bit = 0; bit < 8; ++bit)
                if ((c ^ (1 << bit)) == ':') return out = ':', true;
            return false;
        });
        flipName("picture_name_control", [](char c, char& out) {
            if (c < '0' || c > '9') return false;
            out = static_cast<char>(c ^ 0x20);
            return true;
        });
    }

    const std::string link = "xlink:href=\"Pictures/";
    size_t at = content.find(link);
    size_t close = at == std::string::npos ? at : content.find('"', at + link.size());
    if (close != std::string::npos && content.compare(close, 14, "\" xlink:type=\"") == 0) {
        std::string damaged = content;
        damaged.replace(close, 14, "e xlink:typ\" e=\"");
        CopyWithEntry(doc, target("link_garbled"), "content.xml", &damaged);
        made.push_back(target("link_garbled"));
    }

    // The longest run of sibling paragraphs, the first of them with an end tag.
    size_t runBegin = 0, runEnd = 0;
    std::vector<size_t> runEnds, best;
    const std::string open = "<text:p", end = "</text:p>";
    for (size_t p = content.find(open); p != std::string::npos; p = content.find(open, p + 1)) {
        if (p < runEnd || (content[p + open.size()] != ' ' && content[p + open.size()] != '>')) continue;
        std::vector<size_t> ends;
        size_t q = p;
        while (content.compare(q, open.size(), open) == 0 &&
               (content[q + open.size()] == ' ' || content[q + open.size()] == '>')) {
            size_t e = FindElementEnd(content, q);
            if (e == std::string::npos) break;
            ends.push_back(e);
            q = content.find_first_not_of(" \t\r\n", e);
            if (q == std::string::npos) break;
        }
        if (!ends.empty()) runEnd = ends.back();
        if (ends.size() >= 2 && content.compare(ends[0] - end.size(), end.size(), end) == 0 &&
            ends.back() - p > (best.empty() ? 0 : best.back() - runBegin)) {
            runBegin = p;
            best = ends;
        }
    }
    if (!best.empty()) {
        struct Wrap {
            const char* kind;
            std::string open, close;
        } wraps[] = {{"paragraphs_nested", "", ""},
                     {"office_text_in_paragraph", "<office:text>", "</office:text>"},
                     {"list_item_in_paragraph", "<text:list-item>", "</text:list-item>"}};
        for (const Wrap& w : wraps) {
            std::string damaged = content.substr(0, best[0] - end.size()) + w.open +
                                  content.substr(best[0], best.back() - best[0]) + w.close + end +
                                  content.substr(best.back());
            CopyWithEntry(doc, target(w.kind), "content.xml", &damaged);
            made.push_back(target(w.kind));
        }
    }

    size_t declared = content.find("xmlns:text=");
    if (declared != std::string::npos) {
        std::string damaged = content;
        damaged[declared + 8] = 'u';   // "xmlns:tuxt="
        CopyWithEntry(doc, target("start_tag_flip"), "content.xml", &damaged);
        made.push_back(target("start_tag_flip"));
    }
    return made;
}

// Elements whose content may be paragraphs, lists and tables of their own.
bool HoldsBlocks(const std::string& name)
{
    for (const char* holder : {"office:text", "text:section", "text:list-item", "text:list-header",
                               "table:table-cell", "table:covered-table-cell", "text:note-body",
                               "office:annotation", "text:index-body", "text:index-title",
                               "text:deletion", "draw:text-box"})
        if (name == holder) return true;
    return false;
}

// The places in a content.xml where an element stands inside a paragraph though it may not
// (a paragraph, heading, list item or office:text inside a paragraph, or a list item outside a
// list), as "name in parent"; empty when there is none.
std::vector<std::string> MisplacedElements(const std::string& xml)
{
    struct Walk {
        std::vector<std::string> open, found;
    } walk;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &walk);
    XML_SetElementHandler(p, [](void* data, const XML_Char* name, const XML_Char**) {
        auto* w = static_cast<Walk*>(data);
        std::string n = name;
        if (n == "text:p" || n == "text:h" || n == "text:list-item" || n == "office:text" ||
            n == "text:list" || n == "table:table") {
            for (size_t i = w->open.size(); i-- > 0;) {
                if (HoldsBlocks(w->open[i])) break;
                if (w->open[i] == "text:p" || w->open[i] == "text:h") {
                    w->found.push_back(n + " in " + w->open[i]);
                    break;
                }
            }
        }
        if (n == "text:list-item" && (w->open.empty() || w->open.back() != "text:list"))
            w->found.push_back(n + " outside a list");
        w->open.push_back(n);
    }, [](void* data, const XML_Char*) { static_cast<Walk*>(data)->open.pop_back(); });
    if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK)
        walk.found.push_back("no parse");
    XML_ParserFree(p);
    return walk.found;
}

}  // namespace

// Damage that leaves a picture's name one no package may hold, or the content out of place, or
// no text where the body belongs: the save still gives a document, every part name is one an
// office suite accepts, nothing stands where it may not, and the content keeps text.
TEST_F(WriterFixtures, TargetedDamageStillGivesADocumentThatStandsWhereAWordProcessorReadsIt)
{
    fs::path damaged = m_root / "targeted";
    fs::create_directories(damaged);
    std::map<std::string, int> kinds;
    for (const std::string& doc : RealDocuments()) {
        for (const std::string& variant : TargetedDamage(doc, damaged)) {
            std::string id = fs::path(variant).stem().string();
            ++kinds[id.substr(id.rfind('.') + 1)];
            for (int mode : {1, 2}) {
                RebuildResult r = Save(variant, (m_root / "out" / (id + std::to_string(mode))).string(), mode);
                EXPECT_EQ(r.outcome, RebuildOutcome::Saved) << id << " mode " << mode;
                if (r.outcome != RebuildOutcome::Saved) continue;
                std::string written = WideToFsPath(r.document);
                ExpectSoundPackage(written);
                for (const ZipEntry& e : ReadZip(written))
                    EXPECT_TRUE(IsAcceptablePartName(e.name)) << id << ": " << e.name;
                std::string content = EntryOf(written, "content.xml");
                EXPECT_EQ(MisplacedElements(content), std::vector<std::string>()) << id;
                EXPECT_GT(CountBodyText(content), 0u) << id;
                for (const std::string& picture : PictureReferences(content))
                    EXPECT_FALSE(EntryOf(written, picture).empty()) << id << ": " << picture;
            }
        }
    }
    // Every kind is made from some shared document.
    EXPECT_EQ(kinds.size(), 7u) << ::testing::PrintToString(kinds);
}

// The salvaged content.xml of a package, alone in a package of its own (which score.py reads
// the text of, leniently), or an empty string when the salvage finds none.
std::string SalvagedContentPackage(const std::string& source, const fs::path& folder)
{
    fs::create_directories(folder);
    Zip zip;
    if (!zip.ExtractPackage(FsPathToWide(source), FsPathToWide(folder.string() + "/"))) return {};
    std::ifstream in(folder / "content.xml", std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string package = (folder / "salvaged.odt").string();
    int err = 0;
    zip_t* za = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return {};
    zip_file_add(za, "content.xml", zip_source_buffer(za, bytes.data(), bytes.size(), 0), 0);
    if (zip_close(za) != 0) return {};
    return package;
}

// The office suite opens every repaired document, and its text keeps what the preview showed
// and what the salvaged content.xml holds as plain text.
TEST_F(WriterFixtures, LibreOfficeOpensEveryRepairedDocumentWithThePreviewsText)
{
    if (Shell("command -v soffice").empty()) GTEST_SKIP() << "LibreOffice is not installed";
    fs::path damaged = m_root / "damaged";
    fs::create_directories(damaged);
    struct Case {
        std::string source, ref, id;
        RebuildResult result;
        // How far the saved text may fall behind: damage aimed at what the word processor
        // refuses or drops destroys no text, so none of it may be lost.
        double slack = 0.05;
    };
    std::vector<Case> cases;
    for (const std::string& doc : RealDocuments()) {
        std::string stem = fs::path(doc).stem().string();
        std::string ref = kFixtures + "/ref/" + stem + ".txt";
        cases.push_back({doc, ref, stem + ".good", {}});
        Shell("python3 " + Quote(kFixtures + "/damage.py") + " " + Quote(doc) + " " +
            Quote(damaged.string()) + " --seed 7 --only " + kVariants + " >/dev/null 2>&1");
        for (const auto& e : fs::directory_iterator(damaged)) {
            std::string name = e.path().filename().string();
            if (name.rfind(stem + ".", 0) == 0 && e.path().extension() == ".odt")
                cases.push_back({e.path().string(), ref, e.path().stem().string(), {}});
        }
        // Damage aimed at what the word processor refuses or drops.
        fs::create_directories(m_root / "targeted");
        for (const std::string& variant : TargetedDamage(doc, m_root / "targeted"))
            cases.push_back({variant, ref, fs::path(variant).stem().string(), {}, 0.005});
    }
    ASSERT_GT(cases.size(), RealDocuments().size());

    fs::path batch = m_root / "batch";
    fs::create_directories(batch);
    int saved = 0;
    for (Case& c : cases) {
        c.result = Save(c.source, (m_root / "out" / c.id).string(), 1);
        if (c.result.outcome != RebuildOutcome::Saved) continue;
        ++saved;
        ExpectSoundPackage(WideToFsPath(c.result.document));
        fs::copy_file(WideToFsPath(c.result.document), batch / (c.id + ".odt"));
    }
    ASSERT_GT(saved, 0);

    // One call converts them all.
    fs::path text = m_root / "text";
    std::string profile = "file://" + (m_root / "lo-profile").string();
    Shell("cd " + Quote(batch.string()) + " && soffice -env:UserInstallation=" + Quote(profile) +
        " --headless --convert-to txt:Text --outdir " + Quote(text.string()) +
        " *.odt >/dev/null 2>&1");

    int compared = 0;
    for (const Case& c : cases) {
        if (c.result.outcome != RebuildOutcome::Saved) {
            // Only a package without a readable content.xml may fail; the preview has nothing then.
            EXPECT_TRUE(c.result.htmlPage.empty()) << c.id;
            // Nor does the salvage hold any of the text (of a document that has some).
            std::ifstream refIn(c.ref);
            std::string refText((std::istreambuf_iterator<char>(refIn)), std::istreambuf_iterator<char>());
            std::string salvaged = SalvagedContentPackage(c.source, m_root / "salvaged" / c.id);
            if (refText.find_first_not_of(" \t\r\n\xef\xbb\xbf") != std::string::npos) {
                EXPECT_LT(salvaged.empty() ? 0 : Recall(c.ref, salvaged), 0.01) << c.id;
            }
            continue;
        }
        fs::path txt = text / (c.id + ".txt");
        ASSERT_TRUE(fs::exists(txt)) << "LibreOffice did not open " << c.id;
        double saveRecall = Recall(c.ref, txt.string());
        std::string salvaged = SalvagedContentPackage(c.source, m_root / "salvaged" / c.id);
        double salvageRecall = salvaged.empty() ? 0 : Recall(c.ref, salvaged);
        EXPECT_GE(saveRecall, salvageRecall - c.slack)
            << c.id << ": saved " << saveRecall << ", salvaged content " << salvageRecall;
        if (c.result.htmlPage.empty()) continue;   // the engine found nothing to preview
        double previewRecall = Recall(c.ref, WideToFsPath(c.result.htmlPage));
        ASSERT_GE(previewRecall, 0) << c.id;
        EXPECT_GE(saveRecall, previewRecall - c.slack)
            << c.id << ": saved " << saveRecall << ", preview " << previewRecall;
        ++compared;
        std::printf("%-60s saved %.3f preview %.3f salvaged %.3f\n", c.id.c_str(), saveRecall,
                    previewRecall, salvageRecall);
    }
    EXPECT_GT(compared, static_cast<int>(RealDocuments().size()));
}

// A package whose content.xml keeps no text (nothing but noise, or a start tag whose body was
// lost) is reported as not repaired, not saved as an empty document; its pictures are still
// saved, and the result says that only pictures were kept.
TEST_F(WriterFixtures, ContentWithoutTextCountsAsUnreadable)
{
    const std::string head = EntryOf(kData + "/complicated-odf13.odt", "content.xml");
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"noise", std::string(4000, '\x9b')},
        {"start tag only", head.substr(0, head.find("<office:body>") + 13) + std::string(500, '\x9b')},
    };
    for (const Case& c : cases) {
        fs::path source = m_root / "notext.odt";
        {
            int err = 0;
            zip_t* za = zip_open(source.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
            ASSERT_NE(za, nullptr);
            static const std::string png = "\x89PNG\r\n\x1a\n not really a picture";
            zip_file_add(za, "content.xml", zip_source_buffer(za, c.content.data(), c.content.size(), 0), 0);
            zip_file_add(za, "Pictures/p.png", zip_source_buffer(za, png.data(), png.size(), 0), 0);
            ASSERT_EQ(zip_close(za), 0);
        }
        std::string dest = (m_root / "out" / c.name).string();
        for (int mode : {2, 1}) {
            RebuildResult r = Save(source.string(), dest, mode);
            EXPECT_EQ(r.outcome, RebuildOutcome::Failed) << c.name;
            EXPECT_TRUE(r.document.empty()) << c.name;
            EXPECT_FALSE(r.content.KeptContent()) << c.name;
            EXPECT_EQ(r.imagesSaved, 1) << c.name;
            EXPECT_TRUE(r.PicturesOnly()) << c.name;
        }
    }
}


// Repaired ODF 1.2 and 1.3 documents open in LibreOffice: the manifest states the version of the
// parts, and parts taken from the template (which says 1.2) are made to state it too.
TEST_F(WriterFixtures, RepairedDocumentsOfOdf12And13OpenInLibreOffice)
{
    if (Shell("command -v soffice").empty()) GTEST_SKIP() << "LibreOffice is not installed";
    struct Fixture {
        const char* file;
        const char* version;
        const char* word;   // a word of the text near its start
    } fixtures[] = {
        {"form_russian_in-odf12.odt", "1.2", "\xd0\x97\xd0\xb0\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5"},
        {"complicated-odf13.odt", "1.3", "Invoice"},
    };
    fs::path batch = m_root / "batch";
    fs::create_directories(batch);
    struct Saved {
        std::string id;
        const char* word;
    };
    std::vector<Saved> saved;
    for (const Fixture& f : fixtures) {
        std::string source = kData + "/" + f.file;
        std::string content = EntryOf(source, "content.xml");
        ASSERT_NE(content.find(std::string("office:version=\"") + f.version + "\""),
                  std::string::npos) << f.file;
        const std::string brokenStyles = "<office:document-styles xmlns:office=\"urn:x\"><a";
        const std::string cutContent = content.substr(0, content.size() * 9 / 10);
        struct Variant {
            const char* name;
            const char* entry;
            const std::string* bytes;
        } variants[] = {{"intact", nullptr, nullptr},
                        {"template-styles", "styles.xml", &brokenStyles},
                        {"cut-content", "content.xml", &cutContent}};
        for (const Variant& v : variants) {
            std::string id = std::string(f.version) + "-" + v.name;
            std::string package = (m_root / (id + ".odt")).string();
            CopyWithEntry(source, package, v.entry, v.bytes);
            RebuildResult r = Save(package, (m_root / "out" / id).string(), 2);
            ASSERT_EQ(r.outcome, RebuildOutcome::Saved) << id;
            std::string written = WideToFsPath(r.document);
            ExpectSoundPackage(written);
            std::string manifest = EntryOf(written, "META-INF/manifest.xml");
            std::string stated = std::string("manifest:version=\"") + f.version + "\"";
            EXPECT_NE(manifest.find("<manifest:manifest"), std::string::npos) << id;
            EXPECT_NE(manifest.find(stated), std::string::npos) << id << "\n" << manifest;
            for (const char* part : {"content.xml", "styles.xml", "meta.xml", "settings.xml"}) {
                std::string version = OdfVersionOf(EntryOf(written, part));
                EXPECT_TRUE(version.empty() || version == f.version) << id << " " << part << " " << version;
            }
            fs::copy_file(written, batch / (id + ".odt"));
            saved.push_back({id, std::string(v.name) == "cut-content" ? nullptr : f.word});
        }
    }
    fs::path text = m_root / "text";
    std::string profile = "file://" + (m_root / "lo-profile").string();
    Shell("cd " + Quote(batch.string()) + " && soffice -env:UserInstallation=" + Quote(profile) +
          " --headless --convert-to 'txt:Text (encoded):UTF8' --outdir " + Quote(text.string()) +
          " *.odt >/dev/null 2>&1");
    for (const Saved& s : saved) {
        fs::path txt = text / (s.id + ".txt");
        ASSERT_TRUE(fs::exists(txt)) << "LibreOffice did not open " << s.id;
        std::ifstream in(txt);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (s.word) {
            EXPECT_NE(body.find(s.word), std::string::npos) << s.id;
        }
    }
}

// A save killed at any moment of its last steps leaves, under a final name, only whole files:
// the document is a complete package and every picture has all its bytes.
TEST_F(WriterFixtures, ASaveKilledWhileWritingLeavesNoPartialFile)
{
    // A package with a large stored picture, so that writing the outputs takes a while.
    fs::path source = m_root / "large.odt";
    std::string picture(24 << 20, '\0');
    uint32_t seed = 12345;
    for (char& c : picture) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    {
        std::string content = EntryOf(kData + "/form_russian_in-odf12.odt", "content.xml");
        ASSERT_FALSE(content.empty());
        int err = 0;
        zip_t* za = zip_open(source.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(za, nullptr);
        static const std::string mime = "application/vnd.oasis.opendocument.text";
        zip_file_add(za, "mimetype", zip_source_buffer(za, mime.data(), mime.size(), 0), 0);
        zip_file_add(za, "content.xml", zip_source_buffer(za, content.data(), content.size(), 0), 0);
        zip_int64_t p = zip_file_add(za, "Pictures/large.png",
                                     zip_source_buffer(za, picture.data(), picture.size(), 0), 0);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(p), ZIP_CM_STORE, 0);
        ASSERT_EQ(zip_close(za), 0);
    }
    // Kills at several moments after the document's writing begins.
    for (int delayMs : {0, 1, 2, 4, 8, 16, 32, 64}) {
        fs::path dest = m_root / ("killed-" + std::to_string(delayMs));
        fs::path work = m_root / ("work-" + std::to_string(delayMs));
        fs::create_directories(dest);
        fs::create_directories(work);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            SetProcessRunning(1);
            struct ReadySignal : RunObserver {
                int fd = -1;
                void StepStarted(RunStep step) override
                {
                    if (step == RunStep::CreateOutputAdvanced) (void)!::write(fd, "x", 1);
                }
            } signal;
            signal.fd = ready[1];
            RebuildRun writer;
            RebuildRequest r;
            r.source = FsPathToWide(source.string());
            r.destination = FsPathToWide(dest.string());
            r.workFolder = FsPathToWide(work.string() + "/");
            r.recoveryMode = 2;
            writer.Run(r, signal);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte;
        bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (started) ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(started) << "the save ended before it wrote its document";

        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (!e.is_regular_file()) continue;
            std::string name = e.path().filename().string();
            if (name.rfind(".qd-saving-", 0) == 0) continue;   // a temporary name, never final
            if (e.path().extension() == ".odt") {
                std::vector<ZipEntry> entries = ReadZip(e.path().string());
                EXPECT_FALSE(entries.empty()) << delayMs << ": " << e.path();
            } else {
                EXPECT_EQ(fs::file_size(e.path()), picture.size()) << delayMs << ": " << e.path();
            }
        }
    }
}

namespace {

// Lets a test change the file system between the steps of a save, or at a progress report.
struct SaveHook : RunObserver, ProgressSink {
    std::function<void(RunStep)> onStep;
    std::function<void(int)> onRange, onPos;
    void StepStarted(RunStep step) override
    {
        if (onStep) onStep(step);
    }
    ProgressSink* Progress() override { return this; }
    void SetRange(int, int maximum) override
    {
        if (onRange) onRange(maximum);
    }
    void SetPos(int position) override
    {
        if (onPos) onPos(position);
    }
};

// Every regular file below folder (links not followed) with its bytes, by relative name.
std::map<std::string, std::string> FilesIn(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file() || e.is_symlink()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        files[e.path().lexically_relative(folder).string()] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

const char kPictured[] = "fonts-sil-harmattan__Harmattan-features.odt";   // several pictures

}  // namespace

// The chosen folder, or its picture folders, given to a link while the save runs: every output
// still goes where the run began, nothing into the link's target.
TEST_F(WriterFixtures, AFolderSwappedForALinkMidRunGetsNothing)
{
    struct Case {
        const char* name;
        int mode;
        bool swapDestination;   // else the Images folders, once the first picture is written
    } cases[] = {
        {"chosen folder", 1, true},
        {"Images folders", 2, false},
    };
    for (const Case& c : cases) {
        const fs::path dest = m_root / c.name / "out", moved = m_root / c.name / "moved",
                       decoy = m_root / c.name / "decoy";
        fs::create_directories(dest);
        fs::create_directories(decoy);
        SaveHook hook;
        bool inImages = false, swapped = false;
        hook.onStep = [&](RunStep step) {
            if (c.swapDestination && step == RunStep::ScanStyles && !swapped) {
                fs::rename(dest, moved);
                fs::create_directory_symlink(decoy, dest);
                swapped = true;
            }
            if (step == RunStep::SaveImages) inImages = true;
        };
        hook.onPos = [&](int position) {
            if (c.swapDestination || !inImages || position != 1 || swapped) return;
            // One picture is in; the folder it went to and its parent become links to a decoy
            // that has a folder of the same name.
            const fs::path images = dest / "Images";
            const fs::path stamp = fs::directory_iterator(images)->path().filename();
            fs::rename(images, dest / "Images.moved");
            fs::create_directories(decoy / stamp);
            fs::create_directory_symlink(decoy, images);
            swapped = true;
        };
        RebuildRequest r;
        r.source = FsPathToWide(kFixtures + "/real/" + kPictured);
        r.destination = FsPathToWide(dest.string());
        r.workFolder = FsPathToWide((m_root / "work").string() + "/");
        r.recoveryMode = c.mode;
        RebuildResult result = RebuildRun().Run(r, hook);
        ASSERT_TRUE(swapped) << c.name;
        EXPECT_EQ(result.outcome, RebuildOutcome::Saved) << c.name;
        EXPECT_GT(result.imagesSaved, 1) << c.name;
        EXPECT_EQ(result.imagesFailed, 0) << c.name;
        EXPECT_TRUE(FilesIn(decoy).empty()) << c.name;

        // Everything is in the folder the run began with.
        const fs::path real = c.swapDestination ? moved : dest;
        const std::map<std::string, std::string> saved = FilesIn(real);
        const std::string document = fs::path(WideToFsPath(result.document)).filename().string();
        EXPECT_EQ(saved.count(document), 1u) << c.name;
        int pictures = 0;
        for (const auto& [name, bytes] : saved) {
            if (name.rfind(c.swapDestination ? "Images/" : "Images.moved/", 0) == 0) ++pictures;
        }
        EXPECT_EQ(pictures, result.imagesSaved) << c.name;
        if (c.mode == 1) {
            EXPECT_EQ(saved.count("HTML/" + fs::path(WideToFsPath(result.htmlPage)).filename().string()), 1u);
        }
    }
}

// Links planted in the work folder (for the salvage folder and the assembly folder before the
// save, for a picture inside the salvage once it is made) are never followed: their targets are
// neither read into the outputs nor written, emptied or removed, by the save or its clean-up.
TEST_F(WriterFixtures, LinksPlantedInTheWorkFolderAreNeverFollowed)
{
    const fs::path outside = m_root / "outside", work = m_root / "work";
    fs::create_directories(outside);
    std::ofstream(outside / "precious.txt") << "precious";
    std::ofstream(outside / "content.xml") << "not the content";
    std::ofstream(outside / "secret.png") << "secret picture bytes";
    fs::create_directories(outside / "Pictures");
    std::ofstream(outside / "Pictures" / "kept.png") << "kept picture bytes";
    const std::map<std::string, std::string> before = FilesIn(outside);

    for (int mode : {1, 2}) {
        const fs::path salvage = work / kPictured;
        fs::create_directory_symlink(outside, salvage);
        fs::create_directory_symlink(outside, work / "sampleDir");
        SaveHook hook;
        hook.onStep = [&](RunStep step) {
            if (step != RunStep::ScanStyles) return;
            fs::create_symlink(outside / "secret.png", salvage / "Pictures" / "planted.png");
            fs::create_directory_symlink(outside / "Pictures", salvage / "Thumbnails" / "linked");
            fs::create_directory_symlink(outside, work / "sampleDir");
        };
        RebuildRequest r;
        r.source = FsPathToWide(kFixtures + "/real/" + kPictured);
        r.destination = FsPathToWide((m_root / ("out" + std::to_string(mode))).string());
        fs::create_directories(WideToFsPath(r.destination));
        r.workFolder = FsPathToWide(work.string() + "/");
        r.recoveryMode = mode;
        RebuildResult result = RebuildRun().Run(r, hook);
        EXPECT_EQ(result.outcome, RebuildOutcome::Saved) << mode;
        EXPECT_EQ(FilesIn(outside), before) << mode;

        // Nothing of the targets reached the outputs.
        for (const auto& [name, bytes] : FilesIn(WideToFsPath(r.destination))) {
            EXPECT_EQ(bytes.find("secret picture bytes"), std::string::npos) << mode << " " << name;
            EXPECT_EQ(bytes.find("kept picture bytes"), std::string::npos) << mode << " " << name;
        }
        for (const ZipEntry& e : ReadZip(WideToFsPath(result.document))) {
            EXPECT_EQ(e.name.find("planted"), std::string::npos) << mode;
            EXPECT_EQ(e.name.find("linked"), std::string::npos) << mode;
        }
        // The clean-up removed the links themselves.
        EXPECT_TRUE(fs::is_empty(work)) << mode;
    }
}

// A page of recovered text that the save could not write (its name taken by a folder; the work
// folder full part of the way through) is a failed save, not a saved one without its page.
TEST_F(WriterFixtures, APageThatCannotBeWrittenFailsTheSave)
{
    struct Case {
        const char* name;
        bool fill;   // else a folder takes the page's name
    } cases[] = {{"name taken", false}, {"work folder full", true}};
    for (const Case& c : cases) {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        int rangesAfterJoin = -1;
        SaveHook hook;
        const fs::path salvage = m_root / "work" / kPictured;
        hook.onStep = [&](RunStep step) {
            if (step != RunStep::JoinStyles) return;
            if (!c.fill) {
                fs::create_directory(salvage / "output.html");
                return;
            }
            // Files may grow to 512 bytes while the page is written; the page is larger.
            struct rlimit small = saved;
            small.rlim_cur = 512;
            ::setrlimit(RLIMIT_FSIZE, &small);
            rangesAfterJoin = 0;
        };
        hook.onRange = [&](int) {
            // The page announces its range first, the document's assembly next: from there on
            // the files may grow again, so only the page meets the full folder.
            if (rangesAfterJoin >= 0 && ++rangesAfterJoin == 2) ::setrlimit(RLIMIT_FSIZE, &saved);
        };
        RebuildRequest r;
        r.source = FsPathToWide(kFixtures + "/real/" + kPictured);
        r.destination = FsPathToWide((m_root / "out" / c.name).string());
        fs::create_directories(WideToFsPath(r.destination));
        r.workFolder = FsPathToWide((m_root / "work").string() + "/");
        r.recoveryMode = 1;
        RebuildResult result = RebuildRun().Run(r, hook);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(result.outcome, RebuildOutcome::Failed) << c.name;
        EXPECT_EQ(result.cause, RunCause::WriteError) << c.name;
        EXPECT_TRUE(result.htmlPage.empty()) << c.name;
        EXPECT_FALSE(fs::exists(WideToFsPath(r.destination) + "/HTML")) << c.name;
        // The document itself could be written, and was.
        EXPECT_TRUE(fs::is_regular_file(WideToFsPath(result.document))) << c.name;
    }
}

// A save stopped at any point of its own steps ends Stopped and leaves nothing in the
// destination: not the document, not its page, not its pictures or the folders made for them.
TEST_F(WriterFixtures, AStopAnywhereInTheSaveEndsStoppedAndLeavesNothing)
{
    const std::string source = kFixtures + "/real/fonts-sil-harmattan__Harmattan-features.odt";
    // The observer clears the running flag, as Stop does, when the run reaches the step (and,
    // when given, the progress position within it).
    struct StopAt : RunObserver, ProgressSink {
        RunStep step;
        int position;   // -1: as the step starts
        bool reached = false, stopped = false;
        StopAt(RunStep s, int p) : step(s), position(p) {}
        void StepStarted(RunStep s) override
        {
            reached = reached || s == step;
            if (reached && position < 0) Stop();
        }
        ProgressSink* Progress() override { return this; }
        void SetRange(int, int) override {}
        void SetPos(int p) override
        {
            if (reached && position >= 0 && p >= position) Stop();
        }
        void Stop()
        {
            if (!stopped) SetProcessRunning(0);
            stopped = true;
        }
    };
    struct Case {
        const char* where;
        int mode;
        RunStep step;
        int position;
    };
    const Case cases[] = {
        {"rebuilding the content", 2, RunStep::MakeRepairedFile, 0},
        {"taking the parts over", 2, RunStep::ExtractParts, -1},
        {"writing the package", 2, RunStep::WriteParts, -1},
        {"copying the document out", 2, RunStep::CreateOutputAdvanced, -1},
        {"the document written", 2, RunStep::CreateOutputAdvanced, 100},
        {"saving the pictures", 2, RunStep::SaveImages, -1},
        {"a picture saved", 2, RunStep::SaveImages, 1},
        {"the page written", 1, RunStep::CreateOutputStandard, 100},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path dest = m_root / ("stopped-" + std::to_string(n++));
        fs::create_directories(dest);
        SetProcessRunning(1);
        StopAt observer(c.step, c.position);
        RebuildRequest r;
        r.source = FsPathToWide(source);
        r.destination = FsPathToWide(dest.string());
        r.workFolder = FsPathToWide((m_root / "work").string() + "/");
        r.saveImages = true;
        r.recoveryMode = c.mode;
        RebuildResult result = RebuildRun().Run(r, observer);
        ASSERT_TRUE(observer.stopped) << c.where;
        EXPECT_EQ(result.outcome, RebuildOutcome::Stopped) << c.where;
        EXPECT_EQ(result.cause, RunCause::Stopped) << c.where;
        EXPECT_TRUE(result.document.empty()) << c.where;
        EXPECT_TRUE(fs::is_empty(dest)) << c.where << ": " << fs::begin(fs::directory_iterator(dest))->path();
        EXPECT_TRUE(fs::is_empty(m_root / "work")) << c.where;
    }
}

// content.xml nested deeper than office suites read (and than the checks' parser holds in
// bounded memory) is taken for damage where it gets too deep: the repaired document nests no
// deeper than that, and the text at the bottom is kept.
TEST_F(WriterFixtures, ContentNestedTooDeepIsCutToADepthReadersTake)
{
    const std::string content = EntryOf(kData + "/form_russian_in-odf12.odt", "content.xml");
    const size_t bodyAt = content.find('>', content.find("<office:text")) + 1;
    ASSERT_NE(bodyAt, std::string::npos + 1);
    const int depth = 20000;
    std::string nested = "<text:p>";
    for (int i = 0; i < depth; ++i) nested += "<text:span>";
    nested += "bottomword";
    for (int i = 0; i < depth; ++i) nested += "</text:span>";
    nested += "</text:p>";
    const std::string deep = content.substr(0, bodyAt) + nested + content.substr(bodyAt);
    const fs::path source = m_root / "deep.odt";
    CopyWithEntry(kData + "/form_russian_in-odf12.odt", source.string(), "content.xml", &deep);

    const std::string dest = (m_root / "out").string();
    RebuildResult r = Save(source.string(), dest, 2);
    ASSERT_EQ(r.outcome, RebuildOutcome::Saved);
    ExpectSoundPackage(WideToFsPath(r.document));
    const std::string rebuilt = EntryOf(WideToFsPath(r.document), "content.xml");
    int level = 0, deepest = 0;
    for (size_t i = 0; i + 1 < rebuilt.size(); ++i) {
        if (rebuilt[i] != '<') continue;
        const char next = rebuilt[i + 1];
        if (next == '/') {
            --level;
        } else if (next != '?' && next != '!') {
            const size_t close = rebuilt.find('>', i);
            if (close != std::string::npos && rebuilt[close - 1] != '/') deepest = std::max(deepest, ++level);
        }
    }
    EXPECT_LE(deepest, kMaxXmlNesting);
    EXPECT_NE(rebuilt.find("bottomword"), std::string::npos);
}

namespace {

// The compressed bytes of entry name as the package stores them, or "" when there is none.
std::string StoredBytes(const std::string& package, const char* name)
{
    std::string bytes;
    zip_t* za = zip_open(package.c_str(), ZIP_RDONLY, nullptr);
    if (!za) return bytes;
    zip_stat_t st;
    if (zip_stat(za, name, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE)) {
        if (zip_file_t* f = zip_fopen(za, name, ZIP_FL_COMPRESSED)) {
            bytes.assign(static_cast<size_t>(st.comp_size), '\0');
            if (zip_fread(f, &bytes[0], st.comp_size) != static_cast<zip_int64_t>(st.comp_size))
                bytes.clear();
            zip_fclose(f);
        }
    }
    zip_close(za);
    return bytes;
}

}  // namespace

TEST_F(WriterFixtures, ContentThatParsesWholeGoesOverAsTheSourcesOwnStream)
{
    // The source's content.xml deflated at level 1, which the writer never uses: a repaired
    // package with the same stored bytes took the stream over as it was.
    const std::string doc = kFixtures + "/real/writer2latex-manual__user-manual.odt";
    const std::string original = EntryOf(doc, "content.xml");
    ASSERT_FALSE(original.empty());
    std::string nested = original;
    const size_t close = nested.rfind("</text:p>");
    ASSERT_NE(close, std::string::npos);
    nested.insert(close, "<text:p>inner</text:p>");   // to be unwrapped: the content changes
    struct Case {
        const char* what;
        std::string content;
        bool copied;
    };
    const Case cases[] = {
        {"intact", original, true},
        {"a paragraph in a paragraph", nested, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string source = (m_root / ("level1-" + std::to_string(index) + ".odt")).string();
        fs::copy_file(doc, source, fs::copy_options::overwrite_existing);
        {
            zip_t* za = zip_open(source.c_str(), 0, nullptr);
            ASSERT_NE(za, nullptr);
            const zip_int64_t at = zip_name_locate(za, "content.xml", 0);
            ASSERT_GE(at, 0);
            zip_source_t* src = zip_source_buffer(za, c.content.data(), c.content.size(), 0);
            ASSERT_EQ(zip_file_replace(za, static_cast<zip_uint64_t>(at), src, 0), 0);
            zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 1);
            ASSERT_EQ(zip_close(za), 0);
        }
        const std::string dest = (m_root / ("out-level1-" + std::to_string(index++))).string();
        RebuildResult r = Save(source, dest, 1);
        ASSERT_EQ(r.outcome, RebuildOutcome::Saved) << c.what;
        const std::string repaired = WideToFsPath(r.document);
        ExpectSoundPackage(repaired);
        EXPECT_TRUE(r.content.wholeCopy) << c.what;
        EXPECT_EQ(StoredBytes(repaired, "content.xml") == StoredBytes(source, "content.xml"), c.copied)
            << c.what;
        const std::string content = EntryOf(repaired, "content.xml");
        EXPECT_EQ(content == c.content, c.copied) << c.what;
        if (!c.copied) {
            EXPECT_NE(content.find("inner"), std::string::npos) << c.what;   // kept, unwrapped
        }
    }
}
