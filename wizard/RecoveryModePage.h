// The second page: Standard or Advanced recovery, then Next to the preview page (one document)
// or the add-files page (several documents).
#pragma once

#include "wizard/WizardPage.h"

#include <string>
#include <utility>
#include <vector>

class wxRadioButton;

class COmbrevantRecoveryModeDlg : public WizardPage {
public:
    explicit COmbrevantRecoveryModeDlg(WizardPage* parent);

    void OnBnClickedNext() override;
    void OnBnClickedStandardMode();
    void OnBnClickedAdvancedMode();
    void OnBnClickedStandardInfo();
    void OnBnClickedAdvancedInfo();

    wxRadioButton* StandardRadio() const { return m_radioStandard; }
    wxRadioButton* AdvancedRadio() const { return m_radioAdvanced; }
    wxButton* StandardInfoButton() const { return m_btnStandardInfo; }
    wxButton* AdvancedInfoButton() const { return m_btnAdvancedInfo; }

    // The pages this page created last (null until then, or after they were destroyed).
    WizardPage* PreviewPage() const { return m_pPreviewPage.get(); }
    WizardPage* AddFilesPage() const { return m_pAddFilesPage.get(); }

    // The documents of the add-files page that went Back to this page; the next add-files
    // page this page makes lists them again.
    void KeepDocumentList(std::vector<std::wstring> documents) { m_keptDocuments = std::move(documents); }

    static const wxString kStandardInfoText;
    static const wxString kAdvancedInfoText;

protected:
    void SetUpControls() override;

private:
    wxRadioButton* m_radioStandard = nullptr;
    wxRadioButton* m_radioAdvanced = nullptr;
    wxWeakRef<WizardPage> m_pPreviewPage;
    wxWeakRef<WizardPage> m_pAddFilesPage;
    wxButton* m_btnStandardInfo = nullptr;
    wxButton* m_btnAdvancedInfo = nullptr;
    std::vector<std::wstring> m_keptDocuments;
};
