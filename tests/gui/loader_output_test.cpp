// What becomes of the loader's output: the log box while it runs, the record
// of the run, and the failure box at its end.
#include "harness.h"
#include "support/numbered_lines.h"
#include "support/run_record.h"

#include "run/display_text.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#ifndef __WXMSW__
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

// Each test gives a fake loader a script, has the dialog run it, and compares what the log box
// shows with the record files and the captured log messages. Where timing matters, marker files
// keep the two sides in step: the loader's `touch` tells the test that its output is written, and
// the test's `touch` lets a `wait` in the script go on. Between the two, `tick(d)` makes the
// dialog read what has arrived. The log box must be read before the run ends, because the closing
// message replaces its contents. The environment and the captured log are shared by the whole
// process, so the fixture sets them up before a test and restores the environment after it.
class LoaderOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = scratchDir();
        firmware = makeFile(dir, "a.hex");
        // `main` sets this variable before the tests run, so there is a value to save here. It
        // must be read before the next line overwrites it.
        wxGetEnv(transcriptRootVariable(), &savedState);
        // Records land below `dir`, where `records()` looks for them, so a test can count its own
        // runs.
        wxSetEnv(transcriptRootVariable(), dir + "/state");
        useCommandTemplate(fakeTemplate());
        // The captured log outlives a test. Errors left over from an earlier one would be counted
        // by `errorRecords()`.
        capturedLog().records.clear();
    }
    void TearDown() override
    {
        wxSetEnv(transcriptRootVariable(), savedState);
        wxUnsetEnv("FAKE_LOADER_SCRIPT");
    }

    // Loader scripts are built as `std::string`, so paths inside them come from here. The test's
    // own side names the same files as `dir + "/name"`.
    std::string file(const char* name) const { return std::string((dir + "/" + name).utf8_str()); }

    // The records of runs, oldest first.
    wxArrayString records() const
    {
        wxArrayString files;
        // Before the first record there may be no folder. Opening a missing one makes `wxDir` log
        // an error, which `errorRecords()` would then take for a failure box.
        if (wxDir::Exists(dir + "/state/tavix-flasher"))
            wxDir::GetAllFiles(dir + "/state/tavix-flasher", &files, "*.log", wxDIR_FILES);
        // The listing comes in no set order. Sorting by name puts the newest record last provided
        // the names sort by time, and the calls to `records().back()` depend on that.
        files.Sort();
        return files;
    }
    // Failure boxes are checked through the log messages of error level. Warnings are left out, so
    // the full-disk test searches the captured log itself for its warning.
    std::vector<wxString> errorRecords() const
    {
        std::vector<wxString> errors;
        for (const CapturedRecord& record : capturedLog().records)
        {
            if (record.level == wxLOG_Error)
                errors.push_back(record.text);
        }
        return errors;
    }

    wxString dir, firmware, savedState;
};

} // namespace

