#include "app/settings_text.h"

#include <wx/string.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// Strict UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool isUtf8(const char* text, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;)
    {
        // Most lines are ASCII: eight bytes at a time while they are.
        std::uint64_t eight;
        if (i + 8 <= n && (std::memcpy(&eight, s + i, 8), (eight & 0x8080808080808080u) == 0))
        {
            i += 8;
            continue;
        }
        const unsigned char c = s[i];
        size_t length;
        unsigned char low = 0x80, high = 0xBF; // range of the second byte
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            length = 3;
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

// The toolkit's blanks within a line: those of the "C" locale, in which the
// settings are read.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// A name as the toolkit takes it: a backslash stands for the character
// after it, and one at the end for nothing.
void unescapeInto(const char* text, size_t n, std::string& name)
{
    if (!std::memchr(text, '\\', n))
    {
        name.assign(text, n);
        return;
    }
    name.clear();
    for (size_t i = 0; i < n; ++i)
    {
        if (text[i] == '\\' && ++i == n)
            break;
        name += text[i];
    }
}

// What the line [start, end) of `bytes` does, in the group `current` (which a
// group's line changes).
// Where the line that starts at `at` ends (at "\n" or "\r", or the end of
// the bytes), where its first zero byte is (its end if none), and whether
// it has a byte above ASCII. One pass, eight bytes at a time while none of
// those is there.
struct LineScan
{
    size_t end, zero;
    bool beyondAscii;
};
LineScan scanLine(const char* text, size_t n, size_t at)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    LineScan scan{at, std::string::npos, false};
    size_t& i = scan.end;
    for (std::uint64_t eight; i + 8 <= n; i += 8)
    {
        std::memcpy(&eight, text + i, 8);
        scan.beyondAscii = scan.beyondAscii || (eight & highs) != 0;
        if (hasZero(eight ^ (ones * '\n')) | hasZero(eight ^ (ones * '\r')) | hasZero(eight))
            break;
    }
    for (; i < n && text[i] != '\n' && text[i] != '\r'; ++i)
    {
        if (text[i] == '\0' && scan.zero == std::string::npos)
            scan.zero = i;
        scan.beyondAscii = scan.beyondAscii || (text[i] & 0x80) != 0;
    }
    if (scan.zero == std::string::npos)
        scan.zero = i;
    return scan;
}

// Whether `text` holds nothing that takes a line apart from a plain one: no
// "\r", no zero byte, no byte above ASCII. Most settings files are plain:
// their lines need no more than a search for their ends.
bool plainText(const char* text, size_t n)
{
    if (std::memchr(text, '\r', n) || std::memchr(text, '\0', n))
        return false;
    std::uint64_t any = 0;
    size_t i = 0;
    for (std::uint64_t eight; i + 8 <= n; i += 8)
    {
        std::memcpy(&eight, text + i, 8);
        any |= eight;
    }
    for (; i < n; ++i)
        any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080u) == 0;
}

// What the line `text` does, read up to `end` (its end, or its first zero
// byte). Its value's place is told from the line's start.
void readLine(const char* text, size_t end, SettingsLine& line, std::vector<std::string>& current)
{
    size_t at = 0;
    while (at < end && isSpace(text[at]))
        ++at;
    if (at == end || text[at] == '#' || text[at] == ';')
        return;

    if (text[at] == '[')
    {
        size_t close = at + 1;
        for (; close < end && text[close] != ']'; ++close)
        {
            if (text[close] == '\\') // the next character is the name's, "]" too
                ++close;
        }
        if (close >= end)
        {
            line.kind = SettingsLine::UnclosedGroup;
            return;
        }
        std::string name;
        unescapeInto(text + at + 1, close - at - 1, name);
        current = settingsPath(name);
        line.kind = SettingsLine::Group;
        line.group = &current;
        for (size_t after = close + 1; after < end; ++after)
        {
            const char c = text[after];
            if (c == '#' || c == ';')
                break;
            if (c != ' ' && c != '\t')
            {
                line.textAfterGroup = true;
                break;
            }
        }
        return;
    }

    // The first "=", unless a backslash before it makes one the name's.
    const auto* found = static_cast<const char*>(std::memchr(text + at, '=', end - at));
    size_t equals = found ? static_cast<size_t>(found - text) : end;
    if (std::memchr(text + at, '\\', equals - at))
    {
        for (equals = at; equals < end && text[equals] != '='; ++equals)
        {
            if (text[equals] == '\\' && equals + 1 < end)
                ++equals;
        }
    }
    if (equals >= end)
    {
        line.kind = SettingsLine::NoEquals;
        return;
    }
    size_t nameEnd = equals;
    while (nameEnd > at && isSpace(text[nameEnd - 1]))
        --nameEnd;
    unescapeInto(text + at, nameEnd - at, line.key);
    line.fixed = !line.key.empty() && line.key[0] == '!';
    if (line.fixed)
        line.key.erase(0, 1);
    size_t value = equals + 1;
    while (value < end && isSpace(text[value]))
        ++value;
    line.kind = SettingsLine::Setting;
    line.valueStart = value;
    line.valueEnd = end;
    line.group = &current;
}

} // namespace

