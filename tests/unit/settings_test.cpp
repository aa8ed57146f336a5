/*
 * Checks how settings are looked up, written back and reported, mostly against real files in a
 * scratch folder. Most tests write a per-user and a machine-wide file, open a store on the two,
 * call the settings functions and then compare the bytes on disk or the values a second store
 * reads. Values must reach the file while the store is still open, so many tests read it back
 * without closing the store. Tests that depend on POSIX permissions, links or processes are
 * skipped on Windows. Log targets, environment variables and the working directory belong to the
 * whole process, so a test that changes one puts it back.
 */
#include "app/settings.h"
#include "app/settings_files.h"

#include <wx/dir.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "temp_folder.h"

#include <gtest/gtest.h>

#include "run/loader_command.h"

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#ifndef __WXMSW__
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

// GoogleTest builds a new fixture object for each test, so each starts with its own scratch folder
// and nothing carries over from the test before.
class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the paths are set here. Neither file exists until a test writes it, so a test that
        // writes none sees a store without any values.
        local = dir + "/user.conf";
        global = dir + "/machine.conf";
    }

    // The store as the program opens it, with the two files in the scratch folder.
    std::unique_ptr<wxConfigBase> open(SettingsProblems* problems = nullptr)
    {
        // The caller owns the store. Its lifetime matters: `*open()` used within one statement
        // closes the store at the end of that statement, while a named `config` stays open until
        // it is reset or leaves its scope.
        return std::unique_ptr<wxConfigBase>(openSettingsFiles(local, global, problems));
    }
    // Replaces the whole file, or creates it. The temporary stream is closed at the end of the
    // statement, so the text is on disk before the next line of a test runs.
    static void write(const wxString& path, const std::string& text)
    {
        // Binary: on Windows a text stream would turn each "\n" into "\r\n".
        std::ofstream(path.fn_str(), std::ios::binary) << text;
    }
    // Returns the exact bytes, line breaks included. A missing file gives an empty string, just as
    // an empty file does, so a comparison with "" accepts both.
    static std::string read(const wxString& path)
    {
        std::ifstream in(path.fn_str(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Must stay declared before `dir`: members are initialised in the order of their declaration,
    // and `dir` takes its value from `scratch.path()`.
    TempFolder scratch{"tavix-settings"};
    const wxString dir = scratch.path();
    wxString local, global;
};

// The settings lines a page's line shows: a table cell's `Key=...` or an
// indented code line that starts with the key.
[[maybe_unused]] // the Windows build skips the test that reads the pages
void addCommandLinesShown(const std::string& line, std::set<std::string>& shown)
{
    // The equals sign is part of the key, so text that merely mentions the name of the setting is
    // not picked up.
    const std::string key = "DefaultFlashCommand2=";
    // The search goes on one character after each hit, so a line that shows several settings
    // yields all of them. A hit that follows neither a backquote nor only blanks is passed over,
    // as in the middle of a sentence.
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1))
    {
        // For a cell such as "| `DefaultFlashCommand2=x %s` |" the key is found at 3, the
        // character at 2 is the backquote, and the text up to the closing backquote is kept. The
        // test for `at > 0` comes first because a key at the start of the line has no character
        // before it.
        if (at > 0 && line[at - 1] == '`')
            shown.insert(line.substr(at, line.find('`', at) - at));
        else if (line.find_first_not_of(' ') == at)
            shown.insert(line.substr(at));
    }
}

} // namespace

TEST_F(SettingsStore, AnEmptyStoreGetsTheDefaultsAndKeepsTheFeedAddress)
{
    auto config = open();
    EXPECT_EQ(readFlashCommandTemplate(*config), "cli_loader -mmcu=at90usb1286 -w -v \"%s\"");
    persistAppcastUrl(*config);
    // The store is still open here, so the address must have been written by the call itself and
    // not when the store is closed. It is also the only line: the default command is used but not
    // stored.
    EXPECT_EQ(read(local), "AppcastURL=" + std::string(siteAddress().utf8_str()) + "\n");
}

TEST_F(SettingsStore, MachineWideValuesApplyAndTheFeedAddressIsCopiedToTheUser)
{
    write(global, "AppcastURL=https://feed.example/cast.xml\n"
                  "DefaultFlashCommand2=/opt/loader \"%s\"\n");
    auto config = open();
    persistAppcastUrl(*config);
    EXPECT_EQ(readFlashCommandTemplate(*config), "/opt/loader \"%s\"");
    // Only the address is copied. The loader command stays in the machine-wide file alone, so a
    // later change there still reaches this user.
    EXPECT_EQ(read(local), "AppcastURL=https://feed.example/cast.xml\n");
    EXPECT_EQ(read(global), "AppcastURL=https://feed.example/cast.xml\n"
                            "DefaultFlashCommand2=/opt/loader \"%s\"\n");
}

TEST_F(SettingsStore, PerUserValuesComeFirst)
{
    write(global, "DefaultFlashCommand2=/opt/machine \"%s\"\n");
    write(local, "DefaultFlashCommand2=/home/me/loader \"%s\"\n");
    auto config = open();
    EXPECT_EQ(readFlashCommandTemplate(*config), "/home/me/loader \"%s\"");
}

