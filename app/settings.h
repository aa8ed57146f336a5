#pragma once

// The program's settings, each read and written through its own function
// over the store; the names of their keys are settings.cpp's alone.

#include <wx/string.h>

class wxConfigBase;

// The product web site, without a trailing slash.
wxString siteAddress();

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
// Stores a loader command template as a user does by hand, or removes it so
// that the default applies. The program itself never does either.
void setFlashCommandTemplate(wxConfigBase& config, const wxString& commandTemplate);
void forgetFlashCommandTemplate(wxConfigBase& config);

// The folder of the last firmware file confirmed, for the file dialog to
// open in; empty when none is kept, or what is kept is not an absolute path
// of an existing folder.
wxString lastFirmwareFolder(wxConfigBase& config);

// The folder kept, exactly as stored, or an empty string; and forgetting it.
wxString storedFirmwareFolder(wxConfigBase& config);
void forgetFirmwareFolder(wxConfigBase& config);

// Keeps the folder of `firmwareFile` for the next file dialog, flushing at
// once; a folder whose name cannot be kept on one line is not kept. A failed
// write is not reported.
void rememberFirmwareFolder(wxConfigBase& config, const wxString& firmwareFile);
