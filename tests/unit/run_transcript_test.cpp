#include "platform/platform.h"
#include "run/loader_end.h"
#include "run/run_messages.h"
#include "run/run_transcript.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "support/file_bytes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#ifndef __WXMSW__
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#endif

namespace
{

class Transcript : public ::testing::Test
{
protected:
    static std::string read(const wxString& path) { return readFileBytes(path.fn_str()); }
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

TEST_F(Transcript, HoldsTheCommandEveryByteWrittenAndHowTheRunEnded)
{
    RunTranscript transcript(folder, "cli_loader -w \"/home/me/fw.hex\"");
    ASSERT_TRUE(transcript.exists());
    // Written as it arrives: readable before the run has ended.
    const std::string progress = "Запись: 10%\n";
    transcript.addOutput(progress.data(), progress.size());
    EXPECT_NE(read(transcript.path()).find(progress), std::string::npos);
    // Bytes no encoding reads: a zero, broken UTF-8, Latin-1.
    const std::string odd("a\0b \xd0 \xff\xfe caf\xe9 \x80\n", 17);
    transcript.addOutput(odd.data(), odd.size());
    const std::string last = "error: no device found";
    transcript.addOutput(last.data(), last.size());
    transcript.finish(describeLoaderEnd(LoaderEnd{LoaderEnd::Exited, 1}));
    EXPECT_TRUE(transcript.complete());

    const std::string text = read(transcript.path());
    EXPECT_EQ(text.find("Tavix Flasher run record\nCommand: cli_loader -w \"/home/me/fw.hex\"\n"
                        "Started: "),
              0u)
        << text;
    EXPECT_NE(text.find("\n\n" + progress + odd + last + "\n\nEnded: "), std::string::npos) << text;
    EXPECT_NE(text.find("\nResult: exited with status 1\n"), std::string::npos) << text;
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(Transcript, KeepsTheNewestTwentyRecordsEvenWithinOneSecond)
{
    for (int run = 1; run <= 27; ++run)
    {
        RunTranscript transcript(folder, wxString::Format("run %d", run));
        if (run == 1)
        {
            // Files of the user's own that look alike stay, and do not count.
            for (const char* name :
                 {"run-0-important-notes.log", "run-20260101-000000-000001.log.bak",
                  "my-run-20260101-000000-000001.log", "run-2026-notes.log"})
                std::ofstream((folder + "/" + name).fn_str()) << "mine";
        }
        ASSERT_TRUE(transcript.exists());
        transcript.finish("done");
    }
    wxArrayString kept;
    for (const wxString& path : records())
    {
        if (read(path) == "mine")
            continue;
        kept.push_back(path);
    }
    EXPECT_EQ(records().size(), RunTranscript::kKeptRuns + 4) << "a file of the user's is gone";
    ASSERT_EQ(kept.size(), RunTranscript::kKeptRuns);
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const std::string expected = "Command: run " + std::to_string(8 + i) + "\n";
        EXPECT_NE(read(kept[i]).find(expected), std::string::npos) << kept[i];
    }
}

TEST_F(Transcript, RecordsFromAClockThatWasAheadNeverCostTheNewestRuns)
{
    // Twenty records of a clock set years ahead, written then.
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const time_t ahead = time(nullptr) + 3 * 365 * 24 * 3600;
    for (int i = 1; i <= 20; ++i)
    {
        const wxString path = folder + wxString::Format("/run-20291231-2359%02d-000001.log", i);
        std::ofstream(path.fn_str()) << "ahead " << i;
        wxFileName(path).SetTimes(nullptr, new wxDateTime(ahead + i), nullptr);
    }
    wxArrayString runs;
    for (int run = 1; run <= 3; ++run)
    {
        RunTranscript transcript(folder, wxString::Format("run %d", run));
        ASSERT_TRUE(transcript.exists());
        transcript.finish("done");
        runs.push_back(transcript.path());
        SCOPED_TRACE(run);
        EXPECT_EQ(records().size(), RunTranscript::kKeptRuns);
        // This run and the one before it are there; the oldest of those
        // written ahead made room.
        EXPECT_TRUE(wxFileName::FileExists(runs[run - 1]));
        if (run > 1)
        {
            EXPECT_TRUE(wxFileName::FileExists(runs[run - 2]));
        }
        EXPECT_FALSE(wxFileName::FileExists(folder + "/run-20291231-235901-000001.log"));
    }
}

namespace
{
const std::string kRunningNote = "\n(The record stops here: the run has not ended, or the program "
                                 "ended before it could finish this record.)\n";

// The Windows build skips the tests of a full disk.
[[maybe_unused]] std::string stopNote(const std::string& reason)
{
    return "\n(The record stops here: " + reason +
           ". What the loader wrote after this point is not in it.)\n";
}

#ifndef __WXMSW__
// For the life of the object, the system lets a file of this process grow
// to `limit` bytes only, as a full disk would: the write that crosses it is
// taken in part, the next one fails.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_before);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_previous);
        struct rlimit small = m_before;
        small.rlim_cur = limit;
        m_set = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { lift(); }
    bool set() const { return m_set; }
    void lift()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        sigaction(SIGXFSZ, &m_previous, nullptr);
    }

private:
    struct rlimit m_before;
    struct sigaction m_previous;
    bool m_set = false;
};
#endif

} // namespace

