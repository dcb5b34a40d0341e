// What the preview page shows when a recovery run ends: one plain description per outcome and
// recovery mode, decided in one place and applied by the page on the UI thread.
#pragma once

#include <string>
#include <vector>

#include "recovery/RecoveryMode.h"

struct PreviewOutcome;

struct PreviewEndingLook {
    // Information boxes, in order, before anything else changes.
    std::vector<std::wstring> notices;
    // Standard: the one-line message page the browser shows; empty for none.
    std::wstring messagePage;
    // Standard success: the preview page; the rest of the look waits until it has loaded.
    bool showPreview = false;
    // Advanced: the log's closing line.
    std::wstring logLine;
    // The status line's last text; empty: the line is hidden (and keeps its text).
    std::wstring statusText;
    // The bar's position goes back to 0 (it is hidden at every ending).
    bool rewindBar = false;
    // m_bRepairDone becomes 1.
    bool repairDone = false;
    // The application's picture list is emptied: the run never listed the pictures.
    bool forgetPictures = false;
};

PreviewEndingLook EndingLookFor(const PreviewOutcome& outcome, RecoveryMode mode);