TEST_F(LoaderOutput, WhatALoaderSaysJustBeforeItEndsIsInTheFailureBoxAndTheRecord)
{
    // Both cases write the same output, so only the exit status can decide whether a failure box
    // appears.
    const struct
    {
        int status;
        const char* logText;
    } cases[] = {{1, "Finished with err code: 1"}, {0, "Successfully flashed."}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        // Without this, the error from the status 1 pass would still be there when the status 0
        // pass expects none.
        capturedLog().records.clear();
        // Says why and ends at once, well before any tick.
        setLoaderScript("out erasing\\n\nerr error: no device found\\n\nexit " +
                        std::to_string(c.status));
        runDialog([&](CustomDialog& d) {
            flash(d, firmware);
            ASSERT_TRUE(finishes(d));
            EXPECT_EQ(logOf(d), c.logText);
        });
        ASSERT_FALSE(records().empty());
        // In the second pass the folder also holds the first pass's record, so the last one is
        // taken.
        const wxString record = records().back();
        const std::string text = readFileBytes(record);
        EXPECT_EQ(recordedOutput(readFileBytes(record)), "erasing\nerror: no device found\n");
        EXPECT_NE(text.find("Command: " + commandLineFor(firmware).utf8_string() + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nResult: exited with status " + std::to_string(c.status) + "\n"),
                  std::string::npos)
            << text;

        const std::vector<wxString> errors = errorRecords();
        if (c.status == 0)
        {
            EXPECT_TRUE(errors.empty()) << "a box after a successful run";
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        // The line from standard output and the line from standard error are both quoted, in the
        // order they were written.
        EXPECT_EQ(errors[0], "The loader ended with an error: exited with status 1.\n\n"
                             "The last lines it wrote:\nerasing\nerror: no device found\n\n"
                             "The whole run is recorded in:\n" +
                                 shortenForDisplay(record));
    }
}

TEST_F(LoaderOutput, ACharacterSplitAcrossTheLastReadArrivesWhole)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "UTF-8 output, and Windows' C runtime (msvcrt) has no UTF-8 locale; the "
                    "decoder's split of Windows' double-byte code pages is tested in "
                    "tests/windows/platform_test.cpp";
#endif
    // In a script a real newline separates commands, while a doubled backslash reaches the loader
    // as an escape that it turns into a byte. The first `out` therefore writes the lone byte D0,
    // and the second writes 9F to complete "П", then D1 80 and D0 BE for "ро".
    setLoaderScript("out \\xd0\ntouch " + file("w1") + "\nwait " + file("g1") +
                    "\nout \\x9f\\xd1\\x80\\xd0\\xbe\\n\nexit 0");
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        ASSERT_TRUE(waitQuietlyFor("the loader to write its first part",
                                   [&] { return fileExists(dir + "/w1"); }));
        tick(d); // reads the first byte of the letter
        // Released only after the tick. Any earlier, both halves of the letter could arrive in one
        // read and nothing would be split.
        touch(dir + "/g1");
        ASSERT_TRUE(finishes(d)); // the rest is read at the end
    });
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(recordedOutput(readFileBytes(records()[0])), "Про\n");
}