// The record's last bytes tell whether it is whole: while the run goes on,
// a note after the output says the record stops there; when the disk stays
// full, the note that says why takes the place of the last bytes written,
// which needs no room the disk does not have.
TEST_F(Transcript, ARecordThatCannotBeWrittenWholeSaysWhyAndWhereItStops)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "a file size limit is a POSIX resource limit";
#else
    const rlim_t limit = 4096;
    std::string output;
    for (int i = 0; output.size() < 3 * limit; ++i)
        output += "line " + std::to_string(i) + "\n";
    const std::string reason = "the file grew larger than the system allows";
    for (const bool roomAtTheEnd : {false, true})
    {
        SCOPED_TRACE(roomAtTheEnd ? "room again at the end" : "no room at the end");
        RunTranscript transcript(folder, "loader");
        ASSERT_TRUE(transcript.exists());
        const wxString path = transcript.path();
        FileSizeLimit full(limit);
        ASSERT_TRUE(full.set());
        for (size_t at = 0; at < output.size(); at += 1000)
            transcript.addOutput(output.data() + at, std::min<size_t>(1000, output.size() - at));
        EXPECT_FALSE(transcript.complete());
        EXPECT_EQ(transcript.lostBecause(), reason);
        // Already now, as a crash would leave it.
        EXPECT_EQ(read(path).size(), limit);
        if (roomAtTheEnd)
            full.lift();
        transcript.finish("exited with status 0");
        full.lift();
        EXPECT_FALSE(transcript.complete());

        // The start of the output with no gap, then the note, ending where
        // the limit is; then, if there is room, how the run ended.
        const std::string text = read(path);
        const size_t start = text.find("\n\n") + 2;
        const size_t noteAt = text.find(stopNote(reason));
        ASSERT_NE(noteAt, std::string::npos) << text.substr(text.size() - 300);
        EXPECT_EQ(noteAt + stopNote(reason).size(), limit);
        EXPECT_EQ(text.substr(start, noteAt - start), output.substr(0, noteAt - start));
        if (!roomAtTheEnd)
        {
            EXPECT_EQ(text.size(), limit);
            continue;
        }
        const std::string end = text.substr(limit);
        EXPECT_TRUE(end.find("\nEnded: ") == 0 && end.size() < 80 &&
                    end.substr(end.size() - 30) == "\nResult: exited with status 0\n")
            << end;
    }
#endif
}

// A record whose first lines cannot be written would be an empty file, or a
// few bytes of its header: it is not left, and the boxes of the run say
// there is none, and why.
TEST_F(Transcript, ARecordThatCannotBeBegunIsNotLeftAndTheBoxesSaySo)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "a file size limit is a POSIX resource limit";
#else
    for (const rlim_t limit : {0, 20})
    {
        SCOPED_TRACE(limit);
        FileSizeLimit full(limit);
        ASSERT_TRUE(full.set());
        RunTranscript transcript(folder, "loader");
        full.lift();
        EXPECT_FALSE(transcript.exists());
        EXPECT_FALSE(transcript.complete());
        EXPECT_EQ(transcript.lostBecause(), "the file grew larger than the system allows");
        EXPECT_TRUE(records().empty()) << read(records()[0]);
        transcript.addOutput("text\n", 5);
        transcript.finish("exited with status 0");
        EXPECT_TRUE(records().empty());

        EXPECT_EQ(incompleteRecordMessage(transcript),
                  "The firmware was written, but no record of this run could be written: the "
                  "file grew larger than the system allows.");
        EXPECT_TRUE(failedRunMessage("exited with status 1", {}, transcript)
                        .EndsWith("\n(no record could be written: the file grew larger than the "
                                  "system allows)"));
    }
#endif
}

