#include "wizard/SavePage.h"

COmbrevantSaveFilesDlg::COmbrevantSaveFilesDlg(WizardPage* parent)
    : WizardPage(parent, wxSize(400, 300), kBack | kHome | kStop | kSave)
{
}

COmbrevantSaveFilesDlg::~COmbrevantSaveFilesDlg() = default;
