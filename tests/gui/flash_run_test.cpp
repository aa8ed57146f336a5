// Flash runs through the real dialog, with the fake loader standing in for
// the real one.
#include "expect_dialogs.h"
#include "harness.h"
#include "support/hex_image.h"
#include "support/numbered_lines.h"
#include "support/one_catalogue.h"

#include "app/settings.h"
#include "app/settings_files.h"
#include "flasher/FlashFinishedEvent.h"
#include "platform/platform.h"
#include "run/display_text.h"

#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/scopeguard.h>
#include <wx/stdpaths.h>
#include <wx/testing.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>

namespace
{

// Gives each test a folder of its own, a command template that starts the fake loader and a script
// that ends at once with status 0. Test and loader then talk through files in that folder: a
// script step `touch` reports how far the loader is, and a step `wait` holds it until the test
// makes the named file. A test that needs another script or template sets it again in its body,
// before the run starts.
class FlashRun : public ::testing::Test
{
protected:
    // The captured log is cleared last, so that tests which count its records, or take the first
    // one, see what their own run logged and nothing from the setting up.
    void SetUp() override
    {
        dir = scratchDir();
        // The fake loader writes its arguments here when it runs, so besides the arguments this
        // file tells whether a loader was started at all: the tests of refused runs check that it
        // does not exist.
        record = dir + "/args";
        useCommandTemplate(fakeTemplate());
        setLoaderScript("exit 0", record);
        capturedLog().records.clear();
    }
    // The environment belongs to the whole test program and outlives the fixture; a script left in
    // it would reach loaders started by later tests.
    void TearDown() override { wxUnsetEnv("FAKE_LOADER_SCRIPT"); }

    // A file of this test's folder, as the loader's script names it.
    std::string file(const char* name) const { return std::string((dir + "/" + name).utf8_str()); }
    // Script steps: tell the test the output is written, then wait for its go.
    std::string writtenThenWaitForGo() const
    {
        // Starts with a line break and ends without one, so it can be put straight after the last
        // step of a script: "out x" becomes "out x", "touch .../written", "wait .../go". While the
        // loader waits, its output lies in the pipes but the run cannot end, so a test can look at
        // one tick before the result replaces the log text.
        return "\ntouch " + file("written") + "\nwait " + file("go");
    }

    // Joined to file names with "/" by the tests; the program's own records of its runs are not
    // looked for here but where the log text says they are.
    wxString dir;
    wxString record;
};

} // namespace

// Goes the whole way a user goes: button, file dialog, confirmation, run. The chosen name has a
// blank in it, so the last check also shows that the path stays one argument.
TEST_F(FlashRun, FileDialogAndConfirmationStartTheLoaderOnTheChosenFile)
{
    const wxString path = makeFile(dir, "firmware v2.hex");
    FileDialogSeen file;
    ConfirmationSeen confirmation;
    runDialog([&](CustomDialog& d) {
        // The expectations are met in the order given: the file dialog has to come first and the
        // confirmation second, and a dialog missing or out of turn fails the test.
        wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(path, wxID_OK, &file),
                      ExpectConfirmation(wxID_OK, &confirmation));
        // An ASSERT inside the function given to runDialog() returns from that function and not
        // from the test, so the checks after runDialog() still run.
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
    EXPECT_EQ(file.title, "Open firmware file");
    EXPECT_EQ(file.wildcard, "HEX files (*.hex)|*.hex");
    // Masked, because the dialog's window style carries other bits too; just these two matter
    // here.
    EXPECT_EQ(file.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(confirmation.message, "Flash " + path + "???");
    EXPECT_EQ(confirmation.caption, "Confirm");
    EXPECT_EQ(confirmation.style & (wxOK | wxCANCEL), wxOK | wxCANCEL);
    // The first entry is the program itself, as in argv, followed by the options of the template
    // and the path, without the quotes of the command line.
    const std::vector<std::string> expected = {std::string(fakeLoaderPath().utf8_str()),
                                               "-mmcu=at90usb1286", "-w", "-v",
                                               std::string(path.utf8_str())};
    EXPECT_EQ(recordedArguments(record), expected);
}

// The first round cancels the file dialog, the second accepts the file and cancels the
// confirmation. Both must leave the dialog as it was when it opened.
TEST_F(FlashRun, CancelInEitherDialogChangesNothing)
{
    const wxString path = makeFile(dir, "a.hex");
    for (bool cancelFileDialog : {true, false})
    {
        SCOPED_TRACE(cancelFileDialog ? "file dialog" : "confirmation");
        FileDialogSeen file;
        ConfirmationSeen confirmation;
        runDialog([&](CustomDialog& d) {
            if (cancelFileDialog)
            {
                // With one expectation alone, a confirmation shown after the cancelled file dialog
                // would be an unexpected dialog and fail the test.
                wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(path, wxID_CANCEL, &file));
            }
            else
            {
                wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(path, wxID_OK, &file),
                              ExpectConfirmation(wxID_CANCEL, &confirmation));
            }
            EXPECT_EQ(runningProcess(d), nullptr);
            EXPECT_EQ(logOf(d), "Select file...");
            EXPECT_EQ(progressOf(d), 0);
        });
        // The record is not removed between the rounds and does not need to be: a start in either
        // of them would leave it there.
        EXPECT_FALSE(fileExists(record)) << "the loader was started";
    }
}

