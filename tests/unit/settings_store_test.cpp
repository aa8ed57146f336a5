// The settings files under strain: read as the toolkit reads them, whatever
// they hold, told in a box of a few lines, and written whole by two copies
// of the program at once.
#include "app/settings.h"
#include "app/settings_files.h"
#include "platform/platform.h"

#include <wx/dir.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "support/file_bytes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

using namespace std::string_literals;

class Settings : public ::testing::Test
{
protected:
    std::unique_ptr<wxConfigBase> open(SettingsProblems* problems = nullptr) const
    {
        return std::unique_ptr<wxConfigBase>(openSettingsFiles(local, global, problems));
    }
    static void write(const wxString& path, const std::string& text)
    {
        std::ofstream(path.fn_str(), std::ios::binary) << text;
    }
    static std::string read(const wxString& path) { return readFileBytes(path.fn_str()); }
    // The names in the folder, hidden ones too.
    std::set<wxString> namesInFolder() const
    {
        std::set<wxString> names;
        wxDir folder(dir);
        wxString name;
        for (bool more =
                 folder.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
             more; more = folder.GetNext(&name))
            names.insert(name);
        return names;
    }

    TempFolder scratch{"tavix-store"};
    const wxString dir = scratch.path();
    const wxString local = dir + wxFILE_SEP_PATH + "user.conf";
    const wxString global = dir + wxFILE_SEP_PATH + "machine.conf";
};

// Every entry of a store, by its full path in lower case, with its value as
// stored; and its groups.
void dump(wxConfigBase& config, std::map<wxString, wxString>& entries, std::set<wxString>& groups)
{
    const wxString path = config.GetPath();
    wxString name;
    long index = 0;
    for (bool more = config.GetFirstEntry(name, index); more;
         more = config.GetNextEntry(name, index))
        entries[(path + "/" + name).Lower()] = config.Read(name, wxString());
    std::vector<wxString> inner;
    for (bool more = config.GetFirstGroup(name, index); more;
         more = config.GetNextGroup(name, index))
        inner.push_back(name);
    for (const wxString& group : inner)
    {
        groups.insert((path + "/" + group).Lower());
        config.SetPath(group);
        dump(config, entries, groups);
        config.SetPath(path.empty() ? "/" : path);
    }
}

std::string lowered(const std::string& name)
{
    return wxString::FromUTF8(name).Lower().utf8_string();
}

// The warnings and errors logged while it is the log target.
struct Warnings : wxLog
{
    std::vector<wxString> texts;
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        if (level <= wxLOG_Warning)
            texts.push_back(text);
    }
};

// What reportSettingsProblems() tells at the levels of a box.
std::vector<wxString> told(const SettingsProblems& problems)
{
    Warnings log;
    wxLog* old = wxLog::SetActiveTarget(&log);
    reportSettingsProblems(problems);
    wxLog::SetActiveTarget(old);
    return log.texts;
}

} // namespace

