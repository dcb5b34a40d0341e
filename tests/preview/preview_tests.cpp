// The preview page end to end: real documents through the Standard and the Advanced runs, each
// ending, Stop during the extraction and during the thumbnails, a content.xml that carries a
// script and a remote picture, the thumbnails, the progress model and the hand-over to the UI
// thread.
#include "core/FsPath.h"
#include "core/RunState.h"
#include "recovery/PreviewRun.h"
#include "recovery/SaveRun.h"
#include "wizard/PreviewPage.h"
#include "wizard/RecoveryModePage.h"
#include "wizard/SavePage.h"
#include "wizard/Thumbnail.h"
#include "wizard/ThumbnailList.h"
#include "wizard/UiThreadBridge.h"
#include "wizard/WorkFolder.h"
#include "wizard/support/RecoveryNotices.h"

#include "tests/support/ConnectionCounter.h"
#include "tests/support/GuiTest.h"
#include "tests/support/ScriptedPrompts.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/dcmemory.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Drives the preview page, COmbrevantFilePreviewDlg, end to end and tests its helpers. PreviewTest
// points TMPDIR at a fresh folder, installs ScriptedPrompts so message boxes are recorded and
// answered from a script, and resets the shared AppState. Start puts the document and mode into
// AppState and creates the page, whose set-up starts the worker. Tests then pump the wx event loop
// until the worker is inactive and read the thumbnail list, log list, status line, notices and
// browser text. Standalone tests cover thumbnails, GaugeProgress, UiThreadBridge and the run-cause
// notices.
const wchar_t kNoData[] = L"No data has been found to recover,select Advanced mode to recover data.";
// The page's texts are compared whole with these, so each must keep the page's exact wording,
// spacing and punctuation.
const wchar_t kInvalid[] = L"Selected odt file is not valid.Please select another file to recover.";
const wchar_t kDone[] = L"Repairing process completed successfully.";
const wchar_t kAborted[] = L"Repairing process aborted.";
const wchar_t kBusy[] = L"Please wait while process is running.";

// Paths come from the build through QD_SHARED_FIXTURES and QD_TEST_DATA; real documents sit in the
// real folder of the shared fixtures.
std::string Fixture(const std::string& name) { return std::string(QD_SHARED_FIXTURES) + "/real/" + name; }
std::string TestData(const std::string& name) { return std::string(QD_TEST_DATA) + "/" + name; }
const std::string kEncryptedDocument = std::string(QD_ENCRYPTED_FIXTURE) + "/encrypted_report.odt";

// Writes a ZIP package of the given entries (deflated) with libzip.
void MakePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    // ZIP_TRUNCATE replaces any package already at path. An ASSERT in this void helper only
    // returns from the helper, so the calling test goes on after a failure here.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : entries) {
        // With freep 0 libzip does not take ownership of the buffer, and it reads sources only
        // when zip_close writes the archive, so the entries must outlive the close.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        ASSERT_NE(src, nullptr);
        zip_int64_t index = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Raw deflate data of bytes, as a ZIP entry holds it.
std::string Deflate(const std::string& bytes)
{
    z_stream z{};
    // windowBits -15 gives raw deflate with no zlib header or trailer, the form a ZIP entry
    // stores; level 1 is zlib's fastest level, used here for the hundreds of MiB of zeros below.
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the largest output deflate can produce for this input, so one Z_FINISH call
    // ends the stream and total_out is its length.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    // avail_in is a uInt, so input must stay under 4 GiB; the largest used here is 512 MiB.
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// packed is written as is, so several entries can share one deflated body, as the stop test does
// with its six 256 MiB entries.
struct LocalEntry {
    std::string name;
    std::string plain;      // for the CRC; empty means all zeros of plainSize bytes
    std::string packed;     // raw deflate data
    size_t plainSize;
};

// Writes entries as local headers and data only (a package whose directory is gone), so one
// large compressed body can be repeated without compressing it again.
void WriteLocalEntries(const std::string& path, const std::vector<LocalEntry>& entries)
{
    std::ofstream out(path, std::ios::binary);
    // le16 and le32 write little-endian values, the byte order of ZIP headers; le32 is two le16
    // calls, low half first.
    auto le16 = [&](unsigned v) { out.put(char(v & 0xFF)).put(char((v >> 8) & 0xFF)); };
    auto le32 = [&](unsigned long v) { le16(v & 0xFFFF); le16((v >> 16) & 0xFFFF); };
    for (const LocalEntry& e : entries) {
        uLong crc = crc32(0, nullptr, 0);
        if (!e.plain.empty()) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(e.plain.data()), e.plain.size());
        } else {
            const std::string zeros(1 << 20, '\0');
            for (size_t done = 0; done < e.plainSize; done += zeros.size())
                crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()),
                            std::min(zeros.size(), e.plainSize - done));
        }
        // Each local header holds the signature, version 20, flags 0 and method 8 (deflate). Then
        // come a time and date, the CRC, the compressed and plain sizes, the name length and an
        // empty extra field; no central directory follows any entry.
        le32(0x04034b50);
        le16(20);
        le16(0);
        le16(8);
        le16(0);
        le16(0x21);
        le32(crc);
        // Sizes go into 32-bit fields, so each body and each plain size must stay below 4 GiB.
        le32(e.packed.size());
        le32(e.plainSize);
        le16(e.name.size());
        le16(0);
        out << e.name << e.packed;
    }
}

