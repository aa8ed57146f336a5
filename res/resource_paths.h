#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class wxTranslationsLoader;

// Where the program finds its logo and catalogues, in this order: the
// working folder, the installed data folder (share/tavix-flasher beside the
// bin folder the program was started from) and the program's own folder.
wxArrayString resourceFolders();

// The full path of a file (a path relative to a resource folder) in the
// first folder that has it, or an empty string.
wxString findResourceFile(const wxString& relativePath);

// The folder that holds "<language>/LC_MESSAGES/lang.mo", or an empty string.
wxString findCatalogueFolder(const wxString& language);

// A catalogue loader (the caller owns it) that looks up the "lang" catalogue
// only in the resource folders; the toolkit's own catalogues are looked up
// as the toolkit does.
wxTranslationsLoader* newResourceCatalogueLoader();