// Users' files were written for the toolkit's own file store, which the
// program read them with before: the store reads them the same, and notes
// the lines the toolkit warned about, by the same numbers.
TEST_F(Settings, FilesAreReadAsTheToolkitReadsThemAndTheSameLinesAreNoted)
{
    const struct
    {
        const char* what;
        std::string machine, user;
    } cases[] = {
        {"case, blanks and escapes in names", "",
         "  defaultflashcommand2 = /opt/a %s\r\nAppcastURL=x\nDEFAULTFLASHCOMMAND2\t=/opt/b %s\n"
         "Default\\FlashCommand2=/opt/c %s\nMy Key = v \n"},
        {"groups, and groups back to the root", "DefaultFlashCommand2=/opt/m %s\n[Other]\nK=m\n",
         "DefaultFlashCommand2=/opt/a %s\n[Other]\nDefaultFlashCommand2=kept\n[Other/..]\n"
         "defaultFlashCommand2=/opt/b %s\n[/]\nDefaultFlashCommand2 =/opt/c %s\n[other/Inner]\n"
         "K=1\n[./Other/./Inner/..]\nk=2\n"},
        {"a firmware file saved as the settings", "",
         ":100000000C94C1020C94E9020C94E9020C94E90218\n:00000001FF\n"},
        {"groups' lines gone wrong", "",
         "[Open\nA=1\n[G] junk\nB=2\n[H] # fine\nC=3\n[I\\]\nD=4\n[J]]\nE=5\n"},
        {"keys set again and again, in either file", "A=m1\nA=m2\nB=m\n",
         "A=1\nB=1\nA=2\nA=3\nb=2\n"},
        {"a fixed key", "!DefaultFlashCommand2=/opt/admin %s\n",
         "DefaultFlashCommand2=/home/me/l %s\n"},
        {"zero bytes", "", "AppcastURL=https://a.example\0junk\nB\0=1\n\0C=2\nD=4\n"s},
        {"a byte-order mark and CR LF", "",
         "\xEF\xBB\xBF"
         "A=1\r\nno equals\r\nB=2\r\n"},
        {"values as written", "", "A=\"quoted\"\nB=back\\slash\nC= \t lead\nD=%s %%\nE=\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        wxRemoveFile(local);
        wxRemoveFile(global);
        if (!c.machine.empty())
            write(global, c.machine);
        write(local, c.user);

        Warnings warnings;
        wxLog* old = wxLog::SetActiveTarget(&warnings);
        wxFileConfig toolkit("Tavix Flasher", "Tavix 3D", local, global,
                             wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE |
                                 wxCONFIG_USE_NO_ESCAPE_CHARACTERS);
        wxLog::SetActiveTarget(old);
        toolkit.SetExpandEnvVars(false);
        SettingsProblems problems;
        auto store = open(&problems);
        store->SetExpandEnvVars(false);

        std::map<wxString, wxString> theirs, ours;
        std::set<wxString> theirGroups, ourGroups;
        dump(toolkit, theirs, theirGroups);
        dump(*store, ours, ourGroups);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ourGroups, theirGroups);
        EXPECT_EQ(readFlashCommandTemplate(*store), readFlashCommandTemplate(toolkit));

        // The toolkit's warnings, by file and line; a key set again is
        // warned about at each of its lines but the first.
        std::multiset<std::string> theirLines, ourLines;
        std::map<std::string, std::vector<size_t>> theirRepeats; // by file and key
        // A group's name left open is told with the character where it ends,
        // a zero that ends the text: its line is not told.
        const std::regex numbered("file '(.*)'(, line ([0-9]+): (.*)|: unexpected character (.*))");
        const std::regex again("key '(.*)' was first found at line .*");
        auto fileName = [&](const std::string& path) {
            return path == std::string(local.utf8_str()) ? "user " : "machine ";
        };
        for (const wxString& text : warnings.texts)
        {
            std::smatch m, key;
            const std::string line = text.utf8_string();
            if (!std::regex_match(line, m, numbered))
                continue; // "appears more than once": told with a line as well
            const std::string file = fileName(m[1]);
            if (m[5].matched)
            {
                theirLines.insert(file + "unclosed");
                continue;
            }
            const std::string rest = m[4];
            if (std::regex_match(rest, key, again))
            {
                theirRepeats[file + lowered(key[1])].push_back(std::stoul(m[3]));
                continue;
            }
            theirLines.insert(file + m[3].str() +
                              (rest == "'=' expected."                         ? " no ="
                               : rest.find("after group") != std::string::npos ? " after ]"
                               : rest.find("immutable") != std::string::npos   ? " fixed"
                                                                               : " ? " + rest));
        }
        for (const SettingsProblems::Notes& noted : problems.notes)
        {
            const std::string file = fileName(noted.file.utf8_string());
            EXPECT_EQ(noted.notes.size(), noted.count); // all of these few are kept
            for (const SettingsNote& note : noted.notes)
            {
                const std::string number = std::to_string(note.line);
                switch (note.kind)
                {
                case SettingsNote::NoEquals:
                    ourLines.insert(file + number + " no =");
                    break;
                case SettingsNote::UnclosedGroup:
                    ourLines.insert(file + "unclosed");
                    break;
                case SettingsNote::TextAfterGroup:
                    ourLines.insert(file + number + " after ]");
                    break;
                case SettingsNote::Fixed:
                    ourLines.insert(file + number + " fixed");
                    break;
                case SettingsNote::Repeated:
                {
                    SCOPED_TRACE(note.key);
                    const std::vector<size_t> lines = theirRepeats[file + lowered(note.key)];
                    theirRepeats.erase(file + lowered(note.key));
                    ASSERT_EQ(lines.size() + 1, note.count);
                    EXPECT_EQ(lines.back(), note.line); // the one whose value is used
                    EXPECT_GT(lines.front(), note.firstLine);
                    break;
                }
                }
            }
        }
        EXPECT_EQ(ourLines, theirLines);
        for (const auto& [key, lines] : theirRepeats)
            ADD_FAILURE() << "not noted as set again: " << key;
    }
}

