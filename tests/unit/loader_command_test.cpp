#include "platform/platform.h"
#include "run/loader_command.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <fstream>

TEST(CommandTemplate, OnlyOnePercentSAndDoubledPercentSignsAreUsable)
{
    const struct
    {
        const char* text;
        bool usable;
    } cases[] = {
        {"cli_loader -mmcu=at90usb1286 -w -v \"%s\"", true},
        {"loader %s", true},
        {"loader --level=100%% %s", true},
        {"loader %%%s", true},
        {"%s", true},
        {"", false},
        {"loader", false},
        {"loader %s %s", false},
        {"loader %d %s", false},
        {"loader %s %n", false},
        {"loader %s 100%", false},
        {"loader %%s", false},
        {"loader %5s", false},
        {"loader %-s", false},
        {"loader %ls", false},
        {"loader %S", false},
        {"loader %1$s", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUsableCommandTemplate(c.text), c.usable) << c.text;
}

TEST(CommandTemplate, FillingMatchesPrintfForUsableTemplates)
{
    const char* templates[] = {"cli_loader -mmcu=at90usb1286 -w -v \"%s\"", "a 100%% %s", "%%%s%%",
                               "x=%s;"};
    const wxString paths[] = {"/tmp/fw.hex", "C:\\fw dir\\a.hex", "odd %d %s %% name"};
    for (const char* t : templates)
    {
        for (const wxString& path : paths)
            EXPECT_EQ(fillCommandTemplate(t, path), wxString::Format(t, path)) << t;
    }
}

TEST(CommandTemplate, ThePathIsAlwaysOneArgumentWhateverItHolds)
{
    const wxString paths[] = {
        "/tmp/with space.hex",
        "/tmp/quote\"in.hex",
        "/tmp/back\\slash.hex",
        "/tmp/$HOME.hex",
        "/tmp/`id`.hex",
        "/tmp/a;b&c|d*.hex",
        "-leading-dash.hex",
        wxString::FromUTF8("/tmp/Прошивка.hex"),
        "/tmp/new\nline.hex",
        "/tmp/it's.hex",
        "/tmp/%s %% %d.hex",
        "/tmp/trailing\\",
        "",
    };
    const struct
    {
        const char* text;
        std::vector<wxString> before; // arguments ahead of the path
        wxString prefix;              // text of the path's argument ahead of the path
    } templates[] = {
        {"cli_loader -mmcu=at90usb1286 -w -v \"%s\"",
         {"cli_loader", "-mmcu=at90usb1286", "-w", "-v"},
         ""},
        {"loader %s", {"loader"}, ""},
#ifndef __WXMSW__
        {"loader '%s'", {"loader"}, ""}, // single quotes group words on POSIX only
#endif
        {"\"/opt/my tools/loader\" --file=%s", {"/opt/my tools/loader"}, "--file="},
    };
    for (const auto& t : templates)
    {
        for (const wxString& path : paths)
        {
            SCOPED_TRACE(std::string(t.text) + " with " + std::string(path.utf8_str()));
            const LoaderCommand command = buildLoaderCommand(t.text, path);
            ASSERT_EQ(command.argv.size(), t.before.size() + 1);
            for (size_t i = 0; i < t.before.size(); ++i)
                EXPECT_EQ(command.argv[i], t.before[i]);
            EXPECT_EQ(command.argv.back(), t.prefix + path);
            EXPECT_EQ(command.commandLine, fillCommandTemplate(t.text, path));
        }
    }
}

TEST(CommandTemplate, PercentSignsInOtherArgumentsBecomeLiteral)
{
    const LoaderCommand command = buildLoaderCommand("loader --level=100%% \"%s\"", "/a.hex");
    ASSERT_EQ(command.argv.size(), 3u);
    EXPECT_EQ(command.argv[1], "--level=100%");
    EXPECT_EQ(command.commandLine, "loader --level=100% \"/a.hex\"");
}

TEST(LoaderProgram, FoundInPathOrAsAnExecutableFile)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "POSIX search (execute permission, no .exe); Windows' search is tested in "
                    "tests/windows/platform_test.cpp";
#endif
    const wxString dir = wxFileName::CreateTempFileName("tavix-loader");
    wxRemoveFile(dir);
    wxFileName::Mkdir(dir);
    const wxString plain = dir + "/plain.txt";
    std::ofstream(plain.fn_str()) << "not a program";
    const wxString tool = dir + "/my-loader";
    std::ofstream(tool.fn_str()) << "#!/bin/sh\n";
    wxFileName(tool).SetPermissions(0755);

    wxString oldPath;
    wxGetEnv("PATH", &oldPath);
    wxSetEnv("PATH", "/nonexistent:" + dir + ":" + oldPath);
    const wxString searched = "/nonexistent:" + dir + ":" + oldPath;
    // What the record and the box of a run that could not start say why.
    const struct
    {
        wxString program;
        bool found;
        wxString problem;
    } cases[] = {
        {"sh", true, ""},
        {"/bin/sh", true, ""},
        {"my-loader", true, ""},
        {tool, true, ""},
        {"plain.txt", false,
         "there is no program \"plain.txt\" in the folders of PATH (" + searched + ")"},
        {plain, false, "the file " + plain + " is not executable"},
        {dir, false, dir + " is a folder, not a program"},
        {"no-such-loader-xyz", false,
         "there is no program \"no-such-loader-xyz\" in the folders of PATH (" + searched + ")"},
        {"/nonexistent/cli_loader", false, "there is no file /nonexistent/cli_loader"},
        {"", false, "the command names no program"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(loaderProgramExists(c.program), c.found) << c.program;
        if (!c.found)
        {
            EXPECT_EQ(loaderProgramProblem(c.program), c.problem);
        }
    }
    wxSetEnv("PATH", oldPath);
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

TEST(LoaderPath, OnlyPathsThatConvertBackUnchangedPass)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "POSIX paths; Windows' own table is in tests/windows/platform_test.cpp";
#endif
    EXPECT_TRUE(pathPassesIntact("/tmp/a b.hex"));
    EXPECT_TRUE(pathPassesIntact(wxString::FromUTF8("/tmp/Прошивка.hex")));
    EXPECT_TRUE(pathPassesIntact("/tmp/new\nline.hex"));
    wxString withZero = "/tmp/x";
    withZero += wxUniChar(0);
    withZero += ".hex";
    EXPECT_FALSE(pathPassesIntact(withZero));
    EXPECT_FALSE(pathPassesIntact(""));
}
