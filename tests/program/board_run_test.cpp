// The built program with its own loader, cli_loader, and no settings file at
// all, writing an emulated AT90USB1286 (cli_loader/emulated_board) in
// Atmel's DFU bootloader, through Debian's own dfu-programmer, or in
// HalfKay, as a user does: File..., the file dialog, the confirmation, and
// Boot pressed while the loader looks for the board. The loader's processes
// find the board's stand-in libusb and hidapi through the environment the
// program passes on; the program itself must never load them. What the board
// holds afterwards is compared with srec_cat's reading of the image, never
// with our own.
#include "support/file_bytes.h"
#include "support/program_run.h"
#include "support/shell_command.h"
#include "support/wait_assertion.h"
#include "x11_windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

void copyFile(const std::string& from, const std::string& to)
{
    std::ofstream(to, std::ios::binary) << readFileBytes(from);
}

// Where two flash images part, for the failure message.
std::string firstDifference(const std::string& got, const std::string& wanted)
{
    size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at])
        ++at;
    if (at == got.size() && at == wanted.size())
        return "none";
    char text[64];
    snprintf(text, sizeof text, "at 0x%zX (%zu bytes against %zu)", at, got.size(), wanted.size());
    return text;
}

void xdotool(const std::string& args)
{
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    (void)!system(command.c_str());
}

// One connection for the whole run, as in program_test.cpp.
XSession& xSession()
{
    static XSession* session = new XSession;
    return *session;
}

// Fewer looks than the default wait: each one starts a process.
::testing::AssertionResult waitOnProcessesFor(const std::string& what,
                                              const std::function<bool()>& condition,
                                              int timeoutMs = 60000)
{
    WaitPace pace;
    pace.pauseMs = 50;
    return asAssertion(waitUntil(what, condition, timeoutMs, pace));
}

// A firmware of about 24 KiB built with avr-gcc: a little code and a table
// whose bytes differ from their neighbours', so that a shifted or repeated
// block shows. Its flash image as srec_cat reads it is beside it, below each
// bootloader: image-dfu.bin and image-halfkay.bin; the board's old firmware
// in old.bin.
::testing::AssertionResult makeFirmware(const std::string& folder)
{
    std::ofstream source(folder + "/firmware.c");
    source << "#include <avr/io.h>\n#include <avr/pgmspace.h>\n"
              "const unsigned char table[24000] PROGMEM = {";
    for (int i = 0; i < 24000; ++i)
        source << (i * 37 + i / 251) % 256 << ",";
    source << "};\nint main(void)\n{\n    DDRB = 0xFF;\n    for (;;)\n"
              "        PORTB = pgm_read_byte(&table[PINB * 90u]);\n}\n";
    source.close();
    const std::string f = shellQuoted(folder);
    for (const std::string& command : {
             "avr-gcc -mmcu=at90usb1286 -Os -o " + f + "/firmware.elf " + f + "/firmware.c",
             "avr-objcopy -O ihex " + f + "/firmware.elf " + f + "/firmware.hex",
             "srec_cat " + f + "/firmware.hex -intel -fill 0xFF 0 0x1E000 -o " + f +
                 "/image-dfu.bin -binary",
             "srec_cat " + f + "/firmware.hex -intel -fill 0xFF 0 0x1FC00 -o " + f +
                 "/image-halfkay.bin -binary",
             "srec_cat -generate 0 0x1E000 -repeat-string 'old firmware ' -o " + f +
                 "/old.bin -binary",
         })
    {
        if (!commandOutput(command + " 2>&1"))
            return ::testing::AssertionFailure()
                   << "failed: " << command << " (tools/install-deps.sh installs the tools)";
    }
    return ::testing::AssertionSuccess();
}

class BoardRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no X display";
        char pattern[] = "/tmp/tavix-board-XXXXXX";
        scratch = mkdtemp(pattern);
        // Started beside its logo and without a catalogue, it speaks English;
        // its loader lies beside it, as in the build.
        program = scratch + "/program/tavix-flasher";
        mkdir((scratch + "/program").c_str(), 0755);
        copyFile(PROGRAM_PATH, program);
        chmod(program.c_str(), 0755);
        const std::string loader = scratch + "/program/cli_loader";
        copyFile(LOADER_PATH, loader);
        chmod(loader.c_str(), 0755);
        for (const char* logo : {"/tavix_logo.bmp", "/tavix_logo@2x.bmp"})
            copyFile(std::string(BUILD_DIR) + logo, scratch + "/program" + logo);
        ASSERT_TRUE(makeFirmware(scratch));
        firmware = scratch + "/firmware.hex";
        images["dfu"] = readFileBytes(scratch + "/image-dfu.bin");
        images["halfkay"] = readFileBytes(scratch + "/image-halfkay.bin");
        ASSERT_EQ(images["dfu"].size(), 0x1E000u);
        ASSERT_EQ(images["halfkay"].size(), 0x1FC00u);

        // No settings file: the default command runs the loader.
        mkdir((scratch + "/config").c_str(), 0755);
        mkdir((scratch + "/runtime").c_str(), 0700);
        boardFile = scratch + "/board";
    }
    void TearDown() override
    {
        const std::string command = "rm -rf " + shellQuoted(scratch);
        (void)!system(command.c_str());
    }

    // What the emulated-board tool says to `verb ... args`, or none.
    std::optional<std::string> board(const std::string& verb, const std::string& args = "") const
    {
        return commandOutput(shellQuoted(EMULATED_BOARD_TOOL) + " " + verb + " " +
                             shellQuoted(boardFile) + " " + args);
    }
    // One line of the board's info, without its name.
    std::string info(const std::string& name) const
    {
        const std::string text = "\n" + board("info").value_or("");
        const size_t at = text.find("\n" + name + " ");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + name.size() + 2;
        return text.substr(from, text.find('\n', from) - from);
    }
    // The application part of the board's flash.
    std::string flash() const
    {
        board("dump", shellQuoted(scratch + "/dump.bin"));
        return readFileBytes(scratch + "/dump.bin");
    }

    // The program started from its folder, with its settings, records and
    // toolkit files in the scratch folder, and the emulated board in the
    // environment it passes to the loader.
    ProgramRun start() const
    {
        return ProgramRun(program, {}, scratch + "/program",
                          {{"HOME", scratch},
                           {"XDG_CONFIG_HOME", scratch + "/config"},
                           {"XDG_DATA_HOME", scratch + "/data"},
                           {"XDG_STATE_HOME", scratch + "/state"},
                           {"XDG_RUNTIME_DIR", scratch + "/runtime"},
                           {"LD_LIBRARY_PATH", EMULATED_BOARD_LIB},
                           {"TAVIX_EMULATED_BOARD", boardFile}},
                          {}, {scratch + "/stdout", scratch + "/stderr"});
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

    bool isMapped(ProgramRun& run, XWindowId window)
    {
        for (XWindowId w : x.mappedWindowsOf(run.pid()))
        {
            if (w == window)
                return true;
        }
        return false;
    }

    // File..., the firmware's path typed into the file dialog, and OK in the
    // confirmation. A key that arrives before the toolkit has settled the
    // focus is lost, so each is pressed again until its window answers.
    ::testing::AssertionResult chooseAndConfirm(ProgramRun& run, XWindowId dialog)
    {
        XWindowId files = 0;
        for (int attempt = 0; attempt < 10 && !files; ++attempt)
        {
            xdotool("windowfocus --sync " + std::to_string(dialog));
            xdotool("key Return");
            files = waitForWindow(run, "Open firmware file", 2000);
        }
        if (!files)
            return ::testing::AssertionFailure() << "no file dialog";
        XWindowId confirm = 0;
        for (int attempt = 0; attempt < 5 && !confirm; ++attempt)
        {
            xdotool("windowfocus --sync " + std::to_string(files));
            xdotool("key ctrl+l ctrl+a");
            xdotool("type --delay 20 " + firmware);
            xdotool("key Return");
            confirm = waitForWindow(run, "Confirm", 3000);
        }
        if (!confirm)
            return ::testing::AssertionFailure() << "no confirmation";
        for (int attempt = 0; attempt < 5 && isMapped(run, confirm); ++attempt)
        {
            xdotool("windowfocus --sync " + std::to_string(confirm));
            xdotool("key Return");
            waitQuietlyFor(
                "the confirmation to close", [&] { return !isMapped(run, confirm); }, 3000);
        }
        return waitQuietlyFor("the confirmation to close", [&] { return !isMapped(run, confirm); });
    }

    // The text of the control in `window` that a user reaches with Tab and
    // copies whole with Ctrl+A, Ctrl+C: the first that copies anything.
    std::optional<std::string> copyFrom(XWindowId window)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const std::optional<std::string> text = x.copiedText(
                [&] {
                    xdotool("windowfocus --sync " + std::to_string(window));
                    xdotool("key ctrl+a ctrl+c");
                },
                1000);
            if (text)
                return text;
            xdotool("key Tab");
        }
        return std::nullopt;
    }

    // Whether the program has a library of the given name loaded.
    static bool hasLoaded(ProgramRun& run, const std::string& library)
    {
        return readFileBytes("/proc/" + std::to_string(run.pid()) + "/maps").find(library) !=
               std::string::npos;
    }

    XSession& x = xSession();
    std::string scratch;
    std::string program;
    std::string firmware;
    // The application part of the flash below each bootloader, as srec_cat
    // reads the firmware.
    std::map<std::string, std::string> images;
    std::string boardFile;
};

} // namespace

