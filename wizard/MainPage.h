// The first page: one document (path typed or browsed) or several documents, then Next.
#pragma once

#include "wizard/WizardPage.h"

class wxRadioButton;
class wxTextCtrl;

class CQuendrimarDorvellanDlgProjDlg : public WizardPage {
public:
    // parent is null: the main page is the root of the chain.
    explicit CQuendrimarDorvellanDlgProjDlg(WizardPage* parent = nullptr);

    void OnBnClickedNext() override;
    void OnBnClickedBrowseFile();
    void OnBnClickedSingleFile();
    void OnBnClickedMultipleFiles();

    wxRadioButton* SingleFileRadio() const { return m_radioSingle; }
    wxRadioButton* MultipleFilesRadio() const { return m_radioMultiple; }
    wxTextCtrl* PathEdit() const { return m_editPath; }
    wxButton* BrowseButton() const { return m_btnBrowse; }

    // The recovery-mode page this page created last.
    WizardPage* NextPage() const { return m_pNextPage.get(); }

protected:
    void SetUpControls() override;

private:
    wxTextCtrl* m_editPath = nullptr;
    wxRadioButton* m_radioMultiple = nullptr;
    wxRadioButton* m_radioSingle = nullptr;
    wxButton* m_btnBrowse = nullptr;
    wxWeakRef<WizardPage> m_pNextPage;
};
