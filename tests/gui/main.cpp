// Runs the GUI tests with the real application class, inside a toolkit
// that is set up as the program sets it up, but with no start-up dialog.
#include "harness.h"

#include "res/logo.h"

#include <wx/fileconf.h>
#include <wx/sizer.h>
#include <wx/sstream.h>

#include <gtest/gtest.h>

#include <clocale>

wxIMPLEMENT_APP_NO_MAIN(TestApp);

namespace
{
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion in " << func << ": " << cond << " " << msg;
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv))
    {
        fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 2;
    }
    wxSetAssertHandler(failOnAssert);
    // The layout keeps the alignment flags of its design on two items whose
    // sizers ignore them (the program runs with assertions off); every other
    // toolkit assertion fails the test.
    wxSizerFlags::DisableConsistencyChecks();
    wxLog::SetLogLevel(wxLOG_Max);
    capturedLog();
    // The character encoding start-up leaves the program in when the
    // Russian locale is not installed: the environment's.
    std::setlocale(LC_CTYPE, "");
    wxTheApp->CallOnInit();
    // As start-up does before it shows the dialog.
    FlashDialog::SetLogo(findLogo());

    // Records of runs go to a scratch folder, never to the user's own.
    wxSetEnv(transcriptRootVariable(), scratchRoot() + "/state");

    // An in-memory settings store, as if the settings file were empty.
    wxStringInputStream empty("");
    testApp().m_config = new wxFileConfig(empty);

    const int result = RUN_ALL_TESTS();
    removeScratchDirs();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
