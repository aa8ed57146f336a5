#include "app/settings.h"

#include <wx/config.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

namespace
{
// The keys at the root of the application's settings. Users write them in
// their settings files and the registry, so they never change.
const wxString kFlashCommandKey = "DefaultFlashCommand2";     // read at every run
const wxString kAppcastUrlKey = "AppcastURL";                 // persisted at start-up
const wxString kLastFirmwareFolderKey = "LastFirmwareFolder"; // kept at each confirmation

// A value read as it is stored: "$HOME" in a folder name is no variable.
wxString readUnexpanded(wxConfigBase& config, const wxString& key)
{
    const bool expanding = config.IsExpandingEnvVars();
    config.SetExpandEnvVars(false);
    const wxString value = config.Read(key, wxString());
    config.SetExpandEnvVars(expanding);
    return value;
}
} // namespace

wxString siteAddress()
{
    return TAVIX_SITE_URL;
}

bool fitsOnOneSettingsLine(const wxString& value)
{
    // The settings file holds one value per line, read back after the
    // blanks that follow "=" and up to a zero character; what it cannot give
    // back unchanged would end up as something else, or as a line of its own.
    if (!value.empty() && wxIsspace(value[0]))
        return false;
    for (wxUniChar c : value)
    {
        if (c == '\n' || c == '\r' || c == '\0')
            return false;
    }
    return wxString::FromUTF8(value.utf8_str()) == value;
}

void persistAppcastUrl(wxConfigBase& config)
{
    wxString url = config.Read(kAppcastUrlKey, wxGetTranslation(siteAddress()));
    // The environment may expand a stored "$NAME" into anything.
    if (!fitsOnOneSettingsLine(url))
        url = siteAddress();
    wxLogNull quiet; // the address is only kept for later; a read-only store is no error
    // Written even when the value came from the machine-wide store: the
    // per-user one gets its own copy. Never removed first, which would leave
    // a moment without it for another copy of the program to read.
    config.Write(kAppcastUrlKey, url);
    config.Flush();
}

wxString defaultFlashCommandTemplate()
{
    // Not a translatable text: whoever can place a catalogue must not choose
    // the command that runs.
    return "cli_loader -mmcu=at90usb1286 -w -v \"%s\"";
}

wxString readFlashCommandTemplate(const wxConfigBase& config)
{
    return config.Read(kFlashCommandKey, defaultFlashCommandTemplate());
}

void setFlashCommandTemplate(wxConfigBase& config, const wxString& commandTemplate)
{
    config.Write(kFlashCommandKey, commandTemplate);
}

void forgetFlashCommandTemplate(wxConfigBase& config)
{
    config.DeleteEntry(kFlashCommandKey);
}

wxString storedFirmwareFolder(wxConfigBase& config)
{
    return readUnexpanded(config, kLastFirmwareFolderKey);
}

void forgetFirmwareFolder(wxConfigBase& config)
{
    config.DeleteEntry(kLastFirmwareFolderKey);
}

wxString lastFirmwareFolder(wxConfigBase& config)
{
    const wxString folder = storedFirmwareFolder(config);
    return !folder.empty() && wxFileName(folder).IsAbsolute() && wxDirExists(folder) ? folder
                                                                                     : wxString();
}

void rememberFirmwareFolder(wxConfigBase& config, const wxString& firmwareFile)
{
    const wxString folder = wxFileName(firmwareFile).GetPath();
    // A folder that cannot be kept as one line is not kept at all: the
    // previous one stays.
    if (folder.empty() || !fitsOnOneSettingsLine(folder))
        return;
    wxLogNull quiet; // the folder is only a convenience; a read-only store is no error
    config.Write(kLastFirmwareFolderKey, folder);
    config.Flush();
}
