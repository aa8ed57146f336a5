/*
 * Shortens text by cutting its middle; a limit under 3 returns it whole.
 */
#include "flasher/display_text.h"

wxString shortenForDisplay(const wxString& text, size_t limit)
{
    if (text.length() <= limit || limit < 3)
        return text;
    const wxString ellipsis = wxString::FromUTF8("\xE2\x80\xA6");
    const size_t kept = limit - ellipsis.length();
    // Limit 120 keeps 119: 60 in front, 59 behind.
    const size_t head = (kept + 1) / 2;
    return text.Left(head) + ellipsis + text.Right(kept - head);
}