// Encodes image as PNG into memory and returns the bytes.
std::string PngBytes(const wxImage& image)
{
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// A package of count one-pixel PNG pictures (stored), and nothing else.
void MakeManyPicturesPackage(const std::string& path, int count)
{
    wxImage pixel(1, 1);
    pixel.SetRGB(0, 0, 40, 90, 160);
    // One encoded pixel is shared by every entry; png stays alive until zip_close, which is when
    // libzip reads it.
    const std::string png = PngBytes(pixel);
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < count; ++i) {
        zip_source_t* src = zip_source_buffer(z, png.data(), png.size(), 0);
        ASSERT_NE(src, nullptr);
        char name[64];
        // Five-digit zero padding makes name order match index order for counts up to 100,000.
        std::snprintf(name, sizeof name, "Pictures/p%05d.png", i);
        zip_int64_t index = zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string ContentXml(const std::string& body)
{
    // Wraps body in a content.xml whose automatic style P1 is a bold paragraph; the bodies below
    // refer to P1.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
           "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\">"
           "<office:automatic-styles><style:style style:name=\"P1\" style:family=\"paragraph\">"
           "<style:text-properties fo:font-weight=\"bold\"/></style:style></office:automatic-styles>"
           "<office:body><office:text>" + body + "</office:text></office:body></office:document-content>";
}

// Fixture for runs of the preview page. It holds the scripted prompts, the page and its parent,
// the temporary folder and what the page's browser reported, and it restores TMPDIR and the
// prompts afterwards.
class PreviewTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp makes a folder with a unique name. With TMPDIR pointed at it, temporary files
        // that follow TMPDIR land inside and go with it in TearDown.
        char tmpl[] = "/tmp/qd_preview_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_tmp = tmpl;
        // The old TMPDIR, or the fact that there was none, is kept so TearDown can put back
        // exactly what was there.
        const char* old = std::getenv("TMPDIR");
        m_hadTmp = old != nullptr;
        if (old) m_oldTmp = old;
        setenv("TMPDIR", m_tmp.c_str(), 1);
        // prompts keeps a plain pointer to the ScriptedPrompts that SetPrompts takes over;
        // SetPrompts hands back the previous prompts, which TearDown restores.
        auto scripted = std::make_unique<ScriptedPrompts>();
        prompts = scripted.get();
        m_oldPrompts = SetPrompts(std::move(scripted));
        // TheAppState() is shared across the tests here, so a running flag or a picture list left
        // by an earlier test would otherwise carry over.
        AppState& app = TheAppState();
        app.SetProcessRunning(0);
        app.m_arrImageFiles.clear();
    }

    void TearDown() override
    {
        // Windows are destroyed first and the loop is pumped for 50 ms. Their deferred deletion
        // thus runs while this test's prompts are still installed and before its folder is
        // removed.
        if (m_parent) m_parent->Destroy();
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpFor(50);
        SetPrompts(std::move(m_oldPrompts));
        if (m_hadTmp) setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else unsetenv("TMPDIR");
        fs::remove_all(m_tmp);
    }

    // Creates the chain parent -> preview page for a document and a mode; the page's set-up
    // starts the worker.
    void Start(int mode, const std::string& document)
    {
        AppState& app = TheAppState();
        // Mode 1 runs Standard and 2 Advanced, as the traces below name them.
        app.m_nSelectionKind = 1;
        app.m_nRecoveryMode = mode;
        app.m_strSourceFile = FsPathToWide(document);
        // The page is made with a WizardPage as its parent, which is hidden once the page shows;
        // m_parent and m_page are weak, so they turn null when those windows are deleted.
        m_parent = new WizardPage(nullptr, wxSize(520, 300), 0);
        ASSERT_TRUE(m_parent->CreatePage());
        page = new COmbrevantFilePreviewDlg(m_parent);
        m_page = page;
        // Cleared on each Start, so a test that loops over cases sees only the loads of its
        // current page.
        m_completed.clear();
        m_navigations.clear();
        m_statusAtComplete.clear();
        // Bound before CreatePage starts the worker, so no load of the page's browser is missed;
        // the status line is read at each DocumentComplete to record what it said when that load
        // finished.
        page->Bind(EVT_BROWSER_NOTIFICATION, [this](BrowserNotification& note) {
            if (note.m_code == BrowserNotification::kDocumentComplete) {
                m_completed.push_back(note.m_url);
                m_statusAtComplete.push_back(page->StatusLine()->GetLabel().ToStdWstring());
            }
            if (note.m_code == BrowserNotification::kBeforeNavigate2)
                m_navigations.push_back(note.m_url);
        });
        ASSERT_TRUE(page->CreatePage());
        page->Show();
        m_parent->Hide();
    }

    bool WaitForEnd(int ms = 60000)
    {
        // True once the page is gone or its worker is no longer active, false after ms
        // milliseconds. The weak m_page is tested first, so page is never touched after deletion.
        return PumpUntil([&] { return !m_page || !page->IsWorkerActive(); }, ms);
    }

    std::string Tmp(const std::string& name) const { return m_tmp + "/" + name; }

    // Works for both the thumbnail view and the log list through GetItemCount and GetItemText.
    template <class List>
    static std::vector<std::wstring> ItemTexts(const List* list)
    {
        std::vector<std::wstring> texts;
        for (int i = 0; i < list->GetItemCount(); ++i)
            texts.push_back(list->GetItemText(i).ToStdWstring());
        return texts;
    }
    std::vector<std::wstring> Labels() const { return ItemTexts(page->ThumbnailList()); }
    std::vector<std::wstring> LogLines() const { return ItemTexts(page->LogList()); }

    std::vector<std::wstring> Notices() const
    {
        std::vector<std::wstring> out;
        for (const wxString& t : prompts->Texts()) out.push_back(t.ToStdWstring());
        return out;
    }

    // The browser's text once it has loaded a page whose URL ends with urlEnd and its text
    // holds expected (or a few seconds have passed).
    std::wstring BrowserText(const std::wstring& urlEnd, const std::wstring& expected)
    {
        // Returns a marker instead of text when the page has no web view.
        wxWebView* view = page->Browser().GetWebView();
        if (!view) return L"<no browser>";
        auto endsWith = [&](const std::wstring& url) {
            return url.size() >= urlEnd.size() &&
                   url.compare(url.size() - urlEnd.size(), urlEnd.size(), urlEnd) == 0;
        };
        // First waits up to 10 s for the latest finished load to end with urlEnd and for the view
        // to be idle. Then it waits up to 5 s for expected to show in the page text. On time-out
        // it returns the last text read, which the caller's expectation prints.
        PumpUntil([&] {
            return !m_completed.empty() && endsWith(m_completed.back()) && !view->IsBusy();
        }, 10000);
        std::wstring text;
        PumpUntil([&] {
            text = view->GetPageText().ToStdWstring();
            return text.find(expected) != std::wstring::npos;
        }, 5000);
        return text;
    }

    // The look that every ending shares: worker inactive, no process marked running, Stop hidden,
    // Next shown, progress bar hidden.
    void ExpectRunEndedLook()
    {
        EXPECT_FALSE(page->IsWorkerActive());
        EXPECT_EQ(IsProcessRunning(), 0);
        EXPECT_FALSE(page->StopButton()->IsShown());
        EXPECT_TRUE(page->NextButton()->IsShown());
        EXPECT_FALSE(page->ProgressBar()->IsShown());
    }

    ScriptedPrompts* prompts = nullptr;
    COmbrevantFilePreviewDlg* page = nullptr;
    // Weak references: null once the page or parent is deleted, which WaitForEnd and the Back
    // checks rely on.
    wxWeakRef<COmbrevantFilePreviewDlg> m_page;
    wxWeakRef<WizardPage> m_parent;
    std::string m_tmp;
    std::vector<std::wstring> m_completed;     // DocumentComplete URLs of the page's browser
    std::vector<std::wstring> m_navigations;   // BeforeNavigate2 URLs of the page's browser
    std::vector<std::wstring> m_statusAtComplete;   // the status line at each finished load

private:
    // The prompts in place before SetUp, put back in TearDown.
    std::unique_ptr<UserPrompts> m_oldPrompts;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

} // namespace

TEST_F(PreviewTest, StandardRunShowsThumbnailsStatusTextsAndRecoveredText)
{
    const std::string doc = Fixture("fonts-sil-harmattan__Harmattan-features.odt");
    Start(1, doc);
    ASSERT_TRUE(WaitForEnd());
    ExpectRunEndedLook();
    EXPECT_TRUE(Notices().empty());
    // "completed" stands only once the page has loaded: not while it was loading.
    ASSERT_FALSE(m_completed.empty());
    EXPECT_NE(m_completed.back().find(L"output.html"), std::wstring::npos);
    EXPECT_NE(m_statusAtComplete.back(), kDone);

    // Four pictures and the package's own thumbnail, in name order.
    std::vector<std::wstring> labels = Labels();
    EXPECT_EQ(labels, (std::vector<std::wstring>{L"Image0", L"Image1", L"Image2", L"Image3", L"Image4"}));
    // Item n shows picture n.
    ASSERT_EQ(TheAppState().m_arrImageFiles.size(), 5u);
    for (size_t n = 0; n < 5; ++n)
        EXPECT_EQ(page->ThumbnailList()->PicturePath(n), TheAppState().m_arrImageFiles[n]) << n;
    // The whole sequence of status texts: picture extraction first, then the six numbered steps,
    // then the done text.
    EXPECT_EQ(page->StatusHistory(),
              (std::vector<std::wstring>{L"Please wait while images are extracting..",
                                         L"Image extraction done..", L"Scanning....(1/6)",
                                         L"Analyzing....(2/6)", L"Preparing....(3/6)",
                                         L"Extracting....(4/6)", L"Writing data ....(5/6)",
                                         L"Verifying data ....(6/6)", kDone}));
    EXPECT_TRUE(page->StatusLine()->IsShown());
    EXPECT_EQ(page->StatusLine()->GetLabel().ToStdWstring(), kDone);
    EXPECT_EQ(page->m_bRepairDone, 1);
    // Standard mode shows the browser, not the log list.
    EXPECT_FALSE(page->LogList()->IsShown());

    // Waits for output.html to be loaded and to contain the first word before its text is
    // searched.
    std::wstring text = BrowserText(L"/output.html", L"Harmattan");
    for (const wchar_t* word : {L"Harmattan", L"features"})
        EXPECT_NE(text.find(word), std::wstring::npos) << word << " in: " << text.substr(0, 300);
}

