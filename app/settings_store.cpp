#include "app/settings_store.h"

#include "build_config.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <wx/utils.h>

#ifdef __WXMSW__
#include <wx/msw/regconf.h>
#endif

#include <cerrno>
#include <cstdio>

const wxString kFlashCommandKey = "DefaultFlashCommand2";
const wxString kAppcastUrlKey = "AppcastURL";
const wxString kLastFirmwareFolderKey = "LastFirmwareFolder";

wxString siteAddress()
{
    return TAVIX_SITE_URL;
}

namespace
{
// Keeps the warnings and errors the toolkit logs while the settings files are
// read: at that moment no catalogue is loaded, so they are told later.
class CollectingLog : public wxLog
{
public:
    wxArrayString records;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
    {
        if (level <= wxLOG_Warning)
            records.push_back(text);
    }
};

// Why an existing file cannot be read, or an empty string when it can.
wxString unreadableReason(const wxString& path)
{
    if (!wxFileName::FileExists(path))
        return wxString();
    FILE* file = wxFopen(path, "r");
    if (!file)
        return wxSysErrorMsgStr(errno);
    std::fclose(file);
    return wxString();
}
} // namespace

wxString userConfigFolder()
{
    // A relative value is invalid by the XDG rules and must be ignored.
    wxString folder;
    if (wxGetEnv("XDG_CONFIG_HOME", &folder) && wxFileName(folder).IsAbsolute())
        return folder;
    return wxFileName::GetHomeDir() + "/.config";
}

wxFileConfig* openSettingsFiles(const wxString& localFile, const wxString& globalFile,
                                SettingsProblems* problems)
{
    // Values are taken as they are written, with no escapes, so that a
    // command is written in the file as it would be typed in a terminal.
    const long style =
        wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS;
    CollectingLog collector;
    wxLog* previous = wxLog::SetActiveTarget(&collector);
    auto* store = new wxFileConfig(_("Tavix Flasher"), _("Tavix 3D"), localFile, globalFile, style);
    wxLog::SetActiveTarget(previous);

    if (problems)
    {
        for (const wxString& path : {localFile, globalFile})
        {
            const wxString reason = unreadableReason(path);
            if (reason.empty())
                continue;
            problems->unreadableFiles.push_back(path);
            problems->reasons.push_back(reason);
        }
        // What the toolkit said of an unreadable file is said better above.
        for (const wxString& note : collector.records)
        {
            bool aboutUnreadable = false;
            for (const wxString& path : problems->unreadableFiles)
                aboutUnreadable = aboutUnreadable || note.Contains(path);
            if (!aboutUnreadable)
                problems->notes.push_back(note);
        }
    }
    return store;
}

wxConfigBase* createSettingsStore(SettingsProblems* problems)
{
    const wxString appName = _("Tavix Flasher");
#ifdef __WXMSW__
    (void)problems; // the registry has no files to go wrong
    return new wxRegConfig(appName, _("Tavix 3D"), wxEmptyString, wxEmptyString,
                           wxCONFIG_USE_GLOBAL_FILE);
#else
    // Per-user file under $XDG_CONFIG_HOME (or ~/.config), machine-wide one
    // under /etc.
    const wxString localFile = userConfigFolder() + "/" + appName + ".conf";
    {
        // The per-user folder may not exist yet on a new account.
        wxLogNull quiet;
        wxFileName::Mkdir(wxFileName(localFile).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    return openSettingsFiles(localFile, wxFileConfig::GetGlobalFileName(appName), problems);
#endif
}

void reportSettingsProblems(const SettingsProblems& problems)
{
    for (size_t i = 0; i < problems.unreadableFiles.size(); ++i)
    {
        // TRANSLATORS: %s is a settings file's path, then the system's reason.
        wxLogError(_("The settings file '%s' cannot be read (%s). Its settings are not used: the "
                     "loader command comes from the other settings file or is the default one."),
                   problems.unreadableFiles[i], problems.reasons[i]);
    }
    if (!problems.notes.empty())
    {
        // TRANSLATORS: followed by the toolkit's own notes, one per line.
        wxLogWarning(_("Some settings could not be read and are ignored:\n%s"),
                     wxJoin(problems.notes, '\n', '\0'));
    }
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
    // A file-backed store skips a write of the value it already holds, even
    // when that value came from the machine-wide file: remove it first so the
    // per-user store gets its own copy.
    config.DeleteEntry(kAppcastUrlKey, false);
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

wxString lastFirmwareFolder(wxConfigBase& config)
{
    // A folder name is taken as it is: "$HOME" in it is no variable.
    const bool expanding = config.IsExpandingEnvVars();
    config.SetExpandEnvVars(false);
    const wxString folder = config.Read(kLastFirmwareFolderKey, wxString());
    config.SetExpandEnvVars(expanding);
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
