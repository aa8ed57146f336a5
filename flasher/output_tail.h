#pragma once

#include <deque>

#include <wx/arrstr.h>
#include <wx/string.h>

// Keeps the log box to a bounded tail of the loader's output without reading
// the box back: it tracks the lengths of the lines the box holds and tells,
// for each piece of new output, what to append and how much to remove from
// the start. Lengths are in the text control's positions, where a line break
// may count as more than one. Line ends are given to the box as "\n" alone:
// the controls show "\r\n" and a lone "\r" as one break each, but do not
// count them alike.
class LogTail
{
public:
    LogTail(size_t maxLines, size_t maxPositions, size_t newlineWidth);

    // The box now holds exactly `text`, with nothing dropped.
    void reset(const wxString& text);

    struct Update
    {
        size_t removeFromStart = 0; // positions after the notice line, if any
        wxString append;            // what to add at the end, after the removal
        bool addNotice = false;     // the start was dropped for the first time
    };
    Update add(const wxString& output);

    // Whether the start of the output has been dropped.
    bool truncated() const { return m_truncated; }

private:
    void appendLines(const wxString& text);
    wxString withPlainLineEnds(const wxString& text);

    size_t m_maxLines;
    size_t m_maxPositions;
    size_t m_newlineWidth;
    // Positions of each line held, its line break included; the last line
    // may still be open (no break yet).
    std::deque<size_t> m_lines;
    bool m_lastLineOpen = false;
    size_t m_positions = 0;
    bool m_truncated = false;
    bool m_afterCarriageReturn = false; // a "\n" right after it is the same break
};

// The last lines of a run's output, for the failure message.
class RecentLines
{
public:
    explicit RecentLines(size_t count) : m_count(count) {}
    void add(const wxString& text);
    // Complete lines and an unfinished last one, oldest first.
    wxArrayString lines() const;

private:
    size_t m_count;
    std::deque<wxString> m_lines;
    wxString m_open;
};

// The width of a line break in a multi-line text control of this platform.
size_t textControlNewlineWidth();
