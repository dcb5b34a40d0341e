// The Advanced recovery run of the preview page: salvage and thumbnails, one log line per step
// and per picture; no text recovery.
#pragma once

class COmbrevantFilePreviewDlg;

// Runs one Advanced recovery for the page's document on the calling (worker) thread. Returns 1
// after the success ending, 0 after any other ending.
int AdvancedRecoveryThreadProc(COmbrevantFilePreviewDlg* page);
