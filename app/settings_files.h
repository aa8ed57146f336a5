#pragma once

// Where the settings are kept, opening them, and what went wrong doing so.
// The settings themselves are read and written through app/settings.h.

#include "app/settings_store.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <vector>

class wxConfigBase;

// What went wrong while the settings were opened, kept until it can be told
// in the user's language.
struct SettingsProblems
{
    wxArrayString unreadableFiles; // settings files that exist but cannot be read
    wxArrayString reasons;         // why, one per unreadable file
    // Lines that do not do what they seem to, with their files.
    struct Notes
    {
        wxString file;
        std::vector<SettingsNote> notes; // the first, by line
        size_t count = 0;                // all there are
    };
    std::vector<Notes> notes;
    // Lines that are not UTF-8 text, left out, with their files.
    struct LinesNotUtf8
    {
        wxString file;
        std::vector<size_t> lines; // numbered from 1
    };
    std::vector<LinesNotUtf8> linesNotUtf8;
    wxArrayString readOnlyFiles; // per-user files made read-only: read, never written
};

// Opens the platform's settings store for "Tavix Flasher" by "Tavix 3D": the
// per-user store is read first, then the machine-wide one; writes go to the
// per-user one. The caller owns the result.
wxConfigBase* createSettingsStore(SettingsProblems* problems = nullptr);

// The file-backed store over these two files, read as the program reads its
// settings files (see app/settings_store.h). Writes go to the file the
// per-user file's symbolic links lead to, so that a link stays a link; a
// per-user file the user made read-only, or that has a line that is not
// UTF-8, is never written, nor is anything but a file in its place. The
// caller owns the result.
SettingsFileStore* openSettingsFiles(const wxString& localFile, const wxString& globalFile,
                                     SettingsProblems* problems = nullptr);

// Tells the user what went wrong while the settings were opened. Of the
// lines of a file that do not do what they seem to, the first
// `kShownSettingsNotes` are told, and how many more there are: a box with
// thousands of lines would take minutes to show, and not fit on the screen.
constexpr size_t kShownSettingsNotes = 10;
static_assert(kShownSettingsNotes <= SettingsFileStore::kKeptNotes, "more told than kept");
void reportSettingsProblems(const SettingsProblems& problems);

// The per-user settings folder: $XDG_CONFIG_HOME when it is an absolute
// path, otherwise ~/.config. Not used where settings live in the registry.
wxString userConfigFolder();

// The per-user settings file, "Tavix Flasher.conf" in that folder. The DFU
// loader's set-up command (packaging/use-dfu-loader) finds it by the same
// rule.
wxString userSettingsFile();
