#include "run/output_tail.h"

#include "run/display_text.h"

#include <wx/arrstr.h>

#include <algorithm>

namespace
{
const wxString kLineEnds = "\r\n";
} // namespace

LogTail::LogTail(size_t maxLines, size_t maxPositions, size_t maxLineLength, size_t newlineWidth)
    : m_maxLines(maxLines), m_maxPositions(maxPositions),
      m_maxLineLength(std::max(maxLineLength, ellipsis().length() + 1)),
      m_newlineWidth(newlineWidth)
{
}

void LogTail::reset(const wxString& text)
{
    m_lines.clear();
    m_lastLineOpen = false;
    m_openLine.clear();
    m_positions = 0;
    m_truncated = false;
    m_returnPending = false;
    wxString shown;
    size_t erased = 0;
    take(text, shown, erased);
}

void LogTail::eraseOpenLine(wxString& shown, size_t& lineStart, size_t& erasedFromBox)
{
    if (!m_lastLineOpen)
        return;
    if (lineStart == wxString::npos)
    {
        // The line began in the box; only its continuation is in `shown`,
        // which then holds no line break.
        erasedFromBox += m_lines.back() - shown.length();
        shown.clear();
        lineStart = 0;
    }
    else
    {
        shown.Truncate(lineStart);
    }
    m_positions -= m_lines.back();
    m_lines.back() = 0;
    m_openLine.clear();
}

void LogTail::take(const wxString& text, wxString& shown, size_t& erasedFromBox)
{
    // Where the open line starts in `shown`; npos while it is the box's.
    size_t lineStart = wxString::npos;
    size_t start = 0;
    while (start < text.length())
    {
        const size_t end = text.find_first_of(kLineEnds, start);
        const size_t stop = end == wxString::npos ? text.length() : end;
        if (stop > start)
        {
            if (m_returnPending)
            {
                eraseOpenLine(shown, lineStart, erasedFromBox);
                m_returnPending = false;
            }
            if (!m_lastLineOpen)
            {
                m_lines.push_back(0);
                m_lastLineOpen = true;
                lineStart = shown.length();
            }
            // Of a piece longer than a line is shown, only its end counts.
            const size_t length = stop - start;
            const size_t taken = std::min(length, m_maxLineLength);
            m_openLine.append(text, stop - taken, taken);
            if (length == taken && m_openLine.length() <= m_maxLineLength)
            {
                shown.append(text, start, stop - start);
                m_lines.back() += stop - start;
                m_positions += stop - start;
            }
            else
            {
                // The line is shown anew: its end, after an ellipsis.
                const wxString kept =
                    ellipsis() + m_openLine.Right(m_maxLineLength - ellipsis().length());
                eraseOpenLine(shown, lineStart, erasedFromBox);
                m_openLine = kept;
                shown += kept;
                m_lines.back() = kept.length();
                m_positions += kept.length();
            }
        }
        if (end == wxString::npos)
            break;
        if (text[end] == '\r')
        {
            m_returnPending = true;
        }
        else
        {
            m_returnPending = false;
            if (!m_lastLineOpen)
                m_lines.push_back(0);
            m_lines.back() += m_newlineWidth;
            m_positions += m_newlineWidth;
            m_lastLineOpen = false;
            m_openLine.clear();
            shown += '\n';
            lineStart = shown.length();
        }
        start = end + 1;
    }
}

LogTail::Update LogTail::add(const wxString& output)
{
    Update update;
    const size_t heldBefore = m_positions;
    wxString arrived;
    take(output, arrived, update.removeFromEnd);
    if (arrived.empty() && update.removeFromEnd == 0)
        return update;
    const size_t held = heldBefore - update.removeFromEnd;

    size_t dropped = 0;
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
    if (dropped > 0 && !m_truncated)
    {
        m_truncated = true;
        update.addNotice = true;
    }
    return update;
}

RecentLines::RecentLines(size_t count, size_t width) : m_count(count), m_width(width) {}

void RecentLines::Line::add(const wxString& text, size_t from, size_t length, size_t width)
{
    const size_t toHead = std::min(length, width > head.length() ? width - head.length() : 0);
    head.append(text, from, toHead);
    tail.append(text, from + toHead, length - toHead);
    // The tail keeps its last `width` characters, trimmed in batches.
    if (tail.length() > 2 * width)
    {
        tail.erase(0, tail.length() - width);
        cut = true;
    }
}

wxString RecentLines::Line::shown(size_t width) const
{
    return shortenForDisplay(head + (cut ? ellipsis() : wxString()) + tail, width);
}

void RecentLines::add(const wxString& text)
{
    size_t start = 0;
    while (start < text.length())
    {
        const size_t end = text.find_first_of(kLineEnds, start);
        const size_t stop = end == wxString::npos ? text.length() : end;
        if (stop > start)
        {
            if (m_returnPending)
                m_open = Line();
            m_returnPending = false;
            m_open.add(text, start, stop - start, m_width);
        }
        if (end == wxString::npos)
            break;
        if (text[end] == '\r')
        {
            m_returnPending = true;
        }
        else
        {
            m_returnPending = false;
            m_lines.push_back(m_open.shown(m_width));
            m_open = Line();
            if (m_lines.size() > m_count)
                m_lines.pop_front();
        }
        start = end + 1;
    }
}

wxArrayString RecentLines::lines() const
{
    std::deque<wxString> all = m_lines;
    if (!m_open.head.empty()) // a line fills its head first
        all.push_back(m_open.shown(m_width));
    while (all.size() > m_count)
        all.pop_front();
    wxArrayString result;
    for (const wxString& line : all)
        result.push_back(line);
    return result;
}
