/*
 * Runs the two add-files workers on their own thread. Each one first asks the UI thread, through
 * CallOnUi, to show a chooser. It then sets the page's running flag and posts the run controls.
 * Each candidate path goes through one AddFilesRun, which checks it against the locked index of
 * listed keys, then the Stop flag, then whether it exists, and queues new rows. A finished or
 * stopped run posts EndRun; a page that closed mid-prompt gets nothing more.
 */
#include "wizard/AddFilesWorkers.h"

#include "core/FsPath.h"
#include "core/WorkFiles.h"
#include "wizard/AddFilesPage.h"
#include "wizard/UserPrompts.h"
#include "wizard/support/FileSearch.h"

#include <wx/arrstr.h>
#include <wx/defs.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cwctype>
#include <utility>
#include <vector>

namespace {

const wchar_t kDuplicateNotice[] = L"already exist in the list.";
const wchar_t kInvalidNotice[] = L"Selected odt file is not valid.";
const wchar_t kFilesChooserTitle[] = L"Select ODT file(s)";
const wchar_t kFolderChooserTitle[] = L"Select folder to search file(s)";

// What a chooser hands back from the UI thread; confirmed is false when the user cancelled.
struct Choice {
    bool confirmed = false;
    std::vector<std::wstring> paths;
};

// A string of nothing but spaces comes back empty, which the folder search treats like a cancelled
// chooser.
std::wstring Trimmed(const std::wstring& s)
{
    std::size_t begin = 0, end = s.size();
    while (begin < end && std::iswspace(s[begin])) ++begin;
    while (end > begin && std::iswspace(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

bool IsFolder(const std::wstring& path)
{
    struct stat st;
    return stat(WideToFsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Builds all eight upper/lower-case spellings of the extension from the three bits of mask (4 for
// O, 2 for D, 1 for T), so mask 5 gives "*.OdT" and mask 0 gives "*.odt".
wxString OdtWildcard()
{
    wxString patterns;
    for (int mask = 0; mask < 8; ++mask) {
        if (mask) patterns += ';';
        patterns += "*.";
        patterns += (mask & 4) ? 'O' : 'o';
        patterns += (mask & 2) ? 'D' : 'd';
        patterns += (mask & 1) ? 'T' : 't';
    }
    return "ODT File(s) (*.ODT)|" + patterns;
}

AddFilesRun::AddFilesRun(COmbrevantAddMultipleFilesDlg* page, bool pathInInvalidNotice)
    : m_page(page), m_pathInInvalidNotice(pathInInvalidNotice)
{
}

AddFilesRun::Outcome AddFilesRun::HandleCandidate(const std::wstring& path)
{
    // Counts every candidate, duplicates and missing files included, so it is also the progress
    // position: the third path given sets the bar to 3 when it is queued.
    ++m_candidateIndex;
    const std::string key = CanonicalPathKey(path);

    // After the user ticks the box and answers OK, later duplicates in this run are skipped
    // without a prompt.
    if (m_page->IsListedKey(key)) {
        if (m_duplicateNoticesOff) return Outcome::kNext;
        const std::wstring text = DisplayPathText(path) + kDuplicateNotice;
        auto answer = m_page->CallOnUi<std::pair<int, bool>>([text]() {
            bool doNotShowAgain = false;
            int result = Prompts().MessageBoxWithCheck(nullptr, text, wxOK | wxICON_INFORMATION,
                                                       doNotShowAgain);
            return std::make_pair(result, doNotShowAgain);
        });
        // No answer means the page closed while the prompt was waiting.
        if (!answer) return Outcome::kClosed;
        if (answer->second && answer->first == wxID_OK) m_duplicateNoticesOff = true;
        return Outcome::kNext;
    }

    // Stop is honoured here only, so duplicates that come before the next new file are still
    // reported after Stop.
    if (m_page->m_bSearchRunning.load() == 0) return Outcome::kStopped;

    if (!PathExists(path)) {
        // A file the search found may be gone by now (a tree that changes under the search):
        // the search tells of the first one only, rather than with a box per file.
        if (m_pathInInvalidNotice && m_invalidNoticeShown) return Outcome::kNext;
        m_invalidNoticeShown = true;
        const std::wstring text =
            m_pathInInvalidNotice ? DisplayPathText(path) + kInvalidNotice : kInvalidNotice;
        COmbrevantAddMultipleFilesDlg* page = m_page;
        auto answer = m_page->CallOnUi<int>([page, text]() { return page->ShowNotice(text); });
        return answer ? Outcome::kNext : Outcome::kClosed;
    }

    // QueueRow puts the key in the index at once, so the same file met again later in this run
    // counts as a duplicate.
    m_page->QueueRow(path, key, m_candidateIndex);
    return Outcome::kNext;
}

void AddFilesThreadProc(COmbrevantAddMultipleFilesDlg* page)
{
    auto choice = page->CallOnUi<Choice>([page]() {
        Choice c;
        wxArrayString paths;
        c.confirmed = Prompts().ChooseFiles(page, kFilesChooserTitle, OdtWildcard(), paths);
        for (const wxString& p : paths) c.paths.push_back(p.ToStdWstring());
        return c;
    });
    if (!choice) return;   // the page is closing
    if (!choice->confirmed) {
        // A cancelled chooser changes no row; the count line is refreshed all the same.
        page->PostToUi([page]() { page->EndRun(-1); });
        return;
    }

    // Set only after a confirmed choice, so a cancelled chooser never shows as running.
    page->m_bSearchRunning.store(1);
    const int count = static_cast<int>(choice->paths.size());
    page->PostToUi([page, count]() {
        page->ShowRunControls();
        page->SetProgressRange(count);
        page->SetProgressPos(0);
    });

    AddFilesRun run(page, false);
    for (const std::wstring& path : choice->paths) {
        AddFilesRun::Outcome outcome = run.HandleCandidate(path);
        // A closed page takes no more posts, so this returns without EndRun; a stopped run breaks
        // out and still posts EndRun.
        if (outcome == AddFilesRun::Outcome::kClosed) return;
        if (outcome == AddFilesRun::Outcome::kStopped) break;
    }
    page->PostToUi([page, count]() { page->EndRun(count); });
}

void SearchFilesThreadProc(COmbrevantAddMultipleFilesDlg* page)
{
    auto choice = page->CallOnUi<Choice>([page]() {
        Choice c;
        wxString folder;
        c.confirmed = Prompts().ChooseFolder(page, kFolderChooserTitle, folder);
        c.paths.push_back(folder.ToStdWstring());
        return c;
    });
    if (!choice) return;
    // A cancelled chooser leaves the folder empty, which takes the same way out as a path that is
    // not a folder.
    const std::wstring folder = choice->confirmed ? Trimmed(choice->paths.front()) : L"";
    if (folder.empty() || !IsFolder(folder)) {
        // Cancelled, or not a folder: the page stays exactly as it was.
        page->PostToUi([page]() { page->WorkerEnded(); });
        return;
    }

    page->m_bSearchRunning.store(1);
    page->ClearFoundFiles();
    page->PostToUi([page]() {
        page->ShowRunControls();
        page->SetProgressPos(0);
    });

    std::vector<std::wstring> found;
    // Starts from the page's running total, so the stored count adds up over every search of this
    // page.
    int foundCount = page->FoundCount();
    // The search watches the running flag, so Stop can cut it short; total goes to EndRun, which
    // clamps it into the range of matches set below.
    const int total =
        SearchFolderForFiles(folder, L"ODT", found, foundCount, page->m_bSearchRunning);
    const int matches = static_cast<int>(found.size());
    page->StoreFoundFiles(found, foundCount);
    page->PostToUi([page, matches]() { page->SetProgressRange(matches); });

    AddFilesRun run(page, true);
    for (const std::wstring& path : found) {
        AddFilesRun::Outcome outcome = run.HandleCandidate(path);
        if (outcome == AddFilesRun::Outcome::kClosed) return;
        if (outcome == AddFilesRun::Outcome::kStopped) break;
    }
    page->PostToUi([page, total]() { page->EndRun(total); });
}
