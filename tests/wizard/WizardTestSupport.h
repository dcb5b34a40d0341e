// Shared set-up for the wizard tests: a private temporary folder (so the work folder of the
// tests never meets a real one), scripted prompts, and page helpers.
#pragma once

#include "tests/support/GuiTest.h"
#include "tests/support/ScriptedPrompts.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/radiobut.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/types.h>

class WizardPage;

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }
    // A null value removes the variable.
    void Set(const char* name, const char* value)
    {
        const char* old = std::getenv(name);
        m_saved.push_back({name, old ? old : "", old != nullptr});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }

private:
    struct Saved {
        std::string name;
        std::string value;
        bool had;
    };
    std::vector<Saved> m_saved;
};

inline constexpr uid_t kOtherUser = 65534;   // an ordinary user that is not us when we are root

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
