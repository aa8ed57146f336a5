#include "app/MyApp.h"

#include "app/command_line.h"
#include "app/settings.h"
#include "app/settings_files.h"
#include "app/translation_check.h"
#include "flasher/CustomDialog.h"
#include "res/logo.h"
#include "res/resource_paths.h"

#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <clocale>
#include <cstdlib>
#include <vector>

MyApp::~MyApp() = default;

bool MyApp::OnInit()
{
    wxLog::SetLogLevel(wxLOG_Max);

    wxCmdLineParser parser(kCommandLineSwitches, argc, argv);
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

    SettingsProblems settingsProblems;
    m_config = createSettingsStore(&settingsProblems);
    persistAppcastUrl(*m_config);

    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(".");
    m_locale = new wxLocale;
    // One language per window: without our own catalogue every text stays
    // English, so neither the Russian locale nor the toolkit's Russian texts
    // are taken then.
    const bool haveCatalogue = !findCatalogueFolder("ru").empty();
    bool localeSet = false;
    if (haveCatalogue)
    {
        // Without a Russian locale on the system Init() fails with a warning
        // box at every start; its result does not matter, the catalogue is
        // still used.
        wxLogNull quiet;
        localeSet = m_locale->Init(wxLANGUAGE_RUSSIAN, wxLOCALE_DONT_LOAD_DEFAULT);
    }
    if (!localeSet)
    {
        // The process would stay in the "C" locale, where the loader's
        // non-ASCII output cannot be decoded: take the encoding of the
        // environment, which is also the one the loader writes in.
        std::setlocale(LC_CTYPE, "");
    }
    std::vector<DroppedTranslation> droppedTranslations;
    if (wxTranslations* translations = wxTranslations::Get())
    {
        auto* loader = new CheckedTranslationsLoader(newResourceCatalogueLoader());
        translations->SetLoader(loader);
        // The toolkit's catalogue is loaded here rather than by Init(), so
        // that it is checked like ours: its texts are formatted too.
        if (haveCatalogue)
            translations->AddStdCatalog();
        translations->AddCatalog("lang");
        droppedTranslations = loader->takeDropped();
    }
    // Message boxes are captioned with it; the toolkit would make one of the
    // program file's name.
    SetAppDisplayName(_("Tavix Flasher"));
    reportSettingsProblems(settingsProblems);
    reportDroppedTranslations(droppedTranslations);

    FlashDialog::SetLogo(findLogo());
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