TEST_F(PreviewTest, AdvancedRunWritesOneLogLinePerStepAndPicture)
{
    Start(2, Fixture("python3-relatorio__complicated.odt"));
    ASSERT_TRUE(WaitForEnd());
    ExpectRunEndedLook();
    // One line to start, one for the picture step, one per recovered picture and the done text:
    // two pictures give five lines.
    EXPECT_EQ(LogLines(), (std::vector<std::wstring>{L"Recovery process starts...",
                                                    L"Recovering images from file...",
                                                    L"Image0 recovered...", L"Image1 recovered...",
                                                    kDone}));
    EXPECT_EQ(Labels().size(), 2u);
    EXPECT_EQ(page->m_bRepairDone, 1);
    EXPECT_EQ(page->StatusLine()->GetLabel().ToStdWstring(), kDone);
    // Advanced mode has no browser host window.
    EXPECT_EQ(page->Browser().GetHostWindow(), nullptr);
    // The log list has a single column whose header is one space.
    EXPECT_EQ(page->LogList()->GetColumnCount(), 1);
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    page->LogList()->GetColumn(0, column);
    EXPECT_EQ(column.GetText(), " ");
}

TEST_F(PreviewTest, ThumbnailsShowWhiteAsWhiteOnTheDarkList)
{
    // The first picture of the package is red, the second plain white.
    Start(2, TestData("pictures_only.odt"));
    ASSERT_TRUE(WaitForEnd());
    ThumbnailListView* list = page->ThumbnailList();
    ASSERT_EQ(list->GetItemCount(), 2);
    for (size_t index : {0u, 1u}) {
        SCOPED_TRACE(index);
        // The list makes a thumbnail once its item is in view.
        list->ScrollToRow(index / list->Columns());
        list->Refresh();
        ASSERT_TRUE(PumpUntil([&] { return list->HasThumbnail(index); }, 10000));

        // What the list draws, read back from a bitmap of its visible area.
        const wxSize area = list->GetClientSize();
        // The visible rows are drawn into a 24-bit bitmap by the list's own DrawRows, so the
        // pixels read back are exactly what the list paints.
        wxBitmap drawn(area, 24);
        {
            wxMemoryDC dc(drawn);
            list->DrawRows(dc, list->GetVisibleRowsBegin(), area);
        }
        wxImage shown = drawn.ConvertToImage();
        const wxRect box = list->VisibleThumbnailRect(index);
        // The sample point sits 100 across and 60 down inside the 200-pixel box; it must fall in
        // the drawn area before its colour means anything.
        ASSERT_TRUE(wxRect(area).Contains(box.GetTopLeft() + wxPoint(100, 60)));
        const wxPoint inside = box.GetTopLeft() + wxPoint(100, 60);
        const wxColour expected = index == 1 ? *wxWHITE : wxColour(200, 30, 30);
        // A tolerance of 2 allows for rounding in the bitmap and image conversions.
        EXPECT_NEAR(shown.GetRed(inside.x, inside.y), expected.Red(), 2);
        EXPECT_NEAR(shown.GetGreen(inside.x, inside.y), expected.Green(), 2);
        EXPECT_NEAR(shown.GetBlue(inside.x, inside.y), expected.Blue(), 2);
        // The frame is black, and beside the box the list keeps its own colour.
        EXPECT_EQ(shown.GetRed(box.x, box.y + 100), 0);
        const wxPoint beside(box.x - 3, box.y + 100);
        const wxColour background = list->GetBackgroundColour();
        EXPECT_EQ(shown.GetRed(beside.x, beside.y), background.Red());
        EXPECT_EQ(shown.GetGreen(beside.x, beside.y), background.Green());
        EXPECT_EQ(shown.GetBlue(beside.x, beside.y), background.Blue());
        // A background other than white is what sets the white picture apart from the list around
        // it.
        EXPECT_NE(background, *wxWHITE);
    }
}