// A program that ends mid-run (a crash, a power cut) leaves a record that
// says it stops where it stops.
TEST_F(Transcript, WhileTheRunGoesOnTheRecordEndsWithANoteThatItStopsThere)
{
    wxString path;
    std::string output;
    {
        RunTranscript transcript(folder, "loader");
        ASSERT_TRUE(transcript.exists());
        path = transcript.path();
        EXPECT_EQ(read(path).substr(read(path).size() - kRunningNote.size()), kRunningNote);
        using namespace std::string_literals;
        for (const std::string& piece : {"erasing\n"s, "writing 10%"s, " 20%\n"s, "\xff\0x\n"s})
        {
            transcript.addOutput(piece.data(), piece.size());
            output += piece;
            const std::string text = read(path);
            EXPECT_EQ(text.substr(text.find("\n\n") + 2), output + kRunningNote);
        }
    }
    const std::string text = read(path);
    EXPECT_EQ(text.substr(text.find("\n\n") + 2), output + kRunningNote);
}

TEST_F(Transcript, RecordsAndTheirFolderAreTheUsersAlone)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "POSIX permissions; the local application-data folder is the user's";
#else
    const mode_t oldMask = umask(022);
    RunTranscript transcript(folder, "loader");
    umask(oldMask);
    ASSERT_TRUE(transcript.exists());
    struct stat st;
    ASSERT_EQ(stat(folder.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(transcript.path().fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(Transcript, AFolderOfTheUsersOwnIsMadePrivateWhateverItWas)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "POSIX permissions; the local application-data folder is the user's";
#else
    for (const mode_t mode : {0755, 0777, 01777, 02750})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL));
        ASSERT_EQ(chmod(folder.fn_str(), mode), 0);
        {
            RunTranscript transcript(folder, "loader");
            ASSERT_TRUE(transcript.exists());
            EXPECT_EQ(transcript.folderFault(), RecordFolderFault::None);
            transcript.addOutput("done\n", 5);
            transcript.finish("exited with status 0");
            EXPECT_NE(read(transcript.path()).find("done\n"), std::string::npos);
        }
        struct stat st;
        ASSERT_EQ(lstat(folder.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(records().size(), 1u);
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    }
#endif
}

TEST_F(Transcript, ASymbolicLinkInPlaceOfTheFolderIsNeverFollowed)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "symbolic links to folders are a POSIX matter here";
#else
    // A folder everyone may write, as /tmp is, and one of the user's own.
    const wxString shared = dir + "/shared", own = dir + "/own";
    ASSERT_TRUE(wxFileName::Mkdir(shared));
    ASSERT_EQ(chmod(shared.fn_str(), 01777), 0);
    ASSERT_TRUE(wxFileName::Mkdir(own, 0700));
    ASSERT_TRUE(wxFileName::Mkdir(dir + "/state"));
    for (const wxString& target : {shared, own, dir + "/nowhere"})
    {
        SCOPED_TRACE(target.utf8_str());
        wxRemoveFile(folder);
        ASSERT_EQ(symlink(target.fn_str(), folder.fn_str()), 0);
        RunTranscript transcript(folder, "loader");
        EXPECT_FALSE(transcript.exists());
        EXPECT_EQ(transcript.folderFault(), RecordFolderFault::Link);
        transcript.addOutput("text", 4);
        transcript.finish("done");
        wxArrayString there;
        if (wxDir::Exists(target))
            wxDir::GetAllFiles(target, &there);
        EXPECT_TRUE(there.empty()) << there[0];
        EXPECT_FALSE(wxFileName::Exists(dir + "/nowhere"));
    }
    struct stat st;
    ASSERT_EQ(stat(shared.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u) << "the folder behind the link was changed";
    EXPECT_EQ(noRecordMessage(folder, RecordFolderFault::Link),
              "No record of this run is kept: the folder " + folder +
                  " is a symbolic link, and records are kept only in a folder of your own. "
                  "Remove the link to have records kept again.");
#endif
}

TEST_F(Transcript, AnotherUsersFolderIsNotUsed)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "POSIX owners; the local application-data folder is the user's";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_TRUE(wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL));
    ASSERT_EQ(chmod(folder.fn_str(), 0777), 0);
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(folder.fn_str(), nobody, nobody), 0);
    RunTranscript transcript(folder, "loader");
    EXPECT_FALSE(transcript.exists());
    EXPECT_EQ(transcript.folderFault(), RecordFolderFault::AnotherUser);
    EXPECT_TRUE(records().empty());
    struct stat st;
    ASSERT_EQ(stat(folder.fn_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u) << "another user's folder was changed";
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(noRecordMessage(folder, RecordFolderFault::AnotherUser),
              "No record of this run is kept: the folder " + folder +
                  " belongs to another user, and records are kept only in a folder of your own.");
#endif
}

TEST_F(Transcript, AFolderThatCannotBeMadeGivesNoRecordAndNoError)
{
    std::ofstream((dir + "/state").fn_str()) << "a file where the folder should be";
    RunTranscript transcript(folder, "loader");
    EXPECT_FALSE(transcript.exists());
    EXPECT_EQ(transcript.folderFault(), RecordFolderFault::Unwritable);
    transcript.addOutput("text", 4);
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
