#pragma once

#include <wx/string.h>

// Text a user supplied (a stored command, a file name) as it is quoted in a
// message box: at most `limit` characters, the middle replaced by an ellipsis
// when it is longer, so that both ends stay readable and the box stays on the
// screen. The log box shows such texts whole.
wxString shortenForDisplay(const wxString& text, size_t limit = 120);
