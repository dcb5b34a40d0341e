// A UserPrompts for tests: records every prompt and answers from a script.
#pragma once

#include "wizard/UserPrompts.h"

#include <wx/defs.h>

#include <deque>
#include <string>
#include <vector>

class ScriptedPrompts : public UserPrompts {
public:
    struct Record {
        std::string kind;   // "message", "check", "file", "files", "folder", "open", "browser"
        wxString text;      // message text, chooser title or path/url opened
        long style = 0;
    };

    // What was asked, in order.
    std::vector<Record> records;

    // Answers, consumed in order; when empty: messages answer wxID_OK (notices) or
    // wxID_NO (questions), choosers answer "cancelled".
    std::deque<int> messageAnswers;
    std::deque<bool> checkAnswers;             // "Do not show again" state per check box
    std::deque<wxString> fileAnswers;          // "" means cancelled
    std::deque<wxArrayString> filesAnswers;    // empty array means cancelled
    std::deque<wxString> folderAnswers;        // "" means cancelled
    bool openResult = true;

    std::vector<wxString> Texts(const std::string& kind = "message") const
    {
        std::vector<wxString> out;
        for (const Record& r : records)
            if (r.kind == kind) out.push_back(r.text);
        return out;
    }

    int MessageBox(wxWindow*, const wxString& text, long style) override
    {
        records.push_back({"message", text, style});
        return NextAnswer(style);
    }

    int MessageBoxWithCheck(wxWindow*, const wxString& text, long style,
                            bool& doNotShowAgain) override
    {
        records.push_back({"check", text, style});
        doNotShowAgain = false;
        if (!checkAnswers.empty()) {
            doNotShowAgain = checkAnswers.front();
            checkAnswers.pop_front();
        }
        return NextAnswer(style);
    }

    bool ChooseFile(wxWindow*, const wxString& title, const wxString&, wxString& path) override
    {
        records.push_back({"file", title, 0});
        if (fileAnswers.empty()) return false;
        path = fileAnswers.front();
        fileAnswers.pop_front();
        return !path.empty();
    }

    bool ChooseFiles(wxWindow*, const wxString& title, const wxString&,
                     wxArrayString& paths) override
    {
        records.push_back({"files", title, 0});
        if (filesAnswers.empty()) return false;
        paths = filesAnswers.front();
        filesAnswers.pop_front();
        return !paths.empty();
    }

    bool ChooseFolder(wxWindow*, const wxString& title, wxString& path) override
    {
        records.push_back({"folder", title, 0});
        if (folderAnswers.empty()) return false;
        path = folderAnswers.front();
        folderAnswers.pop_front();
        return !path.empty();
    }

    bool OpenWithDefaultApplication(const wxString& path) override
    {
        records.push_back({"open", path, 0});
        return openResult;
    }

    bool OpenInBrowser(const wxString& url) override
    {
        records.push_back({"browser", url, 0});
        return openResult;
    }

private:
    int NextAnswer(long style)
    {
        if (!messageAnswers.empty()) {
            int a = messageAnswers.front();
            messageAnswers.pop_front();
            return a;
        }
        return (style & wxYES_NO) ? wxID_NO : wxID_OK;
    }
};
