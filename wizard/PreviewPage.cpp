#include "wizard/PreviewPage.h"

COmbrevantFilePreviewDlg::COmbrevantFilePreviewDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(520, 300), kNext | kBack | kHome | kStop)
{
}

COmbrevantFilePreviewDlg::~COmbrevantFilePreviewDlg() = default;
