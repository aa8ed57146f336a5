#include "cli_loader/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

const char kPrefix[] = "cli_loader: ";
bool g_saidAnything = false;

void writeAll(const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t put = write(STDOUT_FILENO, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return; // the reader has gone: the steps go on regardless
        data += put;
        size -= static_cast<size_t>(put);
    }
}

} // namespace

void say(const std::string& text)
{
    if (text.empty())
        return;
    if (!g_saidAnything)
    {
        g_saidAnything = true;
        writeAll("\n", 1);
    }
    writeAll(text.data(), text.size());
}

void sayLine(const std::string& line)
{
    say(line + "\n");
}

void complain(const std::string& line)
{
    sayLine(kPrefix + line);
}

void complainWrapped(const std::string& text)
{
    const size_t width = 100 - strlen(kPrefix);
    std::string line;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > width)
        {
            complain(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty())
        complain(line);
}

std::string hexAddress(unsigned long value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%05lX", value);
    return text;
}

std::string asciiOf(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}
