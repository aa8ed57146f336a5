#include "app/settings_files.h"

#include "app/settings_store.h"
#include "app/settings_text.h"
#include "platform/platform.h"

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

wxString userSettingsFile()
{
    // Not the translated name: the file is the same whatever language the
    // program speaks.
    return userConfigFolder() + "/Tavix Flasher.conf";
}

wxFileConfig* openSettingsFiles(const wxString& localFile, const wxString& globalFile,
                                SettingsProblems* problems)
{
    // Values are taken as they are written, with no escapes, so that a
    // command is written in the file as it would be typed in a terminal.
    const long style =
        wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS;
    // A per-user file that is a link (kept with one's other settings files,
    // say) stays one: the file it leads to is read and written.
    const wxString localTarget = linkTarget(localFile);
    const bool readOnly = isMarkedReadOnly(localTarget);
    struct File
    {
        wxString shown, path; // as the user named it, and the file read
        std::vector<size_t> linesNotUtf8;
    };
    File files[] = {{localFile, localTarget, {}}, {globalFile, globalFile, {}}};
    for (File& file : files)
    {
        std::string bytes;
        if (readSettingsFileBytes(file.path, bytes))
            file.linesNotUtf8 = linesNotUtf8(bytes);
    }
    // A file with a line the program cannot read is left as it is: the line
    // may be the user's own text in another encoding, which a write would
    // mix with UTF-8.
    const bool writable = !readOnly && files[0].linesNotUtf8.empty();

    CollectingLog collector;
    wxLog* previous = wxLog::SetActiveTarget(&collector);
    auto* store = new SettingsFileStore(_("Tavix Flasher"), _("Tavix 3D"), localTarget, globalFile,
                                        style, writable);
    wxLog::SetActiveTarget(previous);

    if (problems)
    {
        wxArrayString unreadablePaths;
        for (const File& file : files)
        {
            if (!file.linesNotUtf8.empty())
                problems->linesNotUtf8.push_back({file.shown, file.linesNotUtf8});
            const wxString reason = unreadableReason(file.path);
            if (reason.empty())
                continue;
            problems->unreadableFiles.push_back(file.shown);
            problems->reasons.push_back(reason);
            unreadablePaths.push_back(file.path);
        }
        if (readOnly)
            problems->readOnlyFiles.push_back(localFile);
        // What the toolkit said of an unreadable file is said better above.
        for (const wxString& note : collector.records)
        {
            bool aboutUnreadable = false;
            for (const wxString& path : unreadablePaths)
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
    const wxString localFile = userSettingsFile();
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
    for (const SettingsProblems::LinesNotUtf8& bad : problems.linesNotUtf8)
    {
        wxString numbers;
        for (size_t line : bad.lines)
            numbers += (numbers.empty() ? "" : ", ") + wxString::Format("%zu", line);
        // Not a plural form: one number or a list, whatever the count.
        if (bad.lines.size() == 1)
        {
            // TRANSLATORS: %s (first) is a line number, %s (second) a settings file's path.
            wxLogError(_("Line %s of the settings file '%s' is not UTF-8 text and was ignored. The "
                         "program changes nothing in that file until the line is corrected."),
                       numbers, bad.file);
        }
        else
        {
            // TRANSLATORS: %s (first) lists line numbers ("2, 5"), %s (second) is a
            // settings file's path.
            wxLogError(_("Lines %s of the settings file '%s' are not UTF-8 text and were "
                         "ignored. The program changes nothing in that file until the lines are "
                         "corrected."),
                       numbers, bad.file);
        }
    }
    for (const wxString& file : problems.readOnlyFiles)
    {
        // TRANSLATORS: %s is the per-user settings file's path.
        wxLogVerbose(_("The settings file '%s' is read-only: its settings are used, but the "
                       "program writes nothing to it."),
                     file);
    }
    if (!problems.notes.empty())
    {
        // TRANSLATORS: followed by the toolkit's own notes, one per line.
        wxLogWarning(_("Some settings could not be read and are ignored:\n%s"),
                     wxJoin(problems.notes, '\n', '\0'));
    }
}
