#include "flasher/loader_platform.h"
#include "flasher/run_transcript.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace
{

class Transcript : public ::testing::Test
{
protected:
    static std::string read(const wxString& path)
    {
        std::ifstream in(path.fn_str(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    wxArrayString records() const
    {
        wxArrayString files;
        if (wxDir::Exists(folder))
            wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_FILES);
        files.Sort();
        return files;
    }

    TempFolder scratch{"tavix-runs"};
    const wxString dir = scratch.path();
    const wxString folder = dir + "/state/tavix-flasher"; // made by the first record
};

} // namespace

TEST_F(Transcript, HoldsTheCommandEverythingWrittenAndHowTheRunEnded)
{
    RunTranscript transcript(folder, "cli_loader -w \"/home/me/fw.hex\"");
    ASSERT_TRUE(transcript.exists());
    // Written as it arrives: readable before the run has ended.
    transcript.addOutput(wxString::FromUTF8("Запись: 10%\n"));
    EXPECT_NE(read(transcript.path()).find("Запись: 10%\n"), std::string::npos);
    transcript.addOutput("error: no device found");
    transcript.finish(describeLoaderEnd(LoaderEnd{LoaderEnd::Exited, 1}));

    const std::string text = read(transcript.path());
    EXPECT_EQ(text.find("Tavix Flasher run record\nCommand: cli_loader -w \"/home/me/fw.hex\"\n"
                        "Started: "),
              0u)
        << text;
    EXPECT_NE(text.find("\n\nЗапись: 10%\nerror: no device found\n\nEnded: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nResult: exited with status 1\n"), std::string::npos) << text;
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(Transcript, KeepsTheNewestTwentyRecordsEvenWithinOneSecond)
{
    for (int run = 1; run <= 27; ++run)
    {
        RunTranscript transcript(folder, wxString::Format("run %d", run));
        ASSERT_TRUE(transcript.exists());
        transcript.finish("done");
    }
    const wxArrayString kept = records();
    ASSERT_EQ(kept.size(), RunTranscript::kKeptRuns);
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const std::string expected = "Command: run " + std::to_string(8 + i) + "\n";
        EXPECT_NE(read(kept[i]).find(expected), std::string::npos) << kept[i];
    }
}

TEST_F(Transcript, AFolderThatCannotBeMadeGivesNoRecordAndNoError)
{
    std::ofstream((dir + "/state").fn_str()) << "a file where the folder should be";
    RunTranscript transcript(folder, "loader");
    EXPECT_FALSE(transcript.exists());
    transcript.addOutput("text");
    transcript.finish("done");
    EXPECT_TRUE(transcript.path().empty());
}

TEST(TranscriptFolder, FollowsXdgStateHomeWhenItIsAbsolute)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "XDG folders; on Windows the records go to %LOCALAPPDATA% "
                    "(tests/windows/platform_test.cpp)";
#else
    wxString oldState, oldHome;
    const bool hadState = wxGetEnv("XDG_STATE_HOME", &oldState);
    wxGetEnv("HOME", &oldHome);
    wxSetEnv("HOME", "/home/me");
    const struct
    {
        const char* state;
        const char* folder;
    } cases[] = {
        {"/var/tmp/state", "/var/tmp/state/tavix-flasher"},
        {"relative/state", "/home/me/.local/state/tavix-flasher"},
        {"", "/home/me/.local/state/tavix-flasher"},
        {nullptr, "/home/me/.local/state/tavix-flasher"},
    };
    for (const auto& c : cases)
    {
        if (c.state)
            wxSetEnv("XDG_STATE_HOME", c.state);
        else
            wxUnsetEnv("XDG_STATE_HOME");
        EXPECT_EQ(transcriptFolder(), c.folder) << (c.state ? c.state : "unset");
    }
    wxSetEnv("HOME", oldHome);
    if (hadState)
        wxSetEnv("XDG_STATE_HOME", oldState);
    else
        wxUnsetEnv("XDG_STATE_HOME");
#endif
}

TEST(LoaderEnd, IsToldInPlainWords)
{
    const struct
    {
        LoaderEnd end;
        const char* words;
    } cases[] = {
        {{LoaderEnd::Exited, 0}, "exited with status 0"},
        {{LoaderEnd::Exited, 247}, "exited with status 247"},
#ifndef __WXMSW__ // no signals on Windows
        {{LoaderEnd::Signalled, SIGKILL}, "killed by signal 9 (SIGKILL)"},
        {{LoaderEnd::Signalled, SIGTERM}, "killed by signal 15 (SIGTERM)"},
#endif
        {{LoaderEnd::Reported, -1},
         "ended with status -1 (exit status 255, or killed by signal 1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeLoaderEnd(c.end), c.words);
}
