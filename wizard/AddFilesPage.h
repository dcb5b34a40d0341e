// The add-files page: the list of several documents to recover in one run.
#pragma once

#include "wizard/WizardPage.h"

#include <string>
#include <vector>

class COmbrevantAddMultipleFilesDlg : public WizardPage {
public:
    explicit COmbrevantAddMultipleFilesDlg(WizardPage* parent);
    ~COmbrevantAddMultipleFilesDlg() override;

    // The listed documents, in row order.
    std::vector<std::wstring> ListedFiles() const;
};
