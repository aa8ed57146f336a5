#include "app/format_directives.h"

namespace
{

bool isDigit(wxUniChar c)
{
    return c >= '0' && c <= '9';
}

// Skips the digits at `at`; true if there was at least one.
bool skipDigits(const wxString& text, size_t& at)
{
    const size_t start = at;
    while (at < text.length() && isDigit(text[at]))
        ++at;
    return at > start;
}

// An argument number ("2$") at `at`, appended to `form` and skipped; nothing
// is taken when the digits are not followed by "$".
void takeArgumentNumber(const wxString& text, size_t& at, wxString& form)
{
    size_t end = at;
    if (skipDigits(text, end) && end < text.length() && text[end] == '$')
    {
        form += text.substr(at, end + 1 - at);
        at = end + 1;
    }
}

// A width or precision: a "*" (with its own argument number) is kept, since
// it reads an argument; digits are skipped.
void takeWidth(const wxString& text, size_t& at, wxString& form)
{
    if (at < text.length() && text[at] == '*')
    {
        form += '*';
        ++at;
        takeArgumentNumber(text, at, form);
    }
    else
    {
        skipDigits(text, at);
    }
}

} // namespace

std::vector<wxString> formatDirectives(const wxString& text)
{
    static const wxString flags = "-+ #0'I";
    static const wxString conversions = "diouxXeEfFgGaAcspnCSm";
    static const char* const lengths[] = {"hh", "ll", "h", "l", "L", "q", "j", "z", "Z", "t"};

    std::vector<wxString> directives;
    const size_t length = text.length();
    for (size_t at = text.find('%'); at != wxString::npos; at = text.find('%', at))
    {
        ++at;
        if (at < length && text[at] == '%')
        {
            directives.push_back("%%");
            ++at;
            continue;
        }
        wxString form = "%";
        takeArgumentNumber(text, at, form);
        while (at < length && flags.find(text[at]) != wxString::npos)
            ++at;
        takeWidth(text, at, form);
        if (at < length && text[at] == '.')
        {
            ++at;
            const size_t before = form.length();
            takeWidth(text, at, form);
            if (form.length() > before)
                form.insert(before, '.');
        }
        for (const char* modifier : lengths)
        {
            if (text.compare(at, wxStrlen(modifier), modifier) == 0)
            {
                form += modifier;
                at += wxStrlen(modifier);
                break;
            }
        }
        if (at < length && conversions.find(text[at]) != wxString::npos)
        {
            form += text[at] == 'i' ? wxUniChar('d') : text[at];
            ++at;
        }
        else
        {
            // Not a directive Format knows: kept as the character that ends
            // it, so that only the same slip in the translation matches.
            form = "%?";
            if (at < length)
                form += text[at];
        }
        directives.push_back(form);
    }
    return directives;
}

bool sameFormatDirectives(const wxString& english, const wxString& translation)
{
    return formatDirectives(english) == formatDirectives(translation);
}
