// Stands in for the real loader in the tests. What it does comes from the
// environment, so that the command line stays the one the program builds:
//
//   FAKE_LOADER_RECORD  file to write the argument vector to, one argument
//                       per record, each ended by a zero byte; a terminate
//                       signal adds "<file>.signal"
//   FAKE_LOADER_SCRIPT  steps, one per line:
//     out TEXT | err TEXT     write TEXT (escapes \n \r \t \\ \0 \xHH)
//     outfill N | errfill N   write N bytes of numbered lines
//     outpace N CHUNK MS      write N bytes of numbered lines, CHUNK bytes every MS ms
//     outline N               write N bytes of letters and no line end, as fast as it can
//     raise N                 end by signal N (on Windows: exit status 128 + N)
//     stamp PATH              write the monotonic clock, in nanoseconds, to PATH
//     touch PATH              create PATH (tells the test a point was reached)
//     wait PATH               wait until PATH exists
//     sleep MS                sleep
//     stdin                   read standard input until it closes
//     status PATH             copy its own /proc/self/status to PATH (Linux only)
//     exit N                  end with status N (the default is 0)
//
// On Windows the arguments are recorded in UTF-8 as the program received
// them in UTF-16, and script paths are UTF-8; the loader cannot be told
// to stop there (it is ended outright), so it never writes a ".signal" record.
#include "numbered_lines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace
{

// What differs between POSIX and Windows: files named in UTF-8, raw standard
// streams, the argument vector, sleeping.
#ifdef _WIN32

std::wstring widen(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

int openForWriting(const std::string& path, bool truncate)
{
    return _wopen(widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | (truncate ? _O_TRUNC : 0),
                  _S_IREAD | _S_IWRITE);
}

bool exists(const std::string& path)
{
    struct _stat64 st;
    return _wstat64(widen(path).c_str(), &st) == 0;
}

long writeSome(int fd, const char* data, size_t size)
{
    return _write(fd, data, unsigned(size));
}

long readSome(int fd, char* data, size_t size)
{
    return _read(fd, data, unsigned(size));
}

void closeFile(int fd)
{
    _close(fd);
}

void sleepMs(long ms)
{
    Sleep(DWORD(ms));
}

// Bytes go through unchanged: no "\n" to "\r\n" in either direction.
void useRawStandardStreams()
{
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

// A variable of the environment in UTF-8, or nullptr when it is not set.
const char* environment(const char* name)
{
    static std::list<std::string> kept; // stable addresses
    const wchar_t* value = _wgetenv(widen(name).c_str());
    if (!value)
        return nullptr;
    kept.push_back(narrow(value));
    return kept.back().c_str();
}

// The argument vector as the C runtime's wide startup code splits the
// command line, in UTF-8.
std::vector<std::string> arguments(int, char**)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(narrow(wide[i]));
    LocalFree(wide);
    return args;
}

#else

int openForWriting(const std::string& path, bool truncate)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), 0644);
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

long writeSome(int fd, const char* data, size_t size)
{
    return write(fd, data, size);
}

long readSome(int fd, char* data, size_t size)
{
    return read(fd, data, size);
}

void closeFile(int fd)
{
    close(fd);
}

void sleepMs(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

void useRawStandardStreams() {}

const char* environment(const char* name)
{
    return getenv(name);
}

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

#endif

std::string g_signalFile;

void onTerminate(int)
{
    if (!g_signalFile.empty())
    {
        int fd = openForWriting(g_signalFile, true);
        if (fd >= 0)
        {
            (void)!writeSome(fd, "SIGTERM\n", 8);
            closeFile(fd);
        }
    }
    _exit(143);
}

void writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        const long n = writeSome(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(99);
        done += static_cast<size_t>(n);
    }
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c)
        {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        case 'x':
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    useRawStandardStreams();
    if (const char* record = environment("FAKE_LOADER_RECORD"))
    {
        g_signalFile = std::string(record) + ".signal";
        std::string args;
        for (const std::string& arg : arguments(argc, argv))
            args.append(arg.c_str(), arg.size() + 1);
        int fd = openForWriting(record, true);
        if (fd >= 0)
        {
            writeAll(fd, args);
            closeFile(fd);
        }
    }
    signal(SIGTERM, onTerminate);

    const char* script = environment("FAKE_LOADER_SCRIPT");
    std::string steps = script ? script : "";
    size_t pos = 0;
    while (pos < steps.size())
    {
        size_t end = steps.find('\n', pos);
        if (end == std::string::npos)
            end = steps.size();
        const std::string line = steps.substr(pos, end - pos);
        pos = end + 1;
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);

        if (verb == "out")
            writeAll(1, unescape(arg));
        else if (verb == "err")
            writeAll(2, unescape(arg));
        else if (verb == "outfill")
            writeAll(1, numberedLines(std::stoul(arg)));
        else if (verb == "errfill")
            writeAll(2, numberedLines(std::stoul(arg)));
        else if (verb == "outpace")
        {
            size_t total = 0, chunk = 0;
            long ms = 0;
            sscanf(arg.c_str(), "%zu %zu %ld", &total, &chunk, &ms);
            const std::string data = numberedLines(total);
            for (size_t done = 0; done < total; done += chunk)
            {
                writeAll(1, data.substr(done, chunk));
                sleepMs(ms);
            }
        }
        else if (verb == "outline")
        {
            const size_t total = std::stoul(arg);
            for (size_t done = 0; done < total;)
            {
                const size_t chunk = std::min<size_t>(total - done, 65536);
                writeAll(1, letterLine(chunk, done));
                done += chunk;
            }
        }
        else if (verb == "raise")
        {
            const int number = std::atoi(arg.c_str());
#ifndef _WIN32
            signal(number, SIG_DFL);
            raise(number);
#endif
            return 128 + number;
        }
        else if (verb == "stamp")
        {
            // The steady clock is CLOCK_MONOTONIC on Linux, as the benchmarks read it.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            char text[32];
            const int n =
                snprintf(text, sizeof text, "%lld\n",
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            const int fd = openForWriting(arg, true);
            writeAll(fd, std::string(text, static_cast<size_t>(n)));
            closeFile(fd);
        }
        else if (verb == "touch")
            closeFile(openForWriting(arg, false));
        else if (verb == "wait")
            while (!exists(arg))
                sleepMs(2);
        else if (verb == "sleep")
            sleepMs(std::stol(arg));
        else if (verb == "stdin")
        {
            char buf[256];
            while (readSome(0, buf, sizeof buf) > 0)
            {
            }
        }
        else if (verb == "status")
        {
            // What the loader inherited: its signal dispositions and mask.
            std::string text;
#ifndef _WIN32
            const int in = open("/proc/self/status", O_RDONLY);
            char buf[4096];
            for (long n; in >= 0 && (n = readSome(in, buf, sizeof buf)) > 0;)
                text.append(buf, size_t(n));
            if (in >= 0)
                closeFile(in);
#endif
            const int out = openForWriting(arg, true);
            writeAll(out, text);
            closeFile(out);
        }
        else if (verb == "exit")
            return std::atoi(arg.c_str());
    }
    return 0;
}