TEST_F(PreviewTest, AdvancedRunEndings)
{
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::wstring> log;
        int repairDone;
        bool statusShown;
        std::vector<std::wstring> notices;
    };
    const std::vector<Case> cases = {
        {"no pictures", Fixture("discosnp__discoSnp_user_guide.odt"),
         {L"Recovery process starts...", L"Recovering images from file...", kDone}, 0, true, {}},
        {"unreadable package", "<folder>",
         {L"Recovery process starts...", L"Repairing process aborted."}, 0, false, {}},
        // The same explanation as in Standard mode, never "completed successfully".
        {"text file named .odt", "<text file>",
         {L"Recovery process starts...", L"Recovering images from file...", kNoPackageNotice}, 0, false,
         {kNoPackageNotice}},
        {"password-protected", kEncryptedDocument,
         {L"Recovery process starts...", L"Recovering images from file...", kEncryptedNotice}, 0, false,
         {kEncryptedNotice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notices are cleared per case so each case compares only its own run's messages.
        prompts->records.clear();
        std::string document = c.document;
        // A directory named folder.odt gives a path that exists but cannot be read as a package.
        if (document == "<folder>") {
            document = Tmp("folder.odt");
            fs::create_directories(document);
        }
        // 2,000 'n' bytes give a file with the .odt name and no ZIP structure.
        if (document == "<text file>") {
            document = Tmp("notes.odt");
            std::ofstream(document) << std::string(2000, 'n');
        }
        Start(2, document);
        ASSERT_TRUE(WaitForEnd());
        ExpectRunEndedLook();
        // The unreadable folder logs its abort without the picture step and raises no notice,
        // while the text file and the encrypted document end their logs with the notice they
        // raise.
        EXPECT_EQ(Notices(), c.notices);
        EXPECT_EQ(Labels().size(), 0u);
        EXPECT_EQ(LogLines(), c.log);
        EXPECT_EQ(page->m_bRepairDone, c.repairDone);
        EXPECT_EQ(page->StatusLine()->IsShown(), c.statusShown);
        // Destroying the parent and pumping removes this case's windows before Start makes the
        // next page.
        m_parent->Destroy();
        PumpFor(50);
    }
}

TEST_F(PreviewTest, StandardRunEndings)
{
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::wstring> notices;
        std::wstring pageUrlEnd;      // empty: the browser keeps what it showed
        std::wstring pageText;
        std::wstring finalStatus;     // empty: the status line ends hidden
        size_t thumbnails;
    };
    const std::wstring unpackText =
        L"Repairing process aborted, please again start recovery process to recover data.";
    const std::wstring engineText =
        L"Repair process aborted, please again start recovery to recover the data.";
    // "document gone" names a file that is never created: only kInvalid is raised and the browser
    // keeps what it showed.
    const std::vector<Case> cases = {
        {"document gone", Tmp("gone.odt"), {kInvalid}, L"", L"", L"", 0},
        {"unreadable package", "<folder>", {}, L"tmpWr.htm", unpackText, kAborted, 0},
        {"pictures, no content.xml", TestData("pictures_only.odt"), {}, L"tmpWr.htm", kNoData, L"", 2},
        {"nothing at all", TestData("empty_package.odt"), {kNoData}, L"tmpWr.htm", kNoData, L"", 0},
        {"empty content.xml", TestData("empty_content.odt"), {}, L"tmpWr.htm", engineText, kAborted, 0},
        {"undecodable pictures", TestData("broken_picture.odt"), {}, L"output.html",
         L"Quendrel salvaged paragraph", kDone, 3},
        {"file name that is not UTF-8", "<latin-1 name>", {}, L"output.html",
         L"Quendrel salvaged paragraph", kDone, 3},
        // Advanced mode cannot help here, so the notice says what is wrong instead.
        {"text file named .odt", "<text file>", {kNoPackageNotice}, L"tmpWr.htm", kNoPackageNotice, L"", 0},
        // Its encrypted picture is not listed either.
        {"password-protected", kEncryptedDocument, {kEncryptedNotice}, L"tmpWr.htm",
         L"protected by a password", L"", 0},
        // A picture that inflates to 512 MiB from 2 MB: left out, and said so; the text stays.
        {"picture bomb", "<picture bomb>", {std::wstring(kOutputBoundNotice) + L" Left out: Pictures/bomb.png."},
         L"output.html", L"Quendrel salvaged paragraph", kDone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->records.clear();
        // The bomb package is built only for its own case: 512 MiB of zeros deflate to a small
        // body, written next to a content.xml whose paragraph must survive.
        if (c.document == "<picture bomb>") {
            const std::string content = ContentXml("<text:p text:style-name=\"P1\">Quendrel salvaged paragraph</text:p>");
            // 512u << 20 is 512 MiB, the plain size written into the picture's header.
            const size_t bombSize = 512u << 20;
            WriteLocalEntries(Tmp("bomb.odt"), {{"Pictures/bomb.png", std::string(), Deflate(std::string(bombSize, '\0')), bombSize},
                                                {"content.xml", content, Deflate(content), content.size()}});
        }
        std::string document = c.document;
        if (document == "<folder>") {
            document = Tmp("folder.odt");
            fs::create_directories(document);
        }
        if (document == "<picture bomb>") document = Tmp("bomb.odt");
        if (document == "<text file>") {
            document = Tmp("notes.odt");
            std::ofstream(document) << std::string(2000, 'n');
        }
        // A name with bytes that are not valid UTF-8, plus a space and a '#', holds a copy of
        // broken_picture.odt and must end exactly as that document does.
        if (document == "<latin-1 name>") {
            document = Tmp("r\xe9sum\xe9 #1.odt");
            fs::copy_file(TestData("broken_picture.odt"), document);
        }
        Start(1, document);
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(Notices(), c.notices);
        // broken_picture.odt lists three thumbnails although its pictures do not decode, while the
        // bomb's picture is left out of the list.
        EXPECT_EQ(Labels().size(), c.thumbnails);
        ExpectRunEndedLook();
        if (c.finalStatus.empty()) {
            EXPECT_FALSE(page->StatusLine()->IsShown());
        } else {
            EXPECT_TRUE(page->StatusLine()->IsShown());
            EXPECT_EQ(page->StatusLine()->GetLabel().ToStdWstring(), c.finalStatus);
        }
        if (!c.pageUrlEnd.empty()) {
            std::wstring text = BrowserText(c.pageUrlEnd, c.pageText);
            EXPECT_NE(text.find(c.pageText), std::wstring::npos) << text;
        }
        // m_bRepairDone is 1 exactly when the run ends with the done text.
        EXPECT_EQ(page->m_bRepairDone, c.finalStatus == kDone ? 1 : 0);
        m_parent->Destroy();
        PumpFor(50);
    }
}

TEST_F(PreviewTest, StopDuringExtractionKeepsBackWaitingUntilTheWorkerEnds)
{
    // Two pictures, then entries that take seconds to inflate, then the content.
    std::vector<LocalEntry> entries;
    // Two small PNG pictures come first, so both are salvaged before the slow entries begin.
    const std::string small = PngBytes(wxImage(20, 20));
    entries.push_back({"Pictures/a.png", small, Deflate(small), small.size()});
    entries.push_back({"Pictures/b.png", small, Deflate(small), small.size()});
    const size_t bigSize = 256u << 20;
    // One deflated body of 256 MiB of zeros is compressed once and reused for all six slow
    // entries.
    const std::string bigPacked = Deflate(std::string(bigSize, '\0'));
    // Text parts are salvaged before the rest, so the content is salvaged when Stop comes: the
    // run still takes its stopped ending, with no page made of what was found before the stop.
    const char* const slowNames[] = {"big0.bin", "big1.bin", "big2.bin", "big3.bin", "big4.bin", "big5.bin"};
    for (const char* name : slowNames) entries.push_back({name, std::string(), bigPacked, bigSize});
    const std::string content = ContentXml("<text:p text:style-name=\"P1\">late</text:p>");
    entries.push_back({"content.xml", content, Deflate(content), content.size()});
    const std::string document = Tmp("large.odt");
    WriteLocalEntries(document, entries);

    for (int mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "Standard" : "Advanced");
    prompts->records.clear();
    m_navigations.clear();
    Start(mode, document);
    // Stop once both pictures were salvaged, while the large entries are inflated.
    const std::string salvaged = WideToFsPath(GetWorkFolder()) + "large.odt/";
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(salvaged + "big0.bin"); }));

    prompts->messageAnswers = {wxID_YES, wxID_YES};
    page->OnBnClickedStop();
    // Stop clears the running flag at once, before the worker has ended.
    EXPECT_EQ(IsProcessRunning(), 0);
    // The question is asked once a run: a second Stop while the worker winds down asks
    // nothing.
    page->OnBnClickedStop();
    // The worker has not taken its ending yet (that needs this thread): Back, Home and Close
    // must wait.
    page->OnBnClickedBack();
    page->OnBnClickedHome();
    page->OnBnClickedClose();
    // Back, Home and Close each raised kBusy and left the page in place.
    EXPECT_TRUE(m_page);
    EXPECT_TRUE(page->IsShown());
    ASSERT_TRUE(WaitForEnd());
    ExpectRunEndedLook();
    const std::vector<std::wstring> notices = Notices();
    // One stop question and three busy notices: the second Stop added nothing.
    EXPECT_EQ(notices, (std::vector<std::wstring>{L"Do you want to stop the running process?", kBusy,
                                                  kBusy, kBusy}));

    // The stopped ending: both pictures salvaged before the stop are listed, and no box says
    // nothing was found.
    EXPECT_EQ(Labels(), (std::vector<std::wstring>{L"Image0", L"Image1"}));
    EXPECT_EQ(TheAppState().m_arrImageFiles.size(), 2u);
    EXPECT_TRUE(page->StatusLine()->IsShown());
    EXPECT_EQ(page->StatusLine()->GetLabel().ToStdWstring(), kStoppedStatus);
    if (mode == 1) {
        const std::wstring stopped =
            L"Repairing process stopped, please again start recovery to recover the data.";
        EXPECT_NE(BrowserText(L"tmpWr.htm", stopped).find(stopped), std::wstring::npos);
        EXPECT_EQ(page->m_bRepairDone, 0);
        // The wait animation was asked for while the package was salvaged.
        EXPECT_NE(std::find_if(m_navigations.begin(), m_navigations.end(),
                               [](const std::wstring& url) {
                                   return url.size() > 8 && url.compare(url.size() - 8, 8, L"temp.mht") == 0;
                               }),
                  m_navigations.end());
    } else {
        EXPECT_EQ(LogLines(), (std::vector<std::wstring>{L"Recovery process starts...",
                                                         L"Recovering images from file...",
                                                         L"Image0 recovered...", L"Image1 recovered...",
                                                         kStoppedStatus}));
        // In Advanced mode the stopped run still sets m_bRepairDone, unlike in Standard mode.
        EXPECT_EQ(page->m_bRepairDone, 1);
    }

    // Now Back goes.
    page->OnBnClickedBack();
    PumpFor(100);
    // With the worker ended, Back deletes the page, so the weak m_page turns null.
    EXPECT_FALSE(m_page);
    }
}