TEST_F(FlashRun, ARunShowsLaunchOutputAndProgressThenItsResult)
{
    const wxString path = makeFile(dir, "a.hex");
    // The loader reports its start, stays silent until the test makes "go", then writes one line
    // and ends. The silent stretch is what lets the ticks below be checked against an unchanged
    // log.
    setLoaderScript("touch " + file("started") + "\nwait " + file("go") +
                        "\nout written OK\\n\nexit 0",
                    record);
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        ASSERT_NE(runningProcess(d), nullptr);
        const wxString launched = launchText(d, commandLineFor(path));
        EXPECT_EQ(logOf(d), launched);
        // The status line has the process number in it, so it is built from the running process,
        // which has to be read while the run goes on.
        EXPECT_TRUE(capturedLog().has(wxLOG_Status, wxString::Format("Process %ld (%s) launched.",
                                                                     runningProcess(d)->GetPid(),
                                                                     commandLineFor(path))));

        // A silent loader: one step per tick, the launch text stays.
        ASSERT_TRUE(
            waitQuietlyFor("the loader's start", [&] { return fileExists(dir + "/started"); }));
        for (int i = 1; i <= 3; ++i)
        {
            // Read again before each tick and compared with the value after it, so the check does
            // not depend on how far the bar had come before.
            const int before = progressOf(d);
            tick(d);
            EXPECT_EQ(progressOf(d), before + 1);
            EXPECT_EQ(logOf(d), launched);
        }

        // "File..." is ignored while the loader runs: no dialog at all.
        wxTEST_DIALOG(clickFileButton(d), ExpectNoDialog().Optional());

        touch(dir + "/go");
        // Output and end can both be handled before the condition is looked at again; the log then
        // shows the result already, and waiting for the output alone could miss it. Hence either
        // of them ends the wait.
        ASSERT_TRUE(waitFor("the loader's output or the end of the run",
                            [&] { return logOf(d) != launched || !runningProcess(d); }));
        if (runningProcess(d)) // output first, right after the launch text
        {
            EXPECT_EQ(logOf(d), launched + "written OK\n");
        }
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
        EXPECT_EQ(progressOf(d), 100);
    });
}

// A loader's status other than 0 is shown as a number, and the bar is full in both cases. The
// finished event must carry the same status and come once for each run.
TEST_F(FlashRun, ExitStatusDecidesTheResultMessage)
{
    const wxString path = makeFile(dir, "a.hex");
    const struct
    {
        int status;
        const char* message;
    } cases[] = {{0, "Successfully flashed."},
                 {1, "Finished with err code: 1"},
                 {3, "Finished with err code: 3"},
                 {2, "Finished with err code: 2"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        setLoaderScript("out some text\\n\nexit " + std::to_string(c.status), record);
        runDialog([&](CustomDialog& d) {
            std::vector<int> events;
            // Skip() passes the event on. Without it this handler would take the event away from
            // the dialog's own handling, and the result would not be shown.
            d.Bind(EVT_FLASH_FINISHED, [&](FlashFinishedEvent& e) {
                events.push_back(e.m_exitCode);
                e.Skip();
            });
            flash(d, path);
            ASSERT_TRUE(finishes(d));
            EXPECT_EQ(logOf(d), c.message);
            EXPECT_EQ(progressOf(d), 100);
            // Nothing else arrives afterwards.
            tick(d);
            wxYield();
            // Comparing the whole list checks the number of events as well as the status: a second
            // event, even one with the same status, would make the list longer and fail.
            EXPECT_EQ(events, std::vector<int>{c.status});
            EXPECT_EQ(logOf(d), c.message);
        });
    }
}

TEST_F(FlashRun, StandardOutputComesBeforeStandardErrorWithinATick)
{
    const wxString path = makeFile(dir, "a.hex");
    // Standard error is written first on purpose. The expected text has it last, so that order can
    // come only from the order in which a tick reads the two pipes, not from the order of writing.
    setLoaderScript("err to stderr\\n\nout to stdout\\n" + writtenThenWaitForGo(), record);
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        const wxString launched = launchText(d, commandLineFor(path));
        ASSERT_TRUE(waitQuietlyFor("the loader to write its output",
                                   [&] { return fileExists(dir + "/written"); }));
        // The marker file is there once both lines are written, so this single tick finds both
        // pipes filled.
        tick(d);
        EXPECT_EQ(logOf(d), launched + "to stdout\nto stderr\n");
        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));
    });
}

