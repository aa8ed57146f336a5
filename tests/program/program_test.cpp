// The built program started as a user starts it, on the X server of the
// test run, and closed the way a window manager closes a window.
#include "support/file_bytes.h"
#include "support/hex_image.h"
#include "support/program_run.h"
#include "support/rgb_image.h"
#include "support/wait_assertion.h"
#include "x11_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void copyFile(const std::string& from, const std::string& to)
{
    std::ofstream(to, std::ios::binary) << readFileBytes(from);
}

// One connection for the whole run: a virtual X server started without
// -noreset resets whenever its last client leaves, and refuses connections
// meanwhile.
XSession& xSession()
{
    static XSession* session = new XSession;
    return *session;
}

void copyProgram(const std::string& to)
{
    copyFile(PROGRAM_PATH, to);
    chmod(to.c_str(), 0755);
}

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no X display";
        char pattern[] = "/tmp/tavix-program-XXXXXX";
        scratch = mkdtemp(pattern);
        // A copy of the program in a folder with the logo (both its
        // drawings) but no catalogue: started there, it speaks English.
        english = scratch + "/english";
        mkdir(english.c_str(), 0755);
        for (const char* logo : {"/tavix_logo.bmp", "/tavix_logo@2x.bmp"})
            copyFile(std::string(BUILD_DIR) + logo, english + logo);
        englishProgram = english + "/tavix-flasher";
        copyProgram(englishProgram);
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + scratch + "'";
        (void)!system(command.c_str());
    }

    std::string settingsFile() const { return scratch + "/config/Tavix Flasher.conf"; }

    // A start of `program` with its settings, state and output in the
    // scratch folder, and the fake loader's record and script there (the
    // loader marks its start and waits for its input to end). `extraEnv` adds
    // to this process's environment or changes it for the program; `unset`
    // names variables the program does not get.
    ProgramRun start(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingDir,
                     const std::map<std::string, std::string>& extraEnv = {},
                     const std::vector<std::string>& unset = {}) const
    {
        std::map<std::string, std::string> env = {
            {"HOME", scratch},
            {"XDG_CONFIG_HOME", scratch + "/config"},
            {"XDG_DATA_HOME", scratch + "/data"},
            {"XDG_STATE_HOME", scratch + "/state"},
            {"FAKE_LOADER_RECORD", scratch + "/args"},
            {"FAKE_LOADER_SCRIPT", "touch " + scratch + "/started\nstdin\nexit 0"},
        };
        for (const auto& [key, value] : extraEnv)
            env[key] = value;
        return ProgramRun(program, args, workingDir, env, unset,
                          {scratch + "/stdout", scratch + "/stderr"});
    }

    // The mapped window of the run with the given title, or 0.
    XWindowId waitForWindow(ProgramRun& run, const std::string& title, int timeoutMs = 20000)
    {
        XWindowId found = 0;
        waitQuietlyFor(
            "a window titled \"" + title + "\"",
            [&] {
                for (XWindowId w : x.mappedWindowsOf(run.pid()))
                {
                    if (x.title(w) == title)
                        found = w;
                }
                return found != 0;
            },
            timeoutMs);
        return found;
    }

    // The windows of the run other than `dialog`, once there are `count` of them.
    std::vector<XWindowId> waitForOtherWindows(ProgramRun& run, XWindowId dialog, size_t count)
    {
        std::vector<XWindowId> others;
        waitQuietlyFor(std::to_string(count) + " windows beside the dialog", [&] {
            others.clear();
            for (XWindowId w : x.mappedWindowsOf(run.pid()))
            {
                if (w != dialog)
                    others.push_back(w);
            }
            return others.size() == count;
        });
        return others;
    }

    // Closes the one box the program shows beside its dialog, and waits until
    // it is gone: while it is up, the dialog takes no close request.
    // The box is captioned with the program's name and what kind of box it is.
    void closeTheBoxBeside(ProgramRun& run, XWindowId dialog, const char* whatItIsAbout,
                           const char* caption = "Tavix Flasher Warning")
    {
        const std::vector<XWindowId> boxes = waitForOtherWindows(run, dialog, 1);
        ASSERT_EQ(boxes.size(), 1u) << "no box about " << whatItIsAbout;
        EXPECT_EQ(x.title(boxes[0]), caption);
        x.requestClose(boxes[0]);
        ASSERT_TRUE(waitForOtherWindows(run, dialog, 0).empty());
    }

    XSession& x = xSession();
    std::string scratch;
    std::string english;
    std::string englishProgram;
};

