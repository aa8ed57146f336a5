// Windows' side of what differs between the platforms: command lines split
// by the DOS rules, the path check, stopping the loader, the registry store
// and output in Windows' code pages. Linked into the unit tests.
#include "app/settings.h"
#include "app/settings_files.h"
#include "platform/platform.h"
#include "run/loader_command.h"
#include "run/output_decoder.h"
#include "run/run_transcript.h"
#include "support/recorded_arguments.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msw/registry.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace
{
// The path is relative to a root key and is used under both HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE. The registry tests delete it under both, so a run clears settings stored
// there.
const wxString kSettingsKey = "Software\\Tavix 3D\\Tavix Flasher";
}

TEST(WindowsCommandLine, TemplatesSplitAsWindowsProgramsSplitTheirCommandLines)
{
    // The %s stays in its word, since the split comes before the path is filled in. Backslashes
    // are doubled in these literals: the template a\\"b c" has two before the quote, which gives
    // one backslash and a grouping quote, so a\b c. The template x\\\"y has three, which gives one
    // backslash and a literal quote, so x\"y.
    const struct
    {
        const char* text;
        std::vector<wxString> words;
    } cases[] = {
        {"cli_loader -mmcu=at90usb1286 -w -v \"%s\"",
         {"cli_loader", "-mmcu=at90usb1286", "-w", "-v", "%s"}},
        {"\"C:\\Program Files\\Tavix Tools\\my_loader.exe\" --write \"%s\"",
         {"C:\\Program Files\\Tavix Tools\\my_loader.exe", "--write", "%s"}},
        // Backslashes are plain characters unless a quote follows them.
        {"C:\\tools\\loader.exe /f:%s", {"C:\\tools\\loader.exe", "/f:%s"}},
        {"loader \"a \\\"quoted\\\" word\" %s", {"loader", "a \"quoted\" word", "%s"}},
        {"loader --name=\\\"x\\\" %s", {"loader", "--name=\"x\"", "%s"}},
        // 2n backslashes and a quote: n backslashes, and the quote groups.
        {"loader a\\\\\"b c\" %s", {"loader", "a\\b c", "%s"}},
        {"loader x\\\\\\\"y %s", {"loader", "x\\\"y", "%s"}},
        {"loader C:\\dir\\ %s", {"loader", "C:\\dir\\", "%s"}},
        {"loader \"\" %s", {"loader", "", "%s"}},
        // Single quotes group nothing on Windows.
        {"loader '%s'", {"loader", "'%s'"}},
        {"loader   --file=\"%s\"   ", {"loader", "--file=%s"}},
    };
    for (const auto& c : cases)
    {
        const wxArrayString words = splitCommandTemplate(c.text);
        EXPECT_EQ(std::vector<wxString>(words.begin(), words.end()), c.words) << c.text;
    }
}

// The words, as split, are what the loader receives once the toolkit has
// joined them into a command line and the loader's C runtime has split it.
TEST(WindowsCommandLine, TheLoaderGetsTheWordsAsSplit)
{
    const wxString record = wxFileName::CreateTempFileName("tavix-args");
    // The name holds blanks together with Cyrillic letters and ß, which code page 1251 lacks, so a
    // detour through that code page would not bring it back unchanged.
    const wxString path = wxFileName::GetTempDir() + wxString::FromUTF8("\\Прошивка v2 (ß).hex");
    const wxString loader = "\"" + wxString(FAKE_LOADER_PATH) + "\"";
    const wxString templates[] = {
        loader + " -mmcu=at90usb1286 -w -v \"%s\"",
        loader + " \"a \\\"quoted\\\" word\" --name=\\\"x\\\" %s",
        loader + " C:\\dir\\file /x:%s \"\" \"two  blanks\"",
        loader + " 100%% \"--file=%s\"",
    };
    // The fake loader is controlled through this process's environment, which wxExecute passes on.
    // Both variables are removed at the end so that later tests do not inherit them.
    wxSetEnv("FAKE_LOADER_RECORD", record);
    wxSetEnv("FAKE_LOADER_SCRIPT", "exit 0");
    for (const wxString& commandTemplate : templates)
    {
        SCOPED_TRACE(commandTemplate.utf8_string());
        const LoaderCommand command = buildLoaderCommand(commandTemplate, path);
        // The pointers borrow the strings in command.argv, so command has to outlive the call. The
        // null pointer added after the loop marks the end of the list.
        std::vector<const wchar_t*> argv;
        for (const wxString& arg : command.argv)
            argv.push_back(arg.wc_str());
        argv.push_back(nullptr);
        // Without this, the record of the previous template could be read as the result of this
        // one.
        wxRemoveFile(record);
        // A synchronous call returns the program's exit status, 0 by the script above; a program
        // that did not start gives -1.
        ASSERT_EQ(wxExecute(argv.data(), wxEXEC_SYNC | wxEXEC_HIDE_CONSOLE), 0);

        std::vector<std::string> expected;
        for (const wxString& arg : command.argv)
            expected.push_back(arg.utf8_string());
        // What was sent is compared with what arrived, the program's own name included. How a
        // template is split is not judged here but in the test above.
        EXPECT_EQ(recordedArguments(record.wc_str()), expected);
    }
    wxUnsetEnv("FAKE_LOADER_RECORD");
    wxUnsetEnv("FAKE_LOADER_SCRIPT");
    wxRemoveFile(record);
}