// At 60000 bytes a tick needs at least 15 reads, since 14 reads of 4095 bytes bring 57330. A tick
// that stopped after one read would show just the start of the numbered lines.
TEST_F(FlashRun, EverythingPendingArrivesInOneTickInOrder)
{
    const wxString path = makeFile(dir, "a.hex");
    // Over one 4095-byte read, within what a pipe takes without a reader.
    const size_t size = std::min<size_t>(60000, pipeCapacity());
    // The step after "outfill" is reached only when all its bytes are written. With more bytes
    // than the pipe holds, the loader would block in its write, "written" would not appear and the
    // wait below would run out.
    setLoaderScript("outfill " + std::to_string(size) + writtenThenWaitForGo(), record);
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        const wxString launched = launchText(d, commandLineFor(path));
        ASSERT_TRUE(waitQuietlyFor("the loader to write its output",
                                   [&] { return fileExists(dir + "/written"); }));
        const int before = progressOf(d);
        tick(d);
        // The bar moves by ticks and not by reads or bytes: the large output still counts as one
        // step.
        EXPECT_EQ(progressOf(d), before + 1);
        // EXPECT_TRUE on the comparison, with the length as message, keeps a failure from printing
        // both long texts in full.
        EXPECT_TRUE(logOf(d) == launched + wxString::FromUTF8(numberedLines(size)))
            << "log has " << logOf(d).length() << " characters";
        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));
    });
}

TEST_F(FlashRun, TheBarHoldsFullAndASecondRunStartsFull)
{
    const wxString path = makeFile(dir, "a.hex");
    setLoaderScript("wait " + file("go"), record);
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        // From 0 the bar is full after 100 steps; the five ticks beyond that show that it stays at
        // 100 and neither passes it nor starts again.
        for (int i = 0; i < 105; ++i)
            tick(d);
        EXPECT_EQ(progressOf(d), 100);
        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));

        // The "go" file is still there, so the same script's wait is over at once and the second
        // run ends without further help.
        flash(d, path);
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(progressOf(d), 100);
    });
}

// No tick() here: the steps have to come from the dialog's own timer while events are handled. Two
// steps are asked for, so that a timer that fires just once does not pass.
TEST_F(FlashRun, TheRealTimerAdvancesTheBarWhileTheLoaderRuns)
{
    const wxString path = makeFile(dir, "a.hex");
    setLoaderScript("wait " + file("go"), record);
    runDialog([&](CustomDialog& d) {
        EXPECT_EQ(progressOf(d), 0);
        flash(d, path);
        EXPECT_TRUE(waitFor(
            "two steps of the bar", [&] { return progressOf(d) >= 2; }, 10000));
        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));
    });
}

// A tick with no loader running must move neither the bar nor the text; otherwise the bar would
// creep forward before a file is chosen.
TEST_F(FlashRun, IdleTicksChangeNothing)
{
    runDialog([&](CustomDialog& d) {
        for (int i = 0; i < 3; ++i)
            tick(d);
        EXPECT_EQ(progressOf(d), 0);
        EXPECT_EQ(logOf(d), "Select file...");
    });
}

TEST_F(FlashRun, ALoaderThatCannotStartIsALaunchFailure)
{
    const wxString path = makeFile(dir, "a.hex");
    const wxString notExecutable = makeFile(dir, "loader.sh", "#!/bin/sh\nexit 0\n");
    // Four ways to fail: a bare name that has to be searched for, a full path to nothing, a file
    // that is there but is not a program to run, and a folder.
    const wxString templates[] = {
        "no-such-loader-xyz -w -v \"%s\"",
        "/nonexistent/folder/cli_loader -v \"%s\"",
        "\"" + notExecutable + "\" -v \"%s\"",
        "\"" + dir + "\" -v \"%s\"",
    };
    for (const wxString& commandTemplate : templates)
    {
        SCOPED_TRACE(commandTemplate.utf8_str());
        // Cleared for each template, so that the error looked for below cannot be one that an
        // earlier round logged.
        capturedLog().records.clear();
        useCommandTemplate(commandTemplate);
        runDialog([&](CustomDialog& d) {
            flash(d, path);
            // Built by plain replacement and not by the program's own code, so that the expected
            // text does not rest on what is being tested.
            wxString commandLine = commandTemplate;
            commandLine.Replace("%s", path);
            // The line it always said, then why, what to do and where the
            // attempt is recorded.
            const wxString log = logOf(d);
            const wxString failed = "Execution of '" + commandLine + "' failed.";
            EXPECT_TRUE(log.StartsWith(failed + "\n\nThe loader is not installed, or it cannot be "
                                                "started: "))
                << log;
            EXPECT_TRUE(log.Contains(
                ". Nothing was written to the board.\n\n" +
                loaderSetupAdvice(wxStandardPaths::Get().GetExecutablePath(), userSettingsFile()) +
                "\n\nThis attempt is recorded in:\n"))
                << log;
            // The log text ends with the path of the run's record and no line break after it, so
            // what follows the last line break is the path.
            const wxString recordPath = log.AfterLast('\n');
            // Hides the fixture's `record` within this function: here it is the content of the
            // program's own record file, not the path of the fake loader's arguments.
            const std::string record = readFileBytes(recordPath);
            // Position 0 means that the file starts with the header RunTranscript writes. The
            // command line is expected there at full length, not in the shortened form of the box.
            EXPECT_EQ(record.find("Tavix Flasher run record\nCommand: " +
                                  std::string(commandLine.utf8_str()) + "\n"),
                      0u)
                << recordPath;
            EXPECT_NE(record.find("\nResult: the loader could not be started: "), std::string::npos)
                << record;
            // The box says the same, with the command line shortened; the log
            // box keeps it whole.
            wxString boxed = log;
            // The last argument, false, replaces the first occurrence alone, which is the one in
            // the opening line; the rest of the text is compared as it is.
            boxed.Replace(commandLine, shortenForDisplay(commandLine), false);
            EXPECT_TRUE(capturedLog().has(wxLOG_Error, boxed));
            EXPECT_EQ(runningProcess(d), nullptr);

            // The dialog is idle again at once.
            useCommandTemplate(fakeTemplate());
            // The same dialog is used again, without being closed: a failed start must leave
            // behind no process or state that would make it ignore the next file.
            flash(d, path);
            EXPECT_NE(runningProcess(d), nullptr);
            ASSERT_TRUE(finishes(d));
            EXPECT_EQ(logOf(d), "Successfully flashed.");
        });
    }
}

