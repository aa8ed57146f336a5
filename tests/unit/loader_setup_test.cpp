// The DFU loader's set-up command (packaging/use-dfu-loader) as the
// program's settings store reads what it wrote, and the advice that names
// the command when a loader cannot be started.
#include "app/settings.h"
#include "app/settings_files.h"
#include "platform/platform.h"
#include "run/loader_command.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#ifndef __WXMSW__
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace
{

#ifndef __WXMSW__
// Runs `argv` with XDG_CONFIG_HOME set to `config` and its output dropped
// (its errors kept for the test's log); returns its exit status, or -1.
int runWithConfigFolder(const std::vector<std::string>& argv, const wxString& config)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.emplace_back(*e);
    }
    env.push_back("XDG_CONFIG_HOME=" + std::string(config.fn_str()));
    std::vector<char*> envp, args;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copies = argv;
    for (std::string& a : copies)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, "/bin/sh", &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int runSetupIn(const wxString& folder, const wxString& config)
{
    return runWithConfigFolder({"sh", std::string((folder + "/use-dfu-loader").fn_str())}, config);
}

// The set-up command and a stand-in loader in `folder`, as an install or
// the build lays them out.
void placeSetupIn(const wxString& folder)
{
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)) << folder;
    ASSERT_TRUE(wxCopyFile(SOURCE_DIR "/packaging/use-dfu-loader", folder + "/use-dfu-loader"));
    const wxString loader = folder + "/dfu-loader";
    std::ofstream(loader.fn_str()) << "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(wxFileName(loader).SetPermissions(0755));
}
#endif

class LoaderSetup : public ::testing::Test
{
protected:
    // The store as the program opens it over the settings file the set-up
    // command writes, with what it noted about the file.
    std::unique_ptr<wxConfigBase> open(SettingsProblems& problems) const
    {
        return std::unique_ptr<wxConfigBase>(
            openSettingsFiles(settingsFile, dir + "/machine.conf", &problems));
    }
    void writeSettings(const std::string& text) const
    {
        wxFileName::Mkdir(config, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        std::ofstream(settingsFile.fn_str(), std::ios::binary) << text;
    }
    // What the loader of the stored command gets for a firmware file.
    std::vector<std::string> loaderArguments() const
    {
        SettingsProblems problems;
        const wxString commandTemplate = readFlashCommandTemplate(*open(problems));
        EXPECT_TRUE(isUsableCommandTemplate(commandTemplate)) << commandTemplate;
        std::vector<std::string> argv;
        for (const wxString& arg : buildLoaderCommand(commandTemplate, "/home/me/fw.hex").argv)
            argv.push_back(arg.utf8_string());
        return argv;
    }
    static std::vector<std::string> expectedArguments(const wxString& loader)
    {
        return {loader.utf8_string(), "/home/me/fw.hex"};
    }

    TempFolder scratch{"tavix-setup"};
    const wxString dir = scratch.path();
    const wxString config = dir + "/config";
    const wxString settingsFile = config + "/Tavix Flasher.conf";
};

} // namespace

// Every line the store would take for the key (in another letter case or
// spacing, escaped, or in a group that leads back to the root) gives way to
// one: the store reads the set-up loader and has nothing to say about the
// file, and the key of another group stays.
TEST_F(LoaderSetup, TheStoreReadsTheOneLineItLeavesWithoutANote)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "a shell script for Linux; Windows keeps the settings in the registry";
#else
    const wxString lib = dir + "/usr/lib/tavix-flasher";
    placeSetupIn(lib);
    const struct
    {
        const char* what;
        std::string before;
        bool noted; // whether the store notes a key found twice before the set-up
    } cases[] = {
        {"no file", "", false},
        {"appended twice",
         "AppcastURL=x\nDefaultFlashCommand2=/opt/a \"%s\"\n"
         "DefaultFlashCommand2=/opt/b \"%s\"\n",
         true},
        {"case and blanks",
         "  defaultflashcommand2 = /opt/a %s\r\nAppcastURL=x\n"
         "DEFAULTFLASHCOMMAND2\t=/opt/b %s\n",
         true},
        {"escaped key", "Default\\FlashCommand2=/opt/a %s\nDefaultFlashCommand2=/opt/b %s\n", true},
        {"groups back to the root",
         "DefaultFlashCommand2=/opt/a %s\n[Other]\n"
         "DefaultFlashCommand2=kept\n[Other/..]\n"
         "defaultFlashCommand2=/opt/b %s\n[/]\n"
         "DefaultFlashCommand2 =/opt/c %s\n",
         true},
        {"only in another group", "[Other]\nDefaultFlashCommand2=kept\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        wxRemoveFile(settingsFile);
        if (!c.before.empty())
            writeSettings(c.before);
        SettingsProblems before;
        open(before);
        EXPECT_EQ(!before.notes.empty(), c.noted);

        ASSERT_EQ(runSetupIn(lib, config), 0);
        SettingsProblems after;
        auto store = open(after);
        EXPECT_TRUE(after.notes.empty());
        EXPECT_EQ(readFlashCommandTemplate(*store), lib + "/dfu-loader \"%s\"");
        if (c.before.find("kept") != std::string::npos)
        {
            EXPECT_EQ(store->Read("/Other/DefaultFlashCommand2", wxString()), "kept");
        }
    }
#endif
}

