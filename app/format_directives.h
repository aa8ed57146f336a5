#pragma once

// The printf directives of a text, as wxString::Format reads them. A
// translation is only used where it reads the same arguments as its English
// text: one that asks for more, fewer or other arguments would make Format
// read whatever lies on the stack.

#include <wx/string.h>

#include <vector>

// The directives of `text` in order, each in a form that keeps only what
// decides which argument it reads and how: an argument number ("1$"), a "*"
// width or precision, the length ("l", "ll", ...) and the conversion ("d" and
// "i" are one). Flags and written widths or precisions only change the look
// and are left out: "%05lX" gives "%lX". "%%" is kept as it is, and a "%"
// that starts no directive gives "%?" followed by the character after it.
std::vector<wxString> formatDirectives(const wxString& text);

// Whether a translation has the same directives, in the same order, as its
// English text.
bool sameFormatDirectives(const wxString& english, const wxString& translation);