SettingsLineReader::SettingsLineReader(std::function<void(const SettingsLine&)> each)
    : m_each(std::move(each))
{
}

void SettingsLineReader::feed(const char* bytes, size_t size)
{
    if (!m_begun)
    {
        // A byte-order mark, or not: told by the first three bytes.
        if (m_carry.size() + size < kByteOrderMark.size())
        {
            m_carry.append(bytes, size);
            return;
        }
        m_begun = true;
        std::string start = std::move(m_carry);
        m_carry.clear();
        const size_t taken = std::min(size, kByteOrderMark.size() - start.size());
        start.append(bytes, taken);
        bytes += taken;
        size -= taken;
        if (start == kByteOrderMark)
            m_offset = kByteOrderMark.size();
        else
            feedLines(start.data(), start.size());
    }
    feedLines(bytes, size);
}

void SettingsLineReader::feedLines(const char* bytes, size_t size)
{
    if (size == 0)
        return;
    if (!m_carry.empty())
    {
        // The carried line ends in these bytes: after "\n", after a "\r"
        // and the "\n" it may have, or at a "\r" the next byte tells about.
        size_t take;
        if (m_carry.back() == '\r')
            take = bytes[0] == '\n' ? 1 : 0;
        else
        {
            const LineScan scan = scanLine(bytes, size, 0);
            if (scan.end == size || (bytes[scan.end] == '\r' && scan.end + 1 == size))
            {
                m_carry.append(bytes, size);
                return;
            }
            take = scan.end + (bytes[scan.end] == '\r' && bytes[scan.end + 1] == '\n' ? 2 : 1);
        }
        m_carry.append(bytes, take);
        readLines(m_carry.data(), m_carry.size(), true);
        m_carry.clear();
        bytes += take;
        size -= take;
    }
    const size_t read = readLines(bytes, size, false);
    m_carry.assign(bytes + read, size - read);
}

void SettingsLineReader::end()
{
    m_begun = true; // fewer than three bytes are no mark
    readLines(m_carry.data(), m_carry.size(), true);
    m_carry.clear();
}

size_t SettingsLineReader::readLines(const char* text, size_t size, bool last)
{
    const bool plain = plainText(text, size);
    size_t at = 0;
    while (at < size)
    {
        LineScan scan;
        if (plain)
        {
            const void* feed = std::memchr(text + at, '\n', size - at);
            scan.end = feed ? static_cast<size_t>(static_cast<const char*>(feed) - text) : size;
            scan.zero = scan.end;
            scan.beyondAscii = false;
        }
        else
            scan = scanLine(text, size, at);
        const size_t end = scan.end;
        // Its end is still to come, or whether a "\n" follows its "\r".
        if (!last && (end == size || (text[end] == '\r' && end + 1 == size)))
            break;
        size_t next = end;
        if (end < size)
            next += text[end] == '\r' && end + 1 < size && text[end + 1] == '\n' ? 2 : 1;

        SettingsLine& line = m_line;
        line.kind = SettingsLine::Nothing;
        line.textAfterGroup = line.fixed = false;
        line.key.clear();
        line.value = std::string_view();
        line.valueStart = line.valueEnd = 0;
        line.group = nullptr;
        line.number = m_number++;
        line.start = m_offset + at;
        line.end = m_offset + end;
        line.next = m_offset + next;
        line.utf8 = !scan.beyondAscii || isUtf8(text + at, end - at);
        if (line.utf8)
            readLine(text + at, scan.zero - at, line, m_group);
        if (line.kind == SettingsLine::Setting)
        {
            line.value =
                std::string_view(text + at + line.valueStart, line.valueEnd - line.valueStart);
            line.valueStart += line.start;
            line.valueEnd += line.start;
        }
        m_each(line);
        at = next;
    }
    m_offset += at;
    return at;
}

