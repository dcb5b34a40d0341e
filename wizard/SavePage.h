// The save page: lets the user choose which repaired outputs to write and runs the save.
#pragma once

#include "wizard/WizardPage.h"

class COmbrevantSaveFilesDlg : public WizardPage {
public:
    explicit COmbrevantSaveFilesDlg(WizardPage* parent);
    ~COmbrevantSaveFilesDlg() override;
};