// Stop while a package of 20,000 one-pixel pictures is listed: each picture costs the worker
// next to nothing, so the run lists every salvaged picture, in order, and ends soon after Stop.
TEST_F(PreviewTest, StopDuringThumbnails)
{
    const int count = 20000;
    const std::string document = Tmp("pictures.odt");
    MakeManyPicturesPackage(document, count);

    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode == 1 ? "Standard" : "Advanced");
        prompts->records.clear();
        Start(mode, document);
        // Stop is pressed once the first picture is listed; listing 20,000 entries can take long,
        // so the wait allows 120 s.
        ASSERT_TRUE(PumpUntil([&] { return page->ThumbnailList()->GetItemCount() >= 1; }, 120000));
        prompts->messageAnswers = {wxID_YES};
        // Time is measured from Stop to the end of the run and printed, not asserted.
        const auto stop = std::chrono::steady_clock::now();
        page->OnBnClickedStop();
        ASSERT_TRUE(WaitForEnd());
        std::printf("[ MEASURE ] %s: Stop to the end of the run %.0f ms\n",
                    mode == 1 ? "Standard" : "Advanced",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count());
        ExpectRunEndedLook();
        const int made = page->ThumbnailList()->GetItemCount();
        std::printf("[ MEASURE ] %d of %d pictures listed when the run ended\n", made, count);
        // Every picture is listed when the run ends, and the last item carries the last salvaged
        // path.
        ASSERT_EQ(made, count);
        const std::vector<std::wstring> labels = Labels();
        EXPECT_EQ(labels.back(), L"Image" + std::to_wstring(made - 1));
        EXPECT_EQ(page->ThumbnailList()->PicturePath(made - 1),
                  TheAppState().m_arrImageFiles[made - 1]);
        if (mode == 2) {
            std::vector<std::wstring> log = LogLines();
            // The log holds one line per picture plus three: the start line, the picture step and
            // the closing line.
            EXPECT_EQ(log.size(), static_cast<size_t>(made) + 3);
            EXPECT_EQ(page->m_bRepairDone, 1);
        }
        m_parent->Destroy();
        PumpFor(50);
    }
}

// Measured, not asserted: a whole run over 20,000 one-pixel pictures in each mode, and the
// thumbnails made while the list is scrolled from end to end. Only the thumbnails in view and
// a few recent ones are ever held.
TEST_F(PreviewTest, ManyPicturesKeepTheThumbnailCacheSmall)
{
    const int count = 20000;
    const std::string document = Tmp("pictures.odt");
    MakeManyPicturesPackage(document, count);
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode == 1 ? "Standard" : "Advanced");
        const auto start = std::chrono::steady_clock::now();
        Start(mode, document);
        // A whole run over 20,000 pictures is given up to 300 s.
        ASSERT_TRUE(WaitForEnd(300000));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ThumbnailListView* list = page->ThumbnailList();
        ASSERT_EQ(list->GetItemCount(), count);
        // Scrolls to the first row, the second, two in the middle and the last. At each, the first
        // item in view must get its thumbnail while the cache stays within its capacity.
        for (size_t row : {size_t{0}, size_t{1}, size_t{7000}, size_t{12000}, list->GetRowCount() - 1}) {
            list->ScrollToRow(row);
            list->Refresh();
            // The first visible item is the first visible row times the number of columns.
            const size_t first = list->GetVisibleRowsBegin() * list->Columns();
            ASSERT_TRUE(PumpUntil([&] { return list->HasThumbnail(first); }, 10000)) << row;
            EXPECT_LE(list->CachedThumbnails(), list->CacheCapacity());
        }
        // The capacity itself is at most 64 thumbnails.
        EXPECT_LE(list->CacheCapacity(), 64u);
        if (mode == 2) {
            // What one picture costs a worker: AddThumbnail from a thread, the UI not pumped.
            const auto added = std::chrono::steady_clock::now();
            // AddThumbnail is called 20,000 more times from another thread with the UI not pumped.
            // The test then pumps until the list holds 40,000 items, the last labelled Image39999.
            std::thread worker([&] {
                for (int i = 0; i < count; ++i) page->AddThumbnail(TheAppState().m_arrImageFiles[i]);
            });
            worker.join();
            std::printf("[ MEASURE ] %d more AddThumbnail calls on a worker thread: %.1f ms\n", count,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - added).count());
            ASSERT_TRUE(PumpUntil([&] { return list->GetItemCount() == 2 * count; }));
            EXPECT_EQ(list->GetItemText(2 * count - 1), "Image" + std::to_string(2 * count - 1));
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("[ MEASURE ] %s, %d pictures: run %.0f ms, peak resident %ld MB so far\n",
                    mode == 1 ? "Standard" : "Advanced", count, ms, usage.ru_maxrss / 1024);
        m_parent->Destroy();
        PumpFor(50);
    }
}

// The list lays its items out in rows that wrap downwards, and the wheel scrolls it.
TEST(ThumbnailListLayout, WrapsDownwardsAndScrollsWithTheWheel)
{
    wxFrame frame(nullptr, wxID_ANY, "list");
    auto* list = new ThumbnailListView(&frame, wxID_ANY, wxPoint(0, 0), wxSize(450, 320),
                                       wxBORDER_SIMPLE);
    frame.SetClientSize(450, 320);   // the list, alone in the frame, fills it
    std::vector<std::wstring> paths;
    // The layout needs only paths; a missing file gets the placeholder thumbnail.
    for (int i = 0; i < 11; ++i) paths.push_back(L"/nonexistent/picture" + std::to_wstring(i) + L".png");
    list->AppendPictures(paths);
    frame.Show();
    PumpFor(50);

    // 450 pixels fit two 200-pixel columns, so 11 items need 6 rows, the last of them half full.
    ASSERT_EQ(list->Columns(), 2);
    EXPECT_EQ(list->GetRowCount(), 6u);
    EXPECT_EQ(list->GetItemText(10), "Image10");
    EXPECT_EQ(list->PicturePath(10), paths[10]);
    const wxRect first = list->ThumbnailRect(0), second = list->ThumbnailRect(1),
                 third = list->ThumbnailRect(2);
    EXPECT_EQ(first.GetSize(), wxSize(200, 200));
    EXPECT_EQ(second.y, first.y);
    EXPECT_GE(second.x, first.GetRight() + 1);
    EXPECT_EQ(third.x, first.x);
    EXPECT_GT(third.y, first.GetBottom());

    // One notch down (rotation -120 against a delta of 120, one line per action) scrolls by one
    // row.
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(list);
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 1;
    list->GetEventHandler()->ProcessEvent(wheel);
    PumpFor(20);
    EXPECT_EQ(list->GetVisibleRowsBegin(), 1u);
    // The thumbnails of what is in view are made (here the placeholder of a missing file).
    const size_t shown = list->GetVisibleRowsBegin() * list->Columns();
    EXPECT_TRUE(PumpUntil([&] { return list->HasThumbnail(shown); }, 10000));
}

