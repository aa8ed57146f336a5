#include "app/settings_store.h"

#include "build_config.h"

#include <wx/config.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#ifdef __WXMSW__
#include <wx/msw/regconf.h>
#else
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#endif

const wxString kFlashCommandKey = "DefaultFlashCommand2";
const wxString kAppcastUrlKey = "AppcastURL";
const wxString kLastFirmwareFolderKey = "LastFirmwareFolder";

wxString siteAddress()
{
    return TAVIX_SITE_URL;
}

wxConfigBase* createSettingsStore()
{
    const wxString appName = _("Tavix Flasher");
    const wxString vendorName = _("Tavix 3D");
#ifdef __WXMSW__
    return new wxRegConfig(appName, vendorName, wxEmptyString, wxEmptyString,
                           wxCONFIG_USE_GLOBAL_FILE);
#else
    // Per-user file under $XDG_CONFIG_HOME (or ~/.config), machine-wide one
    // under /etc. Without the local-file style wxFileConfig would never write
    // a per-user file.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    const long style = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE;
    {
        // The per-user folder may not exist yet on a new account.
        wxLogNull quiet;
        const wxFileName local(wxFileConfig::GetLocalFileName(appName, style));
        wxFileName::Mkdir(local.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    return new wxFileConfig(appName, vendorName, wxEmptyString, wxEmptyString, style);
#endif
}

void persistAppcastUrl(wxConfigBase& config)
{
    const wxString url = config.Read(kAppcastUrlKey, wxGetTranslation(siteAddress()));
    wxLogNull quiet; // the address is only kept for later; a read-only store is no error
    // A file-backed store skips a write of the value it already holds, even
    // when that value came from the machine-wide file: remove it first so the
    // per-user store gets its own copy.
    config.DeleteEntry(kAppcastUrlKey, false);
    config.Write(kAppcastUrlKey, url);
    config.Flush();
}

wxString defaultFlashCommandTemplate()
{
    return _("cli_loader -mmcu=at90usb1286 -w -v \"%s\"");
}

wxString readFlashCommandTemplate(const wxConfigBase& config)
{
    return config.Read(kFlashCommandKey, defaultFlashCommandTemplate());
}

wxString lastFirmwareFolder(wxConfigBase& config)
{
    // A folder name is taken as it is: "$HOME" in it is no variable.
    const bool expanding = config.IsExpandingEnvVars();
    config.SetExpandEnvVars(false);
    const wxString folder = config.Read(kLastFirmwareFolderKey, wxString());
    config.SetExpandEnvVars(expanding);
    return !folder.empty() && wxDirExists(folder) ? folder : wxString();
}

void rememberFirmwareFolder(wxConfigBase& config, const wxString& firmwareFile)
{
    const wxString folder = wxFileName(firmwareFile).GetPath();
    if (folder.empty())
        return;
    wxLogNull quiet; // the folder is only a convenience; a read-only store is no error
    config.Write(kLastFirmwareFolderKey, folder);
    config.Flush();
}
