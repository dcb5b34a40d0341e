// Shared set-up for the wizard tests: a private temporary folder (so the work folder of the
// tests never meets a real one), scripted prompts, and page helpers.
#pragma once

#include "tests/support/GuiTest.h"
#include "tests/support/ScriptedPrompts.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/radiobut.h>

#include <string>

class WizardPage;

// Each test gets a fresh $TMPDIR and fresh scripted prompts; the run state starts at zero.
class WizardTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The work folder's path as bytes (whether it exists or not).
    std::string WorkFolderPath() const { return m_tmp + "/sRecTmp123"; }
    bool WorkFolderExists() const;
    // Creates the work folder with a file in it, as a run would leave it.
    void FillWorkFolder() const;

    ScriptedPrompts* prompts = nullptr;
    std::string m_tmp;

private:
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

// Presses a button the way a click does.
void Press(wxButton* button);
// Presses a radio button.
void Choose(wxWindow* radio);

// Destroys every top-level window left and lets wx delete them.
void DestroyAllPages();

// Writes a file (creating nothing else).
void WriteFile(const std::string& path, const std::string& content);