TEST_F(PreviewTest, ContentWithScriptAndRemotePictureRunsNothingAndFetchesNothing)
{
    // ConnectionCounter counts connections to a local port; every remote address in the content
    // points at it.
    ConnectionCounter counter;
    const std::string remote = "http://127.0.0.1:" + std::to_string(counter.Port());
    // The body carries script and img markup escaped as text, the same markup raw, and a
    // draw:image link; each would change the title or connect to the counter if it ran or were
    // fetched.
    const std::string body =
        "<text:p text:style-name=\"P1\">visible words</text:p>"
        "<text:p text:style-name=\"P1\">&lt;script&gt;document.title='SCRIPTED'&lt;/script&gt;"
        "&lt;img src='" + remote + "/a.png' onerror=\"document.title='ERR'\"&gt;</text:p>"
        "<text:p text:style-name=\"P1\"><script>document.title='RAW'</script>"
        "<img src='" + remote + "/b.png' onerror=\"document.title='RAWERR'\"/>after</text:p>"
        "<draw:frame><draw:image xlink:href=\"" + remote + "/c.png\"/></draw:frame>";
    const std::string document = Tmp("script.odt");
    MakePackage(document, {{"content.xml", ContentXml(body)}});
    Start(1, document);
    ASSERT_TRUE(WaitForEnd());
    std::wstring text = BrowserText(L"/output.html", L"visible words");
    EXPECT_NE(text.find(L"visible words"), std::wstring::npos) << text;
    // One more second of pumping gives any script, error handler or fetch time to act before the
    // title and the count are read.
    PumpFor(1000);
    wxString title = page->Browser().GetWebView()->GetCurrentTitle();
    EXPECT_TRUE(title != "SCRIPTED" && title != "ERR" && title != "RAW" && title != "RAWERR") << title;
    EXPECT_EQ(counter.Count(), 0);
}

TEST_F(PreviewTest, NextOpensSavePageAndContextMenuIsConsumed)
{
    Start(2, Fixture("libreoffice-plasma__soffice.odt"));
    ASSERT_TRUE(WaitForEnd());

    wxContextMenuEvent menu(wxEVT_CONTEXT_MENU, page->ThumbnailList()->GetId());
    menu.SetEventObject(page->ThumbnailList());
    // ProcessEvent returns true when a handler took the event, so the list consumes its context
    // menu.
    EXPECT_TRUE(page->ThumbnailList()->GetEventHandler()->ProcessEvent(menu));

    page->OnBnClickedNext();
    PumpFor(100);
    COmbrevantSaveFilesDlg* save = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* s = dynamic_cast<COmbrevantSaveFilesDlg*>(w)) save = s;
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->IsShown());
    EXPECT_FALSE(page->IsShown());
}

TEST_F(PreviewTest, NextAgainReplacesTheSavePage)
{
    Start(2, Fixture("libreoffice-plasma__soffice.odt"));
    ASSERT_TRUE(WaitForEnd());
    // Counts save pages not already queued in wxPendingDelete, so a page on its way out is not
    // counted.
    auto savePages = [] {
        int count = 0;
        for (wxWindow* w : wxTopLevelWindows)
            if (dynamic_cast<COmbrevantSaveFilesDlg*>(w) && !wxPendingDelete.Member(w)) ++count;
        return count;
    };
    page->OnBnClickedNext();
    PumpFor(50);
    EXPECT_EQ(savePages(), 1);
    // The second Next, with the preview shown again, still leaves one live save page: the earlier
    // one is replaced.
    page->Show();
    page->OnBnClickedNext();
    PumpFor(50);
    EXPECT_EQ(savePages(), 1);
}

TEST_F(PreviewTest, CloseAfterRunCleansTheWorkFolderAndOpensTheProductPage)
{
    Start(1, TestData("broken_picture.odt"));
    ASSERT_TRUE(WaitForEnd());
    // The Yes answers the close question. After Close, the sRecTmp123 work folder under the
    // temporary folder is gone and one browser prompt has been recorded.
    prompts->messageAnswers = {wxID_YES};
    page->OnBnClickedClose();
    EXPECT_FALSE(fs::exists(m_tmp + "/sRecTmp123"));
    EXPECT_EQ(prompts->Texts("browser").size(), 1u);
}

// Every damaged copy of a real document, in both modes, takes one of the endings: the worker
// ends, the page has its final look, and each salvaged picture is listed once.
TEST_F(PreviewTest, DamagedDocumentsAlwaysReachAnEnding)
{
    const std::string damaged = Tmp("damaged");
    // damage.py writes damaged copies of one real document into the damaged folder, and seed 7
    // fixes which copies it makes; if python3 or the script fails, the test is skipped.
    const std::string command = "python3 '" + std::string(QD_SHARED_FIXTURES) +
                                "/damage.py' '" + Fixture("python3-relatorio__complicated.odt") +
                                "' '" + damaged + "' --seed 7 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 or damage.py not available";
    std::vector<std::string> documents;
    for (const auto& entry : fs::directory_iterator(damaged))
        if (entry.path().extension() == ".odt") documents.push_back(entry.path().string());
    // Sorted so the copies run in the same order each time.
    std::sort(documents.begin(), documents.end());
    ASSERT_FALSE(documents.empty());
    for (const std::string& document : documents) {
        for (int mode : {1, 2}) {
            SCOPED_TRACE(document + (mode == 1 ? " Standard" : " Advanced"));
            prompts->records.clear();
            Start(mode, document);
            ASSERT_TRUE(WaitForEnd());
            ExpectRunEndedLook();
            // Each salvaged picture is listed once: the list has as many items as AppState has
            // picture files.
            EXPECT_EQ(Labels().size(), TheAppState().m_arrImageFiles.size());
            if (mode == 1) {
                const std::wstring status = page->StatusLine()->GetLabel().ToStdWstring();
                // A status shown in Standard mode must be one of the two endings' texts.
                if (page->StatusLine()->IsShown()) {
                    EXPECT_TRUE(status == kDone || status == kAborted) << status;
                }
            } else {
                std::vector<std::wstring> log = LogLines();
                ASSERT_FALSE(log.empty());
                EXPECT_EQ(log.front(), L"Recovery process starts...");
            }
            m_parent->Destroy();
            PumpFor(20);
        }
    }
}

// Measured, not asserted: from Next on the recovery-mode page to the recovered preview of the
// largest fixture shown in the browser.
TEST_F(PreviewTest, TimeFromNextToPreviewOfLargestFixture)
{
    std::string largest;
    std::uintmax_t largestSize = 0;
    // Picks the largest .odt by file size among the real fixtures.
    for (const auto& entry : fs::directory_iterator(std::string(QD_SHARED_FIXTURES) + "/real")) {
        if (entry.path().extension() == ".odt" && entry.file_size() > largestSize) {
            largestSize = entry.file_size();
            largest = entry.path().string();
        }
    }
    ASSERT_FALSE(largest.empty());
    AppState& app = TheAppState();
    app.m_nSelectionKind = 1;
    app.m_strSourceFile = FsPathToWide(largest);
    // Three runs, each from a new parent and a new recovery-mode page with Standard chosen.
    for (int run = 0; run < 3; ++run) {
        m_parent = new WizardPage(nullptr, wxSize(520, 300), 0);
        ASSERT_TRUE(m_parent->CreatePage());
        auto* mode = new COmbrevantRecoveryModeDlg(m_parent);
        ASSERT_TRUE(mode->CreatePage());
        mode->Show();
        mode->StandardRadio()->SetValue(true);
        PumpFor(100);

        // The clock starts before Next, which creates the preview page; the page is then found
        // among the top-level windows.
        const auto start = std::chrono::steady_clock::now();
        mode->OnBnClickedNext();
        page = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* p = dynamic_cast<COmbrevantFilePreviewDlg*>(w)) page = p;
        ASSERT_NE(page, nullptr);
        m_page = page;
        bool shown = false;
        // Only a finished load of a URL ending in /output.html stops the clock.
        page->Bind(EVT_BROWSER_NOTIFICATION, [&](BrowserNotification& note) {
            const std::wstring end = L"/output.html";
            if (note.m_code == BrowserNotification::kDocumentComplete && note.m_url.size() > end.size() &&
                note.m_url.compare(note.m_url.size() - end.size(), end.size(), end) == 0)
                shown = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return shown; }, 60000));
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start).count();
        std::printf("[ TIMING ] %s (%ju bytes): Next to preview shown %.1f ms\n",
                    fs::path(largest).filename().c_str(), largestSize, ms);
        // RecordProperty keeps each run's milliseconds in the test results.
        RecordProperty("next_to_preview_ms_run" + std::to_string(run), static_cast<int>(ms));
        // The worker is allowed to finish before the parent is destroyed.
        WaitForEnd();
        m_parent->Destroy();
        PumpFor(100);
    }
}

