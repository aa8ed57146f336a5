#include "app/MyApp.h"

#include "app/settings_store.h"
#include "flasher/CustomDialog.h"

#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <clocale>
#include <cstdlib>

namespace
{

const wxCmdLineEntryDesc kSwitches[] = {
    {wxCMD_LINE_SWITCH, nullptr, "verbose", nullptr, wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "help", nullptr, wxCMD_LINE_VAL_NONE, 0},
    wxCMD_LINE_DESC_END,
};

} // namespace

MyApp::~MyApp() = default;

bool MyApp::OnInit()
{
    wxLog::SetLogLevel(wxLOG_Max);

    wxCmdLineParser parser(kSwitches, argc, argv);
    parser.Parse(true); // a syntax error is shown with the usage, start-up goes on

    if (parser.Found("help"))
    {
        parser.Usage();
        // No window exists: end the main loop as soon as it starts.
        CallAfter([this] { ExitMainLoop(); });
        return true;
    }
    if (parser.Found("verbose"))
        wxLog::SetVerbose(true);

    m_config = createSettingsStore();
    persistAppcastUrl(*m_config);

    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(".");
    m_locale = new wxLocale;
    {
        // Without a Russian locale on the system Init() fails with a warning
        // box at every start; its result does not matter, the catalogue is
        // still used.
        wxLogNull quiet;
        if (!m_locale->Init(wxLANGUAGE_RUSSIAN, wxLOCALE_LOAD_DEFAULT))
        {
            // The process would stay in the "C" locale, where the loader's
            // non-ASCII output cannot be decoded: take the encoding of the
            // environment, which is also the one the loader writes in.
            std::setlocale(LC_CTYPE, "");
        }
    }
    m_locale->AddCatalog("lang");

    new CustomDialog(this, _("Tavix firmware flasher"));

    // Reached only if the modal loop ends without the dialog's exit request.
    wxLog::SetActiveTarget(nullptr);
    CallAfter([this] { ExitMainLoop(); });
    return true;
}

void MyApp::Exit()
{
    if (GetMainLoop() && GetMainLoop()->IsRunning())
    {
        wxApp::Exit();
        return;
    }
    std::exit(EXIT_SUCCESS);
}