// The first run on a machine without the default loader: the box names the
// command that sets up the DFU loader beside the program, which, run as
// shown, replaces the loader of the settings file with it once, so that the
// next start of the program runs it.
TEST_F(FlashRun, TheMissingDefaultLoaderBoxNamesTheDfuSetupCommandAndItWorks)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "Windows has no loader of the program's own; its box names the registry key "
                    "(tests/windows/program_test.cpp)";
#else
    const wxString path = makeFile(dir, "fw.hex");
    const wxString setup =
        wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + "/use-dfu-loader";
    ASSERT_TRUE(fileExists(setup)) << "the build puts the set-up command beside this program";
    // As README's reader left it, who set the loader up by hand twice.
    const wxString settings = userSettingsFile();
    // Opening the file for writing below does not make its folder, so the folder has to be there
    // first.
    wxFileName::Mkdir(wxFileName(settings).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // The same key twice, with different paths. After the set-up command the test expects one
    // usable template and no notes about the settings, so both lines must have been dealt with.
    std::ofstream(settings.fn_str()) << "AppcastURL=https://tavix.example\n"
                                        "DefaultFlashCommand2=/usr/lib/tavix-flasher/dfu-loader "
                                        "\"%s\"\n"
                                        "DefaultFlashCommand2=/usr/local/lib/tavix-flasher/"
                                        "dfu-loader \"%s\"\n";

    // No cli_loader anywhere in PATH.
    const wxString emptyBin = dir + "/bin";
    wxFileName::Mkdir(emptyBin);
    wxString oldPath;
    // PATH belongs to the whole program: it is kept here and put back as soon as the box is read.
    wxGetEnv("PATH", &oldPath);
    wxSetEnv("PATH", emptyBin);
    useDefaultCommandTemplate();
    wxString box;
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        EXPECT_EQ(runningProcess(d), nullptr);
        // Checked with ASSERT, because the next line takes the first record and there has to be
        // one.
        ASSERT_EQ(capturedLog().records.size(), 1u);
        box = capturedLog().records[0].text;
    });
    // Has to come before the command from the box is run: that command starts with a bare "sh",
    // which the shell looks for in PATH, and the folder set above is empty.
    wxSetEnv("PATH", oldPath);
    // Looked for in the program's own helper folders, beside it and in
    // ../lib/tavix-flasher, then in PATH.
    const wxString own = wxFileName(setup).GetPath();
    // Taking the path of a folder's path gives the folder above it: a program in /opt/x/bin has
    // its second helper folder in /opt/x/lib/tavix-flasher.
    const wxString ownLib = wxFileName(own).GetPath() + "/lib/tavix-flasher";
    EXPECT_TRUE(box.StartsWith("Execution of 'cli_loader -mmcu=at90usb1286 -w -v \"" + path +
                               "\"' failed.\n\nThe loader is not installed, or it cannot be "
                               "started: there is no program \"cli_loader\" in this program's "
                               "own folders (" +
                               own + ", " + ownLib + ") or in the folders of PATH (" + emptyBin +
                               "). Nothing was written to the board.\n\n"))
        << box;
    const wxString lead = "run this command in a terminal and start the program again:\n";
    ASSERT_TRUE(box.Contains(lead)) << box;
    // The search and the cut both work on the text after the first line, so the position found
    // fits the string it is used on. What is left is the one line after the lead, which is the
    // command as a user would copy it.
    const wxString command =
        box.AfterFirst('\n').Mid(box.AfterFirst('\n').Find(lead) + lead.length()).BeforeFirst('\n');
    EXPECT_EQ(command, "sh " + setup);
    EXPECT_TRUE(box.Contains("\nThe loader command is kept in the setting DefaultFlashCommand2 of "
                             "the file " +
                             settings + ".\n\nThis attempt is recorded in:\n"))
        << box;

    // Run as the box shows it, then the program started again.
    const wxString shell[] = {"/bin/sh", "-c", command};
    // The null pointer ends the list for wxExecute(). The command is handed to the shell as a
    // single argument, so it is split into words by the shell, as in a terminal.
    const wchar_t* argv[] = {shell[0].wc_str(), shell[1].wc_str(), shell[2].wc_str(), nullptr};
    ASSERT_EQ(wxExecute(argv, wxEXEC_SYNC), 0);
    SettingsProblems problems;
    // A new store reads the settings file afresh, as the next start of the program does; the one
    // the test application holds knows nothing of the change.
    std::unique_ptr<wxConfigBase> restarted(createSettingsStore(&problems));
    EXPECT_TRUE(problems.notes.empty());
    const wxString loader = wxFileName(setup).GetPath() + "/dfu-loader";
    // The loader is the one beside the program, which neither of the two old lines named, so the
    // set-up command must have written it.
    EXPECT_EQ(readFlashCommandTemplate(*restarted), loader + " \"%s\"");
    wxConfigBase* const memory = testApp().m_config;
    testApp().m_config = restarted.get();
    // Declared after `restarted` and therefore run before it is destroyed: the application gets
    // its former store back before the pointer it held here goes stale, also when the test is left
    // early.
    wxON_BLOCK_EXIT_SET(testApp().m_config, memory);
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
    // Two entries, since the new template has no options: the loader and the firmware path.
    const std::vector<std::string> expected = {std::string(loader.fn_str()),
                                               std::string(path.fn_str())};
    EXPECT_EQ(recordedArguments(record), expected);