TEST_F(LoaderOutput, AFolderThatCannotHoldRecordsIsToldOnceAndRunsGoOn)
{
    // A plain file at this path makes it impossible to create a folder below it, even for root,
    // which changed permissions would not ensure. The temporary stream is closed at the end of the
    // statement, so the file exists before the run.
    std::ofstream((dir + "/state").fn_str()) << "a file where the folder should be";
    runDialog([&](CustomDialog& d) {
        // The loader is held at `wait` so that the notice and the launch message can be read
        // before the closing message replaces them.
        setLoaderScript("touch " + file("started") + "\nwait " + file("go") + "\nexit 2");
        flash(d, firmware);
        const wxString launched = launchText(d, commandLineFor(firmware));
        EXPECT_EQ(logOf(d), "No record of this run is kept: the folder " + dir + "/state" +
                                wxFILE_SEP_PATH + "tavix-flasher cannot be written.\n" + launched);
        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Finished with err code: 2");
        const std::vector<wxString> errors = errorRecords();
        ASSERT_EQ(errors.size(), 1u);
        // The failure box still comes, with a remark in the place where the record's path would
        // stand.
        EXPECT_TRUE(errors[0].EndsWith("The whole run is recorded in:\n(no record could be "
                                       "written)"))
            << errors[0];

        // Said once: the next run starts with its launch message.
        setLoaderScript("exit 0");
        flash(d, firmware);
        // A loader that exits at once may already be finished here, and the box would then show
        // the result instead of the launch message.
        if (runningProcess(d))
        {
            EXPECT_EQ(logOf(d), launchText(d, commandLineFor(firmware)));
        }
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
}

TEST_F(LoaderOutput, ALinkInPlaceOfTheRecordsFolderIsNotFollowedAndTheBoxSaysWhy)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "symbolic links to folders are a POSIX matter here";
#else
    // The records folder leads to one that everyone may write.
    const wxString shared = dir + "/shared", folder = dir + "/state/tavix-flasher";
    wxFileName::Mkdir(shared);
    // The mode passed to `Mkdir` is cut down by the umask, so write permission for everyone, with
    // the sticky bit, is set explicitly.
    chmod(shared.fn_str(), 01777);
    // `symlink` creates no parent folders, so the link's own folder has to exist first.
    wxFileName::Mkdir(dir + "/state");
    ASSERT_EQ(symlink(shared.fn_str(), folder.fn_str()), 0);
    runDialog([&](CustomDialog& d) {
        setLoaderScript("touch " + file("started") + "\nwait " + file("go") + "\nexit 0");
        flash(d, firmware);
        EXPECT_EQ(logOf(d), "No record of this run is kept: the folder " + folder +
                                " is a symbolic link, and records are kept only in a folder of "
                                "your own. Remove the link to have records kept again.\n" +
                                launchText(d, commandLineFor(firmware)));
        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
    wxArrayString there;
    wxDir::GetAllFiles(shared, &there);
    // The text after `<<` is evaluated only when the check fails, so `there[0]` is not read from
    // an empty array.
    EXPECT_TRUE(there.empty()) << there[0];
#endif
}

TEST_F(LoaderOutput, ADeathBySignalIsToldApartFromTheSameExitStatus)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "Windows has no signals: a loader ends with an exit code only";
#else
    // The toolkit reports both as -9.
    for (bool killed : {true, false})
    {
        SCOPED_TRACE(killed ? "SIGKILL" : "exit 247");
        capturedLog().records.clear();
        // The marker survives from one pass to the next. An old one would claim that this pass's
        // loader had started.
        if (fileExists(dir + "/started"))
            wxRemoveFile(dir + "/started");
        setLoaderScript("touch " + file("started") + (killed ? "\nstdin" : "\nexit 247"));
        runDialog([&](CustomDialog& d) {
            flash(d, firmware);
            ASSERT_NE(runningProcess(d), nullptr);
            if (killed)
            {
                // The signal is sent only once the script has begun, so that it ends a loader that
                // is really running.
                ASSERT_TRUE(waitQuietlyFor("the loader's start",
                                           [&] { return fileExists(dir + "/started"); }));
                kill(runningProcess(d)->GetPid(), SIGKILL);
            }
            ASSERT_TRUE(finishes(d));
            // Status 247 read as a signed byte is 247 - 256 = -9, the same number the toolkit
            // gives for signal 9. The log box shows that number in both passes, and only the
            // record and the failure box tell them apart.
            EXPECT_EQ(logOf(d), "Finished with err code: -9");
        });
        const wxString words = killed ? "killed by signal 9 (SIGKILL)" : "exited with status 247";
        const std::string text = readFileBytes(records().back());
        EXPECT_NE(text.find("\nResult: " + words.utf8_string() + "\n"), std::string::npos) << text;
        const std::vector<wxString> errors = errorRecords();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].StartsWith("The loader ended with an error: " + words + ".\n"))
            << errors[0];
    }
#endif
}

TEST_F(LoaderOutput, AFloodIsReadInBoundedTicksIntoABoundedBoxAndTheRecordKeepsAll)
{
    const size_t size = 3000000; // 60,000 whole lines
    setLoaderScript("outfill " + std::to_string(size) + "\nexit 0");
    const size_t tickLimit = 256 * 1024;
    runDialog([&](CustomDialog& d) {
        // Ticks are sent by the test alone.
        (d.*(&DialogAccess::m_timer)).Stop();
        flash(d, firmware);
        ASSERT_EQ(records().size(), 1u);
        const wxString record = records()[0];
        // The record already has its opening lines at this point, so growth is measured from its
        // present size and not from zero.
        size_t recorded = readFileBytes(record).size();
        int ticks = 0;
        EXPECT_TRUE(waitFor(
            "the end of the run, one tick at a time",
            [&] {
                // The condition itself does the reading: each time it is checked, it sends one
                // tick and then measures the record.
                tick(d);
                ++ticks;
                // The record's closing lines may be shorter than the note
                // they replace.
                const size_t now = readFileBytes(record).size();
                // Written as a sum because the record may shrink at the end, and an unsigned `now
                // - recorded` would then wrap round to a huge number.
                EXPECT_LE(now, recorded + tickLimit) << "tick " << ticks;
                recorded = now;
                return runningProcess(d) == nullptr;
            },
            120000));
        // 3,000,000 / 262,144 is 11 in whole numbers, so fewer than 11 ticks would mean that some
        // tick read more than its limit.
        EXPECT_GE(ticks, int(size / tickLimit));
        EXPECT_EQ(recordedOutput(readFileBytes(record)), numberedLines(size));
    });
}