// A box with every line of a long file in it took minutes to lay out and
// did not fit on the screen: it names the file and tells the first few
// lines, and how many more there are.
TEST_F(Settings, TheBoxTellsTheFirstFewLinesOfALongFileAndHowManyMore)
{
    const struct
    {
        const char* what;
        size_t badLines;
        std::vector<std::string> lastLines; // of the box
    } cases[] = {
        {"one line", 1, {"Line 1 has no \"=\" after its name: it sets nothing."}},
        {"as many as are told", 10, {"Line 10 has no \"=\" after its name: it sets nothing."}},
        {"one more",
         11,
         {"Line 10 has no \"=\" after its name: it sets nothing.",
          "(1 more like these are not shown.)"}},
        {"a hundred thousand",
         100000,
         {"Line 10 has no \"=\" after its name: it sets nothing.",
          "(99990 more like these are not shown.)"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string text = "DefaultFlashCommand2=/opt/loader %s\n";
        for (size_t i = 0; i < c.badLines; ++i)
            text.insert(0, ":10000000" + std::to_string(i) + "\n");
        write(local, text);
        SettingsProblems problems;
        auto store = open(&problems);
        EXPECT_EQ(readFlashCommandTemplate(*store), "/opt/loader %s");
        const std::vector<wxString> box = told(problems);
        ASSERT_EQ(box.size(), 1u);
        const wxArrayString lines = wxSplit(box[0], '\n', '\0');
        EXPECT_EQ(lines.size(), 1 + std::min<size_t>(c.badLines, 10) + (c.badLines > 10));
        EXPECT_EQ(lines[0], "Some lines of the settings file '" + local +
                                "' are ignored or give way to others:");
        for (size_t i = 0; i < c.lastLines.size(); ++i)
            EXPECT_EQ(lines[lines.size() - c.lastLines.size() + i], c.lastLines[i]);
    }

    // Lines that are not UTF-8 are numbered the same way.
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += "# caf\xE9\n";
    write(local, text);
    SettingsProblems problems;
    open(&problems);
    const std::vector<wxString> box = told(problems);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0], "Lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 15 more of the settings file '" +
                          local +
                          "' are not UTF-8 text and were ignored. The program changes nothing in "
                          "that file until the lines are corrected.");
}

// The last of a key's lines is the one used, and lines are counted from 1.
TEST_F(Settings, AKeySetAgainIsToldByTheLineWhoseValueIsUsed)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "AppcastURL=https://d" + std::to_string(i) + ".example\n";
    text += "[Other]\nK=1\nk=2\n";
    write(global, "K=machine\nAppcastURL=https://machine.example\n");
    write(local, text);
    SettingsProblems problems;
    auto store = open(&problems);
    EXPECT_EQ(store->Read("AppcastURL", wxString()), "https://d1999.example");
    EXPECT_EQ(store->Read("Other/K", wxString()), "2");
    const std::vector<wxString> box = told(problems);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0], "Some lines of the settings file '" + local +
                          "' are ignored or give way to others:\n"
                          "\"AppcastURL\" is set on 2000 lines, first on line 1: the value on "
                          "line 2000 is the one used.\n"
                          "\"K\" is set on 2 lines, first on line 2002: the value on line 2003 is "
                          "the one used.");
    // The line in effect holds the value written back at start-up: the file
    // stays as it is.
    persistAppcastUrl(*store);
    EXPECT_EQ(read(local), text);
}

