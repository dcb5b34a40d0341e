// The Standard recovery run of the preview page: salvage, thumbnails, the six engine passes
// and the preview in the browser host.
#pragma once

class COmbrevantFilePreviewDlg;

// Runs one Standard recovery for the page's document on the calling (worker) thread. Returns 1
// after the success ending, 0 after any other ending.
int StandardRecoveryThreadProc(COmbrevantFilePreviewDlg* page);
