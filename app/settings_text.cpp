/*
 * Turns the raw bytes of a settings file into text to parse, finds the lines that are not UTF-8,
 * and changes or removes one root value directly in the bytes. All three jobs start from the same
 * split into lines, each stored with its own line break. Joining those pieces gives the input
 * back, so an edit keeps comments, undecodable lines and mixed line breaks as they were. Nothing
 * here touches the disk or keeps state between calls.
 */
#include "app/settings_text.h"

#include <wx/strconv.h>

#include <vector>

namespace
{

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// One line of the file: its text and the line break after it (empty on the
// last line when the file does not end with one).
struct Line
{
    std::string text, end;
};

// Accepts "\n", "\r\n" and a lone "\r" as breaks: "a\r\nb" gives {"a", "\r\n"} and {"b", ""}.
// Empty input gives no lines at all.
std::vector<Line> splitLines(const std::string& bytes)
{
    std::vector<Line> lines;
    size_t at = 0;
    while (at < bytes.size())
    {
        const size_t end = bytes.find_first_of("\r\n", at);
        if (end == std::string::npos)
        {
            lines.push_back({bytes.substr(at), ""});
            break;
        }
        const size_t breakLength = bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({bytes.substr(at, end - at), bytes.substr(end, breakLength)});
        at = end + breakLength;
    }
    return lines;
}

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool isUtf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;)
    {
        const unsigned char c = s[i];
        size_t length;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            length = 3;
            // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
            // a surrogate: ED A0 80 would be U+D800. The F0 and F4 limits below likewise shut out
            // overlong forms and values above U+10FFFF.
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;
        if (i + length > n)
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            const unsigned char next = s[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the value of a line that sets `key` starts (after "=" and the
// blanks after it), or npos when the line sets another key or none.
size_t valueStart(const std::string& line, const std::string& key)
{
    size_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    // `at` never passes the line's end, so the subtraction cannot wrap, and the loop below stays
    // inside the line.
    if (line.size() - at < key.size())
        return std::string::npos;
    for (size_t k = 0; k < key.size(); ++k)
    {
        if (lowerAscii(line[at + k]) != lowerAscii(key[k]))
            return std::string::npos;
    }
    at += key.size();
    while (at < line.size() && isBlank(line[at]))
        ++at;
    // Requiring "=" here keeps a longer name from matching: the key "Folder" is not found in
    // "Folder2=x".
    if (at == line.size() || line[at] != '=')
        return std::string::npos;
    ++at;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    return at;
}

// Whether the line sets any key: a name, then "=", after optional blanks.
bool setsAKey(const std::string& line)
{
    size_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    if (at == line.size() || line[at] == '#' || line[at] == ';' || line[at] == '[' ||
        line[at] == '=')
        return false;
    return line.find('=', at) != std::string::npos;
}

bool isGroupLine(const std::string& line)
{
    size_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    return at < line.size() && line[at] == '[';
}

} // namespace

// A byte order mark is itself valid UTF-8, so it need not be removed before the check.
std::vector<size_t> linesNotUtf8(const std::string& bytes)
{
    std::vector<size_t> bad;
    const std::vector<Line> lines = splitLines(bytes);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (!isUtf8(lines[i].text))
            bad.push_back(i + 1);
    }
    return bad;
}

std::wstring settingsTextOf(const std::string& bytes)
{
    const bool marked = bytes.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
    std::wstring text;
    for (const Line& line : splitLines(marked ? bytes.substr(kByteOrderMark.size()) : bytes))
    {
        // A bad line becomes a lone "#", a comment that sets nothing. Its line break is still
        // added, so the lines after it keep their numbers.
        if (isUtf8(line.text))
            text += wxString::FromUTF8(line.text.data(), line.text.size()).ToStdWstring();
        else
            text += L'#';
        text += wxString(line.end).ToStdWstring();
    }
    return text;
}

// Only lines before the first group are considered, since the same key inside a group is another
// setting. Key and value must hold no line break, or they would add lines of their own;
// SettingsFileStore refuses such values.
std::string withRootValue(const std::string& bytes, const std::string& key,
                          const std::optional<std::string>& value)
{
    const bool marked = bytes.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
    std::vector<Line> lines = splitLines(marked ? bytes.substr(kByteOrderMark.size()) : bytes);

    size_t rootEnd = lines.size(); // the first group's line
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (isGroupLine(lines[i].text))
        {
            rootEnd = i;
            break;
        }
    }
    if (!value)
    {
        // Every duplicate goes, or an earlier one would take effect. Going backwards keeps the
        // indices still to be visited valid after an erase.
        for (size_t i = rootEnd; i-- > 0;)
        {
            if (valueStart(lines[i].text, key) != std::string::npos)
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    else
    {
        // With duplicates the last line counts, so both searches run on to the end of the root
        // part.
        size_t inEffect = std::string::npos, lastSetting = std::string::npos;
        for (size_t i = 0; i < rootEnd; ++i)
        {
            if (valueStart(lines[i].text, key) != std::string::npos)
                inEffect = i;
            if (setsAKey(lines[i].text))
                lastSetting = i;
        }
        if (inEffect != std::string::npos)
        {
            std::string& text = lines[inEffect].text;
            // The start of the line is kept, spelling and blanks included: "Key = old" becomes
            // "Key = new".
            text = text.substr(0, valueStart(text, key)) + *value;
        }
        else
        {
            // The file's own line break, "\n" for a file that has none.
            std::string lineBreak = "\n";
            for (const Line& line : lines)
            {
                if (!line.end.empty())
                {
                    lineBreak = line.end;
                    break;
                }
            }
            // A new key must land before the first group: adding c=3 to "a=1\n[g]\nb=2" gives
            // "a=1\nc=3\n[g]\nb=2".
            const size_t at = lastSetting != std::string::npos ? lastSetting + 1 : rootEnd;
            // Without this, adding b=2 to an unterminated "a=1" would give "a=1b=2".
            if (at > 0 && lines[at - 1].end.empty())
                lines[at - 1].end = lineBreak;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                         {key + "=" + *value, lineBreak});
        }
    }

    std::string result = marked ? kByteOrderMark : std::string();
    for (const Line& line : lines)
        result += line.text + line.end;
    return result;
}
