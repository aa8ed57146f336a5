/*
 * Exercises the functions that read and write the program's settings, mostly through a
 * wxFileConfig on two files in a scratch folder: one for the user, one for the whole machine. A
 * test writes those files as text, opens the store, calls the functions and then compares results
 * or the exact contents on disk. The files have to be written before open(), which reads them, and
 * values the functions store must be on disk while the store is still open. Two cases put a folder
 * where the user's file belongs, to see that a failed write stays quiet.
 */
#include "app/settings_store.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace
{

class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CreateTempFileName reserves a unique name by creating an empty file, which has to go
        // before a folder can take the same name.
        dir = wxFileName::CreateTempFileName("tavix-settings");
        wxRemoveFile(dir);
        wxFileName::Mkdir(dir);
        local = dir + "/user.conf";
        global = dir + "/machine.conf";
    }
    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }

    // The store as the program opens it, with the two files in the scratch folder.
    std::unique_ptr<wxFileConfig> open()
    {
        return std::make_unique<wxFileConfig>("Tavix Flasher", "Tavix 3D", local, global,
                                              wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    }
    static void write(const wxString& path, const std::string& text)
    {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // when write() returns.
        std::ofstream(path.fn_str()) << text;
    }
    // A missing file reads as an empty string, so comparing with "" also covers a file that was
    // never made.
    static std::string read(const wxString& path)
    {
        std::ifstream in(path.fn_str());
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    wxString dir, local, global;
};

} // namespace

TEST_F(SettingsStore, AnEmptyStoreGetsTheDefaultsAndKeepsTheFeedAddress)
{
    auto config = open();
    EXPECT_EQ(readFlashCommandTemplate(*config), "cli_loader -mmcu=at90usb1286 -w -v \"%s\"");
    persistAppcastUrl(*config);
    // The address is the only line: reading the command template gave its default without storing
    // it.
    EXPECT_EQ(read(local), "AppcastURL=" + std::string(siteAddress().utf8_str()) + "\n");
}

TEST_F(SettingsStore, MachineWideValuesApplyAndTheFeedAddressIsCopiedToTheUser)
{
    write(global, "AppcastURL=https://feed.example/cast.xml\n"
                  "DefaultFlashCommand2=/opt/loader \"%s\"\n");
    auto config = open();
    persistAppcastUrl(*config);
    EXPECT_EQ(readFlashCommandTemplate(*config), "/opt/loader \"%s\"");
    // Only the address is copied to the user's file. The command still comes from the machine's
    // file, so a later change there keeps reaching the user.
    EXPECT_EQ(read(local), "AppcastURL=https://feed.example/cast.xml\n");
    EXPECT_EQ(read(global), "AppcastURL=https://feed.example/cast.xml\n"
                            "DefaultFlashCommand2=/opt/loader \"%s\"\n");
}

TEST_F(SettingsStore, PerUserValuesComeFirst)
{
    write(global, "DefaultFlashCommand2=/opt/machine \"%s\"\n");
    write(local, "DefaultFlashCommand2=/home/me/loader \"%s\"\n");
    auto config = open();
    EXPECT_EQ(readFlashCommandTemplate(*config), "/home/me/loader \"%s\"");
}

TEST_F(SettingsStore, AMalformedFileLosesNoOtherKey)
{
    write(local, "this line has no equals sign\n"
                 "DefaultFlashCommand2=my_loader %s\n"
                 "[Other]\n"
                 "Kept=yes\n");
    wxLogNull quiet; // the toolkit reports the bad line; that is not under test here
    auto config = open();
    persistAppcastUrl(*config);
    EXPECT_EQ(readFlashCommandTemplate(*config), "my_loader %s");
    // Destroying the store writes out anything still pending, so the text read next is what the
    // file ends up with, malformed line included.
    config.reset();
    const std::string text = read(local);
    EXPECT_NE(text.find("this line has no equals sign"), std::string::npos);
    EXPECT_NE(text.find("DefaultFlashCommand2=my_loader %s"), std::string::npos);
    EXPECT_NE(text.find("Kept=yes"), std::string::npos);
    EXPECT_NE(text.find("AppcastURL="), std::string::npos);
}

TEST_F(SettingsStore, AStoreThatCannotBeWrittenIsNoError)
{
    wxFileName::Mkdir(local); // a folder where the file should be
    auto config = open();
    persistAppcastUrl(*config); // must neither crash nor report
    EXPECT_EQ(readFlashCommandTemplate(*config), defaultFlashCommandTemplate());
    wxLogNull quiet; // the store retries when it is destroyed, which the program never does
    config.reset();
}