// A line the program does not change is kept byte for byte: a zero byte
// ends what the line sets, not what the file holds.
TEST_F(Settings, ALineWithAZeroByteIsKeptByteForByte)
{
    const std::string text = "# mine\nAppcastURL=https://a.example\0junk\r\nDefaultFlashCommand2"
                             "=/opt/loader %s\0 tail\n"s;
    write(local, text);
    const wxString folder = dir + wxFILE_SEP_PATH + "firmware";
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    auto store = open();
    EXPECT_EQ(store->Read("AppcastURL", wxString()), "https://a.example");
    EXPECT_EQ(readFlashCommandTemplate(*store), "/opt/loader %s");
    persistAppcastUrl(*store);
    EXPECT_EQ(read(local), text);
    rememberFirmwareFolder(*store, folder + "/fw.hex");
    EXPECT_EQ(read(local), "# mine\nAppcastURL=https://a.example\0junk\r\nDefaultFlashCommand2"
                           "=/opt/loader %s\0 tail\nLastFirmwareFolder="s +
                               std::string(folder.utf8_str()) + "\n");
}

// Something that is not a file, in a settings file's place, is told as a
// file that cannot be read is, and stays as it is. Opening a named pipe
// would wait for a writer that never comes.
TEST_F(Settings, NothingButAFileInASettingsFilesPlaceIsReadOrReplaced)
{
    const std::string folderReason = "it is a folder, not a file";
    struct Case
    {
        const char* what;
        std::function<bool(const wxString&)> make;
        bool perUser;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"a folder", [](const wxString& path) { return wxFileName::Mkdir(path); }, true,
         folderReason},
        {"a folder, machine-wide", [](const wxString& path) { return wxFileName::Mkdir(path); },
         false, folderReason},
#ifndef __WXMSW__
        {"a named pipe", [](const wxString& path) { return mkfifo(path.fn_str(), 0600) == 0; },
         true, "it is a named pipe, not a file"},
        {"a named pipe, machine-wide",
         [](const wxString& path) { return mkfifo(path.fn_str(), 0600) == 0; }, false,
         "it is a named pipe, not a file"},
        {"a link to a device",
         [](const wxString& path) { return symlink("/dev/null", path.fn_str()) == 0; }, true,
         "it is a device, not a file"},
#endif
    };
    const wxString folder = dir + wxFILE_SEP_PATH + "firmware";
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const wxString odd = c.perUser ? local : global;
        const wxString other = c.perUser ? global : local;
        write(other, "DefaultFlashCommand2=/opt/other %s\n");
        ASSERT_TRUE(c.make(odd));
        const std::set<wxString> before = namesInFolder();
        SettingsProblems problems;
        auto store = open(&problems);
        EXPECT_EQ(readFlashCommandTemplate(*store), "/opt/other %s");
        ASSERT_EQ(problems.unreadableFiles.size(), 1u);
        EXPECT_EQ(problems.unreadableFiles[0], odd);
        EXPECT_EQ(problems.reasons[0], c.reason);
        const std::vector<wxString> box = told(problems);
        ASSERT_EQ(box.size(), 1u);
        EXPECT_EQ(box[0], "The settings file '" + odd + "' cannot be read (" + c.reason +
                              "). Its settings are not used: the loader command comes from the "
                              "other settings file or is the default one.");
        persistAppcastUrl(*store);
        rememberFirmwareFolder(*store, folder + "/fw.hex");
        std::set<wxString> after = namesInFolder();
        if (!c.perUser) // the per-user file is written, under its lock
        {
            EXPECT_EQ(after.erase("user.conf.lock"), 1u);
            EXPECT_NE(read(local).find("LastFirmwareFolder="), std::string::npos);
        }
        EXPECT_EQ(after, before); // nothing left beside it, nothing in its place
#ifndef __WXMSW__
        struct stat status;
        ASSERT_EQ(lstat(odd.fn_str(), &status), 0);
        EXPECT_FALSE(S_ISREG(status.st_mode));
