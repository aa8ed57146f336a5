#include "flasher/loader_run.h"
#include "flasher/platform.h"

#include <wx/mstream.h>

#include "support/file_bytes.h"
#include "support/run_record.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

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
