// The two workers of the add-files page. Each runs on a thread of its own for one run: it asks
// the UI thread for the user's choice (files, or a folder to search), then hands every
// candidate path to AddFilesRun, which decides whether it becomes a row. Neither touches a
// control: every change goes to the UI thread through the page.
#pragma once

#include <string>
#include <wx/string.h>

class COmbrevantAddMultipleFilesDlg;

// Multi-select file chooser, then the chosen files as candidates.
void AddFilesThreadProc(COmbrevantAddMultipleFilesDlg* page);

// Folder chooser, a search of the folder tree for ".odt" in any case, then the matches as
// candidates.
void SearchFilesThreadProc(COmbrevantAddMultipleFilesDlg* page);

// The chooser's filter: every spelling of ".odt", so the chooser shows the documents whatever
// the case of their names on a case-sensitive file system.
wxString OdtWildcard();

// Candidate handling for one run of a worker (worker thread).
class AddFilesRun {
public:
    // pathInInvalidNotice: the search worker names the missing file in its notice, and gives
    // that notice for the first missing file of the run only.
    AddFilesRun(COmbrevantAddMultipleFilesDlg* page, bool pathInInvalidNotice);

    enum class Outcome {
        kNext,     // go on with the next candidate
        kStopped,  // Stop was confirmed: end the run
        kClosed,   // the page is going away: end at once
    };

    // Counts the candidate, then: a listed path gets the duplicate notice (until "Do not
    // show again" was ticked in this run) and is skipped; after Stop the run ends; a path that
    // does not exist gets the invalid-file notice and is skipped; anything else becomes the
    // last row, with the progress bar at the candidate's number. Paths in notices are shown
    // with DisplayPathText.
    Outcome HandleCandidate(const std::wstring& path);

private:
    COmbrevantAddMultipleFilesDlg* m_page;
    bool m_pathInInvalidNotice;
    int m_candidateIndex = 0;
    bool m_duplicateNoticesOff = false;
    bool m_invalidNoticeShown = false;
};