#endif
        store.reset();
        wxLogNull quiet; // one of the two is there
        wxFileName::Rmdir(odd);
        wxRemoveFile(odd);
        wxRemoveFile(other);
        wxRemoveFile(local + ".lock");
    }
}

namespace
{
// A copy of the program writing `key` `rounds` times, through a store it
// opened as it starts, flushing each value; how many flushes failed.
int writeRounds(const wxString& local, const wxString& global, const wxString& key, int rounds)
{
    std::unique_ptr<wxConfigBase> store(openSettingsFiles(local, global));
    int failed = 0;
    for (int round = 0; round < rounds; ++round)
    {
        store->Write(key, wxString::Format("%d", round));
        failed += !store->Flush();
    }
    return failed;
}

// Runs `writers` at once, as copies of the program started together: each
// in a process of its own (on Windows, a thread), let go together. Whether
// each had all its flushes done.
std::vector<bool> runAtOnce(const std::vector<std::function<int()>>& writers)
{
    std::vector<bool> done;
#ifdef __WXMSW__
    std::vector<int> failed(writers.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writers.size(); ++i)
        threads.emplace_back([&, i] { failed[i] = writers[i](); });
    for (std::thread& thread : threads)
        thread.join();
    for (int f : failed)
        done.push_back(f == 0);
#else
    int gate[2];
    if (pipe(gate) != 0)
        return done;
    std::vector<pid_t> children;
    for (const auto& writer : writers)
    {
        const pid_t child = fork();
        if (child == 0)
        {
            close(gate[1]);
            char byte;
            (void)!::read(gate[0], &byte, 1); // until the gate closes
            _exit(writer() == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children)
    {
        int status = 0;
        waitpid(child, &status, 0);
        done.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
#endif
    return done;
}
} // namespace

// Two copies of the program open at once (a double click) each write their
// values: each keeps the other's lines, and the user's.
TEST_F(Settings, TwoCopiesWritingAtOnceKeepEveryLine)
{
    const int trials = 20, rounds = 100;
    const std::string mine = "# my settings\nDefaultFlashCommand2=/opt/mine \"%s\"\n";
    size_t lost = 0;
    for (int trial = 0; trial < trials; ++trial)
    {
        SCOPED_TRACE(trial);
        write(local, mine);
        const std::vector<bool> done = runAtOnce({
            [&] { return writeRounds(local, global, "WriterA", rounds); },
            [&] { return writeRounds(local, global, "WriterB", rounds); },
        });
        EXPECT_EQ(done, std::vector<bool>(2, true)) << "a flush failed";
        const std::string text = read(local);
        const std::string last = std::to_string(rounds - 1);
        for (const std::string& line :
             {"# my settings\n"s, "DefaultFlashCommand2=/opt/mine \"%s\"\n"s,
              "WriterA=" + last + "\n", "WriterB=" + last + "\n"})
            lost += text.find(line) == std::string::npos;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
        EXPECT_EQ(namesInFolder(), (std::set<wxString>{"user.conf", "user.conf.lock"}));
    }
    RecordProperty("trials", trials);
    RecordProperty("lines_lost", static_cast<int>(lost));
    EXPECT_EQ(lost, 0u) << "lines lost in " << trials << " trials";
}

// A copy starting while another writes finds the file, whole, every time:
// the new file takes the old one's place in one step.
TEST_F(Settings, AReaderNeverFindsTheFileMissingWhileAnotherWrites)
{
    write(local, "DefaultFlashCommand2=/opt/mine \"%s\"\n");
    size_t reads = 0, missed = 0;
    std::atomic<bool> writing{true};
    const auto reader = [&] {
        do
        {
            std::string bytes;
            wxString why;
            const FileReading state = readWholeFile(local, bytes, why);
            ++reads;
            missed += state != FileReading::Read ||
                      bytes.find("DefaultFlashCommand2=/opt/mine \"%s\"\n") != 0;
        } while (writing);
    };
#ifdef __WXMSW__
    // Windows replaces no file that is open, and this reader holds it
    // nearly all the time: a write then fails, leaving the file as it was,
    // and the next flush tries again. The reader's side is what counts.
    std::thread readerThread(reader);
    writeRounds(local, global, "Writer", 300);
    writing = false;
    readerThread.join();
    EXPECT_EQ(read(local).find("DefaultFlashCommand2=/opt/mine \"%s\"\n"), 0u);
    EXPECT_EQ(namesInFolder(), (std::set<wxString>{"user.conf", "user.conf.lock"}));
#else
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t writer = fork();
    if (writer == 0)
    {
        close(gate[0]);
        const int failed = writeRounds(local, global, "Writer", 300);
        _exit(failed == 0 ? 0 : 1);
    }
    close(gate[1]);
    // Read until the writer ends: its end closes the pipe.
    std::thread watch([&] {
        char byte;
        (void)!::read(gate[0], &byte, 1);
        writing = false;
    });
    reader();
    watch.join();
    close(gate[0]);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read(local), "DefaultFlashCommand2=/opt/mine \"%s\"\nWriter=299\n");
#endif
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(missed, 0u) << "of " << reads << " reads";
}

// A write that cannot be made leaves the file as it was, and nothing beside
// it; the next flush tries again.
TEST_F(Settings, AFailedWriteLeavesTheFileAsItWasAndNothingBesideIt)
{
    const std::string text = "DefaultFlashCommand2=/opt/mine \"%s\"\n";
    struct Case
    {
        const char* what;
        std::function<void()> fail, undo;
    };
    std::vector<Case> cases = {
        // The store's opening made the lock file; a folder takes its place.
        {"the lock cannot be made",
         [&] {
             wxRemoveFile(local + ".lock");
             wxFileName::Mkdir(local + ".lock");
         },
         [&] { wxFileName::Rmdir(local + ".lock"); }},
#ifndef __WXMSW__
        // As a full disk takes a file's first bytes and no more.
        {"the disk takes only part of it",
         [&] {
             struct sigaction ignore = {};
             ignore.sa_handler = SIG_IGN;
             sigaction(SIGXFSZ, &ignore, nullptr);
             struct rlimit small;
             getrlimit(RLIMIT_FSIZE, &small);
             small.rlim_cur = 16;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] {
             struct rlimit limit;
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = limit.rlim_max;
             setrlimit(RLIMIT_FSIZE, &limit);
             signal(SIGXFSZ, SIG_DFL);
         }},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        write(local, text);
        auto store = open();
        const std::set<wxString> before = namesInFolder();
        c.fail();
        store->Write("AppcastURL", "https://feed.example");
        const bool flushed = store->Flush();
        c.undo();
        EXPECT_FALSE(flushed);
        EXPECT_EQ(read(local), text);
        std::set<wxString> after = namesInFolder();
        after.erase("user.conf.lock");
        EXPECT_EQ(after, std::set<wxString>{"user.conf"});
        EXPECT_TRUE(store->Flush());
        EXPECT_EQ(read(local), text + "AppcastURL=https://feed.example\n");
        wxRemoveFile(local + ".lock");
    }

    // Made read-only while the program runs: left alone from then on.
    write(local, text);
    auto store = open();
    const wxString firmware = dir + wxFILE_SEP_PATH + "firmware";
    ASSERT_TRUE(wxFileName::Mkdir(firmware));
#ifdef __WXMSW__
    SetFileAttributesW(local.wc_str(), FILE_ATTRIBUTE_READONLY);
#else
    chmod(local.fn_str(), 0444);
#endif
    rememberFirmwareFolder(*store, firmware + "/fw.hex");
    EXPECT_EQ(read(local), text);
#ifdef __WXMSW__
    SetFileAttributesW(local.wc_str(), FILE_ATTRIBUTE_NORMAL);
#else
    chmod(local.fn_str(), 0644);
#endif
    rememberFirmwareFolder(*store, firmware + "/fw.hex");
    EXPECT_EQ(read(local), text);

    // Given a line that is not UTF-8 while the program runs (an editor
    // saved it in Latin-1): left alone as well.
    write(local, text);
    store = open();
    const std::string edited = "# caf\xE9\n" + text;
    write(local, edited);
    rememberFirmwareFolder(*store, firmware + "/fw.hex");
    EXPECT_EQ(read(local), edited);
}
