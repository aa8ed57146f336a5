#pragma once

#include <wx/string.h>

// Text a user supplied (a stored command, a file name, a loader's line) as it
// is quoted in a message box, so that the box stays on the screen: at most
// `limit` characters, and no stretch without a place to wrap (a blank, a
// slash, a backslash or a hyphen) longer than `longestWord`. Whatever is cut
// is cut in the middle, marked by an ellipsis, so both ends stay readable.
// The log box shows such texts whole.
wxString shortenForDisplay(const wxString& text, size_t limit = 300, size_t longestWord = 100);

// The mark put where a text shown to the user was cut: "…".
const wxString& ellipsis();

// `message` as a box shows it: `userText`, quoted in it, shortened as above.
wxString withQuoteShortened(const wxString& message, const wxString& userText);