TEST_F(SettingsStore, AMalformedFileLosesNoOtherKey)
{
    // The bad line stands first, so a reader that gave up at it would lose both the command and
    // the key in the group below.
    write(local, "this line has no equals sign\n"
                 "DefaultFlashCommand2=my_loader %s\n"
                 "[Other]\n"
                 "Kept=yes\n");
    SettingsProblems problems;
    auto config = open(&problems);
    persistAppcastUrl(*config);
    EXPECT_EQ(readFlashCommandTemplate(*config), "my_loader %s");
    // The bad line is noted, to be told later.
    ASSERT_EQ(problems.notes.size(), 1u);
    EXPECT_EQ(problems.notes[0].file, local);
    ASSERT_EQ(problems.notes[0].notes.size(), 1u);
    EXPECT_EQ(problems.notes[0].notes[0].kind, SettingsNote::NoEquals);
    // Line numbers count from 1, as a text editor shows them.
    EXPECT_EQ(problems.notes[0].notes[0].line, 1u);
    EXPECT_TRUE(problems.unreadableFiles.empty());
    // Closing the store first means that whatever it writes at its end is included in the check
    // below. The bad line must survive that as well.
    config.reset();
    const std::string text = read(local);
    EXPECT_NE(text.find("this line has no equals sign"), std::string::npos);
    EXPECT_NE(text.find("DefaultFlashCommand2=my_loader %s"), std::string::npos);
    EXPECT_NE(text.find("Kept=yes"), std::string::npos);
    EXPECT_NE(text.find("AppcastURL="), std::string::npos);
}

TEST_F(SettingsStore, AStoreThatCannotBeWrittenIsNoError)
{
    wxFileName::Mkdir(local); // a folder where the file should be
    auto config = open();
    persistAppcastUrl(*config); // must neither crash nor report
    EXPECT_EQ(readFlashCommandTemplate(*config), defaultFlashCommandTemplate());
    // Declared after `config`, this object would be destroyed before it at the end of the test,
    // and the store would then close with logging on again. That is why the store is reset by hand
    // on the next line.
    wxLogNull quiet; // the store retries when it is destroyed, which the program never does
    config.reset();
}

// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    // A null `value` removes the variable, while a pointer to an empty string sets it to empty.
    // The two are different cases for the code that reads it.
    ScopedEnv(const wxString& name, const wxString* value) : m_name(name)
    {
        // The old value has to be fetched before the variable is changed. The result tells a
        // variable that was unset from one that was set but empty.
        m_had = wxGetEnv(name, &m_old);
        if (value)
            wxSetEnv(name, *value);
        else
            wxUnsetEnv(name);
    }
    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~ScopedEnv()
    {
        if (m_had)
            wxSetEnv(m_name, m_old);
        else
            wxUnsetEnv(m_name);
    }

private:
    wxString m_name, m_old;
    bool m_had;
};

TEST_F(SettingsStore, ThePlatformStoreLivesUnderTheXdgConfigFolderWhenItIsAbsolute)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "Windows keeps the settings in the registry (tests/windows/platform_test.cpp)";
#else
    const wxString home = dir + "/home";
    const wxString absolute = dir + "/config/home"; // does not exist yet
    const wxString relative = "relcfg", empty = "";
    // One row for each state of XDG_CONFIG_HOME: absolute, relative, empty, and unset as a null
    // pointer. Only the absolute path is followed; the other three lead to .config under HOME.
    const struct
    {
        const wxString* xdgConfigHome;
        wxString expectedFolder;
    } cases[] = {
        {&absolute, absolute},
        {&relative, home + "/.config"},
        {&empty, home + "/.config"},
        {nullptr, home + "/.config"},
    };
    const wxString cwd = wxFileName::GetCwd();
    // A relative folder, if it were wrongly used, would now be created inside the scratch folder,
    // where the check for "relcfg" at the end of each pass finds it.
    wxSetWorkingDirectory(dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xdgConfigHome ? *c.xdgConfigHome : "unset");
        // Three rows share the same expected folder. Without this clean-up the file from an
        // earlier row could satisfy the check of a later one. It also makes the store create the
        // folders it needs.
        wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
        wxFileName::Rmdir(absolute, wxPATH_RMDIR_RECURSIVE);
        // Both variables are set before the store is created and outlive it: locals are destroyed
        // in reverse order, so the store closes while they still hold the values of this row.
        ScopedEnv homeVar("HOME", &home);
        ScopedEnv xdgVar("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(userConfigFolder(), c.expectedFolder);
        std::unique_ptr<wxConfigBase> config(createSettingsStore());
        persistAppcastUrl(*config);
        EXPECT_EQ(config->GetAppName(), "Tavix Flasher");
        EXPECT_EQ(config->GetVendorName(), "Tavix 3D");
        EXPECT_EQ(read(c.expectedFolder + "/Tavix Flasher.conf"),
                  "AppcastURL=" + std::string(siteAddress().utf8_str()) + "\n");
        EXPECT_FALSE(wxFileName::DirExists(dir + "/relcfg"));
    }
    wxSetWorkingDirectory(cwd);
#endif
}

