#include "app/settings_files.h"

#include "app/settings_store.h"
#include "app/settings_text.h"
#include "platform/platform.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/utils.h>

#ifdef __WXMSW__
#include <wx/msw/regconf.h>
#endif

#include <algorithm>
#include <optional>

namespace
{
// A note on a line of a settings file, in the user's words.
wxString describeNote(const SettingsNote& note)
{
    const wxString key = wxString::FromUTF8(note.key);
    switch (note.kind)
    {
    case SettingsNote::NoEquals:
        // TRANSLATORS: about a line of a settings file; %zu is its number.
        return wxString::Format(_("Line %zu has no \"=\" after its name: it sets nothing."),
                                note.line);
    case SettingsNote::UnclosedGroup:
        return wxString::Format(
            // TRANSLATORS: about a line of a settings file; %zu is its number.
            // A group's name is written in brackets, "[Name]".
            _("Line %zu opens a group's name with \"[\" and has no \"]\": it is ignored."),
            note.line);
    case SettingsNote::TextAfterGroup:
        // TRANSLATORS: about a line of a settings file; %zu is its number. A
        // group's name is written in brackets, "[Name]".
        return wxString::Format(_("Line %zu: what follows the group's \"]\" is ignored."),
                                note.line);
    case SettingsNote::Fixed:
        // TRANSLATORS: about a line of a settings file; %zu is its number, %s
        // the name of the setting it sets.
        return wxString::Format(_("Line %zu sets \"%s\", which a line starting with \"!\" made "
                                  "fixed: it is ignored."),
                                note.line, key);
    case SettingsNote::Repeated:
        break;
    }
    // TRANSLATORS: about a setting set on several lines of a settings file:
    // %s is its name, then how many lines, the first line's number, and the
    // number of the line whose value is used.
    return wxString::Format(wxPLURAL("\"%s\" is set on %zu line, first on line %zu: the value on "
                                     "line %zu is the one used.",
                                     "\"%s\" is set on %zu lines, first on line %zu: the value "
                                     "on line %zu is the one used.",
                                     note.count),
                            key, note.count, note.firstLine, note.line);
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

SettingsFileStore* openSettingsFiles(const wxString& localFile, const wxString& globalFile,
                                     SettingsProblems* problems)
{
    // A per-user file that is a link (kept with one's other settings files,
    // say) stays one: the file it leads to is read and written.
    const wxString localTarget = linkTarget(localFile);
    const bool readOnly = isMarkedReadOnly(localTarget);
    struct File
    {
        wxString shown, path; // as the user named it, and the file read
        bool perUser;
        FileReading state = FileReading::Missing;
        wxString why = wxString();
        SettingsFileStore::Notes notes = {};
        FileStamp stamp = FileStamp();
    };
    // The per-user file's values are taken over the machine-wide file's.
    File files[] = {{globalFile, globalFile, false}, {localFile, localTarget, true}};
    File& global = files[0];
    File& local = files[1];
    const int64_t readSince = fileClockNow();
    // Read under the lock that writes take (see SettingsFileStore::Flush()):
    // Windows replaces no file while it is open, so a copy of the program
    // starting while another writes would make that write fail, or fail to
    // read the file itself. Should the lock not come, the file is read all
    // the same.
    std::optional<FileLock> lock;
    if (wxFileName::FileExists(localTarget))
        lock.emplace(localTarget, SettingsFileStore::kLockPatienceMs);
    // Read straight into the store: a long file is never held whole.
    SettingsFileStore* store = nullptr;
    const auto take = [&](File& file) {
        bool poured = false;
        file.notes = store->addFile(file.perUser, [&](const SettingsFileStore::Pour& pour) {
            file.state = readFileInPieces(
                file.path,
                [&](const char* bytes, size_t size) {
                    poured = true;
                    pour(bytes, size);
                },
                file.why, &file.stamp);
        });
        if (file.state == FileReading::Unreadable)
            file.notes = SettingsFileStore::Notes();
        return !poured || file.state != FileReading::Unreadable;
    };
    for (bool whole = false; !whole;)
    {
        delete store;
        store = new SettingsFileStore(_("Tavix Flasher"), _("Tavix 3D"), localTarget);
        whole = true;
        // A file that could not be read to its end gives none of its settings:
        // the store is made again without it.
        for (File& file : files)
        {
            if (file.state != FileReading::Unreadable)
                whole = take(file) && whole;
        }
    }
    lock.reset();
    store->knowPerUserFile(local.stamp, readSince);
    // A file with a line the program cannot read is left as it is: the line
    // may be the user's own text in another encoding, which a write would
    // mix with UTF-8.
    if (readOnly || local.state == FileReading::Unreadable || !local.notes.linesNotUtf8.empty())
        store->neverWrite();

    if (problems)
    {
        // The per-user file first.
        for (const File* file : {&local, &global})
        {
            if (file->state == FileReading::Unreadable)
            {
                problems->unreadableFiles.push_back(file->shown);
                problems->reasons.push_back(file->why);
            }
            if (!file->notes.linesNotUtf8.empty())
                problems->linesNotUtf8.push_back({file->shown, file->notes.linesNotUtf8});
            if (file->notes.count > 0)
                problems->notes.push_back({file->shown, file->notes.first, file->notes.count});
        }
        if (readOnly)
            problems->readOnlyFiles.push_back(localFile);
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
        for (size_t i = 0; i < std::min(bad.lines.size(), kShownSettingsNotes); ++i)
            numbers += (numbers.empty() ? "" : ", ") + wxString::Format("%zu", bad.lines[i]);
        if (bad.lines.size() > kShownSettingsNotes)
            // TRANSLATORS: %s lists the first few numbers of lines ("1, 2, 3"),
            // %zu is how many more lines there are.
            numbers = wxString::Format(_("%s and %zu more"), numbers,
                                       bad.lines.size() - kShownSettingsNotes);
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
    for (const SettingsProblems::Notes& file : problems.notes)
    {
        wxString text = wxString::Format(
            // TRANSLATORS: %s is a settings file's path; one line about each
            // of its lines follows.
            _("Some lines of the settings file '%s' are ignored or give way to others:"),
            file.file);
        const size_t shown = std::min(file.notes.size(), kShownSettingsNotes);
        for (size_t i = 0; i < shown; ++i)
            text += "\n" + describeNote(file.notes[i]);
        if (file.count > shown)
            text += "\n" + wxString::Format(
                               // TRANSLATORS: after the first few lines about a settings
                               // file; %zu is how many more there are.
                               _("(%zu more like these are not shown.)"), file.count - shown);
        wxLogWarning("%s", text);
    }
}