TEST_F(LoaderOutput, TheBoxKeepsTheNewestLinesAndSaysWhereTheRestIs)
{
    const size_t size = 50 * 3000; // 3,000 lines, more than the box keeps
    setLoaderScript("outfill " + std::to_string(size) + "\ntouch " + file("written") + "\nwait " +
                    file("go"));
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        // More than a pipe holds: the loader writes on as the ticks read.
        ASSERT_TRUE(waitFor("the loader to write all, one tick at a time", [&] {
            tick(d);
            return fileExists(dir + "/written");
        }));
        // The marker may appear after the last tick has already read the pipe. One more tick
        // fetches the lines still waiting there.
        tick(d);
        wxTextCtrl* log = controlsOf(d).log;
        const wxString shown = log->GetValue();
        const wxString notice =
            "(The start of the output is not shown here. All of it is in " + records()[0] + ")\n";
        ASSERT_TRUE(shown.StartsWith(notice)) << shown.Left(200);
        // The notice is a line of its own, so it is cut off before the loader's lines are counted.
        const wxString tail = shown.Mid(notice.length());
        EXPECT_EQ(tail.Freq('\n'), 2000);
        // Together with the count above, this shows that the box holds the end of the output: of
        // 3,000 lines, the oldest 1,000 are gone.
        EXPECT_TRUE(wxString::FromUTF8(numberedLines(size)).EndsWith(tail));

        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));
    });
}

TEST_F(LoaderOutput, TheNewestLineIsInView)
{
    // Lines arriving over three ticks: 300, or fewer where a pipe takes less
    // than a tick's 5000 bytes without a reader (Windows).
    const std::string fill = std::to_string(std::min<size_t>(5000, pipeCapacity()));
    // Each of the three rounds writes its lines, announces them with `written1` to `written3`, and
    // waits for the `go` file of the same number. No two rounds can therefore fall into one tick.
    std::string script;
    for (const char* step : {"1", "2", "3"})
        script += "outfill " + fill + "\ntouch " + file("written") + step + "\nwait " + file("go") +
                  step + "\n";
    setLoaderScript(script);
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        for (const char* step : {"1", "2", "3"})
        {
            ASSERT_TRUE(waitQuietlyFor(std::string("the loader to write part ") + step,
                                       [&] { return fileExists(dir + "/written" + step); }));
            tick(d);
            // The third round is not released yet. If the loader ended now, the closing message
            // would replace the long text whose scroll position is checked below.
            if (step[0] != '3')
                touch(dir + "/go" + step);
        }
        // Scrolled to the bottom once the box has laid out its many lines.
        wxTextCtrl* log = controlsOf(d).log;
        EXPECT_TRUE(waitFor(
            "the newest line in view",
            [&] {
                const int range = log->GetScrollRange(wxVERTICAL);
                // Wine's rich edit control gives its scroll bar no page
                // size; the page is the height shown, as the bar counts pixels.
                const int thumb = log->GetScrollThumb(wxVERTICAL);
                const int shown = thumb > 0 ? thumb : log->GetClientSize().GetHeight();
                // The first two conditions reject a box that has not laid out its text yet. With a
                // range of 6000 and 200 shown, 6000 is more than 2000, and the position must be at
                // least 5799 to count as the bottom.
                return shown > 0 && range > 10 * shown &&
                       log->GetScrollPos(wxVERTICAL) + shown >= range - 1;
            },
            5000));
        touch(dir + "/go3");
        ASSERT_TRUE(finishes(d));
    });
}