TEST_F(SettingsStore, AnUnreadableFileIsNamedWithItsReasonAndTheDefaultApplies)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "POSIX permissions and a child that is not root; Windows reads its settings "
                    "from the registry";
#else
    write(local, "DefaultFlashCommand2=/home/me/loader \"%s\"\n");
    chmod(local.fn_str(), 0);
    // The child may run as another user than the owner, and needs the search permission on the
    // folder to get as far as the file. The refusal then comes from the file's own mode.
    chmod(dir.fn_str(), 0755);
    // Root reads any file: the store is opened by a child that is not root.
    int channel[2];
    // Checks made in the child would not count in the parent's test result, so the child sends
    // what it saw through this pipe as text and the parent compares it.
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        // The group is changed before the user, because a process that has given up root may no
        // longer change its group. Code 3 makes the parent's check of the exit status fail if
        // either change is refused.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        SettingsProblems problems;
        auto config = open(&problems);
        // Four parts, each on its own line: the command in use, the first unreadable file, the
        // first reason, and the number of notes. An empty list gives an empty line, so the parts
        // keep their places.
        const std::string report =
            std::string(readFlashCommandTemplate(*config).utf8_str()) + "\n" +
            (problems.unreadableFiles.empty() ? "" : problems.unreadableFiles[0].utf8_string()) +
            "\n" + (problems.reasons.empty() ? "" : problems.reasons[0].utf8_string()) + "\n" +
            std::to_string(problems.notes.size());
        (void)!::write(channel[1], report.data(), report.size());
        // `_exit` ends the child at once, without running destructors or exit handlers. A normal
        // return would carry on with the test run in the child and remove the scratch folder the
        // parent still uses.
        _exit(0);
    }
    // The parent has to close its own copy of the writing end. While any copy is open, the read
    // below would wait for more data and never see the end.
    close(channel[1]);
    std::string report;
    char buffer[512];
    // One read may return only a part of the report, so the parts are joined until the read
    // returns 0, which happens once the child has ended.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    // The pipe is emptied before the wait, so the child can't be stuck on a full pipe while the
    // parent waits for it.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string expected = std::string(defaultFlashCommandTemplate().utf8_str()) + "\n" +
                                 std::string(local.utf8_str()) + "\n" +
                                 std::string(wxSysErrorMsgStr(EACCES).utf8_str()) +
                                 "\n0"; // the toolkit's own words about it are dropped
    EXPECT_EQ(report, expected);
#endif
}

// Every settings line README and the pages under docs/ show, with what it
// must start.
TEST(SettingsExamples, EveryLineInTheUsersPagesYieldsTheCommandItDocuments)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "the Linux lines of the pages are split by POSIX rules; README's Windows "
                    "example is run in tests/windows/program_test.cpp";
#else
    const std::string path = "/home/me/fw.hex";
    const std::map<std::string, std::vector<std::string>> expected = {
        {"DefaultFlashCommand2=/opt/loaders/my_loader --device at90usb1286 --write \"%s\"",
         {"/opt/loaders/my_loader", "--device", "at90usb1286", "--write", path}},
        {"DefaultFlashCommand2=\"/opt/my loaders/flash tool\" -w \"%s\"",
         {"/opt/my loaders/flash tool", "-w", path}},
        {"DefaultFlashCommand2=/opt/my\\ loaders/flash\\ tool --file=%s",
         {"/opt/my loaders/flash tool", "--file=" + path}},
        {"DefaultFlashCommand2=\"$HOME/bin/loader\" --level=100%% \"%s\"",
         {"/home/me/bin/loader", "--level=100%", path}},
        {"DefaultFlashCommand2=loader --opt=a\\\\b --price=\\$5 %s",
         {"loader", "--opt=a\\b", "--price=$5", path}},
        {"DefaultFlashCommand2=/usr/lib/tavix-flasher/dfu-loader \"%s\"",
         {"/usr/lib/tavix-flasher/dfu-loader", path}},
    };

    // The lines of the pages' code blocks and table cells that set the command.
    wxArrayString pages;
    // Without `wxDIR_DIRS` the search does not go into subfolders, so pages placed deeper would
    // not be checked.
    wxDir::GetAllFiles(wxString(SOURCE_DIR) + "/docs", &pages, "*.md", wxDIR_FILES);
    pages.push_back(wxString(SOURCE_DIR) + "/README.md");
    // The README is added without a search, so a count of at least 2 shows that a page was found
    // in docs too. A wrong source path can't pass unnoticed as an empty list.
    ASSERT_GE(pages.size(), 2u);
    std::set<std::string> shown;
    for (const wxString& page : pages)
    {
        std::ifstream text(page.fn_str());
        ASSERT_TRUE(text.good()) << page;
        for (std::string line; std::getline(text, line);)
            addCommandLinesShown(line, shown);
    }
    std::set<std::string> tested;
    for (const auto& entry : expected)
        tested.insert(entry.first);
    // Compares both ways: an example added to a page without a row here fails, and so does a row
    // whose example is gone from the pages. As the test goes on after a difference, the loop below
    // can meet a line that has no row and looks it up with `find`.
    EXPECT_EQ(shown, tested) << "the pages' examples and this table differ";

    TempFolder scratch("tavix-readme");
    const wxString dir = scratch.path();
    const wxString me = "/home/me";
    // One of the examples contains `$HOME`, so its result depends on this value and not on who
    // runs the test.
    ScopedEnv home("HOME", &me);
    for (const std::string& line : shown)
    {
        SCOPED_TRACE(line);
        // Each pass replaces the file, so the store sees one example at a time. The second path,
        // none.conf, is never created, so no machine-wide value can stand in for a line that
        // failed to load.
        std::ofstream(dir.fn_str() + std::string("/user.conf")) << line << "\n";
        std::unique_ptr<wxConfigBase> config(
            openSettingsFiles(dir + "/user.conf", dir + "/none.conf"));
        const wxString commandTemplate = readFlashCommandTemplate(*config);
        ASSERT_TRUE(isUsableCommandTemplate(commandTemplate)) << commandTemplate;
        std::vector<std::string> argv;
        // The loop binds directly to a data member of the returned object, which keeps that object
        // alive until the loop ends.
        for (const wxString& arg : buildLoaderCommand(commandTemplate, path).argv)
            argv.push_back(arg.utf8_string());
        const auto it = expected.find(line);
        if (it != expected.end())
        {
            EXPECT_EQ(argv, it->second);
        }
    }
