#include "run/display_text.h"

const wxString& ellipsis()
{
    static const wxString mark = wxString::FromUTF8("\xE2\x80\xA6");
    return mark;
}

namespace
{

// `text` cut to `limit` characters in its middle.
wxString cutMiddle(const wxString& text, size_t limit)
{
    if (text.length() <= limit || limit <= ellipsis().length())
        return text;
    const size_t kept = limit - ellipsis().length();
    const size_t head = (kept + 1) / 2;
    return text.Left(head) + ellipsis() + text.Right(kept - head);
}

bool wrapsAfter(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '/' || c == '\\' || c == '-';
}

} // namespace

wxString shortenForDisplay(const wxString& text, size_t limit, size_t longestWord)
{
    wxString out;
    wxString word;
    for (wxUniChar c : text)
    {
        word += c;
        if (wrapsAfter(c))
        {
            out += cutMiddle(word, longestWord);
            word.clear();
        }
    }
    out += cutMiddle(word, longestWord);
    return cutMiddle(out, limit);
}

wxString withQuoteShortened(const wxString& message, const wxString& userText)
{
    wxString shown = message;
    const wxString shortened = shortenForDisplay(userText);
    if (shortened != userText)
        shown.Replace(userText, shortened, false);
    return shown;
}
