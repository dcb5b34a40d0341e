// What the browser host tells its parent window about the shown page: one event type, eight
// codes. The record lives for the duration of the synchronous send, like the events of any
// other control, and the parent answers through SetResult (a nonzero answer to code 0 cancels
// that navigation).
#pragma once

#include <wx/event.h>

#include <string>
#include <vector>

class BrowserNotification : public wxCommandEvent {
public:
    enum Code {
        kBeforeNavigate2 = 0,
        kDocumentComplete = 1,
        kDownloadBegin = 2,
        kProgressChange = 3,
        kDownloadComplete = 4,
        kNavigateComplete2 = 5,
        kStatusTextChange = 6,
        kTitleChange = 7,
    };

    // A new record has the header values given to it, empty strings and zeros.
    BrowserNotification(wxEventType type = wxEVT_NULL, wxWindow* from = nullptr, int idFrom = 0,
                        int code = 0);

    wxEvent* Clone() const override { return new BrowserNotification(*this); }

    wxWindow* m_hwndFrom;                     // the host window
    int m_idFrom;                             // the host's control id
    int m_code;                               // one of Code
    std::wstring m_url;                       // codes 0, 1 and 5
    std::wstring m_frame;                     // code 0: the target frame name
    std::vector<unsigned char> m_postData;    // code 0: a copy of the post data, if any
    std::wstring m_headers;                   // code 0: request headers, if known
    int m_progress = 0;                       // code 3
    int m_progressMax = 0;                    // code 3
    std::wstring m_text;                      // code 6: status text; code 7: title

    void SetResult(long result) { m_result = result; }
    long GetResult() const { return m_result; }

private:
    long m_result = 0;
};

wxDECLARE_EVENT(EVT_BROWSER_NOTIFICATION, BrowserNotification);