TEST(Thumbnail, ScalesFramesAndFallsBack)
{
    // The folder name carries the process id, so parallel test processes do not share it.
    const std::string dir = fs::temp_directory_path() / ("qd_thumb_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A wide red picture with a transparent right half.
    wxImage wide(80, 20);
    wide.SetRGB(wxRect(0, 0, 80, 20), 200, 20, 20);
    // InitAlpha starts every pixel opaque; the loop then makes the right 40 columns fully
    // transparent.
    wide.InitAlpha();
    for (int y = 0; y < 20; ++y)
        for (int x = 40; x < 80; ++x) wide.SetAlpha(x, y, 0);
    std::ofstream(dir + "/wide.png", std::ios::binary) << PngBytes(wide);
    std::ofstream(dir + "/bad.emf", std::ios::binary) << "\x01\x00\x00\x00junk";

    wxImage t = MakeThumbnailImage(FsPathToWide(dir + "/wide.png"));
    ASSERT_EQ(t.GetSize(), wxSize(200, 200));
    EXPECT_FALSE(t.HasAlpha());
    // The frame: corners and edge midpoints are black.
    for (wxPoint p : {wxPoint(0, 0), wxPoint(199, 0), wxPoint(0, 199), wxPoint(199, 199),
                      wxPoint(100, 0), wxPoint(0, 100), wxPoint(199, 100), wxPoint(100, 199)})
        EXPECT_EQ(t.GetRed(p.x, p.y) + t.GetGreen(p.x, p.y) + t.GetBlue(p.x, p.y), 0) << p.x << "," << p.y;
    // 80 x 20 fits the 198-pixel inside of the frame as 198 x 50, centred: rows 75 to 124.
    int pictureRows = 0;
    // Column 50 lies in the red half. Red has green 20 and the white box green 255, so counting
    // green below 128 counts the picture's rows.
    for (int y = 1; y < 199; ++y) pictureRows += t.GetGreen(50, y) < 128 ? 1 : 0;
    EXPECT_EQ(pictureRows, 50);
    EXPECT_EQ(t.GetRed(50, 100), 200);
    EXPECT_EQ(t.GetGreen(50, 40), 255);      // above the picture: the white box
    EXPECT_EQ(t.GetRed(150, 100), 255);      // transparent became white
    EXPECT_EQ(t.GetGreen(150, 100), 255);

    wxImage placeholder = MakePlaceholderThumbnail();
    // An undecodable EMF and a missing file both give the placeholder, byte for byte over 200 x
    // 200 RGB.
    for (const std::string name : {"bad.emf", "missing.png"}) {
        wxImage f = MakeThumbnailImage(FsPathToWide(dir + "/" + name));
        ASSERT_EQ(f.GetSize(), wxSize(200, 200)) << name;
        EXPECT_EQ(memcmp(f.GetData(), placeholder.GetData(), 200 * 200 * 3), 0) << name;
    }
    EXPECT_EQ(placeholder.GetRed(0, 0), 0);
    EXPECT_NE(placeholder.GetRed(100, 50), 255);   // never drawn transparent
    fs::remove_all(dir);
}

// A one-bit grey PNG: tiny on disk, width x height x 3 bytes once decoded.
std::string BilevelPng(uint32_t width, uint32_t height)
{
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // A PNG chunk: big-endian data length, type, data, and a CRC-32 over type and data.
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
        return be32(data.size()) + body + be32(static_cast<uint32_t>(crc));
    };
    // Each row is a filter byte plus the width in bits packed 8 to a byte. At 12000 wide that is 1
    // + 1500 = 1501 bytes, times 9000 rows about 13.5 MB of zeros, which compress to very little.
    const size_t row = 1 + (width + 7) / 8;
    std::string raw(row * height, '\0');
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
    packed.resize(packedSize);
    // IHDR: width, height, bit depth 1, colour type 0 (grey), then the standard compression and
    // filter methods and no interlace.
    std::string ihdr = be32(width) + be32(height) + std::string{1, 0, 0, 0, 0};
    // The 8-byte PNG signature, then IHDR, one IDAT of zlib data and an empty IEND.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
           chunk("IEND", "");
}

