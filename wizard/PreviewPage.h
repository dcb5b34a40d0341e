// The preview page: recovers one document on a worker thread and shows its pictures as
// thumbnails and its text in the browser host (Standard) or a log (Advanced).
#pragma once

#include "wizard/WizardPage.h"

class COmbrevantFilePreviewDlg : public WizardPage {
public:
    explicit COmbrevantFilePreviewDlg(WizardPage* parent);
    ~COmbrevantFilePreviewDlg() override;
};
