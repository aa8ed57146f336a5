// Stands in for the real loader in the tests. What it does comes from the
// environment, so that the command line stays the one the program builds:
//
//   FAKE_LOADER_RECORD  file to write the argument vector to, one argument
//                       per record, each ended by a zero byte; a terminate
//                       signal adds "<file>.signal"
//   FAKE_LOADER_SCRIPT  steps, one per line:
//     out TEXT | err TEXT     write TEXT (escapes \n \t \\ \0 \xHH)
//     outfill N | errfill N   write N bytes of numbered lines
//     outpace N CHUNK MS      write N bytes of numbered lines, CHUNK bytes every MS ms
//     stamp PATH              write the monotonic clock, in nanoseconds, to PATH
//     touch PATH              create PATH (tells the test a point was reached)
//     wait PATH               wait until PATH exists
//     sleep MS                sleep
//     stdin                   read standard input until it closes
//     exit N                  end with status N (the default is 0)
#include "numbered_lines.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string g_signalFile;

void onTerminate(int)
{
    if (!g_signalFile.empty())
    {
        int fd = open(g_signalFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
        {
            (void)!write(fd, "SIGTERM\n", 8);
            close(fd);
        }
    }
    _exit(143);
}

void writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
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

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void sleepMs(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* record = getenv("FAKE_LOADER_RECORD"))
    {
        g_signalFile = std::string(record) + ".signal";
        std::string args;
        for (int i = 0; i < argc; ++i)
            args.append(argv[i], strlen(argv[i]) + 1);
        int fd = open(record, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
        {
            writeAll(fd, args);
            close(fd);
        }
    }
    signal(SIGTERM, onTerminate);

    const char* script = getenv("FAKE_LOADER_SCRIPT");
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
        else if (verb == "stamp")
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            char text[32];
            const int n = snprintf(text, sizeof text, "%lld\n",
                                   static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            const int fd = open(arg.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            writeAll(fd, std::string(text, static_cast<size_t>(n)));
            close(fd);
        }
        else if (verb == "touch")
            close(open(arg.c_str(), O_WRONLY | O_CREAT, 0644));
        else if (verb == "wait")
            while (!exists(arg))
                sleepMs(2);
        else if (verb == "sleep")
            sleepMs(std::stol(arg));
        else if (verb == "stdin")
        {
            char buf[256];
            while (read(0, buf, sizeof buf) > 0)
            {
            }
        }
        else if (verb == "exit")
            return std::atoi(arg.c_str());
    }
    return 0;
}
