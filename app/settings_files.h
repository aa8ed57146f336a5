#pragma once

// Where the settings are kept, opening them, and what went wrong doing so.
// The settings themselves are read and written through app/settings.h.

#include <wx/arrstr.h>
#include <wx/string.h>

class wxConfigBase;
class wxFileConfig;

// What went wrong while the settings were opened, kept until it can be told
// in the user's language.
struct SettingsProblems
{
    wxArrayString unreadableFiles; // settings files that exist but cannot be read
    wxArrayString reasons;         // why, one per unreadable file
    wxArrayString notes;           // what the toolkit said about the files' contents
};

// Opens the platform's settings store for "Tavix Flasher" by "Tavix 3D": the
// per-user store is read first, then the machine-wide one; writes go to the
// per-user one. The caller owns the result.
wxConfigBase* createSettingsStore(SettingsProblems* problems = nullptr);

// The file-backed store over these two files, read as the program reads its
// settings files. The caller owns the result.
wxFileConfig* openSettingsFiles(const wxString& localFile, const wxString& globalFile,
                                SettingsProblems* problems = nullptr);

// Tells the user what went wrong while the settings were opened.
void reportSettingsProblems(const SettingsProblems& problems);

// The per-user settings folder: $XDG_CONFIG_HOME when it is an absolute
// path, otherwise ~/.config. Not used where settings live in the registry.
wxString userConfigFolder();

// The per-user settings file, "Tavix Flasher.conf" in that folder. The DFU
// loader's set-up command (packaging/use-dfu-loader) finds it by the same
// rule.
wxString userSettingsFile();
