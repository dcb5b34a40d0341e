// main() for GUI test programs: initialises wx once (never running its main loop), turns wx
// asserts into test failures, and runs the tests. Link this instead of gtest_main.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/image.h>

#include <cstring>

#include "core/ProcessAllocator.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        return true;
    }
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assert in " << func.utf8_str() << ": "
                                          << cond.utf8_str() << " " << msg.utf8_str();
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    SetUpProcessAllocator();
    // InitGoogleTest removes the flags it knows from argv, so look for the listing first.
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listOnly = true;
    }
    testing::InitGoogleTest(&argc, argv);
    if (listOnly) return RUN_ALL_TESTS();
    wxSetAssertHandler(FailOnAssert);
    if (!wxEntryStart(argc, argv)) return 1;
    if (!wxTheApp->CallOnInit()) return 1;
    int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