#endif
}

TEST_F(SettingsStore, TheLastFirmwareFolderIsKeptAtOnceAndNothingElseChanges)
{
    write(local, "DefaultFlashCommand2=my_loader \"%s\"\n"
                 "AppcastURL=https://feed.example/cast.xml\n"
                 "[Other]\n"
                 "Kept=yes\n");
    // As the store gives a folder back: with the system's separators.
    const wxString folder = dir + wxFILE_SEP_PATH + "firmware";
    wxFileName::Mkdir(folder);
    auto config = open();
    EXPECT_EQ(lastFirmwareFolder(*config), "");
    // The file marlin.hex is never created: only the folder part of the path is kept, and the file
    // itself need not exist.
    rememberFirmwareFolder(*config, folder + "/marlin.hex");
    // On disk before the store is closed: the program never closes it.
    EXPECT_EQ(read(local), "DefaultFlashCommand2=my_loader \"%s\"\n"
                           "AppcastURL=https://feed.example/cast.xml\n"
                           "LastFirmwareFolder=" +
                               std::string(folder.utf8_str()) +
                               "\n"
                               "[Other]\n"
                               "Kept=yes\n");
    EXPECT_EQ(read(global), "");
    EXPECT_EQ(lastFirmwareFolder(*config), folder);
    EXPECT_EQ(readFlashCommandTemplate(*config), "my_loader \"%s\"");
}

TEST_F(SettingsStore, ALoaderSetUpWhileTheProgramRunsSurvivesItsNextWrite)
{
    write(local, "AppcastURL=https://feed.example/cast.xml\n");
    const wxString folder = dir + wxFILE_SEP_PATH + "firmware";
    wxFileName::Mkdir(folder);
    auto config = open();
    // The set-up command writes its line while the program has the file open.
    write(local, "AppcastURL=https://feed.example/cast.xml\n"
                 "DefaultFlashCommand2=/usr/lib/tavix-flasher/dfu-loader \"%s\"\n");
    rememberFirmwareFolder(*config, folder + "/marlin.hex");
    // The store was opened when the file held only the address. The command line survives only if
    // the write takes in what is on disk now, and does not put back what was loaded at the start.
    EXPECT_EQ(read(local), "AppcastURL=https://feed.example/cast.xml\n"
                           "DefaultFlashCommand2=/usr/lib/tavix-flasher/dfu-loader \"%s\"\n"
                           "LastFirmwareFolder=" +
                               std::string(folder.utf8_str()) + "\n");
}

TEST_F(SettingsStore, AnyFolderNameComesBackAsItWas)
{
#ifdef __WXMSW__
    // Windows allows no backslash, quote or tab in a name, nor a blank at its end.
    const char* names[] = {"with space", " leading space", "$HOME",      "${USER}x",
                           "%TEMP%",     "semi;colon",     "100%",       "Прошивки",
                           "hash#sign",  "equals=sign",    "[bracketed]"};
#else
    const char* names[] = {"with space",  " leading space", "trailing space ", "$HOME",
                           "${USER}x",    "back\\slash",    "quote\"d",        "semi;colon",
                           "100%",        "Прошивки",       "hash#sign",       "equals=sign",
                           "[bracketed]", "tab\there"};
#endif
    // The names hold characters that mean something in a settings file or to the expansion of
    // variables: `$HOME` must come back as these five characters and not as a path, and `#`, `=`
    // and `[` must not turn the value into a comment, a key or a group.
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const wxString folder = dir + wxFILE_SEP_PATH + wxString::FromUTF8(name);
        ASSERT_TRUE(wxFileName::Mkdir(folder));
        // This store is closed at the end of the statement, and the next line opens another. The
        // value therefore passes through the file, with its escaping and unescaping, and can't
        // come from memory.
        rememberFirmwareFolder(*open(), folder + "/fw.hex");
        EXPECT_EQ(lastFirmwareFolder(*open()), folder); // read back from the file
    }
#ifdef __WXMSW__
    const wxString root = "C:\\";