void xdotool(const std::string& args)
{
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    (void)!system(command.c_str());
}

} // namespace

TEST_F(Program, HelpPrintsTheUsageAndEndsWithNoWindowAndNoSettings)
{
    const struct
    {
        std::vector<std::string> args;
        std::vector<std::string> unset;
    } cases[] = {
        {{"--help"}, {}},
        {{"--help", "--verbose"}, {}},
        {{"--help"}, {"DISPLAY", "WAYLAND_DISPLAY"}}, // a terminal with no display
    };
    for (const auto& [args, unset] : cases)
    {
        SCOPED_TRACE(args.size() + 10 * unset.size());
        ProgramRun run = start(englishProgram, args, english, {}, unset);
        bool sawWindow = false;
        std::optional<int> status;
        waitQuietlyFor("the program's end", [&] {
            sawWindow = sawWindow || !x.mappedWindowsOf(run.pid()).empty();
            status = run.waitForExit(0);
            return status.has_value();
        });
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 0);
        EXPECT_FALSE(sawWindow);
        EXPECT_NE(run.output().find("--verbose"), std::string::npos) << run.output();
        EXPECT_NE(run.output().find("--help"), std::string::npos);
        EXPECT_FALSE(exists(settingsFile()));
    }
}

TEST_F(Program, StartsWithTheDialogAndClosingItEndsWithStatusZero)
{
    const struct
    {
        std::vector<std::string> args;
        const char* expectedOutput;
    } cases[] = {
        {{}, ""},
        {{"--verbose"}, ""},
        {{"--bogus"}, "Unknown long option 'bogus'"},
        {{"firmware.hex"}, "Usage:"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        unlink(settingsFile().c_str());
        ProgramRun run = start(englishProgram, c.args, english);
        const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
        ASSERT_NE(dialog, 0u) << run.output();
        EXPECT_NE(run.output().find(c.expectedOutput), std::string::npos) << run.output();
        EXPECT_EQ(readFileBytes(settingsFile()), "AppcastURL=https://tavix.example\n");
        x.requestClose(dialog);
        EXPECT_EQ(run.waitForExit(), std::optional<int>(0)) << run.output();
    }
}

TEST_F(Program, SpeaksRussianWhereItsCatalogueIs)
{
    ProgramRun run = start(PROGRAM_PATH, {}, BUILD_DIR);
    const XWindowId dialog = waitForWindow(run, "Прошивка принтера Tavix");
    ASSERT_NE(dialog, 0u) << run.output();
    x.requestClose(dialog);
    EXPECT_EQ(run.waitForExit(), std::optional<int>(0));
}

TEST_F(Program, AMalformedSettingsFileStillStartsAndKeepsItsKeys)
{
    mkdir((scratch + "/config").c_str(), 0755);
    std::ofstream(settingsFile())
        << "no equals sign here\nDefaultFlashCommand2=x %s\n[Mine]\nKept=yes\n";
    ProgramRun run = start(englishProgram, {}, english);
    const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
    ASSERT_NE(dialog, 0u) << run.output();
    const std::string text = readFileBytes(settingsFile());
    EXPECT_NE(text.find("no equals sign here"), std::string::npos) << text;
    EXPECT_NE(text.find("DefaultFlashCommand2=x %s"), std::string::npos) << text;
    EXPECT_NE(text.find("Kept=yes"), std::string::npos) << text;
    EXPECT_NE(text.find("AppcastURL=https://tavix.example"), std::string::npos) << text;
    // The bad line is reported in a box of its own.
    closeTheBoxBeside(run, dialog, "the bad line");
    x.requestClose(dialog);
    EXPECT_EQ(run.waitForExit(), std::optional<int>(0));
}

// Catalogues anyone can leave in the working folder, for the program and
// for the toolkit, whose format texts read other arguments than the English
// ones: the box about the settings, formatted at start-up with the program's
// text and captioned with the toolkit's, is English.
TEST_F(Program, ACatalogueWithOtherPlaceholdersInTheWorkingFolderLeavesItsTextsEnglish)
{
    const std::string broken = BROKEN_FORMATS_CATALOGUE;
    const std::string own = std::string(BUILD_DIR) + "/ru/LC_MESSAGES/lang.mo";
    const struct
    {
        std::string programCatalogue;
        const char* title;
    } cases[] = {
        {broken, "Tavix firmware flasher"}, // neither catalogue translates it
        {own, "Прошивка принтера Tavix"},   // only the toolkit's catalogue is broken
    };
    const std::string folder = english + "/ru/LC_MESSAGES";
    mkdir((english + "/ru").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    mkdir((scratch + "/config").c_str(), 0755);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        copyFile(c.programCatalogue, folder + "/lang.mo");
        for (const char* name : {"/wxstd.mo", "/wxstd-3.2.mo"})
            copyFile(broken, folder + name);
        std::ofstream(settingsFile()) << "no equals sign here\n";
        ProgramRun run = start(englishProgram, {"--verbose"}, english);
        const XWindowId dialog = waitForWindow(run, c.title);
        ASSERT_NE(dialog, 0u) << run.output();
        closeTheBoxBeside(run, dialog, "the bad line");
        x.requestClose(dialog);
        EXPECT_EQ(run.waitForExit(), std::optional<int>(0)) << run.output();
    }
}

// One byte that is not UTF-8 made the whole file Latin-1, and every path in
// it something else: the line is left out, told at start-up, and the file
// is not written.
TEST_F(Program, ASettingsLineThatIsNotUtf8IsToldInABoxAndTheFileIsKept)
{
    mkdir((scratch + "/config").c_str(), 0755);
    const std::string text = "# caf\xE9 au lait\nDefaultFlashCommand2=/opt/заг/loader \"%s\"\n";
    std::ofstream(settingsFile(), std::ios::binary) << text;
    ProgramRun run = start(englishProgram, {}, english);
    const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
    ASSERT_NE(dialog, 0u) << run.output();
    closeTheBoxBeside(run, dialog, "the line that is not UTF-8", "Tavix Flasher Error");
    x.requestClose(dialog);
    EXPECT_EQ(run.waitForExit(), std::optional<int>(0)) << run.output();
    EXPECT_EQ(readFileBytes(settingsFile()), text);
}

// A settings file linked from elsewhere stays a link, and one made read-only
// stays as it is, even for root. Neither is worth a box, which would keep
// the dialog from closing.
TEST_F(Program, ALinkedSettingsFileIsWrittenThroughAndAReadOnlyOneIsLeftAlone)
{
    mkdir((scratch + "/config").c_str(), 0755);
    mkdir((scratch + "/dotfiles").c_str(), 0755);
    const std::string target = scratch + "/dotfiles/tavix.conf";
    const std::string text = "DefaultFlashCommand2=/opt/loader \"%s\"\n";
    for (const bool readOnly : {false, true})
    {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        unlink(settingsFile().c_str());
        chmod(target.c_str(), 0644);
        std::ofstream(target, std::ios::binary) << text;
        chmod(target.c_str(), readOnly ? 0444 : 0644);
        ASSERT_EQ(symlink("../dotfiles/tavix.conf", settingsFile().c_str()), 0);
        ProgramRun run = start(englishProgram, {}, english);
        const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
        ASSERT_NE(dialog, 0u) << run.output();
        x.requestClose(dialog);
        EXPECT_EQ(run.waitForExit(), std::optional<int>(0)) << run.output();
        struct stat status;
        ASSERT_EQ(lstat(settingsFile().c_str(), &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        EXPECT_EQ(readFileBytes(target),
                  readOnly ? text : text + "AppcastURL=https://tavix.example\n");
        ASSERT_EQ(stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, readOnly ? 0444u : 0644u);
    }
}

TEST_F(Program, FindsItsLogoAndCatalogueInItsInstalledDataFolderFromAnyFolder)
{
    // A relocated install: prefix/bin and prefix/share/tavix-flasher.
    const std::string prefix = scratch + "/prefix";
    const std::string data = prefix + "/share/tavix-flasher";
    for (const std::string& folder :
         {prefix, prefix + "/bin", prefix + "/share", data, data + "/ru", data + "/ru/LC_MESSAGES"})
        mkdir(folder.c_str(), 0755);
    copyProgram(prefix + "/bin/tavix-flasher");
    copyFile(std::string(BUILD_DIR) + "/tavix_logo.bmp", data + "/tavix_logo.bmp");
    copyFile(std::string(BUILD_DIR) + "/ru/LC_MESSAGES/lang.mo", data + "/ru/LC_MESSAGES/lang.mo");
    const std::string elsewhere = scratch + "/elsewhere";
    mkdir(elsewhere.c_str(), 0755);

    ProgramRun run = start(prefix + "/bin/tavix-flasher", {}, elsewhere);
    const XWindowId dialog = waitForWindow(run, "Прошивка принтера Tavix");
    ASSERT_NE(dialog, 0u) << run.output();
    // A warning box about a missing logo would keep the dialog from closing.
    x.requestClose(dialog);
    EXPECT_EQ(run.waitForExit(), std::optional<int>(0));
}

TEST_F(Program, WithItsResourcesNowhereItSpeaksEnglishAndWarnsOnce)
{
    const std::string alone = scratch + "/alone";
    const std::string elsewhere = scratch + "/elsewhere";
    mkdir(alone.c_str(), 0755);
    mkdir(elsewhere.c_str(), 0755);
    copyProgram(alone + "/tavix-flasher");
    ProgramRun run = start(alone + "/tavix-flasher", {}, elsewhere);
    const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
    ASSERT_NE(dialog, 0u) << run.output();
    closeTheBoxBeside(run, dialog, "the logo");
    x.requestClose(dialog);
    EXPECT_EQ(run.waitForExit(), std::optional<int>(0));
}

TEST_F(Program, ClosingDuringARunTerminatesTheLoaderAndEndsWithStatusZero)
{
    mkdir((scratch + "/config").c_str(), 0755);
    std::ofstream(settingsFile()) << "DefaultFlashCommand2=\"" << FAKE_LOADER_PATH
                                  << "\" -mmcu=at90usb1286 -w -v \"%s\"\n";
    std::ofstream(english + "/firmware.hex") << smallFirmwareImage();

    ProgramRun run = start(englishProgram, {}, english);
    const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
    ASSERT_NE(dialog, 0u) << run.output();

    // "File..." has the focus: Return presses it. A key that arrives before
    // the toolkit has settled the focus is lost, so it is pressed again.
    XWindowId files = 0;
    for (int attempt = 0; attempt < 10 && !files; ++attempt)
    {
        xdotool("windowfocus --sync " + std::to_string(dialog));
        xdotool("key Return");
        files = waitForWindow(run, "Open firmware file", 2000);
    }
    ASSERT_NE(files, 0u) << "no file dialog";
    XWindowId confirm = 0;
    for (int attempt = 0; attempt < 5 && !confirm; ++attempt)
    {
        xdotool("windowfocus --sync " + std::to_string(files));
        xdotool("key ctrl+l ctrl+a");
        xdotool("type --delay 40 firmware.hex");
        xdotool("key Return");
        confirm = waitForWindow(run, "Confirm", 3000);
    }
    ASSERT_NE(confirm, 0u) << "no confirmation";
    for (int attempt = 0; attempt < 5 && !exists(scratch + "/started"); ++attempt)
    {
        xdotool("windowfocus --sync " + std::to_string(confirm));
        xdotool("key Return");
        waitQuietlyFor(
            "the loader's start", [&] { return exists(scratch + "/started"); }, 3000);
    }
    ASSERT_TRUE(waitQuietlyFor("the loader's start", [&] { return exists(scratch + "/started"); }))
        << "loader not started";
    const std::string args = readFileBytes(scratch + "/args");
    EXPECT_NE(args.find(english + "/firmware.hex"), std::string::npos);

    x.requestClose(dialog);
    EXPECT_EQ(run.waitForExit(), std::optional<int>(0)) << run.output();
    EXPECT_TRUE(waitQuietlyFor("the loader's note of the signal",
                               [&] { return exists(scratch + "/args.signal"); }));
    EXPECT_EQ(readFileBytes(scratch + "/args.signal"), "SIGTERM\n");
}

TEST_F(Program, UnderTwiceTheScaleTheWindowDoublesAndTheLogoIsItsSharpDrawing)
{
    // GTK draws the whole window at GDK_SCALE; the logo must then come from
    // the drawing at twice the density, not the first one stretched.
    const struct
    {
        const char* scale;
        const char* logo;
    } cases[] = {{"1", "tavix_logo.bmp"}, {"2", "tavix_logo@2x.bmp"}};
    int widths[2] = {}, heights[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(std::string("GDK_SCALE=") + cases[i].scale);
        const RgbImage logo = decodeBmp(readFileBytes(english + "/" + cases[i].logo));
        ASSERT_TRUE(logo.ok()) << cases[i].logo;
        ProgramRun run = start(englishProgram, {}, english,
                               {{"GDK_SCALE", cases[i].scale}, {"GDK_DPI_SCALE", "1"}});
        const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
        ASSERT_NE(dialog, 0u) << run.output();

        // Until the first paint is done, the window holds something else.
        RgbImage shown;
        std::optional<std::pair<int, int>> at;
        const bool found = waitQuietlyFor("the logo in the window", [&] {
            shown = x.pixels(dialog);
            at = findImage(shown, logo);
            return at.has_value();
        });
        widths[i] = shown.width;
        heights[i] = shown.height;
        if (!found && i == 1)
        {
            const RgbImage first = decodeBmp(readFileBytes(english + "/tavix_logo.bmp"));
            ADD_FAILURE() << (findImage(shown, enlarged(first, 2)) ? "the first drawing, stretched"
                                                                   : "no logo")
                          << " in the " << shown.width << " x " << shown.height << " window";
        }
        EXPECT_TRUE(found) << cases[i].logo << " not in the window";
        x.requestClose(dialog);
        EXPECT_EQ(run.waitForExit(), std::optional<int>(0)) << run.output();
    }
    EXPECT_EQ(widths[1], 2 * widths[0]);
    EXPECT_EQ(heights[1], 2 * heights[0]);
}

TEST(LogoDrawings, TheSecondIsTwiceTheFirstInSizeButNotTheFirstStretched)
{
    // Else the test above could not tell the two apart.
    const RgbImage first = decodeBmp(readFileBytes(std::string(BUILD_DIR) + "/tavix_logo.bmp"));
    const RgbImage second = decodeBmp(readFileBytes(std::string(BUILD_DIR) + "/tavix_logo@2x.bmp"));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.width, 360);
    EXPECT_EQ(first.height, 90);
    EXPECT_EQ(second.width, 2 * first.width);
    EXPECT_EQ(second.height, 2 * first.height);
    EXPECT_NE(enlarged(first, 2).rgb, second.rgb);
}
