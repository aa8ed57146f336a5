#include "platform/platform.h"
#include "run/loader_command.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "temp_folder.h"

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
    // An empty and a relative entry, which are not looked in.
    const wxString searched = "/nonexistent:" + dir + ":/usr/bin:/bin";
    wxSetEnv("PATH", "::bin:" + searched);
    // The test program's own helper folders: beside it, then
    // ../lib/tavix-flasher.
    const wxFileName self(wxStandardPaths::Get().GetExecutablePath());
    wxFileName installed = wxFileName::DirName(self.GetPath() + "/../lib/tavix-flasher");
    installed.Normalize(wxPATH_NORM_DOTS);
    const wxString own = self.GetPath() + ", " + installed.GetPath();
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
         "there is no program \"plain.txt\" in this program's own folders (" + own +
             ") or in the folders of PATH (" + searched + ")"},
        {plain, false, "the file " + plain + " is not executable"},
        {dir, false, dir + " is a folder, not a program"},
        {"no-such-loader-xyz", false,
         "there is no program \"no-such-loader-xyz\" in this program's own folders (" + own +
             ") or in the folders of PATH (" + searched + ")"},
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
    // A bare name comes back as the file found; a path as it is named.
    EXPECT_EQ(loaderProgram("my-loader"), tool);
    EXPECT_EQ(loaderProgram("/bin/sh"), "/bin/sh");
    EXPECT_TRUE(loaderProgram("sh") == "/usr/bin/sh" || loaderProgram("sh") == "/bin/sh")
        << loaderProgram("sh");
    wxSetEnv("PATH", oldPath);
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

#ifndef __WXMSW__
namespace
{
// A program file of the scratch layout: executable unless `mode` says not.
void placeFile(const wxString& path, int mode = 0755)
{
    wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    std::ofstream(path.fn_str()) << "#!/bin/sh\n";
    ASSERT_TRUE(wxFileName(path).SetPermissions(mode)) << path;
}

// The program as the build lays it out (build/tavix-flasher with its helpers
// beside it) and as an install does (bin/tavix-flasher, helpers in
// lib/tavix-flasher/); a folder of PATH; and a working folder with decoys,
// one in a folder that a relative entry of PATH names.
class LoaderLookup : public ::testing::Test
{
protected:
    LoaderLookup()
    {
        placeFile(build + "/tavix-flasher");
        placeFile(build + "/cli_loader");
        placeFile(build + "/plain-loader", 0644);
        wxFileName::Mkdir(build + "/dir-loader");
        placeFile(prefix + "/bin/tavix-flasher");
        placeFile(prefix + "/bin/both-places");
        placeFile(lib + "/both-places");
        placeFile(lib + "/cli_loader");
        placeFile(lib + "/plain-loader", 0644);
        wxFileName::Mkdir(lib + "/dir-loader", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        for (const char* name : {"cli_loader", "only-in-path", "plain-loader", "dir-loader"})
            placeFile(pathFolder + "/" + name);
        for (const char* name : {"cli_loader", "decoy", "bin/decoy"})
            placeFile(work + "/" + name);
        oldCwd = wxGetCwd();
        wxSetWorkingDirectory(work);
    }
    ~LoaderLookup() override { wxSetWorkingDirectory(oldCwd); }

    TempFolder scratch{"tavix-lookup"};
    const wxString build = scratch.path() + "/build";
    const wxString prefix = scratch.path() + "/prefix";
    const wxString lib = prefix + "/lib/tavix-flasher";
    const wxString pathFolder = scratch.path() + "/path";
    const wxString work = scratch.path() + "/work";
    // Empty entries (at the start, in the middle, at the end) and relative
    // ones, each of which would be the working folder or a folder in it.
    const wxString searchPath = ":.:bin:./bin::" + pathFolder + ":";
    wxString oldCwd;
};
} // namespace

TEST_F(LoaderLookup, ABareNameIsTheProgramsOwnHelperFirstThenPathsNeverTheWorkingFolders)
{
    const wxString built = build + "/tavix-flasher", installed = prefix + "/bin/tavix-flasher";
    const struct
    {
        const char* what;
        wxString programFile;
        wxString name;
        wxString found; // empty: nothing to start
    } cases[] = {
        {"build: beside the program, before PATH", built, "cli_loader", build + "/cli_loader"},
        {"build: PATH when no helper has it", built, "only-in-path", pathFolder + "/only-in-path"},
        {"build: a helper that is not executable", built, "plain-loader",
         pathFolder + "/plain-loader"},
        {"build: a folder of the helper's name", built, "dir-loader", pathFolder + "/dir-loader"},
        {"build: only in the working folders", built, "decoy", ""},
        {"installed: lib/tavix-flasher, before PATH", installed, "cli_loader", lib + "/cli_loader"},
        {"installed: beside the program before lib/tavix-flasher", installed, "both-places",
         prefix + "/bin/both-places"},
        {"installed: PATH when no helper has it", installed, "only-in-path",
         pathFolder + "/only-in-path"},
        {"installed: a helper that is not executable", installed, "plain-loader",
         pathFolder + "/plain-loader"},
        {"installed: a folder of the helper's name", installed, "dir-loader",
         pathFolder + "/dir-loader"},
        {"installed: only in the working folders", installed, "decoy", ""},
        {"installed: nowhere", installed, "no-such-loader", ""},
        // Helper folders worked out from these would be the working folder's.
        {"program file unknown", "", "decoy", ""},
        {"program file relative", "tavix-flasher", "cli_loader", pathFolder + "/cli_loader"},
        {"program file relative, only in the working folders", "tavix-flasher", "decoy", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loaderProgram(c.name, c.programFile, searchPath), c.found);
    }
}

TEST_F(LoaderLookup, AMissingBareNameIsToldWithTheFoldersItWasLookedFor)
{
    const struct
    {
        const char* what;
        wxString programFile;
        wxString searchPath;
        wxString problem;
    } cases[] = {
        {"build", build + "/tavix-flasher", searchPath,
         "there is no program \"decoy\" in this program's own folders (" + build + ", " +
             scratch.path() + "/lib/tavix-flasher) or in the folders of PATH (" + pathFolder + ")"},
        {"installed, two folders in PATH", prefix + "/bin/tavix-flasher",
         "/nonexistent:bin:" + pathFolder,
         "there is no program \"decoy\" in this program's own folders (" + prefix + "/bin, " + lib +
             ") or in the folders of PATH (/nonexistent:" + pathFolder + ")"},
        {"installed, no folder in PATH by its full path", prefix + "/bin/tavix-flasher", ":.:bin",
         "there is no program \"decoy\" in this program's own folders (" + prefix + "/bin, " + lib +
             "), and PATH names no folder by its full path"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(loaderProgram("decoy", c.programFile, c.searchPath), "");
        EXPECT_EQ(loaderProgramProblem("decoy", c.programFile, c.searchPath), c.problem);
    }
}
#endif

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