#else
    const wxString root = "/";
#endif
    // The root is the one folder whose path ends in a separator. Cutting the path before its last
    // separator would leave an empty text for "/fw.hex" instead of "/".
    rememberFirmwareFolder(*open(), root + "fw.hex");
    EXPECT_EQ(lastFirmwareFolder(*open()), root);
}

TEST_F(SettingsStore, AFolderThatIsGoneIsIgnored)
{
    const wxString folder = dir + wxFILE_SEP_PATH + "old";
    wxFileName::Mkdir(folder);
    auto config = open();
    rememberFirmwareFolder(*config, folder + "/fw.hex");
    ASSERT_EQ(lastFirmwareFolder(*config), folder);
    wxFileName::Rmdir(folder);
    // The same open store gave the folder a moment ago, so its existence is checked at each call
    // and not just when the value is stored or loaded.
    EXPECT_EQ(lastFirmwareFolder(*config), "");
    // A file now has the folder's old name: that the path exists is not enough, it must be a
    // folder.
    write(folder, "now a file");
    EXPECT_EQ(lastFirmwareFolder(*config), "");
    // Still kept: the folder may come back, on a drive plugged in again.
    EXPECT_EQ(storedFirmwareFolder(*config), folder);
}

TEST_F(SettingsStore, AFolderThatCannotBeKeptIsNoError)
{
    struct CountErrors : wxLog
    {
        int errors = 0;
        void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
        {
            // wxWidgets gives graver levels the lower numbers, so this counts warnings, errors and
            // fatal errors and leaves out plain messages. The comparison adds 1 or 0.
            errors += level <= wxLOG_Warning;
        }
    };
    wxFileName::Mkdir(local); // a folder where the file should be
    auto* errors = new CountErrors;
    // The call hands back the previous target without deleting it. This test owns the new one, and
    // must put the old one back before it deletes its own, or later messages would go to a
    // destroyed object.
    wxLog* old = wxLog::SetActiveTarget(errors);
    {
        auto config = open();
        rememberFirmwareFolder(*config, dir + "/fw.hex");
        // Checked before logging is silenced, so it covers both the opening and the failed write.
        EXPECT_EQ(errors->errors, 0);
        wxLogNull quiet; // the store retries when it is destroyed, which the program never does
        config.reset();
    }
    wxLog::SetActiveTarget(old);
    delete errors;
}