#endif
}

TEST_F(FlashRun, AStoredTemplateThatIsNotOnePercentSIsRefused)
{
    const wxString path = makeFile(dir, "a.hex");
    const wxString loader = "\"" + fakeLoaderPath() + "\"";
    // In turn: no command, no place for the file, two places, other conversions beside a good one,
    // a lone percent sign at the end, an escaped one that leaves no place, and variants of the
    // string conversion with a width, a length or a capital letter.
    const wxString templates[] = {
        "",
        loader,
        loader + " %s %s",
        loader + " %d \"%s\"",
        loader + " %n \"%s\"",
        loader + " \"%s\" 100%",
        loader + " %%s",
        loader + " %5s",
        loader + " %ls",
        loader + " %S",
    };
    for (const wxString& commandTemplate : templates)
    {
        SCOPED_TRACE(commandTemplate.utf8_str());
        capturedLog().records.clear();
        useCommandTemplate(commandTemplate);
        runDialog([&](CustomDialog& d) {
            flash(d, path);
            // Format() halves the doubled signs: "%%s" is shown as "%s" and "%%%%" as "%%". The
            // template itself goes in as an argument, so its own percent signs are left as they
            // are.
            const wxString message = wxString::Format(
                "The loader command in setting \"DefaultFlashCommand2\" cannot be used: '%s'. "
                "It "
                "must contain %%s exactly once, where the firmware file goes, and no other %% "
                "sign except %%%% for a percent sign.",
                commandTemplate);
            EXPECT_EQ(logOf(d), message);
            EXPECT_TRUE(capturedLog().has(wxLOG_Error, message));
            EXPECT_EQ(runningProcess(d), nullptr);
        });
        EXPECT_FALSE(fileExists(record)) << "the loader was started";
    }
}

// "100%%" in the template has to arrive as "100%". The file's place is inside a longer word here,
// so path and option together must come out as one argument.
TEST_F(FlashRun, APercentSignInTheTemplateStaysLiteral)
{
    const wxString path = makeFile(dir, "a.hex");
    useCommandTemplate("\"" + fakeLoaderPath() + "\" --level=100%% --file=%s");
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        ASSERT_TRUE(finishes(d));
    });
    const std::vector<std::string> expected = {std::string(fakeLoaderPath().utf8_str()),
                                               "--level=100%",
                                               "--file=" + std::string(path.utf8_str())};
    EXPECT_EQ(recordedArguments(record), expected);
}

