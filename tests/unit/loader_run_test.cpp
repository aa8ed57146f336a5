#include "platform/platform.h"
#include "run/loader_run.h"
#include "run/run_messages.h"

#include <wx/mstream.h>

#include "support/file_bytes.h"
#include "support/run_record.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

TEST(LoaderRun, TheRecordKeepsTheBytesAndOnlyTheDisplayDecodesThem)
{
    TempFolder scratch("tavix-run");
    LoaderRun run(scratch.path(), "loader \"fw.hex\"", 15, 100);
    // A zero byte, broken UTF-8 and Latin-1 on standard output, Cyrillic in
    // UTF-8 on standard error.
    const char raw[] = "erase\0done\nbad \xd0 \xff end\ncaf\xe9\n";
    const std::string out(raw, sizeof raw - 1);
    const std::string err = "Ошибка: нет устройства\n";
    wxMemoryInputStream output(out.data(), out.size());
    wxMemoryInputStream errors(err.data(), err.size());

    const wxString shown = run.read(&output, &errors, 1 << 20);
    const wxArrayString last = run.lastLines();
    ASSERT_EQ(last.size(), 4u);
#ifndef __WXMSW__ // UTF-8: Windows' C runtime (msvcrt) has no UTF-8 locale
    const wxString replacement = wxString::FromUTF8("\xEF\xBF\xBD");
    EXPECT_EQ(shown, "erasedone\nbad " + replacement + " " + replacement + " end\ncaf" +
                         replacement + "\n" + wxString::FromUTF8(err));
    EXPECT_EQ(last.back(), wxString::FromUTF8("Ошибка: нет устройства"));
#endif

    EXPECT_EQ(run.finish(LoaderEnd{LoaderEnd::Exited, 1}), "exited with status 1");
    EXPECT_TRUE(run.record().complete());
    EXPECT_EQ(recordedOutput(readFileBytes(run.record().path().fn_str())), out + err);
}

TEST(LoaderRun, EachReadTakesAtMostTheLimitOfEachStream)
{
    TempFolder scratch("tavix-run");
    LoaderRun run(scratch.path(), "loader", 15, 100);
    const std::string out(10000, 'o'), err(7000, 'e');
    wxMemoryInputStream output(out.data(), out.size());
    wxMemoryInputStream errors(err.data(), err.size());
    const struct
    {
        size_t outs, errs;
    } reads[] = {{4096, 4096}, {4096, 2904}, {1808, 0}, {0, 0}};
    for (const auto& expected : reads)
    {
        const wxString text = run.read(&output, &errors, 4096);
        EXPECT_TRUE(text == wxString('o', expected.outs) + wxString('e', expected.errs))
            << text.length() << " characters";
    }
    run.finish(LoaderEnd{LoaderEnd::Exited, 0});
    // In the order read; the record ends the unfinished line itself.
    const std::string expected = std::string(4096, 'o') + std::string(4096, 'e') +
                                 std::string(4096, 'o') + std::string(2904, 'e') +
                                 std::string(1808, 'o') + "\n";
    EXPECT_TRUE(recordedOutput(readFileBytes(run.record().path().fn_str())) == expected);
}

// A loader that cannot be started leaves a record of the attempt too: the
// command, when, and why; the box says so and where it is.
TEST(LoaderRun, ALoaderThatCannotStartLeavesARecordOfTheAttempt)
{
    TempFolder scratch("tavix-run");
    const wxString command = "cli_loader -mmcu=at90usb1286 -w -v \"/home/me/fw v2.hex\"";
    const wxString why = "there is no program \"cli_loader\" in this program's own folders "
                         "(/usr/bin, /usr/lib/tavix-flasher) or in the folders of PATH "
                         "(/usr/bin:/bin)";
    LoaderRun run(scratch.path() + "/state", command);
    run.notStarted(why);
    ASSERT_TRUE(run.record().exists());
    EXPECT_TRUE(run.record().complete());

    const std::string record = readFileBytes(run.record().path().fn_str());
    const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
    EXPECT_TRUE(std::regex_match(record, std::regex("Tavix Flasher run record\nCommand: "
                                                    "cli_loader -mmcu=at90usb1286 -w -v "
                                                    "\"/home/me/fw v2\\.hex\"\nStarted: " +
                                                    time + "\n\n\nEnded: " + time +
                                                    "\nResult: the loader could not be started: "
                                                    "there is no program \"cli_loader\" in this "
                                                    "program's own folders \\(/usr/bin, "
                                                    "/usr/lib/tavix-flasher\\) or in the "
                                                    "folders of PATH \\(/usr/bin:/bin\\)\n")))
        << record;
    EXPECT_TRUE(recordIsFinished(record));
    EXPECT_EQ(recordedOutput(record), "");

    EXPECT_EQ(notStartedMessage(command, why, "What to do.", run.record()),
              "Execution of '" + command +
                  "' failed.\n\nThe loader is not installed, or it cannot be started: " + why +
                  ". Nothing was written to the board.\n\nWhat to do.\n\nThis attempt is "
                  "recorded in:\n" +
                  run.record().path());

    // Where no record can be made, the box says so in its place.
    const wxString blocked = scratch.path() + "/file";
    std::ofstream(blocked.fn_str()) << "not a folder";
    LoaderRun unrecorded(blocked + "/state", command);
    unrecorded.notStarted(why);
    EXPECT_FALSE(unrecorded.record().exists());
    EXPECT_TRUE(notStartedMessage(command, why, "What to do.", unrecorded.record())
                    .EndsWith("\n\nThis attempt is recorded in:\n(no record could be written)"));
}