// Whatever the names of the folders it lies in, the loader the store reads
// back is the one beside the set-up command: nothing in the path becomes an
// environment variable, a quote, a second word or a place for the file.
TEST_F(LoaderSetup, AnyFolderComesBackAsTheLoadersPath)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "a shell script for Linux; Windows keeps the settings in the registry";
#else
    const char* names[] = {
        "with space",
        "two  blanks",
        " leading blank",
        "quote\"d",
        "single'quote",
        "back\\slash",
        "trailing\\",
        "$HOME",
        "${HOME}x",
        "\\$HOME",
        "%s",
        "100%",
        "%%d",
        "\\%s",
        "tab\there",
        "semi;colon#hash",
        "equals=sign",
        "[bracketed]",
        "Прошивки",
        "a`b`c",
        "star*?",
    };
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const wxString lib = dir + "/" + wxString::FromUTF8(name) + "/lib/tavix-flasher";
        placeSetupIn(lib);
        wxRemoveFile(settingsFile);
        ASSERT_EQ(runSetupIn(lib, config), 0);
        EXPECT_EQ(loaderArguments(), expectedArguments(lib + "/dfu-loader"));
    }
#endif
}

// The box of a loader that cannot be started names the set-up command beside
// the program, as the build or an install lays it out, in a form a shell
// takes as it is: run as shown, it sets up that loader.
TEST_F(LoaderSetup, TheAdviceNamesTheSetupCommandBesideTheProgramAndItWorks)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "Windows has no loader of the program's own; its advice is tested in "
                    "tests/windows/platform_test.cpp";
#else
    const wxString setting = "The loader command is kept in the setting DefaultFlashCommand2 of "
                             "the file " +
                             userSettingsFile() + ".";
    const wxString lead = "For a board with a DFU bootloader, a loader comes with this program. To "
                          "use it, close this program, run this command in a terminal and start "
                          "the program again:\n";
    const struct
    {
        const char* what;
        wxString program;    // the program's file
        wxString setup;      // where the set-up command is placed, or empty
        wxString shownSetup; // the command line the advice shows for it
    } cases[] = {
        {"build folder", dir + "/build/tavix-flasher", dir + "/build",
         "sh " + dir + "/build/use-dfu-loader"},
        {"installed", dir + "/usr/bin/tavix-flasher", dir + "/usr/lib/tavix-flasher",
         "sh " + dir + "/usr/lib/tavix-flasher/use-dfu-loader"},
        {"prefix with blanks and quotes", dir + "/my 'tools' $HOME/bin/tavix-flasher",
         dir + "/my 'tools' $HOME/lib/tavix-flasher",
         "sh '" + dir + "/my '\\''tools'\\'' $HOME/lib/tavix-flasher/use-dfu-loader'"},
        {"neither", dir + "/elsewhere/bin/tavix-flasher", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.setup.empty())
            placeSetupIn(c.setup);
        const wxString advice = loaderSetupAdvice(c.program, userSettingsFile());
        if (c.setup.empty())
        {
            EXPECT_EQ(advice, setting);
            continue;
        }
        EXPECT_EQ(advice, lead + c.shownSetup + "\n" + setting);

        wxRemoveFile(settingsFile);
        ASSERT_EQ(runWithConfigFolder({"sh", "-c", std::string(c.shownSetup.fn_str())}, config), 0);
        EXPECT_EQ(loaderArguments(), expectedArguments(c.setup + "/dfu-loader"));
    }
#endif
}