void readSettingsLines(const std::string& bytes,
                       const std::function<void(const SettingsLine&)>& each)
{
    SettingsLineReader reader(each);
    reader.feed(bytes.data(), bytes.size());
    reader.end();
}

std::vector<std::string> settingsPath(const std::string& path)
{
    // As the toolkit splits a path (wxSplitPath), quirk included: a "." is
    // skipped but stays the start of the next name ("./a" is ".a").
    std::vector<std::string> parts;
    std::string part;
    for (size_t at = 0;; ++at)
    {
        if (at < path.size() && path[at] != '/')
        {
            part += path[at];
            continue;
        }
        if (part == "..")
        {
            if (!parts.empty()) // more ".." than groups: the start stays
                parts.pop_back();
            part.clear();
        }
        else if (!part.empty() && part != ".")
        {
            parts.push_back(part);
            part.clear();
        }
        if (at >= path.size())
            return parts;
    }
}

std::vector<size_t> linesNotUtf8(const std::string& bytes)
{
    std::vector<size_t> bad;
    readSettingsLines(bytes, [&](const SettingsLine& line) {
        if (!line.utf8)
            bad.push_back(line.number);
    });
    return bad;
}

void foldName(const std::string& name, std::string& folded)
{
    folded.resize(name.size());
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80)
        {
            folded = wxString::FromUTF8(name).Lower().utf8_string();
            return;
        }
        folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

std::string foldedName(const std::string& name)
{
    std::string folded;
    foldName(name, folded);
    return folded;
}

std::string withRootValue(const std::string& bytes, const std::string& key,
                          const std::optional<std::string>& value)
{
    const std::string folded = foldedName(key);
    // The lines that set the key in the root, their bytes and their values'.
    struct Span
    {
        size_t start, end, next, valueStart, valueEnd;
    };
    std::vector<Span> setting;
    size_t lastRootSetting = std::string::npos; // where a new line goes, after one of these
    size_t firstGroup = std::string::npos;
    std::string lineBreak;
    readSettingsLines(bytes, [&](const SettingsLine& line) {
        if (lineBreak.empty() && line.next > line.end)
            lineBreak = bytes.substr(line.end, line.next - line.end);
        if (line.kind == SettingsLine::Group && firstGroup == std::string::npos)
            firstGroup = line.start;
        if (line.kind != SettingsLine::Setting || !line.group->empty() || line.key.empty())
            return;
        lastRootSetting = line.next;
        if (foldedName(line.key) == folded)
            setting.push_back({line.start, line.end, line.next, line.valueStart, line.valueEnd});
    });
    if (lineBreak.empty())
        lineBreak = "\n"; // a file of one line, or none

    std::string result;
    result.reserve(bytes.size() + key.size() + (value ? value->size() : 0) + 4);
    if (!value)
    {
        size_t copied = 0;
        for (const Span& line : setting)
        {
            result.append(bytes, copied, line.start - copied);
            copied = line.next;
        }
        result.append(bytes, copied, std::string::npos);
        return result;
    }
    if (!setting.empty())
    {
        const Span& inEffect = setting.back();
        if (bytes.compare(inEffect.valueStart, inEffect.valueEnd - inEffect.valueStart, *value) ==
            0)
            return bytes;
        result.append(bytes, 0, inEffect.valueStart);
        result += *value;
        result.append(bytes, inEffect.end, std::string::npos);
        return result;
    }
    size_t at = lastRootSetting != std::string::npos ? lastRootSetting
                : firstGroup != std::string::npos    ? firstGroup
                                                     : bytes.size();
    result.append(bytes, 0, at);
    // The line before may be the last one, with no line break of its own.
    const bool bom = bytes.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0;
    if (at > (bom ? kByteOrderMark.size() : 0) && bytes[at - 1] != '\n' && bytes[at - 1] != '\r')
        result += lineBreak;
    result += key + "=" + *value + lineBreak;
    result.append(bytes, at, std::string::npos);
    return result;
}