TEST_F(LoaderOutput, TheRecordKeepsTheLoadersBytesAndOnlyTheBoxDecodesThem)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "UTF-8 output, and Windows' C runtime (msvcrt) has no UTF-8 locale";
#else
    // A zero byte, broken UTF-8 and Latin-1 on standard output, UTF-8 on
    // standard error.
    const char raw[] = "a\0b \xd0 \xff caf\xe9\n";
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after "a". `sizeof` also counts the closing zero, hence the 1 taken off.
    const std::string out(raw, sizeof raw - 1);
    const std::string err = "Ошибка\n";
    setLoaderScript(
        "out a\\0b \\xd0 \\xff caf\\xe9\\n\nerr \\xd0\\x9e\\xd1\\x88\\xd0\\xb8\\xd0\\xb1"
        "\\xd0\\xba\\xd0\\xb0\\n\ntouch " +
        file("written") + "\nwait " + file("go") + "\nexit 0");
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        const wxString launched = launchText(d, commandLineFor(firmware));
        ASSERT_TRUE(waitQuietlyFor("the loader to write its output",
                                   [&] { return fileExists(dir + "/written"); }));
        tick(d);
        const wxString replacement = wxString::FromUTF8("\xEF\xBF\xBD");
        // The zero byte vanishes from the box, so "a", zero, "b" shows as "ab". The bytes D0, FF
        // and E9 each become one replacement character, and the space after D0 is kept.
        EXPECT_EQ(logOf(d), launched + "ab " + replacement + " " + replacement + " caf" +
                                replacement + "\n" + wxString::FromUTF8(err));
        touch(dir + "/go");
        ASSERT_TRUE(finishes(d));
    });
    ASSERT_EQ(records().size(), 1u);
    // The record has the original 13 bytes of standard output, then the 13 of standard error, with
    // nothing dropped or replaced.
    EXPECT_EQ(recordedOutput(readFileBytes(records()[0])), out + err);
#endif
}

TEST_F(LoaderOutput, AProgressCounterRewritesItsLineAndTheRecordKeepsEveryStep)
{
    // Three ticks of a counter that returns to the start of its line; each
    // tick's part fits in a pipe without a reader (4 KiB on Windows).
    std::string steps, bytes;
    for (int tickNo = 1; tickNo <= 3; ++tickNo)
    {
        std::string piece;
        // A step takes at most 16 bytes: the carriage return, "writing ", three digits and "/600".
        // A piece of 200 steps is thus at most 3,200 bytes.
        for (int i = 1; i <= 200; ++i)
            piece += "\\rwriting " + std::to_string((tickNo - 1) * 200 + i) + "/600";
        steps += "out " + piece + "\ntouch " + file("written") + std::to_string(tickNo) +
                 "\nwait " + file("go") + std::to_string(tickNo) + "\n";
    }
    // The same 600 steps with real carriage returns, as the record must hold them.
    for (int i = 1; i <= 600; ++i)
        bytes += "\rwriting " + std::to_string(i) + "/600";
    // After the last step comes a carriage return followed by a newline. That pair must end the
    // counter's line without wiping it, so "writing 600/600" stays above "done".
    setLoaderScript("out erasing\\n\n" + steps + "out \\r\\ndone\\n\nexit 1");
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        const wxString launched = launchText(d, commandLineFor(firmware));
        for (const char* step : {"1", "2", "3"})
        {
            ASSERT_TRUE(waitQuietlyFor(std::string("the loader to write part ") + step,
                                       [&] { return fileExists(dir + "/written" + step); }));
            tick(d);
            // After step 2, for example, 400 counter values have arrived, and the box must show
            // only "writing 400/600" on that line.
            const int last = std::atoi(step) * 200;
            EXPECT_EQ(logOf(d), launched + "erasing\nwriting " + std::to_string(last) + "/600");
            touch(dir + "/go" + step);
        }
        ASSERT_TRUE(finishes(d));
    });
    const std::vector<wxString> errors = errorRecords();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("The last lines it wrote:\nerasing\nwriting 600/600\ndone\n\n"),
              wxString::npos)
        << errors[0];
    EXPECT_EQ(recordedOutput(readFileBytes(records().back())), "erasing\n" + bytes + "\r\ndone\n");
}