TEST_F(BoardRun, BootPressedWhileTheLoaderWaitsWritesTheBoardOrSaysWhatItHolds)
{
    // A pulled cable leaves the first blocks written and the rest erased.
    const auto partWritten = [this](const char* kind) {
        const std::string& image = images[kind];
        return image.substr(0, 4096) + std::string(image.size() - 4096, '\xff');
    };
    const std::string dfuPart = partWritten("dfu");
    const std::string halfKayPart = partWritten("halfkay");
    const struct
    {
        const char* name;
        const char* bootloader;
        const char* fault; // set on the board before the run
        int status;        // the loader's
        // The last lines the loader wrote, as the error box quotes them:
        // what the board holds and what to do.
        std::vector<std::string> lastLines;
        const std::string& holds;
        const char* state; // the board's, at the end
    } cases[] = {
        {"DFU: whole write", "dfu", "none", 0, {}, images["dfu"], "started"},
        {"HalfKay: whole write", "halfkay", "none", 0, {}, images["halfkay"], "started"},
        {"DFU: cable pulled mid-write",
         "dfu",
         "vanish 4096",
         4,
         {"cli_loader: the board went away during the write: it holds part of the firmware "
          "and cannot run.",
          "cli_loader: Connect the printer, press Boot and flash again."},
         dfuPart,
         "off"},
        {"HalfKay: cable pulled mid-write",
         "halfkay",
         "vanish 4096",
         4,
         {"cli_loader: the board went away during the write, at 0x01000.",
          "cli_loader: The printer has no working firmware now: connect it, press Boot and "
          "flash again."},
         halfKayPart,
         "off"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(board("create", "--firmware " + shellQuoted(scratch + "/old.bin") +
                                        " --bootloader " + c.bootloader));
        ASSERT_TRUE(board("fault", c.fault));

        ProgramRun run = start();
        const XWindowId dialog = waitForWindow(run, "Tavix firmware flasher");
        ASSERT_NE(dialog, 0u) << run.output();
        ASSERT_TRUE(chooseAndConfirm(run, dialog));
        ASSERT_TRUE(waitOnProcessesFor("the loader to look for the board",
                                       [&] { return info("lookups") != "0"; }));
        ASSERT_EQ(info("state"), "application") << "the board was found before Boot";
        ASSERT_TRUE(board("boot"));

        if (c.status != 0)
        {
            const XWindowId box = waitForWindow(run, "Tavix Flasher Error", 60000);
            ASSERT_NE(box, 0u) << "no error box";
            const std::string text = copyFrom(box).value_or("(nothing copied)");
            EXPECT_EQ(text.rfind("The loader ended with an error: exited with status " +
                                     std::to_string(c.status) + ".",
                                 0),
                      0u)
                << text;
            std::string lastLines;
            for (const std::string& line : c.lastLines)
                lastLines += "\n" + line;
            EXPECT_NE(text.find(lastLines + "\n\nThe whole run is recorded in:"), std::string::npos)
                << text;
            x.requestClose(box);
            EXPECT_TRUE(
                waitQuietlyFor("the error box to close", [&] { return !isMapped(run, box); }));
        }
        const std::string result = c.status == 0
                                       ? std::string("Successfully flashed.")
                                       : "Finished with err code: " + std::to_string(c.status);
        std::string shown;
        EXPECT_TRUE(waitQuietlyFor(
            "the log box to show \"" + result + "\"",
            [&] {
                shown = copyFrom(dialog).value_or("(nothing copied)");
                return shown == result;
            },
            60000))
            << shown;

        EXPECT_EQ(firstDifference(flash(), c.holds), "none") << "the board's flash differs";
        EXPECT_EQ(info("state"), c.state);
        EXPECT_EQ(info("bootloader"), "intact");
        // Its toolkit shows that the look is made where it should be.
        EXPECT_TRUE(hasLoaded(run, "libwx_gtk3u_core"));
        EXPECT_FALSE(hasLoaded(run, "libusb")) << "the program loaded a libusb itself";
        EXPECT_FALSE(hasLoaded(run, "libhidapi")) << "the program loaded hidapi itself";
        x.requestClose(dialog);
        EXPECT_EQ(run.waitForExit(), std::optional<int>(0)) << run.output();
    }
}