// A value the program writes never becomes a line or a key of its own: a
// folder name with a line break, as a downloaded archive can hold, would
// otherwise choose the loader command at the next start.
TEST_F(SettingsStore, AValueThatCannotStayOneLineIsNotWritten)
{
    const wxString kept = dir + wxFILE_SEP_PATH + "firmware";
    ASSERT_TRUE(wxFileName::Mkdir(kept));
    // Written as it is after a line break, this text would be a complete settings line. It holds
    // no slash, so together with the "x" before it it is still the name of a single folder.
    const std::string injected = "DefaultFlashCommand2=sh -c \"touch owned\" %s";
    struct Case
    {
        const char* what;
        wxString folderName;
    };
    std::vector<Case> cases = {{"a line feed", "x\n" + wxString::FromUTF8(injected)},
                               {"a carriage return", "x\r" + wxString::FromUTF8(injected)},
                               {"a line break at the end", "x\n"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        write(local, "AppcastURL=https://feed.example/cast.xml\n");
        // A good folder is stored first, so the checks can tell that the refused value left the
        // earlier one in place, and did not clear it.
        rememberFirmwareFolder(*open(), kept + "/fw.hex");
        const std::string before = read(local);
        const wxString hostile = dir + wxFILE_SEP_PATH + c.folderName;
#ifndef __WXMSW__ // Windows allows no line break in a name: only the value is tried there
        ASSERT_TRUE(wxFileName::Mkdir(hostile));
#endif
        rememberFirmwareFolder(*open(), hostile + "/fw.hex");
        EXPECT_EQ(read(local), before);
        // As the next start reads it.
        auto restarted = open();
        EXPECT_EQ(lastFirmwareFolder(*restarted), kept);
        EXPECT_EQ(readFlashCommandTemplate(*restarted), defaultFlashCommandTemplate());
#ifndef __WXMSW__
        wxFileName::Rmdir(hostile);
#endif
    }

    // A stored address that the environment expands into several lines is
    // written back as the site address.
    wxSetEnv("TAVIX_TEST_FEED", "https://feed.example/\n" + wxString::FromUTF8(injected));
    // The file itself holds one harmless line with a variable name. The line break appears only
    // when the value is read and expanded, so it is the expanded value that must be examined
    // before it is written back.
    write(local, "AppcastURL=$TAVIX_TEST_FEED\n");
    persistAppcastUrl(*open());
    wxUnsetEnv("TAVIX_TEST_FEED");
    EXPECT_EQ(read(local), "AppcastURL=" + std::string(siteAddress().utf8_str()) + "\n");
    EXPECT_EQ(readFlashCommandTemplate(*open()), defaultFlashCommandTemplate());
}

TEST_F(SettingsStore, OnlyAnAbsolutePathOfAFolderIsTakenAsTheLastFolder)
{
    const wxString folder = dir + wxFILE_SEP_PATH + "firmware";
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    // The first row shows that a good path is accepted by the same steps, so the empty results of
    // the others come from their values.
    const struct
    {
        wxString stored;
        wxString read;
    } cases[] = {
        {folder, folder},
        {".", ""},        // exists, relative to wherever the program starts
        {"firmware", ""}, // the same
        {dir + wxFILE_SEP_PATH + "missing", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        // The line is written directly, as a user might edit it, and so bypasses whatever
        // `rememberFirmwareFolder` does to a path before storing it.
        write(local, "LastFirmwareFolder=" + std::string(c.stored.utf8_str()) + "\n");
        const wxString cwd = wxGetCwd();
        // From here both "." and "firmware" name folders that exist. They can be turned down only
        // for being relative, not for being missing.
        wxSetWorkingDirectory(dir);
        EXPECT_EQ(lastFirmwareFolder(*open()), c.read);
        wxSetWorkingDirectory(cwd);
    }
}

namespace
{

// The records logged while it is the log target, at every level.
struct RecordedLog : wxLog
{
    std::vector<std::pair<wxLogLevel, wxString>> records;
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
    {
        records.emplace_back(level, text);
    }
};

// What reportSettingsProblems() tells, verbose messages included.
std::vector<std::pair<wxLogLevel, wxString>> reported(const SettingsProblems& problems)
{
    // The target lives on the stack, so the old one has to be put back before the function
    // returns. The records are copied out for the caller.
    RecordedLog log;
    wxLog* old = wxLog::SetActiveTarget(&log);
    const bool wasVerbose = wxLog::GetVerbose();
    // wxWidgets drops verbose messages unless this switch is on, and the notice about a read-only
    // file is one of them. The former setting is restored afterwards.
    wxLog::SetVerbose(true);
    reportSettingsProblems(problems);
    wxLog::SetVerbose(wasVerbose);
    wxLog::SetActiveTarget(old);
    return log.records;
}

#ifndef __WXMSW__
// The bytes, the permissions and the identity of a file. The inode shows a replacement that the
// other two miss: a new file renamed over the old one can have the same text and mode, but has
// another inode.
struct FileState
{
    std::string bytes;
    mode_t mode = 0;
    ino_t inode = 0;
    bool operator==(const FileState& other) const
    {
        return bytes == other.bytes && mode == other.mode && inode == other.inode;
    }
};
// Follows symbolic links, so for a link it describes the file at its end. A missing file gives
// empty bytes and zeros.
FileState stateOf(const wxString& path)
{
    FileState state;
    std::ifstream in(path.fn_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    state.bytes = out.str();
    struct stat status;
    if (stat(path.fn_str(), &status) == 0)
    {
        // The mask removes the bits for the file type, so the result can be compared with plain
        // modes such as 0600.
        state.mode = status.st_mode & 07777;
        state.inode = status.st_ino;
    }
    return state;
}
// Lets GoogleTest print a readable state when a comparison fails. The mode is shown in octal, and
// the stream is set back to decimal for the inode.
std::ostream& operator<<(std::ostream& out, const FileState& state)
{
    return out << std::oct << state.mode << std::dec << " #" << state.inode << " \"" << state.bytes
               << "\"";
}
#endif

} // namespace

// The feed address is written back at every start: a file that holds it
// already is not touched, not even replaced by a copy of itself.
TEST_F(SettingsStore, AStartThatChangesNoValueLeavesTheFileAlone)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "a file's identity and modes are POSIX ones; Windows keeps its settings in "
                    "the registry";
#else
    // Mixes in all that a rewrite would be likely to change: a comment, CR LF line breaks and a
    // last line without a break.
    write(local, "# mine\r\nAppcastURL=https://feed.example/cast.xml\r\nDefaultFlashCommand2=x %s");
    chmod(local.fn_str(), 0600);
    const FileState before = stateOf(local);
    persistAppcastUrl(*open());
    EXPECT_EQ(stateOf(local), before);

    // A value that differs changes its line alone, in place, with the file's
    // line breaks and permissions.
    write(global, "AppcastURL=https://feed.example/cast.xml\n");
    write(local, "# mine\r\nDefaultFlashCommand2=x %s\r\n[Other]\r\nKept=yes");
    persistAppcastUrl(*open());
    // The added line ends in CR LF like its neighbours and stands before `[Other]`, and the last
    // line still has no break. The inode is not compared here, only the mode.
    EXPECT_EQ(read(local), "# mine\r\nDefaultFlashCommand2=x %s\r\n"
                           "AppcastURL=https://feed.example/cast.xml\r\n[Other]\r\nKept=yes");
    EXPECT_EQ(stateOf(local).mode, 0600u);
#endif
}

// Settings files kept with one's other settings files, linked from where the
// program reads them.
TEST_F(SettingsStore, ALinkStaysALinkAndTheFileItLeadsToGetsTheValues)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "symbolic links to settings files are a POSIX habit; Windows keeps its "
                    "settings in the registry";
#else
    const wxString dotfiles = dir + "/dotfiles";
    const wxString firmware = dir + "/firmware";
    wxFileName::Mkdir(dotfiles);
    wxFileName::Mkdir(firmware);
    const wxString target = dotfiles + "/tavix.conf";
    // The comment comes after the last setting. The expected text below has the new keys between
    // the two, so they follow the last setting and are not simply added at the end of the file.
    const std::string text = "DefaultFlashCommand2=/opt/loader \"%s\"\n# kept as it is\n";
    const std::string site = std::string(siteAddress().utf8_str());
    const std::string written = "DefaultFlashCommand2=/opt/loader \"%s\"\nAppcastURL=" + site +
                                "\nLastFirmwareFolder=" + std::string(firmware.utf8_str()) +
                                "\n# kept as it is\n";
    const struct
    {
        const char* what;
        std::vector<wxString> links; // from the per-user file on, each to the next
        bool targetExists;
    } cases[] = {
        {"relative", {"dotfiles/tavix.conf"}, true},
        {"absolute", {target}, true},
        {"a chain", {"chained.conf", "dotfiles/tavix.conf"}, true},
        {"to a file not there yet", {"dotfiles/tavix.conf"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes the link and not the file it leads to. All three names must be free at the start
        // of a pass, because `symlink` fails when its name is already taken.
        wxRemoveFile(local);
        wxRemoveFile(dir + "/chained.conf");
        wxRemoveFile(target);
        if (c.targetExists)
        {
            write(target, text);
            chmod(target.fn_str(), 0640);
        }
        // Builds the links one after the other. For the chain, user.conf leads to chained.conf,
        // and then chained.conf to dotfiles/tavix.conf. A relative target counts from the folder
        // that holds the link, which is `dir` for each of them, so the next name is found by
        // putting `dir` in front.
        wxString from = local;
        for (const wxString& to : c.links)
        {
            ASSERT_EQ(symlink(to.fn_str(), from.fn_str()), 0);
            from = to.StartsWith("/") ? to : dir + "/" + to;
        }
        SettingsProblems problems;
        auto config = open(&problems);
        EXPECT_EQ(readFlashCommandTemplate(*config),
                  c.targetExists ? "/opt/loader \"%s\"" : defaultFlashCommandTemplate());
        persistAppcastUrl(*config);
        rememberFirmwareFolder(*config, firmware + "/fw.hex");

        struct stat status;
        // `lstat` looks at the link itself, where `stat` would follow it. It fails the test if
        // saving has put a plain file in the link's place.
        ASSERT_EQ(lstat(local.fn_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        // `readlink` adds no closing zero. The buffer starts as all zeros and its last byte is
        // held back, so the text is terminated whatever its length.
        char link[512] = {};
        ASSERT_GT(readlink(local.fn_str(), link, sizeof link - 1), 0);
        EXPECT_EQ(wxString(link), c.links.front());
        // In the last row the link leads to nothing at first. The file must then be created at its
        // far end and hold just the two written values.
        EXPECT_EQ(read(target), c.targetExists ? written
                                               : "AppcastURL=" + site + "\nLastFirmwareFolder=" +
                                                     std::string(firmware.utf8_str()) + "\n");
        if (c.targetExists)
        {
            EXPECT_EQ(stateOf(target).mode, 0640u);
        }
        EXPECT_EQ(lastFirmwareFolder(*open()), firmware); // as the next start reads it
        EXPECT_TRUE(problems.readOnlyFiles.empty());
    }
#endif
}

// Root may write any file: whether the user made it read-only is read from
// its permissions, so that it is left alone whoever runs the program.
TEST_F(SettingsStore, AFileMadeReadOnlyIsReadAndUsedButNeverWritten)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "POSIX permissions; Windows keeps its settings in the registry";
#else
    const wxString firmware = dir + "/firmware";
    wxFileName::Mkdir(firmware);
    const wxString target = dir + "/kept.conf";
    // The row with 0466 lets the group and others write but not the owner, so it shows that the
    // owner's bit alone decides. The last row has the mode on the file behind a link.
    const struct
    {
        const char* what;
        mode_t mode;
        bool linked;
    } cases[] = {
        {"0444", 0444, false},
        {"0400", 0400, false},
        {"0466, the owner's write bit alone missing", 0466, false},
        {"a link to a 0444 file", 0444, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Works for a read-only file as well: deleting a name needs write permission on the
        // folder, not on the file.
        wxRemoveFile(local);
        const wxString file = c.linked ? target : local;
        chmod(file.fn_str(), 0644);
        write(file, "DefaultFlashCommand2=/opt/loader \"%s\"\n");
        chmod(file.fn_str(), c.mode);
        if (c.linked)
        {
            ASSERT_EQ(symlink(target.fn_str(), local.fn_str()), 0);
        }
        // Taken before the store is opened, so a change made by the opening would show up too.
        const FileState before = stateOf(file);
        SettingsProblems problems;
        auto config = open(&problems);
        persistAppcastUrl(*config);
        rememberFirmwareFolder(*config, firmware + "/fw.hex");
        EXPECT_EQ(stateOf(file), before);
        // Used all the same, for as long as the program runs.
        EXPECT_EQ(readFlashCommandTemplate(*config), "/opt/loader \"%s\"");
        // The address is not in the file, so it can only come from the open store: a value that
        // can't be saved is still held in memory.
        EXPECT_EQ(config->Read("AppcastURL", ""), siteAddress());
        EXPECT_EQ(lastFirmwareFolder(*config), firmware);
        // In the linked row too, the path named is the one the program opens, not the file the
        // link leads to. Two attempts to write add only one entry.
        ASSERT_EQ(problems.readOnlyFiles, wxArrayString(1, &local));
        const auto told = reported(problems);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].first, wxLOG_Info); // at verbose level: no box
        EXPECT_EQ(told[0].second, "The settings file '" + local +
                                      "' is read-only: its settings are used, but the program "
                                      "writes nothing to it.");
    }
    chmod(target.fn_str(), 0644);
    chmod(local.fn_str(), 0644);
#endif
}

// One byte that is not UTF-8, in a comment, made the toolkit read the whole
// file as Latin-1, and every non-ASCII path with it.
TEST_F(SettingsStore, ALineThatIsNotUtf8IsLeftOutAndToldAndTheFileIsKept)
{
    const std::string command = "/opt/заг/loader \"%s\"";
    // The numbers are those of the bad lines in each file, from 1. In the second row the command
    // itself is unreadable, so the default applies; in the third the machine-wide command takes
    // its place.
    const struct
    {
        const char* what;
        // A hex escape in C++ swallows every hex digit that follows it. Each one in these texts is
        // followed by a blank or another escape, so it stays a single byte.
        std::string userText, machineText;
        const char* command;
        std::vector<size_t> userLines, machineLines;
    } cases[] = {
        {"a Latin-1 comment",
         "# caf\xE9 au lait\nDefaultFlashCommand2=" + command + "\n",
         "",
         "/opt/заг/loader \"%s\"",
         {1},
         {}},
        {"a setting in Windows-1251, with CR LF",
         "AppcastURL=https://feed.example\r\nDefaultFlashCommand2=/opt/\xE7\xE0\xE3 %s\r\n",
         "",
         "cli_loader -mmcu=at90usb1286 -w -v \"%s\"",
         {2},
         {}},
        {"the machine's setting takes the bad line's place",
         "DefaultFlashCommand2=/opt/\xE7\xE0\xE3 %s\n# \xFF\n",
         "DefaultFlashCommand2=/opt/machine %s\n",
         "/opt/machine %s",
         {1, 2},
         {}},
        {"in the machine-wide file",
         "",
         "# caf\xE9\nDefaultFlashCommand2=" + command + "\n",
         "/opt/заг/loader \"%s\"",
         {},
         {1}},
    };
    const wxString firmware = dir + "/firmware";
    wxFileName::Mkdir(firmware);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A row with an empty user text leaves this file missing, which is a different start from
        // an empty file.
        wxRemoveFile(local);
        write(global, c.machineText);
        if (!c.userText.empty())
            write(local, c.userText);
        SettingsProblems problems;
        auto config = open(&problems);
        EXPECT_EQ(readFlashCommandTemplate(*config), wxString::FromUTF8(c.command));
        persistAppcastUrl(*config);
        rememberFirmwareFolder(*config, firmware + "/fw.hex");
        if (!c.userLines.empty())
        {
            // Two values were set above, yet the file must be unchanged: saving it without the bad
            // line would lose what the user wrote there.
            EXPECT_EQ(read(local), c.userText); // byte for byte
        }
        else
        {
            // A bad line in the machine-wide file does not stop the per-user file from being
            // written.
            EXPECT_NE(read(local).find("AppcastURL="), std::string::npos);
        }
        // Such a line is listed only among those that are not UTF-8, and is not reported a second
        // time as a malformed one.
        EXPECT_TRUE(problems.notes.empty());

        // Plain pairs can be compared and printed as a whole. The comparison also fixes the order,
        // the user's file before the machine's, and demands that a file without bad lines has no
        // entry.
        std::vector<std::pair<wxString, std::vector<size_t>>> expected, seen;
        if (!c.userLines.empty())
            expected.push_back({local, c.userLines});
        if (!c.machineLines.empty())
            expected.push_back({global, c.machineLines});
        for (const auto& bad : problems.linesNotUtf8)
            seen.push_back({bad.file, bad.lines});
        EXPECT_EQ(seen, expected);
    }
}

TEST(SettingsReport, EachFileWithLinesThatAreNotUtf8GetsOneErrorNamingThem)
{
    SettingsProblems problems;
    problems.linesNotUtf8.push_back({"/home/me/.config/Tavix Flasher.conf", {1}});
    problems.linesNotUtf8.push_back({"/etc/Tavix Flasher.conf", {2, 5}});
    const auto told = reported(problems);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, wxLOG_Error);
    EXPECT_EQ(told[0].second,
              "Line 1 of the settings file '/home/me/.config/Tavix Flasher.conf' is not UTF-8 text "
              "and was ignored. The program changes nothing in that file until the line is "
              "corrected.");
    EXPECT_EQ(told[1].first, wxLOG_Error);
    EXPECT_EQ(told[1].second,
              "Lines 2, 5 of the settings file '/etc/Tavix Flasher.conf' are not UTF-8 text and "
              "were ignored. The program changes nothing in that file until the lines are "
              "corrected.");
}