TEST_F(LoaderOutput, OneEndlessLineCostsNoMoreThanWhatTheBoxesShow)
{
    const size_t size = 3 * 1024 * 1024;
    // The newlines here only separate commands, so the loader itself writes no line end at all:
    // "start ", then 3 MiB of filling, then " end".
    setLoaderScript("out start \noutline " + std::to_string(size) + "\nout  end\nexit 1");
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        ASSERT_TRUE(waitFor(
            "the end of the run, one tick at a time",
            [&] {
                tick(d);
                // The box shows the line's end.
                EXPECT_LE(logOf(d).AfterLast('\n').length(), 1024u);
                return runningProcess(d) == nullptr;
            },
            120000));
    });
    // The record has all of it; the box quotes both ends of the line.
    const std::string recorded = recordedOutput(readFileBytes(records().back()));
    // "start " and " end" add 10 bytes to the filling. The eleventh is the newline that follows
    // the unfinished last line in the record, though the loader did not write it.
    EXPECT_EQ(recorded.size(), size + 11);
    EXPECT_EQ(recorded.substr(0, 9), "start abc");
    EXPECT_EQ(recorded.substr(recorded.size() - 5), " end\n");
    const std::vector<wxString> errors = errorRecords();
    ASSERT_EQ(errors.size(), 1u);
    const wxString heading = "The last lines it wrote:\n";
    // Takes the text between the heading and the next newline, which is the single line that the
    // box quotes.
    const wxString line =
        errors[0].Mid(errors[0].find(heading) + heading.length()).BeforeFirst('\n');
    // The line is 3,145,738 characters long as written, and the box gives it 100 in all, with its
    // beginning and its end both kept.
    EXPECT_EQ(line.length(), 100u) << line;
    EXPECT_TRUE(line.StartsWith("start abcdefghijklmnopqrstuvwxyz")) << line;
    EXPECT_TRUE(line.EndsWith(" end")) << line;
}

TEST_F(LoaderOutput, HowALoaderEndedIsToldExactlyInEveryRun)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "Windows has no signals: a loader ends with an exit code only";
#else
    // Loaders that end at once, before or while the toolkit sets up its
    // watch, in pairs the toolkit reports alike (-1, -9). TAVIX_SOAK_RUNS
    // asks for more runs.
    const struct
    {
        const char* script;
        const char* words;
    } endings[] = {
        {"exit 255", "exited with status 255"},
        {"raise 1", "killed by signal 1 (SIGHUP)"},
        {"exit 247", "exited with status 247"},
        {"raise 9", "killed by signal 9 (SIGKILL)"},
    };
    wxString soak;
    unsigned long runs = 200;
    if (wxGetEnv("TAVIX_SOAK_RUNS", &soak))
        soak.ToULong(&runs);
    // Counts wrong reports by what was expected and what was told, so that a fault which shows
    // only now and then gives one summary for each kind instead of one failure for each run.
    std::map<std::string, int> misreported;
    runDialog([&](CustomDialog& d) {
        for (unsigned long run = 0; run < runs; ++run)
        {
            // The endings take turns, so the default of 200 runs gives 50 of each. As signed
            // bytes, 255 is -1 and 247 is -9, which is how each exit status pairs with signal 1 or
            // signal 9.
            const auto& ending = endings[run % std::size(endings)];
            setLoaderScript(ending.script);
            capturedLog().records.clear();
            flash(d, firmware);
            ASSERT_TRUE(finishes(d));
            const std::vector<wxString> errors = errorRecords();
            const wxString expected =
                wxString("The loader ended with an error: ") + ending.words + ".\n";
            // A missing box and a second box count as wrong too. With no box, the entry reads, for
            // example, "exit 255 told as: nothing".
            if (errors.size() != 1 || !errors[0].StartsWith(expected))
                ++misreported[std::string(ending.script) + " told as: " +
                              (errors.empty() ? std::string("nothing")
                                              : errors[0].BeforeFirst('\n').utf8_string())];
        }
    });
    for (const auto& [what, count] : misreported)
        ADD_FAILURE() << count << " of " << runs << " runs: " << what;
#endif
}

