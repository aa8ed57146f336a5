#pragma once

#include <deque>

#include <wx/arrstr.h>
#include <wx/string.h>

// Keeps the log box to a bounded tail of the loader's output without reading
// the box back: it tracks the lengths of the lines the box holds and tells,
// for each piece of new output, what to append and what to remove. Lengths
// are in the text control's positions, where a line break may count as more
// than one. The box shows the output as a terminal would: "\r\n" is a line
// break like "\n", and a lone "\r" returns to the start of the line, so the
// text after it replaces that line (a loader's progress counter rewrites its
// line that way instead of adding one line per step). Line breaks reach the
// box as "\n" alone. A line longer than `maxLineLength` shows only its end,
// after an ellipsis: the box lays out a line anew whenever it grows, which
// for an endless line would cost more with every piece.
class LogTail
{
public:
    LogTail(size_t maxLines, size_t maxPositions, size_t maxLineLength, size_t newlineWidth);

    // The box now holds exactly `text`, with nothing dropped.
    void reset(const wxString& text);

    // Applied in this order: the removal at the end, the removal at the
    // start, the notice, the text appended.
    struct Update
    {
        size_t removeFromEnd = 0;   // positions: the part of the last line the box shows
        size_t removeFromStart = 0; // positions after the notice line, if any
        wxString append;            // what to add at the end
        bool addNotice = false;     // the start was dropped for the first time
    };
    Update add(const wxString& output);

    // Whether the start of the output has been dropped.
    bool truncated() const { return m_truncated; }

private:
    // Takes `text` into the lines held; `shown` receives what the box is to
    // append, `erasedFromBox` the positions of the box's last line that a
    // carriage return started over.
    void take(const wxString& text, wxString& shown, size_t& erasedFromBox);
    void eraseOpenLine(wxString& shown, size_t& lineStart, size_t& erasedFromBox);

    size_t m_maxLines;
    size_t m_maxPositions;
    size_t m_maxLineLength;
    size_t m_newlineWidth;
    // Positions of each line held, its line break included; the last line
    // may still be open (no break yet).
    std::deque<size_t> m_lines;
    bool m_lastLineOpen = false;
    wxString m_openLine; // what the box shows of the open line
    size_t m_positions = 0;
    bool m_truncated = false;
    bool m_returnPending = false; // a "\r" whose meaning the next character tells
};

// The last lines of a run's output, as a terminal shows them, for the
// failure message: each kept only as long as the message shows it, so a
// loader's endless line costs no more than a short one.
class RecentLines
{
public:
    RecentLines(size_t count, size_t width);
    void add(const wxString& text);
    // Complete lines and an unfinished last one, oldest first, each at most
    // `width` characters, shortened in the middle.
    wxArrayString lines() const;

private:
    // One line: its start and its end; the middle of a long one is dropped.
    struct Line
    {
        wxString head, tail;
        bool cut = false;
        void add(const wxString& text, size_t from, size_t length, size_t width);
        wxString shown(size_t width) const;
    };

    size_t m_count;
    size_t m_width;
    std::deque<wxString> m_lines; // as shown
    Line m_open;
    bool m_returnPending = false;
};