TEST_F(FlashRun, AnyPathReachesTheLoaderAsOneUnchangedArgument)
{
#ifdef __WXMSW__
    // Names Windows allows, with what its command lines and cmd.exe treat
    // specially, and letters outside the ANSI code pages.
    const char* names[] = {
        "with space.hex",   "two  blanks .hex", "dollar$HOME.hex",   "back`id`tick.hex",
        "semi;colon.hex",   "amp&er.hex",       "caret^x.hex",       "percent%PATH%.hex",
        "bang!x!.hex",      "paren (x86).hex",  "-leading-dash.hex", "Прошивка Марлин.hex",
        "single'quote.hex", "percent%s%%d.hex", "comma,equals=.hex", "emoji 😀 ß Ω.hex",
    };
#else
    // The escapes are those of C++: the names hold a real quote, backslash, line break and tab.
    // The last one ends in a backslash, which, put before a closing quote, could escape that
    // quote.
    const char* names[] = {
        "with space.hex",   "quote\"inside.hex", "back\\slash.hex",     "dollar$HOME.hex",
        "back`id`tick.hex", "semi;colon.hex",    "amp&er.hex",          "pipe|bar.hex",
        "star*.hex",        "-leading-dash.hex", "Прошивка Марлин.hex", "new\nline.hex",
        "single'quote.hex", "percent%s%%d.hex",  "tab\there.hex",       "trailing\\",
    };
#endif
    // Two shapes of template, one with options and one with the bare path after the loader, so
    // that every name is tried in both.
    const wxString templates[] = {fakeTemplate(), fakeLoaderPath() + " %s"};
    for (const wxString& commandTemplate : templates)
    {
        useCommandTemplate(commandTemplate);
        for (const char* name : names)
        {
            const wxString path = makeFile(dir, wxString::FromUTF8(name));
            SCOPED_TRACE(std::string(commandTemplate.utf8_str()) + " / " + name);
            // Removed before each run, so that arguments left by the previous name cannot pass for
            // those of this one.
            wxRemoveFile(record);
            runDialog([&](CustomDialog& d) {
                flash(d, path);
                ASSERT_TRUE(finishes(d));
                EXPECT_EQ(logOf(d), "Successfully flashed.");
            });
            const std::vector<std::string> args = recordedArguments(record);
            ASSERT_FALSE(args.empty());
            EXPECT_EQ(args.back(), recordedFormOf(path));
            // The count shows that the path was not split: the loader, three options and the path
            // make 5, the loader and the path make 2. A name cut at its blank would give one more,
            // even if its last part looked right.
            EXPECT_EQ(args.size(), commandTemplate == fakeTemplate() ? 5u : 2u);
        }
    }
}

TEST_F(FlashRun, APathThatCannotBePassedIntactIsRefused)
{
    wxString path = dir + "/broken";
    path += wxUniChar(0); // exec() cannot pass a zero byte
    path += ".hex";
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        EXPECT_EQ(runningProcess(d), nullptr);
        EXPECT_TRUE(logOf(d).StartsWith("The file '")) << logOf(d);
        // One record and no more: the refusal is an error, and no launch line may come before it.
        EXPECT_EQ(capturedLog().records.size(), 1u);
        EXPECT_EQ(capturedLog().records.at(0).level, wxLOG_Error);
    });
    EXPECT_FALSE(fileExists(record));
}

// The default command is the program's own: no catalogue, wherever it was
// found, can put another command in its place.
TEST_F(FlashRun, TheDefaultTemplateRunsCliLoaderFoundInPathWhateverTheCatalogue)
{
    const wxString path = makeFile(dir, "fw.hex");
    const wxString bin = dir + wxFILE_SEP_PATH + "bin";
    wxFileName::Mkdir(bin);
    ASSERT_TRUE(installFakeLoaderAs(bin, "cli_loader"));
    wxString oldPath;
    wxGetEnv("PATH", &oldPath);
    // The folder goes in front of the old PATH, so that a cli_loader installed on the machine is
    // not found first.
    wxSetEnv("PATH", bin + wxPATH_SEP + oldPath);
    useDefaultCommandTemplate();
    for (const bool hostile : {false, true})
    {
        SCOPED_TRACE(hostile ? "with a catalogue that translates the command" : "no catalogue");
        wxRemoveFile(record);
        if (hostile)
        {
            // The translations own the loader given to them, and Set() takes over the
            // translations, so neither is deleted here.
            auto* translations = new wxTranslations;
            translations->SetLoader(new OneCatalogue(HOSTILE_CATALOGUE));
            translations->SetLanguage("ru");
            ASSERT_TRUE(translations->AddCatalog("lang"));
            wxTranslations::Set(translations);
            // Proves that the catalogue is really in use. Without this the second round could pass
            // just because nothing was translated.
            ASSERT_EQ(wxGetTranslation("Flashing %s"), wxString::FromUTF8("Прошивается %s"));
        }
        runDialog([&](CustomDialog& d) {
            flash(d, path);
            ASSERT_NE(runningProcess(d), nullptr);
            // Only the end of the text is compared: the words before the command may be
            // translated, the command may not.
            EXPECT_TRUE(logOf(d).EndsWith("'cli_loader -mmcu=at90usb1286 -w -v \"" + path + "\"'"))
                << logOf(d);
            ASSERT_TRUE(finishes(d));
        });
        // Deletes the translations set above and goes back to none, so that the checks and tests
        // after this one see untranslated texts.
        wxTranslations::Set(nullptr);
        const std::vector<std::string> expected = {
            std::string(startedLoaderName(bin, "cli_loader").utf8_str()), "-mmcu=at90usb1286", "-w",
            "-v", std::string(path.utf8_str())};
        EXPECT_EQ(recordedArguments(record), expected);
    }
    wxSetEnv("PATH", oldPath);
}

TEST_F(FlashRun, CharactersSplitBetweenTicksArriveIntact)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "UTF-8 output, and Windows' C runtime (msvcrt) has no UTF-8 locale; the "
                    "decoder's split of Windows' double-byte code pages is tested in "
                    "tests/windows/platform_test.cpp";
