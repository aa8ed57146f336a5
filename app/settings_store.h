#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class wxConfigBase;
class wxFileConfig;

// Keys at the root of the application's settings.
extern const wxString kFlashCommandKey;       // "DefaultFlashCommand2", read at every run
extern const wxString kAppcastUrlKey;         // "AppcastURL", persisted at start-up
extern const wxString kLastFirmwareFolderKey; // "LastFirmwareFolder", kept at each confirmation

// The product web site, without a trailing slash.
wxString siteAddress();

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

// Whether the settings file gives `value` back unchanged, on one line: no
// line break or zero character, no blank at its start, nothing that has no
// UTF-8 form. A value the program writes must never add a line or a key.
bool fitsOnOneSettingsLine(const wxString& value);

// Reads "AppcastURL" (default: the site address) and writes it back to the
// per-user store, flushing at once. A failed write is not reported.
void persistAppcastUrl(wxConfigBase& config);

// The loader command template of the next run, or the default one.
wxString defaultFlashCommandTemplate();
wxString readFlashCommandTemplate(const wxConfigBase& config);

// The folder of the last firmware file confirmed, for the file dialog to
// open in; empty when none is kept, or what is kept is not an absolute path
// of an existing folder.
wxString lastFirmwareFolder(wxConfigBase& config);

// Keeps the folder of `firmwareFile` for the next file dialog, flushing at
// once; a folder whose name cannot be kept on one line is not kept. A failed
// write is not reported.
void rememberFirmwareFolder(wxConfigBase& config, const wxString& firmwareFile);