TEST(Thumbnail, HugePicturesAreNotDecoded)
{
    const std::string dir = fs::temp_directory_path() / ("qd_huge_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // 12000 x 9000 decodes to 324,000,000 RGB bytes; 300 x 200 decodes to 180,000.
    std::ofstream(dir + "/huge.png", std::ios::binary) << BilevelPng(12000, 9000);
    std::ofstream(dir + "/fine.png", std::ios::binary) << BilevelPng(300, 200);
    wxImage placeholder = MakePlaceholderThumbnail();
    wxImage huge = MakeThumbnailImage(FsPathToWide(dir + "/huge.png"));
    EXPECT_EQ(memcmp(huge.GetData(), placeholder.GetData(), 200 * 200 * 3), 0);
    wxImage fine = MakeThumbnailImage(FsPathToWide(dir + "/fine.png"));
    // Zero bits in a one-bit grey picture are black.
    EXPECT_EQ(fine.GetRed(100, 100), 0);   // decoded: the picture is all black
    EXPECT_NE(memcmp(fine.GetData(), placeholder.GetData(), 200 * 200 * 3), 0);
    fs::remove_all(dir);
}

TEST(Thumbnail, PeekImageSizeReadsHeaders)
{
    // 37 x 5 is encoded in each format, so the sizes read back can be checked against it.
    wxImage image(37, 5);
    auto encode = [&](wxBitmapType type) {
        wxMemoryOutputStream out;
        image.SaveFile(out, type);
        std::string bytes(out.GetSize(), '\0');
        out.CopyTo(bytes.data(), bytes.size());
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool known;
    };
    // The GIF case holds only the signature and the logical screen size, which must read as 37 x
    // 5. The PNG cut at 20 bytes ends after the IHDR width (8 signature, 4 length, 4 type, 4
    // width), before the height.
    const std::vector<Case> cases = {
        {"png", encode(wxBITMAP_TYPE_PNG), true},
        {"jpeg", encode(wxBITMAP_TYPE_JPEG), true},
        {"bmp", encode(wxBITMAP_TYPE_BMP), true},
        {"gif", std::string("GIF89a\x25\x00\x05\x00", 10), true},
        {"png cut short", encode(wxBITMAP_TYPE_PNG).substr(0, 20), false},
        {"jpeg without frame", std::string("\xFF\xD8\xFF\xE0\x00\x04" "ab", 8), false},
        {"emf", std::string("\x01\x00\x00\x00 EMF", 8), false},
        {"empty", std::string(), false},
    };
    for (const Case& c : cases) {
        long long w = 0, h = 0;
        bool known = PeekImageSize(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                   c.bytes.size(), w, h);
        // On a false return w and h are not checked.
        EXPECT_EQ(known, c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(w, 37) << c.name;
            EXPECT_EQ(h, 5) << c.name;
        }
    }
}

TEST(GaugeProgressModel, ReportsAndDirectChanges)
{
    int requests = 0;
    // The callback counts the update requests the model makes; the checks below show one request
    // covering every change until TakeForUpdate.
    GaugeProgress model([&] { ++requests; });
    model.SetRange(0, 1000);
    model.SetPos(250);
    EXPECT_EQ(requests, 1);   // one pending update covers both
    GaugeProgress::State s = model.TakeForUpdate();
    EXPECT_EQ(s.maximum, 1000);
    EXPECT_EQ(s.position, 250);

    model.SetPos(0);          // a report of 0 leaves the bar
    EXPECT_EQ(model.Current().position, 250);
    EXPECT_EQ(requests, 1);
    model.SetRange(0, 100);   // a reported range starts again at 0
    EXPECT_EQ(model.Current().position, 0);
    EXPECT_EQ(requests, 2);

    model.TakeForUpdate();
    // SetBarRange and SetBarPos are the worker's direct changes, which the model treats
    // differently from reports.
    model.SetBarPos(70);
    model.SetBarRange(0, 3);  // a worker's range keeps the position
    EXPECT_EQ(model.Current().position, 70);
    model.SetBarPos(0);       // a worker's 0 is taken
    EXPECT_EQ(model.Current().position, 0);
    EXPECT_EQ(requests, 3);
}

TEST(GaugeProgressModel, AppliesToTheGaugeFromItsMinimumAndClamped)
{
    wxFrame frame(nullptr, wxID_ANY, "gauge");
    wxGauge gauge(&frame, wxID_ANY, 100);
    GaugeProgress model([] {});
    struct Case {
        int minimum, maximum, position;
        int range, value;
    };
    // ApplyTo sets the gauge's range to maximum minus minimum and its value to position minus
    // minimum, clamped to that range. So 10..20 at 15 gives range 10 and value 5, 0..3 at 70 gives
    // value 3, and 10..20 at 2 gives value 0.
    const Case cases[] = {
        {0, 1000, 250, 1000, 250},
        {10, 20, 15, 10, 5},
        {5, 5, 5, 1, 0},        // an empty range still makes a gauge
        {0, 3, 70, 3, 3},       // a position past the end shows a full bar
        {10, 20, 2, 10, 0},     // and one before the start an empty one
    };
    for (const Case& c : cases) {
        model.SetBarRange(c.minimum, c.maximum);
        model.SetBarPos(c.position);
        model.ApplyTo(gauge);
        EXPECT_EQ(gauge.GetRange(), c.range) << c.minimum << ".." << c.maximum;
        EXPECT_EQ(gauge.GetValue(), c.value) << c.position;
    }
}

TEST(UiThreadBridge, CallsFromAWorkerRunOnTheUiThreadUntilClosed)
{
    wxEvtHandler target;
    UiThreadBridge bridge(&target);

    // A worker's call runs on the UI thread and brings its answer back.
    std::optional<int> answer;
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        // Call blocks the worker until the UI thread, pumped by PumpUntil, has run the function;
        // IsMain tells which thread ran it.
        answer = bridge.Call<int>([] { return wxThread::IsMain() ? 7 : -1; });
        answered = true;
    });
    // The worker depends on this thread pumping, so join comes only after answered is set.
    ASSERT_TRUE(PumpUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_EQ(answer, std::optional<int>(7));
    // On the UI thread the call runs at once.
    EXPECT_EQ(bridge.Call<int>([] { return 3; }), std::optional<int>(3));

    // A call still queued when the bridge closes is dropped, and nothing more is queued.
    bool ran = false;
    // Post returns whether the call was queued: true before Close, false after.
    EXPECT_TRUE(bridge.Post([&] { ran = true; }));
    bridge.Close();
    EXPECT_FALSE(bridge.Post([&] { ran = true; }));
    PumpFor(50);
    // The call queued before Close did not run, even after 50 ms of pumping.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(bridge.IsClosed());
}

TEST(UiThreadBridge, CloseWakesAWorkerWaitingForAnAnswer)
{
    wxEvtHandler target;
    UiThreadBridge bridge(&target);
    std::atomic<bool> waiting{false}, answered{false};
    // answer starts with a value, so a later has_value() of false shows that Call itself returned
    // empty.
    std::optional<int> answer = 0;
    // The UI thread is not pumped, so only Close can end the worker's wait.
    std::thread worker([&] {
        waiting = true;
        answer = bridge.Call<int>([] { return 1; });
        answered = true;
    });
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The 20 ms pause gives the worker time to enter Call before Close.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bridge.Close();
    // Polls for up to about 2 s for the worker to return.
    for (int i = 0; i < 2000 && !answered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(answered.load());
    worker.join();
    EXPECT_FALSE(answer.has_value());
    PumpFor(20);   // the dropped call finds the bridge closed
}

// What cut a run short is said in a notice of its own, with the parts left out.
TEST(RunCauseNotice, SaysWhatCutTheRunShort)
{
    struct Case {
        RunCause cause;
        std::vector<std::wstring> cut;
        std::wstring notice;
    };
    // Seven cut parts show the list limit: five are named and the other 2 are counted.
    const std::vector<std::wstring> seven = {L"a", L"b", L"c", L"d", L"e", L"f", L"g"};
    // Stopped, WriteError and None give no notice, even with cut parts.
    const std::vector<Case> cases = {
        {RunCause::OutOfMemory, {}, kOutOfMemoryNotice},
        {RunCause::OutputLimit, {L"Pictures/bomb.png"}, std::wstring(kOutputBoundNotice) + L" Left out: Pictures/bomb.png."},
        {RunCause::OutputLimit, seven, std::wstring(kOutputBoundNotice) + L" Left out: a, b, c, d, e and 2 more."},
        {RunCause::WorkFolderFull, {}, kWorkFolderFullNotice},
        {RunCause::WorkFolderFull, {L"Pictures/big.png"}, std::wstring(kWorkFolderFullNotice) + L" Left out: Pictures/big.png."},
        {RunCause::Stopped, {L"x"}, L""},
        {RunCause::WriteError, {}, L""},
        {RunCause::None, {}, L""},
    };
    for (const Case& c : cases) {
        PreviewOutcome outcome;
        outcome.cause = c.cause;
        outcome.cutEntries = c.cut;
        // RunCauseName labels a failing case in the output.
        EXPECT_EQ(RunCauseNoticeFor(outcome), c.notice) << RunCauseName(c.cause);
    }
}

// The closing notice of a save names the documents of which a part was left out, by cause,
// after the run's own words.
TEST(RunCauseNotice, TheSaveNamesDocumentsWithPartsLeftOut)
{
    SaveReport report;
    // Three results but only two documents named: each cause gets its own paragraph, after a blank
    // line, listing its documents.
    report.results.resize(3);
    report.partsTooLarge = {L"/d/bomb.odt"};
    report.workFolderFull = {L"/d/big.odt"};
    EXPECT_EQ(WithSaveExplanations(kSaveCompletedAll, report),
              std::wstring(kSaveCompletedAll) +
                  L"\n\nPart of the following odt file(s) unpacks to far more data than any real "
                  L"document holds, so it was left out; the rest was recovered as usual:\n/d/bomb.odt"
                  L"\n\nThe disk that holds the work folder filled while the following odt file(s) "
                  L"were unpacked, so not all of them could be recovered. Free some disk space and "
                  L"save them again:\n/d/big.odt");
    // With nothing left out, the run's words come back unchanged.
    EXPECT_EQ(WithSaveExplanations(kSaveCompletedAll, SaveReport{}), std::wstring(kSaveCompletedAll));
}