#endif
    const wxString path = makeFile(dir, "a.hex");
    // The doubled backslashes reach the script as escapes, which the fake loader turns into bytes.
    // In the first case tick one brings D0 9F D1: the first two make a letter and D1 has to be
    // kept. Tick two brings 80 D0 BE, where 80 completes the kept byte and the other two make the
    // third letter. EF BF BD in the expected texts is the replacement character.
    const struct
    {
        const char* first;
        const char* second;
        const char* shown;
    } cases[] = {
        {"\\xd0\\x9f\\xd1", "\\x80\\xd0\\xbe\\n", "Про\n"}, // inside a Cyrillic letter
        {"price \\xe2", "\\x82\\xac 5\\n", "price € 5\n"},  // after the first of three bytes
        {"\\xf0\\x9f\\x98", "\\x80 done\\n", "😀 done\n"},   // after three of four bytes
        {"bad \\xff byte ", "ok\\n", "bad \xEF\xBF\xBD byte ok\n"}, // undecodable byte
        {"zero\\0in", "side\\n", "zeroinside\n"},                   // a zero byte dropped alone
        {"cut \\xd0", "\\0 off\\n", "cut \xEF\xBF\xBD off\n"},      // zero ends an open character
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shown);
        // Markers of the case before would end the waits too early: an old w1 would let the tick
        // run before this loader has written anything.
        for (const char* marker : {"/w1", "/g1", "/w2"})
            wxRemoveFile(dir + marker);
        const std::string d8(dir.utf8_str());
        // Both wait steps name g1, so the test's single touch lets the loader write its second
        // part and then run on to its end.
        setLoaderScript(std::string("out ") + c.first + "\ntouch " + d8 + "/w1\nwait " + d8 +
                            "/g1\nout " + c.second + "\ntouch " + d8 + "/w2\nwait " + d8 + "/g1",
                        record);
        runDialog([&](CustomDialog& d) {
            flash(d, path);
            const wxString launched = launchText(d, commandLineFor(path));
            ASSERT_TRUE(waitQuietlyFor("the loader to write its first part",
                                       [&] { return fileExists(dir + "/w1"); }));
            tick(d);
            touch(dir + "/g1");
            ASSERT_TRUE(waitQuietlyFor("the loader to write its second part",
                                       [&] { return fileExists(dir + "/w2"); }));
            tick(d);
            EXPECT_EQ(logOf(d).utf8_string(),
                      (launched + wxString::FromUTF8(c.shown)).utf8_string());
            ASSERT_TRUE(finishes(d));
        });
    }
}

TEST_F(FlashRun, FinishedRunsReleaseTheirPipes)
{
    const wxString path = makeFile(dir, "a.hex");
    setLoaderScript("out x\nexit 0");
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        ASSERT_TRUE(finishes(d));
        // Counted after one complete run, so that whatever is opened once, on first use, is part
        // of the figure and does not look like a leak.
        const int afterOne = openHandleCount();
        // Over so many runs even one handle kept per run would add 1000 to the count, or make a
        // start fail first; the message then tells at which run.
        for (int run = 0; run < 1000; ++run)
        {
            flash(d, path);
            ASSERT_TRUE(finishes(d)) << "run " << run;
        }
        EXPECT_EQ(openHandleCount(), afterOne);
    });
}

TEST_F(FlashRun, ClosingDuringARunTerminatesTheLoaderAndShowsNoResult)
{
    const wxString path = makeFile(dir, "a.hex");
    // Reads its standard input, which stays open: it runs until told to stop.
    setLoaderScript("touch " + file("started") + "\nstdin\nexit 0", record);
    // Kept outside the function, because the process is looked at after the dialog is closed, when
    // it can no longer be reached through the dialog.
    MyProcess* process = nullptr;
    const int exits = runDialog([&](CustomDialog& d) {
        flash(d, path);
        process = runningProcess(d);
        ASSERT_TRUE(
            waitQuietlyFor("the loader's start", [&] { return fileExists(dir + "/started"); }));
        for (int i = 0; i < 3; ++i)
            tick(d);
        // Three ticks have passed by now: had the loader's input been closed, its "stdin" step
        // would have met the end of input and the run would be over.
        EXPECT_NE(runningProcess(d), nullptr) << "a loader reading its input must keep running";
        d.Close();
    });
    EXPECT_EQ(exits, 1);
    // The loader's end reaches nobody: the detached process just notes it.
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(waitFor("the stopped loader's end", [&] { return process->hasEnded(); }));
    // Where no note is expected there is nothing to wait for, and the comparison below then asks
    // that there be none.
    if (!expectedStopNote().empty())
    {
        EXPECT_TRUE(waitQuietlyFor("the loader's note of the signal",
                                   [&] { return fileExists(record + ".signal"); }));
    }
    EXPECT_EQ(readFileBytes(record + ".signal"), expectedStopNote());
    // With no dialog to report to, the loader's end cannot reach one that is already closed.
    EXPECT_EQ(process->m_dialog, nullptr);
}

