#include "run/log_view.h"

#include "platform/platform.h"

#include <wx/textctrl.h>

LogView::LogView(wxTextCtrl& box, size_t maxLines, size_t maxPositions, size_t maxLineLength)
    : m_box(box), m_tail(maxLines, maxPositions, maxLineLength, textControlNewlineWidth())
{
}

void LogView::reset(const wxString& text)
{
    m_tail.reset(text);
    m_noticeLength = 0;
    m_notice.clear();
}

void LogView::showNotice(const wxString& notice)
{
    const wxString line = notice + "\n";
    m_box.Replace(0, m_noticeLength, line);
    m_noticeLength = line.length() + textControlNewlineWidth() - 1;
    m_notice = notice;
}

void LogView::write(const wxString& output, const wxString& notice)
{
    // A notice that promised the whole output must not stay once the record
    // has lost some of it.
    if (!m_notice.empty() && m_notice != notice)
        showNotice(notice);
    if (output.empty())
        return;
    const LogTail::Update update = m_tail.add(output);
    if (update.removeFromEnd > 0)
    {
        const long end = m_box.GetLastPosition();
        m_box.Remove(end - static_cast<long>(update.removeFromEnd), end);
    }
    if (update.removeFromStart > 0)
        m_box.Remove(m_noticeLength, m_noticeLength + update.removeFromStart);
    if (update.addNotice)
        showNotice(notice);
    m_box.AppendText(update.append);
    // The newest line is the one to read.
    m_box.ShowPosition(m_box.GetLastPosition());
}
