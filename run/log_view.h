#pragma once

#include "run/output_tail.h"

#include <wx/string.h>

class wxTextCtrl;

// The log box while a loader writes into it: what arrives is appended, the
// box is never read back or rewritten, its start is dropped beyond the
// bounds, and a notice takes the first line once it is.
class LogView
{
public:
    // The box keeps the end of the output only: so many lines, so many
    // positions, and of a line longer than `maxLineLength` its end (the box
    // lays out a growing line anew each time, which an endless one would
    // make slower and slower).
    explicit LogView(wxTextCtrl& box, size_t maxLines = 2000, size_t maxPositions = 256 * 1024,
                     size_t maxLineLength = 1024);

    // The box has just been given `text` whole.
    void reset(const wxString& text);

    // Appends the loader's output. `notice` is the first line to show once
    // the start is dropped, and takes the place of a different one shown.
    void write(const wxString& output, const wxString& notice);

private:
    void showNotice(const wxString& notice);

    wxTextCtrl& m_box;
    LogTail m_tail;
    size_t m_noticeLength = 0; // positions of the notice line, its line break included
    wxString m_notice;         // the notice shown, if any
};