TEST_F(SettingsStore, ThePlatformStoreLivesUnderTheXdgConfigFolder)
{
    // Neither this folder nor its parent exists, so the store has to make both before it can
    // write.
    const wxString configHome = dir + "/config/home"; // does not exist yet
    wxString oldHome;
    const bool hadHome = wxGetEnv("XDG_CONFIG_HOME", &oldHome);
    wxSetEnv("XDG_CONFIG_HOME", configHome);
    std::unique_ptr<wxConfigBase> config(createSettingsStore());
    persistAppcastUrl(*config);
    // The variable can be restored before the checks, as the address has been written by then and
    // the file is read by its full path.
    if (hadHome)
        wxSetEnv("XDG_CONFIG_HOME", oldHome);
    else
        wxUnsetEnv("XDG_CONFIG_HOME");
    EXPECT_EQ(config->GetAppName(), "Tavix Flasher");
    EXPECT_EQ(config->GetVendorName(), "Tavix 3D");
    EXPECT_EQ(read(configHome + "/Tavix Flasher.conf"),
              "AppcastURL=" + std::string(siteAddress().utf8_str()) + "\n");
}

TEST_F(SettingsStore, TheLastFirmwareFolderIsKeptAtOnceAndNothingElseChanges)
{
    write(local, "DefaultFlashCommand2=my_loader \"%s\"\n"
                 "AppcastURL=https://feed.example/cast.xml\n"
                 "[Other]\n"
                 "Kept=yes\n");
    const wxString folder = dir + "/firmware";
    wxFileName::Mkdir(folder);
    auto config = open();
    EXPECT_EQ(lastFirmwareFolder(*config), "");
    rememberFirmwareFolder(*config, folder + "/marlin.hex");
    // On disk before the store is closed: the program never closes it.
    EXPECT_EQ(read(local), "DefaultFlashCommand2=my_loader \"%s\"\n"
                           "AppcastURL=https://feed.example/cast.xml\n"
                           "LastFirmwareFolder=" +
                               std::string(folder.utf8_str()) +
                               "\n"
                               "[Other]\n"
                               "Kept=yes\n");
    EXPECT_EQ(read(global), "");
    EXPECT_EQ(lastFirmwareFolder(*config), folder);
    EXPECT_EQ(readFlashCommandTemplate(*config), "my_loader \"%s\"");
}

TEST_F(SettingsStore, AnyFolderNameComesBackAsItWas)
{
    // Each name holds something a configuration file may treat specially: spaces at either end
    // that could be trimmed, $ forms that wxConfig expands when reading, and backslashes, quotes
    // or tabs that need escaping.
    const char* names[] = {"with space",  " leading space", "trailing space ", "$HOME",
                           "${USER}x",    "back\\slash",    "quote\"d",        "semi;colon",
                           "100%",        "Прошивки",       "hash#sign",       "equals=sign",
                           "[bracketed]", "tab\there"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const wxString folder = dir + "/" + wxString::FromUTF8(name);
        ASSERT_TRUE(wxFileName::Mkdir(folder));
        // The temporary store is gone at the end of this statement, and the next line opens
        // another, so the name has to survive the trip through the file.
        rememberFirmwareFolder(*open(), folder + "/fw.hex");
        EXPECT_EQ(lastFirmwareFolder(*open()), folder); // read back from the file
    }
    // For a file directly in the root, the folder must come back as "/", not as an empty string,
    // which would mean that none is remembered.
    rememberFirmwareFolder(*open(), "/fw.hex");
    EXPECT_EQ(lastFirmwareFolder(*open()), "/");
}

TEST_F(SettingsStore, AFolderThatIsGoneIsIgnored)
{
    const wxString folder = dir + "/old";
    wxFileName::Mkdir(folder);
    auto config = open();
    rememberFirmwareFolder(*config, folder + "/fw.hex");
    ASSERT_EQ(lastFirmwareFolder(*config), folder);
    wxFileName::Rmdir(folder);
    EXPECT_EQ(lastFirmwareFolder(*config), "");
    // A file with the remembered name is not enough: the path has to be a folder.
    write(folder, "now a file");
    EXPECT_EQ(lastFirmwareFolder(*config), "");
    // Still kept: the folder may come back, on a drive plugged in again.
    EXPECT_TRUE(config->HasEntry("LastFirmwareFolder"));
}

TEST_F(SettingsStore, AFolderThatCannotBeKeptIsNoError)
{
    struct CountErrors : wxLog
    {
        int errors = 0;
        void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
        {
            // More severe levels have smaller numbers in wxLog, so this adds 1 for a warning or
            // anything worse and 0 for plain messages.
            errors += level <= wxLOG_Warning;
        }
    };
    wxFileName::Mkdir(local); // a folder where the file should be
    auto* errors = new CountErrors;
    wxLog* old = wxLog::SetActiveTarget(errors);
    {
        auto config = open();
        rememberFirmwareFolder(*config, dir + "/fw.hex");
        // Checked before the store is destroyed, since the retry at that point may log errors of
        // its own that do not count here.
        EXPECT_EQ(errors->errors, 0);
        wxLogNull quiet; // the store retries when it is destroyed, which the program never does
        config.reset();
    }
    // The earlier target goes back first; deleting the counter while it is still active would
    // leave wxLog with a dangling pointer.
    wxLog::SetActiveTarget(old);
    delete errors;
}
