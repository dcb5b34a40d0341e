#include "wizard/AddFilesPage.h"

COmbrevantAddMultipleFilesDlg::COmbrevantAddMultipleFilesDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(330, 250), kNext | kBack | kHome | kStop)
{
}

COmbrevantAddMultipleFilesDlg::~COmbrevantAddMultipleFilesDlg() = default;

std::vector<std::wstring> COmbrevantAddMultipleFilesDlg::ListedFiles() const
{
    return {};
}
