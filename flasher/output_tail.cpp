/*
 * Keeps the end of text that arrives in pieces of any size. LogTail turns line ends into "\n",
 * measures the new lines, drops the oldest until both bounds hold, and returns the matching edit;
 * its counts fit the box only if every update is applied in order. RecentLines separately stores
 * the text of the last few lines, joining a line split between pieces.
 */
#include "flasher/output_tail.h"

#include <wx/arrstr.h>

LogTail::LogTail(size_t maxLines, size_t maxPositions, size_t newlineWidth)
    : m_maxLines(maxLines), m_maxPositions(maxPositions), m_newlineWidth(newlineWidth)
{
}

void LogTail::reset(const wxString& text)
{
    m_lines.clear();
    m_lastLineOpen = false;
    m_positions = 0;
    m_truncated = false;
    m_afterCarriageReturn = false;
    appendLines(text);
}

wxString LogTail::withPlainLineEnds(const wxString& text)
{
    wxString plain;
    plain.reserve(text.length());
    for (wxUniChar c : text)
    {
        // The flag outlives the call, so "\r" ending one piece and "\n" starting the next still
        // make one break.
        if (c == '\n' && m_afterCarriageReturn)
        {
            m_afterCarriageReturn = false;
            continue;
        }
        m_afterCarriageReturn = c == '\r';
        plain += m_afterCarriageReturn ? wxUniChar('\n') : c;
    }
    return plain;
}

void LogTail::appendLines(const wxString& text)
{
    size_t start = 0;
    while (start < text.length())
    {
        const size_t end = text.find('\n', start);
        const bool closed = end != wxString::npos;
        const size_t length =
            (closed ? end : text.length()) - start + (closed ? m_newlineWidth : 0);
        if (m_lastLineOpen)
            m_lines.back() += length;
        else
            m_lines.push_back(length);
        m_lastLineOpen = !closed;
        m_positions += length;
        start = closed ? end + 1 : text.length();
    }
}

LogTail::Update LogTail::add(const wxString& output)
{
    Update update;
    const wxString arrived = withPlainLineEnds(output);
    if (arrived.empty())
        return update;

    // Taken before the new lines are counted, to tell below whether the cut reaches into the new
    // text.
    const size_t held = m_positions;
    appendLines(arrived);

    size_t dropped = 0;
    // The newest line always stays, even when it alone exceeds the position bound.
    while (m_lines.size() > 1 && (m_lines.size() > m_maxLines || m_positions > m_maxPositions))
    {
        dropped += m_lines.front();
        m_positions -= m_lines.front();
        m_lines.pop_front();
    }
    if (m_positions > m_maxPositions)
    {
        // One line longer than the whole bound: keep its end.
        const size_t excess = m_positions - m_maxPositions;
        m_lines.front() -= excess;
        m_positions -= excess;
        dropped += excess;
    }

    if (dropped <= held)
    {
        update.removeFromStart = dropped;
        update.append = arrived;
    }
    else
    {
        // Everything held goes, and the start of what arrived is never shown.
        update.removeFromStart = held;
        // With 3 positions held and 5 dropped, the box loses its 3 and the first 2 positions of
        // the new text are skipped.
        size_t skip = dropped - held;
        size_t index = 0;
        while (index < arrived.length() && skip > 0)
        {
            const size_t width = arrived[index] == '\n' ? m_newlineWidth : 1;
            skip = skip > width ? skip - width : 0;
            ++index;
        }
        update.append = arrived.Mid(index);
    }
    // The notice is requested once; only reset() makes it possible again.
    if (dropped > 0 && !m_truncated)
    {
        m_truncated = true;
        update.addNotice = true;
    }
    return update;
}

namespace
{
// What a terminal would show of a line: the text after its last carriage
// return (progress counters rewrite their line that way).
wxString shownPart(const wxString& line)
{
    wxString text = line;
    // The "\r" of a "\r\n" end goes first, or the line would look empty: "10%\r20%\r" gives "20%".
    if (text.EndsWith("\r"))
        text.RemoveLast();
    const size_t cr = text.rfind('\r');
    return cr == wxString::npos ? text : text.Mid(cr + 1);
}
} // namespace

void RecentLines::add(const wxString& text)
{
    size_t start = 0;
    while (start < text.length())
    {
        const size_t end = text.find('\n', start);
        if (end == wxString::npos)
        {
            // Kept raw, carriage returns included, until its "\n" arrives.
            m_open += text.Mid(start);
            return;
        }
        m_open += text.Mid(start, end - start);
        m_lines.push_back(shownPart(m_open));
        m_open.clear();
        if (m_lines.size() > m_count)
            m_lines.pop_front();
        start = end + 1;
    }
}

wxArrayString RecentLines::lines() const
{
    std::deque<wxString> all = m_lines;
    if (!shownPart(m_open).empty())
        all.push_back(shownPart(m_open));
    // The open line counts too: with a count of 3 and three complete lines, it pushes out the
    // oldest.
    while (all.size() > m_count)
        all.pop_front();
    wxArrayString result;
    for (const wxString& line : all)
        result.push_back(line);
    return result;
}

size_t textControlNewlineWidth()
{
#ifdef __WXMSW__
    return 2; // the native control counts "\r\n"
#else
    return 1;
#endif
}