TEST(WindowsCommandLine, OnlyPathsTheCommandLineCarriesUnchangedPass)
{
    // The characters &, ^, % and ! pass because they mean something to a command prompt, not to
    // the splitting of a command line. In the "new" and "tab" rows the single backslash is a C++
    // escape, so those paths hold a real line break and a real tab.
    const struct
    {
        wxString path;
        bool passes;
    } cases[] = {
        {"C:\\Users\\me\\firmware v2.hex", true},
        {wxString::FromUTF8("C:\\Прошивки\\Марлин 2.1 — Ω.hex"), true},
        {"C:\\a&b^c%PATH%!x!.hex", true},
        {"\\\\server\\share\\fw.hex", true},
        {"C:\\fw\\", false}, // would escape the closing quote
        {"C:\\quote\"in.hex", false},
        {"C:\\new\nline.hex", false},
        {"C:\\tab\there.hex", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathPassesIntact(c.path), c.passes) << c.path.utf8_string();
}

TEST(WindowsCommandLine, ProgramsAreFoundAsCreateProcessFindsThem)
{
    const wxString folder = wxFileName::CreateTempFileName("tavix-loader");
    // CreateTempFileName creates a file to reserve the name, so the file has to go before a folder
    // can take its place.
    wxRemoveFile(folder);
    wxFileName::Mkdir(folder);
    wxCopyFile(FAKE_LOADER_PATH, folder + "\\my_loader.exe");
    wxString oldPath;
    wxGetEnv("PATH", &oldPath);
    // The missing folder comes first, so the search has to go on past an entry that leads nowhere.
    // The old PATH stays at the end and is restored below, because the change affects the whole
    // test process.
    wxSetEnv("PATH", "C:\\nonexistent;" + folder + ";" + oldPath);
    const struct
    {
        wxString program;
        bool found;
    } cases[] = {
        {"my_loader", true}, // ".exe" added, found in PATH
        {"my_loader.exe", true},
        {"MY_LOADER.EXE", true},
        {folder + "\\my_loader.exe", true},
        {folder + "\\my_loader", true},
        {"cmd.exe", true}, // in Windows' own folder
        {"no-such-loader-xyz", false},
        {"C:\\no\\such\\loader.exe", false},
        {folder, false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loaderProgramExists(c.program), c.found) << c.program;
    wxSetEnv("PATH", oldPath);
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

// What the record and the box of a run that could not start say why.
TEST(WindowsCommandLine, AProgramThatIsNotFoundIsToldWhy)
{
    const wxString folder = wxFileName::CreateTempFileName("tavix-loader");
    wxRemoveFile(folder);
    wxFileName::Mkdir(folder);
    // A bare name is answered with the places searched, and a name with a folder with that one
    // file. An existing folder and an empty name have messages of their own.
    const struct
    {
        wxString program;
        wxString problem;
    } cases[] = {
        {"no-such-loader-xyz", "there is no program \"no-such-loader-xyz\" beside this program, "
                               "in Windows' folders or in PATH"},
        {"C:\\no\\such\\loader.exe", "there is no file C:\\no\\such\\loader.exe"},
        {folder, folder + " is a folder, not a program"},
        {"", "the command names no program"},
    };
    for (const auto& c : cases)
    {
        // The reason is asked for only once the program is known not to be found.
        ASSERT_FALSE(loaderProgramExists(c.program)) << c.program;
        EXPECT_EQ(loaderProgramProblem(c.program), c.problem);
    }
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

// Whatever lies in the working folder is never what runs: a bare name is
// found only where the user's settings and system put programs, and started
// by its full path.
TEST(WindowsCommandLine, AProgramInTheWorkingFolderIsNeverTheOneStarted)
{
    const wxString root = wxFileName::CreateTempFileName("tavix-cwd");
    wxRemoveFile(root);
    const wxString work = root + "\\work", tools = root + "\\tools";
    // The root was just removed, so wxPATH_MKDIR_FULL is needed to create it along with the first
    // subfolder.
    ASSERT_TRUE(wxFileName::Mkdir(work, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(wxFileName::Mkdir(tools));
    // planted_loader.exe exists only in the working folder, so a bare name must find nothing.
    // both_loader.exe is in the PATH folder as well, and the result shows which of the two was
    // chosen.
    ASSERT_TRUE(wxCopyFile(FAKE_LOADER_PATH, work + "\\planted_loader.exe"));
    ASSERT_TRUE(wxCopyFile(FAKE_LOADER_PATH, work + "\\both_loader.exe"));
    ASSERT_TRUE(wxCopyFile(FAKE_LOADER_PATH, tools + "\\both_loader.exe"));
    const wxString oldCwd = wxGetCwd();
    wxString oldPath;
    wxGetEnv("PATH", &oldPath);
    ASSERT_TRUE(wxSetWorkingDirectory(work));
    wxSetEnv("PATH", tools + ";" + oldPath);

    EXPECT_EQ(loaderProgram("planted_loader"), "");
    EXPECT_EQ(loaderProgram("planted_loader.exe"), "");
    // Windows file names ignore case, so both sides are lowered before they are compared.
    EXPECT_EQ(loaderProgram("both_loader").Lower(), (tools + "\\both_loader.exe").Lower());
    // Named with its folder, it is the user's own choice, started as named.
    EXPECT_EQ(loaderProgram(".\\planted_loader.exe"), ".\\planted_loader.exe");
    EXPECT_EQ(loaderProgram("cmd").AfterLast('\\').Lower(), "cmd.exe");

    // The working folder is left first, since Windows does not remove a folder that is a process's
    // current directory.
    wxSetWorkingDirectory(oldCwd);
    wxSetEnv("PATH", oldPath);
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

// The loader as Windows starts it for the dialog: a console program with
// redirected standard streams and a hidden console.
class RunningLoader
{
public:
    // A failed start does not throw: the process handle stays null and pid() returns 0, which a
    // test can assert. The script variable is needed only until CreateProcessW has given the child
    // its copy of the environment.
    explicit RunningLoader(const wxString& script)
    {
        wxSetEnv("FAKE_LOADER_SCRIPT", script);
        wxUnsetEnv("FAKE_LOADER_RECORD");
        // TRUE makes both ends of the pipe inheritable, which the child needs for its reading end.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        CreatePipe(&m_stdinRead, &m_stdinWrite, &inherit, 0);
        // The writing end is kept out of the child. If the child held a copy, its input would not
        // end when this side closes.
        SetHandleInformation(m_stdinWrite, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // These flags make Windows use the three stream handles and the show-window value set
        // below.
        startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = m_stdinRead;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // CreateProcessW may write into the command line, so it gets a modifiable string and not a
        // literal.
        std::wstring commandLine = L"\"" + wxString(FAKE_LOADER_PATH).ToStdWstring() + L"\"";
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &info))
        {
            m_process = info.hProcess;
            m_pid = info.dwProcessId;
            CloseHandle(info.hThread);
        }
        wxUnsetEnv("FAKE_LOADER_SCRIPT");
    }
    // The loader is ended here if it still runs, so a failed test leaves no process behind.
    // Closing the handles comes last because TerminateProcess needs one.
    ~RunningLoader()
    {
        if (m_process)
        {
            TerminateProcess(m_process, 1);
            CloseHandle(m_process);
        }
        CloseHandle(m_stdinRead);
        CloseHandle(m_stdinWrite);
    }
    long pid() const { return long(m_pid); }
    // A zero result from the wait means the process ended in time. A timeout and a null handle
    // both give false.
    bool endsWithin(DWORD ms) const { return WaitForSingleObject(m_process, ms) == WAIT_OBJECT_0; }

private:
    // While this handle is open, Windows does not give the process id to another process, so pid()
    // still names this loader after it has ended.
    HANDLE m_process = nullptr;
    DWORD m_pid = 0;
    HANDLE m_stdinRead = nullptr;
    HANDLE m_stdinWrite = nullptr;
};

TEST(WindowsLoaderStop, ALoaderWaitingForItsInputIsEnded)
{
    RunningLoader loader("stdin");
    ASSERT_NE(loader.pid(), 0);
    // The short wait shows that the loader is running before the stop, so that its end below can
    // be put down to the request.
    EXPECT_FALSE(loader.endsWithin(200)) << "the loader must wait for its input";
    requestLoaderStop(loader.pid());
    // The 20 seconds are an upper limit, and the wait returns as soon as the loader ends. The
    // pipe's writing end is still open here, so the loader has not simply run out of input.
    EXPECT_TRUE(loader.endsWithin(20000));
}

TEST(WindowsLoaderStop, ALoaderThatHasEndedIsNoErrorAndNothingIsLogged)
{
    RunningLoader loader("exit 0");
    ASSERT_TRUE(loader.endsWithin(20000));
    struct CountingLog : wxLog
    {
        int records = 0;
        void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override
        {
            ++records;
        }
    } log;
    wxLog* previous = wxLog::SetActiveTarget(&log);
    requestLoaderStop(loader.pid());
    // Flushing happens while the counting target is still active, so that anything held back is
    // counted. The previous target returns before this one goes out of scope.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    EXPECT_EQ(log.records, 0);
}

class WindowsRegistryStore : public ::testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Runs before and after each test, so none sees another's values. A key that does not exist is
    // normal here, and wxLogNull keeps the toolkit from reporting it.
    static void clear()
    {
        wxLogNull quiet;
        wxRegKey(wxRegKey::HKCU, kSettingsKey).DeleteSelf();
        wxRegKey(wxRegKey::HKLM, kSettingsKey).DeleteSelf();
    }
    // A missing key and a missing value both read as "(none)", so absence can be compared like a
    // text.
    static wxString read(wxRegKey::StdKey root, const wxString& name)
    {
        wxRegKey key(root, kSettingsKey);
        wxString value;
        wxLogNull quiet;
        return key.Exists() && key.QueryValue(name, value) ? value : wxString("(none)");
    }
};

TEST_F(WindowsRegistryStore, TheUserKeyIsWrittenAndTheMachineKeyReadSecond)
{
    {
        // The inner block closes this key before the store is created.
        wxRegKey machine(wxRegKey::HKLM, kSettingsKey);
        ASSERT_TRUE(machine.Create());
        ASSERT_TRUE(machine.SetValue("AppcastURL", "https://feed.example/cast.xml"));
        ASSERT_TRUE(machine.SetValue("DefaultFlashCommand2", "C:\\machine\\loader.exe \"%s\""));
    }
    std::unique_ptr<wxConfigBase> config(createSettingsStore());
    // The user's key has no command yet, so the machine's value is the answer.
    EXPECT_EQ(readFlashCommandTemplate(*config), "C:\\machine\\loader.exe \"%s\"");
    persistAppcastUrl(*config);
    EXPECT_EQ(read(wxRegKey::HKCU, "AppcastURL"), "https://feed.example/cast.xml");

    // SetValue needs an existing key, and persistAppcastUrl has just created it. The store was
    // opened before this write and still returns the new value, so it reads the registry on each
    // request.
    wxRegKey(wxRegKey::HKCU, kSettingsKey).SetValue("DefaultFlashCommand2", "mine.exe %s");
    EXPECT_EQ(readFlashCommandTemplate(*config), "mine.exe %s");
    EXPECT_EQ(read(wxRegKey::HKLM, "DefaultFlashCommand2"), "C:\\machine\\loader.exe \"%s\"");
}

TEST_F(WindowsRegistryStore, EnvironmentVariablesAreReplacedInTheCommand)
{
    wxSetEnv("TAVIX_TOOLS", "C:\\Tools Folder");
    // Both %NAME% and ${NAME} are replaced. A backslash before the percent sign keeps the name and
    // is itself removed, and an unknown variable stays as written. The %s and %% must come through
    // unchanged for the later filling in of the path.
    const struct
    {
        const char* stored;
        const char* read;
    } cases[] = {
        {"\"%TAVIX_TOOLS%\\loader.exe\" -w \"%s\"", "\"C:\\Tools Folder\\loader.exe\" -w \"%s\""},
        {"${TAVIX_TOOLS}\\x.exe --level=100%% %s", "C:\\Tools Folder\\x.exe --level=100%% %s"},
        {"\\%TAVIX_TOOLS% %s", "%TAVIX_TOOLS% %s"},
        {"%NO_SUCH_VARIABLE_XYZ%\\x.exe %s", "%NO_SUCH_VARIABLE_XYZ%\\x.exe %s"},
    };
    for (const auto& c : cases)
    {
        wxRegKey user(wxRegKey::HKCU, kSettingsKey);
        ASSERT_TRUE(user.Create());
        ASSERT_TRUE(user.SetValue("DefaultFlashCommand2", c.stored));
        std::unique_ptr<wxConfigBase> config(createSettingsStore());
        EXPECT_EQ(readFlashCommandTemplate(*config), c.read) << c.stored;
    }
    wxUnsetEnv("TAVIX_TOOLS");
}

// The box of a loader that cannot be started names the key where the
// program reads the loader command: a value set there is the one it runs.
TEST_F(WindowsRegistryStore, TheAdviceNamesTheKeyTheStoreReads)
{
    const wxString advice =
        loaderSetupAdvice(wxStandardPaths::Get().GetExecutablePath(), userSettingsFile());
    const wxString lead = "The loader command is kept in the setting DefaultFlashCommand2, a "
                          "string value of the registry key HKEY_CURRENT_USER\\";
    // The beginning and the final period are asserted first, because the key is cut out from
    // between them below.
    ASSERT_TRUE(advice.StartsWith(lead)) << advice;
    ASSERT_TRUE(advice.EndsWith(".")) << advice;
    const wxString key = advice.Mid(lead.length()).BeforeLast('.');
    EXPECT_EQ(key, kSettingsKey);

    // The value is written under the key taken from the advice, so the read below shows that
    // following the advice works.
    wxRegKey user(wxRegKey::HKCU, key);
    ASSERT_TRUE(user.Create());
    ASSERT_TRUE(user.SetValue("DefaultFlashCommand2", "C:\\named\\loader.exe \"%s\""));
    std::unique_ptr<wxConfigBase> config(createSettingsStore());
    EXPECT_EQ(readFlashCommandTemplate(*config), "C:\\named\\loader.exe \"%s\"");
}

TEST_F(WindowsRegistryStore, AnEmptyRegistryGetsTheDefaults)
{
    std::unique_ptr<wxConfigBase> config(createSettingsStore());
    EXPECT_EQ(readFlashCommandTemplate(*config), defaultFlashCommandTemplate());
    persistAppcastUrl(*config);
    EXPECT_EQ(read(wxRegKey::HKCU, "AppcastURL"), siteAddress());
    // Saving the default address writes to the user's key alone.
    EXPECT_EQ(read(wxRegKey::HKLM, "AppcastURL"), "(none)");
}

TEST(WindowsTranscriptFolder, IsInTheUsersLocalApplicationData)
{
    wxString localAppData;
    ASSERT_TRUE(wxGetEnv("LOCALAPPDATA", &localAppData));
    EXPECT_EQ(transcriptFolder(), localAppData + "\\tavix-flasher");
}

// Windows programs write their output in a code page, not in UTF-8.
class WindowsCodePage : public ::testing::Test
{
protected:
    // The locale belongs to the whole process, so the "C" locale a program starts with is restored
    // for later tests.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    // One decoder takes both pieces, so it has to carry an unfinished character from the first to
    // the second. The cut may be 0 or the full length, which makes one piece empty, but not more,
    // or the second length would wrap around.
    static wxString decodeInPieces(const std::string& bytes, size_t cut)
    {
        OutputDecoder decoder;
        wxString out;
        decoder.decode(bytes.data(), cut, out);
        decoder.decode(bytes.data() + cut, bytes.size() - cut, out);
        return out;
    }
};

TEST_F(WindowsCodePage, RussianOutputInTheCodePageTheProgramSelects)
{
    // The program's Russian locale selects code page 1251.
    ASSERT_NE(std::setlocale(LC_ALL, "Russian_Russia.1251"), nullptr);
    const std::string bytes = "\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0 OK\n"; // "Прошивка OK"
    // Each possible cut is tried, both ends included. With one byte a character, no cut can split
    // one.
    for (size_t cut = 0; cut <= bytes.size(); ++cut)
        EXPECT_EQ(decodeInPieces(bytes, cut), wxString::FromUTF8("Прошивка OK\n")) << cut;
}

TEST_F(WindowsCodePage, ADoubleByteCharacterSplitBetweenPiecesArrivesIntact)
{
    // Code page 932 (Japanese): two bytes a character, ASCII one.
    ASSERT_NE(std::setlocale(LC_ALL, ".932"), nullptr);
    // The first character is the bytes 83 76. A cut at 1 leaves the lead byte alone, and 76 read
    // without it would be the letter v.
    const std::string bytes = "\x83\x76\x83\x8D a \x93\xFA\n"; // "プロ a 日"
    const wxString expected = wxString::FromUTF8("プロ a 日\n");
    for (size_t cut = 0; cut <= bytes.size(); ++cut)
        EXPECT_EQ(decodeInPieces(bytes, cut), expected) << "cut at " << cut;
    // A lead byte cut short by a zero byte becomes a replacement.
    EXPECT_EQ(decodeInPieces(std::string("x\x83\0y", 4), 2), wxString::FromUTF8("x\xEF\xBF\xBDy"));
}