TEST_F(FlashRun, TheLoaderStartsWithEverySignalAtItsDefaultAndTheProgramKeepsItsOwn)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "Windows has no signal dispositions or masks to pass on";
#else
    // The program as the toolkit leaves it, SIGPIPE ignored, and with a
    // signal blocked on the thread that starts the loader.
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
    struct sigaction asSet; // with the flags the C library adds
    sigaction(SIGPIPE, nullptr, &asSet);
    sigset_t blocked, maskBefore;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    // Changes the mask of the calling thread alone, the one that starts the loader; the old mask
    // is kept for putting back.
    pthread_sigmask(SIG_BLOCK, &blocked, &maskBefore);

    const wxString path = makeFile(dir, "a.hex");
    setLoaderScript("status " + file("status"), record);
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });

    struct sigaction after;
    sigaction(SIGPIPE, nullptr, &after);
    sigset_t maskAfter;
    // One call does both: it hands out the mask as the run left it and puts the former one back.
    // The former handling of SIGPIPE follows, and only then come the checks, so that the rest of
    // the test runs with the usual signals.
    pthread_sigmask(SIG_SETMASK, &maskBefore, &maskAfter);
    sigaction(SIGPIPE, &before, nullptr);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    EXPECT_EQ(after.sa_flags, asSet.sa_flags);
    EXPECT_TRUE(sigismember(&maskAfter, SIGUSR2));

    // The loader's own view, in hexadecimal masks of signals.
    const std::string status = readFileBytes(dir + "/status");
    // Finds a line such as "SigIgn:", a tab and the value. The position found is that of the line
    // break before the name, so the value starts at the name's length plus 3: line break, colon
    // and tab, 9 characters on for "SigIgn". Searching with that line break keeps the name from
    // matching inside a longer one.
    auto field = [&](const std::string& name) {
        const size_t at = status.find("\n" + name + ":\t");
        return at == std::string::npos
                   ? "(missing)"
                   : status.substr(at + name.size() + 3,
                                   status.find('\n', at + 1) - (at + name.size() + 3));
    };
    // In these masks signal n is bit n - 1: SIGPIPE, number 13, passed on as ignored would show as
    // 1000 at the end. All zeros means that no signal is ignored.
    EXPECT_EQ(field("SigIgn"), "0000000000000000");
    EXPECT_EQ(field("SigBlk"), "0000000000000000");
#endif
}

TEST_F(FlashRun, ClosingAnIdleDialogAsksForTheEndOnce)
{
    // The result of runDialog() is how often the dialog asked for the end; a second request on
    // closing would make it 2.
    EXPECT_EQ(runDialog([](CustomDialog& d) { d.Close(); }), 1);
}

TEST_F(FlashRun, ClosingStopsTheLoaderButNotItsChildren)
{
    const wxString path = makeFile(dir, "a.hex");
    // A loader that runs a helper of its own, the fake loader, and waits for it.
    useCommandTemplate(commandTemplateStartingAHelper());
    // These steps are carried out by the helper, not by the loader that started it, so "started"
    // shows that both are running by then.
    setLoaderScript("touch " + file("started") + "\nwait " + file("go") + "\ntouch " +
                    file("went-on"));
    const int exits = runDialog([&](CustomDialog& d) {
        flash(d, path);
        ASSERT_NE(runningProcess(d), nullptr);
        ASSERT_TRUE(
            waitQuietlyFor("the helper's start", [&] { return fileExists(dir + "/started"); }));
        // Copied now, because after Close() the process is no longer to be asked through the
        // dialog, while its number is still needed to see whether it runs.
        const long loader = runningProcess(d)->GetPid();
        d.Close();
        // The loader ends, its helper goes on.
        EXPECT_TRUE(waitFor("the loader's end", [&] { return !processRuns(loader); }));
    });
    EXPECT_EQ(exits, 1);
    // Given only after the wait for the loader's end, so "went-on" has to come from a helper that
    // outlived its loader.
    touch(dir + "/go");
    EXPECT_TRUE(waitQuietlyFor("the helper to go on", [&] { return fileExists(dir + "/went-on"); }))
        << "the loader's helper was stopped too";
}

TEST_F(FlashRun, AHugeRefusedTemplateIsWholeInTheLogAndShortInTheBox)
{
    const wxString path = makeFile(dir, "a.hex");
    // Refused because it has no place for the file, not because of its length; the 100000 letters
    // are there to make the message huge.
    const wxString commandTemplate = "\"" + fakeLoaderPath() + "\" " + wxString('x', 100000);
    useCommandTemplate(commandTemplate);
    runDialog([&](CustomDialog& d) {
        flash(d, path);
        EXPECT_EQ(runningProcess(d), nullptr);
        EXPECT_TRUE(logOf(d).Contains(commandTemplate));
        ASSERT_EQ(capturedLog().records.size(), 1u);
        const wxString& boxText = capturedLog().records[0].text;
        // The limit is far below the length of the template, so the box cannot hold it whole, and
        // the next check makes sure that the shortening spares the opening words.
        EXPECT_LT(boxText.length(), 400u);
        EXPECT_TRUE(boxText.StartsWith("The loader command in setting")) << boxText;
    });
    EXPECT_FALSE(fileExists(record));
}
