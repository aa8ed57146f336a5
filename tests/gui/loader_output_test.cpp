// What becomes of the loader's output: the log box while it runs, the record
// of the run, and the failure box at its end.
#include "harness.h"
#include "support/numbered_lines.h"

#include "flasher/display_text.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>

namespace
{

class LoaderOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = scratchDir();
        firmware = makeFile(dir, "a.hex");
        wxGetEnv(transcriptRootVariable(), &savedState);
        wxSetEnv(transcriptRootVariable(), dir + "/state");
        useCommandTemplate(fakeTemplate());
        capturedLog().records.clear();
    }
    void TearDown() override
    {
        wxSetEnv(transcriptRootVariable(), savedState);
        wxUnsetEnv("FAKE_LOADER_SCRIPT");
    }

    std::string file(const char* name) const { return std::string((dir + "/" + name).utf8_str()); }

    // The records of runs, oldest first.
    wxArrayString records() const
    {
        wxArrayString files;
        if (wxDir::Exists(dir + "/state/tavix-flasher"))
            wxDir::GetAllFiles(dir + "/state/tavix-flasher", &files, "*.log", wxDIR_FILES);
        files.Sort();
        return files;
    }
    // What the loader wrote, as the record of a finished run holds it.
    static std::string recordedOutput(const wxString& record)
    {
        const std::string text = readFileBytes(record);
        const size_t start = text.find("\n\n") + 2;
        const size_t end = text.rfind("\nEnded: ");
        return text.substr(start, end - start);
    }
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
    const struct
    {
        int status;
        const char* logText;
    } cases[] = {{1, "Finished with err code: 1"}, {0, "Successfully flashed."}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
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
        const wxString record = records().back();
        const std::string text = readFileBytes(record);
        EXPECT_EQ(recordedOutput(record), "erasing\nerror: no device found\n");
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
    setLoaderScript("out \\xd0\ntouch " + file("w1") + "\nwait " + file("g1") +
                    "\nout \\x9f\\xd1\\x80\\xd0\\xbe\\n\nexit 0");
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        ASSERT_TRUE(waitQuietlyFor([&] { return fileExists(dir + "/w1"); }));
        tick(d); // reads the first byte of the letter
        touch(dir + "/g1");
        ASSERT_TRUE(finishes(d)); // the rest is read at the end
    });
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(recordedOutput(records()[0]), "Про\n");
}

TEST_F(LoaderOutput, AFolderThatCannotHoldRecordsIsToldOnceAndRunsGoOn)
{
    std::ofstream((dir + "/state").fn_str()) << "a file where the folder should be";
    runDialog([&](CustomDialog& d) {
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
        EXPECT_TRUE(errors[0].EndsWith("The whole run is recorded in:\n(no record could be "
                                       "written)"))
            << errors[0];

        // Said once: the next run starts with its launch message.
        setLoaderScript("exit 0");
        flash(d, firmware);
        if (runningProcess(d))
        {
            EXPECT_EQ(logOf(d), launchText(d, commandLineFor(firmware)));
        }
        ASSERT_TRUE(finishes(d));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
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
        if (fileExists(dir + "/started"))
            wxRemoveFile(dir + "/started");
        setLoaderScript("touch " + file("started") + (killed ? "\nstdin" : "\nexit 247"));
        runDialog([&](CustomDialog& d) {
            flash(d, firmware);
            ASSERT_NE(runningProcess(d), nullptr);
            if (killed)
            {
                ASSERT_TRUE(waitQuietlyFor([&] { return fileExists(dir + "/started"); }));
                kill(runningProcess(d)->GetPid(), SIGKILL);
            }
            ASSERT_TRUE(finishes(d));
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
        size_t recorded = readFileBytes(record).size();
        int ticks = 0;
        EXPECT_TRUE(waitFor(
            [&] {
                tick(d);
                ++ticks;
                const size_t now = readFileBytes(record).size();
                EXPECT_LE(now - recorded, tickLimit) << "tick " << ticks;
                recorded = now;
                return runningProcess(d) == nullptr;
            },
            120000));
        EXPECT_GE(ticks, int(size / tickLimit));
        EXPECT_EQ(recordedOutput(record), numberedLines(size));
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
        ASSERT_TRUE(waitFor([&] {
            tick(d);
            return fileExists(dir + "/written");
        }));
        tick(d);
        wxTextCtrl* log = controlsOf(d).log;
        const wxString shown = log->GetValue();
        const wxString notice =
            "(The start of the output is not shown here. All of it is in " + records()[0] + ")\n";
        ASSERT_TRUE(shown.StartsWith(notice)) << shown.Left(200);
        const wxString tail = shown.Mid(notice.length());
        EXPECT_EQ(tail.Freq('\n'), 2000);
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
    std::string script;
    for (const char* step : {"1", "2", "3"})
        script += "outfill " + fill + "\ntouch " + file("written") + step + "\nwait " + file("go") +
                  step + "\n";
    setLoaderScript(script);
    runDialog([&](CustomDialog& d) {
        flash(d, firmware);
        for (const char* step : {"1", "2", "3"})
        {
            ASSERT_TRUE(waitQuietlyFor([&] { return fileExists(dir + "/written" + step); }));
            tick(d);
            if (step[0] != '3')
                touch(dir + "/go" + step);
        }
        // Scrolled to the bottom once the box has laid out its many lines.
        wxTextCtrl* log = controlsOf(d).log;
        EXPECT_TRUE(waitFor(
            [&] {
                const int range = log->GetScrollRange(wxVERTICAL);
                // Wine's rich edit control gives its scroll bar no page
                // size; the page is the height shown, as the bar counts pixels.
                const int thumb = log->GetScrollThumb(wxVERTICAL);
                const int shown = thumb > 0 ? thumb : log->GetClientSize().GetHeight();
                return shown > 0 && range > 10 * shown &&
                       log->GetScrollPos(wxVERTICAL) + shown >= range - 1;
            },
            5000));
        touch(dir + "/go3");
        ASSERT_TRUE(finishes(d));
    });
}