TEST_F(LoaderOutput, AFullDiskIsToldAndTheRunGoesOn)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "a small file system of its own needs a POSIX mount";
#else
    // A file system of 16 KiB for the records; a file size limit stands in
    // for it in the unit tests of the record, where no mount is possible.
    const wxString state = dir + "/state";
    wxFileName::Mkdir(state);
    // The user is checked first, so without root no mount is tried.
    if (geteuid() != 0 ||
        system(("mount -t tmpfs -o size=16k tmpfs '" + state + "' 2>/dev/null").utf8_str()) != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    // Made only after the mount has succeeded. Its destructor unmounts however the test ends,
    // including when an `ASSERT` returns early.
    struct Unmount
    {
        wxString at;
        ~Unmount() { (void)!system(("umount '" + at + "'").utf8_str()); }
    } unmount{state};

    // Short lines first, enough to push the start out of the box while the
    // record still has room, then more than the disk holds.
    std::string shortLines;
    // 2,100 lines are more than the 2,000 that the box keeps, yet take only 4,200 bytes of the 16
    // KiB disk.
    for (int i = 0; i < 2100; ++i)
        shortLines += "x\\n";
    setLoaderScript("out " + shortLines + "\ntouch " + file("w1") + "\nwait " + file("g1") +
                    "\noutfill 60000\ntouch " + file("w2") + "\nwait " + file("g2") + "\nexit 3");
    wxString record;
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        ASSERT_EQ(records().size(), 1u);
        // Kept outside the dialog's block, since the checks on the failure box and on the file
        // need the path after the dialog has closed.
        record = records()[0];
        ASSERT_TRUE(waitQuietlyFor("the loader to write its first part",
                                   [&] { return fileExists(dir + "/w1"); }));
        tick(d);
        // While the record is still complete, the notice may promise all of the output. After the
        // next part the same notice has to change.
        EXPECT_TRUE(logOf(d).StartsWith("(The start of the output is not shown here. All of it is "
                                        "in " +
                                        record + ")\n"))
            << logOf(d).Left(200);
        touch(dir + "/g1");
        ASSERT_TRUE(waitQuietlyFor("the loader to write its second part",
                                   [&] { return fileExists(dir + "/w2"); }));
        // This tick reads the 60,000 bytes that the disk cannot hold, so the write fails while the
        // loader is still running.
        tick(d);
        EXPECT_TRUE(logOf(d).StartsWith("(The start of the output is not shown here. Its record " +
                                        record + " is incomplete: the disk is full.)\n"))
            << logOf(d).Left(200);
        touch(dir + "/g2");
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Finished with err code: 3");
    });
    std::vector<wxString> errors = errorRecords();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].EndsWith("The record of this run is incomplete (the disk is full). What "
                                   "could be written is in:\n" +
                                   shortenForDisplay(record)))
        << errors[0];
    // What the record holds is the start of the output, with no gap, then
    // the note that it stops there, its last bytes on a disk that stays full.
    const std::string text = readFileBytes(record);
    const size_t start = recordedOutputStart(text);
    const std::string note = "\n(The record stops here: the disk is full. What the loader wrote "
                             "after this point is not in it.)\n";
    // Proves that a good part of the output was kept, and also that the subtraction of the note's
    // length below cannot wrap below zero.
    ASSERT_GT(text.size(), 8000u);
    ASSERT_EQ(text.substr(text.size() - note.size()), note);
    std::string expected;
    for (int i = 0; i < 2100; ++i)
        expected += "x\n";
    expected += numberedLines(60000);
    // What remains between the record's opening lines and its closing note is the loader's output.
    const size_t kept = text.size() - note.size() - start;
    // The expected text has 64,200 bytes, more than the whole disk, so it cannot run out before
    // `kept` bytes are compared. A single missing or shifted byte fails the check.
    EXPECT_TRUE(expected.compare(0, kept, text, start, kept) == 0);

    // A disk that is full from the start: the run still works, and its
    // success comes with the word that it has no record, and why; no empty
    // record is left.
    capturedLog().records.clear();
    // The first run's record still fills the disk, so this second run starts with no room for its
    // own.
    setLoaderScript("out all written\\n\nexit 0");
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
    // The one file left is the first run's record.
    EXPECT_EQ(records().size(), 1u);
    errors = errorRecords();
    EXPECT_TRUE(errors.empty());
    bool warned = false;
    // The message must match both in level and in its whole text; an error or another warning does
    // not count.
    for (const CapturedRecord& r : capturedLog().records)
        warned = warned || (r.level == wxLOG_Warning &&
                            r.text == "The firmware was written, but no record of this run could "
                                      "be written: the disk is full.");
    EXPECT_TRUE(warned);
#endif
}
