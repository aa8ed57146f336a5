// How a firmware file reaches the confirmation: chosen in the file dialog
// or dropped on the window, checked first, and where the next file dialog
// opens.
#include "expect_dialogs.h"
#include "harness.h"
#include "support/hex_image.h"
#include "support/one_catalogue.h"

#include "app/settings.h"
#include "app/settings_files.h"
#include "firmware/firmware_check.h"
#include "firmware/firmware_drop.h"

#include <wx/config.h>
#include <wx/dataobj.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#ifndef __WXMSW__
#include <sys/stat.h>
#endif

namespace
{

// The tests offer files to a running dialog, through its file button or its drop target, and
// answer the boxes it raises with prepared expectations. The fixture replaces the loader with a
// fake that writes its arguments to a file, so that file shows both whether a run started and what
// it was given. Log line, captured errors, progress and stored folder tell how an offer ended. Two
// further groups work without the dialog: one feeds a drop target as the toolkit would, the other
// collects the messages of the firmware check in different languages. Configuration, environment
// and log are shared by the process and are reset between tests.
const char* const kDropHint = "Drop one firmware file (.hex) on this window.";

FirmwareDropTarget& dropTargetOf(CustomDialog& dialog)
{
    if (auto* target = dynamic_cast<FirmwareDropTarget*>(dialog.GetDropTarget()))
        return *target;
    ADD_FAILURE() << "the dialog takes no drops";
    static FirmwareDropTarget nowhere([](const wxArrayString&) {});
    return nowhere;
}

// Calls the handler directly, with no data object involved. The toolkit's way of delivering a drop
// is covered by FedDropTarget below.
bool dropFiles(CustomDialog& dialog, const wxArrayString& files)
{
    return dropTargetOf(dialog).OnDropFiles(10, 10, files);
}

wxArrayString filesOf(std::initializer_list<wxString> paths)
{
    wxArrayString files;
    for (const wxString& path : paths)
        files.Add(path);
    return files;
}

// An empty setting reads as "(none)", so a comparison can name that state and a failure shows it.
wxString storedFolder()
{
    const wxString stored = storedFirmwareFolder(*testApp().m_config);
    return stored.empty() ? wxString("(none)") : stored;
}

class FirmwareOffer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = scratchDir();
        record = dir + "/args";
        // Both the program and the file are quoted in the template, so a path with spaces still
        // arrives as one argument.
        useCommandTemplate("\"" + fakeLoaderPath() + "\" -v \"%s\"");
        setLoaderScript("exit 0", record);
        // The configuration outlives the fixture. A folder kept by an earlier test would change
        // where the file dialog opens and what storedFolder() returns, so it is forgotten both
        // here and in TearDown.
        forgetFirmwareFolder(*testApp().m_config);
        capturedLog().records.clear();
    }
    void TearDown() override
    {
        wxUnsetEnv("FAKE_LOADER_SCRIPT");
        forgetFirmwareFolder(*testApp().m_config);
    }

    // `name` may hold subfolders, which are made on the way. Binary mode keeps the line ends as
    // given on each platform, and the temporary stream closes at the end of its statement, so the
    // file is whole before its path is returned.
    wxString write(const wxString& name, const std::string& text) const
    {
        const wxString path = dir + "/" + name;
        wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        std::ofstream(path.fn_str(), std::ios::binary) << text;
        return path;
    }
    wxString goodFile(const wxString& name = "fw.hex") const
    {
        return write(name, firmwareImage(0x1000));
    }
    // The record stays until it is removed. A test that starts a run and later expects none has to
    // delete the file in between, or this still answers true.
    bool loaderStarted() const { return wxFileExists(record); }
    bool errorLogged() const
    {
        for (const CapturedRecord& r : capturedLog().records)
        {
            // wxWidgets numbers the more severe levels lower, so this takes in fatal errors as
            // well as plain ones, but no warnings.
            if (r.level <= wxLOG_Error)
                return true;
        }
        return false;
    }

    wxString dir, record;
};

// The files of the check's own tests that the dialog must refuse.
struct BadFile
{
    const char* name;
    std::string text;
};
// The damaged file differs from the good one in one character: index 30 becomes '1' if it was '0'
// and '0' otherwise, so it changes whatever stood there. In the file that is too big, a linear
// base of 2 puts a single byte at 0x20000, so it is the address and not the file's length that is
// large. The last file holds nothing but the end record.
std::vector<BadFile> badFiles()
{
    const std::string good = smallFirmwareImage();
    return {
        {"page.hex", "<!DOCTYPE html>\n<html><body>Firmware</body></html>\n"},
        {"cut.hex", good.substr(0, good.size() / 2)},
        {"damaged.hex", good.substr(0, 30) + (good[30] == '0' ? "1" : "0") + good.substr(31)},
        {"too big.hex", hexText({hexLinearBase(2), hexData(0, {1}), hexEnd()})},
        {"no data.hex", ":00000001FF\n"},
    };
}

} // namespace

// Each bad file goes through the file dialog and must end in a log line and an error, with no
// confirmation, no process and no stored folder.
TEST_F(FirmwareOffer, AFileThatFailsTheCheckIsRefusedBeforeTheConfirmation)
{
    for (const BadFile& bad : badFiles())
    {
        SCOPED_TRACE(bad.name);
        const wxString path = write(bad.name, bad.text);
        // The expected text comes from the check itself, so the test follows changes of wording.
        // It insists only that the message names the file.
        const wxString message = checkFirmwareFile(path).message;
        ASSERT_TRUE(message.Contains(path)) << message;
        capturedLog().records.clear();
        FileDialogSeen seen;
        runDialog([&](CustomDialog& d) {
            // Any other dialog, a confirmation above all, fails the test.
            wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(path, wxID_OK, &seen),
                          ExpectNoDialog().Optional());
            EXPECT_EQ(logOf(d), message);
            EXPECT_TRUE(capturedLog().has(wxLOG_Error, message));
            EXPECT_EQ(runningProcess(d), nullptr);
            EXPECT_EQ(controlsOf(d).progress->GetValue(), 0);

            // The dialog is idle: the next good file goes through.
            const wxString good = goodFile();
            ConfirmationSeen confirmation;
            // Cancel is the answer here so that the checks after the dialog still hold: even the
            // good file starts no loader and leaves no folder behind.
            wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(good, wxID_OK, &seen),
                          ExpectConfirmation(wxID_CANCEL, &confirmation),
                          ExpectNoDialog().Optional());
            EXPECT_EQ(confirmation.message, "Flash " + good + "???");
        });
        EXPECT_FALSE(loaderStarted());
        EXPECT_EQ(storedFolder(), "(none)");
    }
}

// The first check has passed by the time the file is swapped, so only a second look after OK can
// notice the new contents. A replacement that is itself valid firmware is flashed; one that is not
// gets refused, although the user has confirmed it.
TEST_F(FirmwareOffer, AFileReplacedWhileTheConfirmationIsUpIsCheckedAgainOnOk)
{
    const std::string page = "<!DOCTYPE html>\n<html><body>Firmware</body></html>\n";
    const struct
    {
        const char* what;
        bool dropped;
        std::string replacement;
    } cases[] = {
        {"chosen, replaced by a web page", false, page},
        {"dropped, replaced by a web page", true, page},
        {"chosen, replaced by another image", false, firmwareImage(0x2000)},
        {"dropped, replaced by another image", true, firmwareImage(0x2000)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const wxString path = goodFile();
        // The outcome is worked out from the replacement's bytes with the program's own check, so
        // the table of cases needs no column for it.
        const bool refused =
            !checkFirmwareText(c.replacement.data(), c.replacement.size(), path).passed();
        // The last two cases start the loader. Without this, the record of one pass would answer
        // for the next.
        wxRemoveFile(record);
        capturedLog().records.clear();
        runDialog([&](CustomDialog& d) {
            // Put in its place as a download or a copy would: whole, in one step.
            auto replace = [&] {
                // Written under another name and then renamed over the original, so the path never
                // leads to a half-written file. This runs from the confirmation's callback, after
                // the first check and before the answer is given.
                const wxString other = write("new.part", c.replacement);
                ASSERT_TRUE(wxRenameFile(other, path));
            };
            FileDialogSeen seen;
            ConfirmationSeen confirmation;
            if (c.dropped)
            {
                wxTEST_DIALOG(dropFiles(d, filesOf({path})),
                              ExpectConfirmation(wxID_OK, &confirmation, replace),
                              ExpectNoDialog().Optional());
            }
            else
            {
                wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(path, wxID_OK, &seen),
                              ExpectConfirmation(wxID_OK, &confirmation, replace),
                              ExpectNoDialog().Optional());
            }
            EXPECT_EQ(confirmation.message, "Flash " + path + "???");
            if (refused)
            {
                // The refusal the first check gives.
                const wxString message = checkFirmwareFile(path).message;
                EXPECT_EQ(logOf(d), message);
                EXPECT_TRUE(capturedLog().has(wxLOG_Error, message));
                EXPECT_EQ(runningProcess(d), nullptr);
                // Leaves only the lambda, which closes this dialog; the checks below it still run
                // for the refused cases.
                return;
            }
            ASSERT_TRUE(finishes(d));
            EXPECT_EQ(logOf(d), "Successfully flashed.");
        });
        EXPECT_EQ(loaderStarted(), !refused);
        EXPECT_EQ(storedFolder(), refused ? wxString("(none)") : wxFileName(path).GetPath());
        // Each pass must start with no folder kept, or one stored by an earlier pass would hide
        // that a later pass stored nothing.
        forgetFirmwareFolder(*testApp().m_config);
    }
}

// The path has spaces and Cyrillic letters in its folder and file names, so the comparison of
// arguments also shows that it reaches the loader unchanged.
TEST_F(FirmwareOffer, ADroppedFileIsCheckedConfirmedAndFlashedLikeAChosenOne)
{
    const wxString path = write("drop folder/Marlin 2.1 прошивка.hex", firmwareImage(0x1F000));
    ConfirmationSeen confirmation;
    runDialog([&](CustomDialog& d) {
        bool taken = false;
        wxTEST_DIALOG(taken = dropFiles(d, filesOf({path})),
                      ExpectConfirmation(wxID_OK, &confirmation), ExpectNoDialog().Optional());
        EXPECT_TRUE(taken);
        ASSERT_TRUE(waitFor("the end of the run", [&] { return runningProcess(d) == nullptr; }));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
    EXPECT_EQ(confirmation.message, "Flash " + path + "???");
    EXPECT_EQ(confirmation.caption, "Confirm");
    // The mask leaves out other style flags, such as an icon, and asks only that both buttons are
    // there.
    EXPECT_EQ(confirmation.style & (wxOK | wxCANCEL), wxOK | wxCANCEL);
    // Exactly three arguments: the quotes of the template are gone, and the path with its spaces
    // is still a single one.
    const std::vector<std::string> expected = {std::string(fakeLoaderPath().utf8_str()), "-v",
                                               std::string(path.utf8_str())};
    EXPECT_EQ(recordedArguments(record), expected);

    // Refused the same way as from the file dialog.
    for (const BadFile& bad : badFiles())
    {
        SCOPED_TRACE(bad.name);
        const wxString badPath = write(bad.name, bad.text);
        capturedLog().records.clear();
        // The good run above left its record; with that still there, loaderStarted() would be true
        // for files that were refused.
        wxRemoveFile(record);
        runDialog([&](CustomDialog& d) {
            wxTEST_DIALOG(dropFiles(d, filesOf({badPath})), ExpectNoDialog().Optional());
            EXPECT_EQ(logOf(d), checkFirmwareFile(badPath).message);
            EXPECT_TRUE(capturedLog().has(wxLOG_Error, logOf(d)));
            EXPECT_EQ(runningProcess(d), nullptr);
        });
        EXPECT_FALSE(loaderStarted());
    }
}

// These drops are answered with a hint in the log box instead of an error, and they leave the
// dialog ready for the next file.
TEST_F(FirmwareOffer, DroppingAnythingButOneFileOnlySaysToDropOne)
{
    const wxString a = goodFile("a.hex"), b = goodFile("b.hex");
    const struct
    {
        const char* what;
        // The target is a parameter because each pass shows a dialog of its own, so there is none
        // to capture when the table is built.
        std::function<bool(FirmwareDropTarget&)> drop;
    } cases[] = {
        {"two files",
         [&](FirmwareDropTarget& t) {
             return t.OnDropFiles(5, 5, filesOf({a, b}));
         }},
        {"no file", [&](FirmwareDropTarget& t) { return t.OnDropFiles(5, 5, wxArrayString()); }},
        {"text", [&](FirmwareDropTarget& t) { return t.OnDropText(5, 5, "some words"); }},
        {"a path as text", [&](FirmwareDropTarget& t) { return t.OnDropText(5, 5, a); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        capturedLog().records.clear();
        runDialog([&](CustomDialog& d) {
            // Starts as true, so the false expected below can only come from the drop itself.
            bool taken = true;
            wxTEST_DIALOG(taken = c.drop(dropTargetOf(d)), ExpectNoDialog().Optional());
            EXPECT_FALSE(taken);
            EXPECT_EQ(logOf(d), kDropHint);
            EXPECT_EQ(runningProcess(d), nullptr);
            EXPECT_EQ(controlsOf(d).progress->GetValue(), 0);

            // Then one file goes through as usual, dropped on any control,
            // the log box above all: its text view takes drops of its own.
            auto* onLog = dynamic_cast<FirmwareDropTarget*>(controlsOf(d).log->GetDropTarget());
            // The null check has to end the lambda here, since the pointer is used for the drop
            // further down.
            ASSERT_NE(onLog, nullptr);
            for (wxWindow* child : d.GetChildren())
                EXPECT_NE(dynamic_cast<FirmwareDropTarget*>(child->GetDropTarget()), nullptr);
            ConfirmationSeen confirmation;
            wxTEST_DIALOG(onLog->OnDropFiles(1, 1, filesOf({a})),
                          ExpectConfirmation(wxID_CANCEL, &confirmation),
                          ExpectNoDialog().Optional());
            EXPECT_EQ(confirmation.message, "Flash " + a + "???");
        });
        // The log was emptied at the start of the pass, so this covers the refused drop and the
        // good one that was cancelled.
        EXPECT_FALSE(errorLogged());
        EXPECT_FALSE(loaderStarted());
        EXPECT_EQ(storedFolder(), "(none)");
    }
}

// Drops arrive at two moments when the dialog is busy. Ignoring them means more than not starting
// a second run: neither the hint nor a refusal may appear, as either would overwrite what the log
// box says about the current file.
TEST_F(FirmwareOffer, DropsAreIgnoredWhileARunIsActiveOrAFileIsBeingOffered)
{
    const wxString path = goodFile();
    const wxString other = goodFile("other.hex");
    // The fake loader waits for the file "go", so the run lasts exactly until the test creates it
    // and does not depend on timing.
    setLoaderScript("wait " + std::string((dir + "/go").utf8_str()), record);
    runDialog([&](CustomDialog& d) {
        FirmwareDropTarget& target = dropTargetOf(d);
        // While the confirmation is up: the window behind it still takes drops.
        ConfirmationSeen confirmation;
        // The three drops happen inside the confirmation's callback. If one of them were accepted,
        // its own confirmation would meet ExpectNoDialog and fail the test. OK then starts the run
        // for the first file.
        wxTEST_DIALOG(dropFiles(d, filesOf({path})),
                      ExpectConfirmation(wxID_OK, &confirmation,
                                         [&] {
                                             target.OnDropFiles(1, 1, filesOf({other}));
                                             target.OnDropText(1, 1, "text");
                                             target.OnDropFiles(1, 1, filesOf({other, path}));
                                         }),
                      ExpectNoDialog().Optional());
        ASSERT_NE(runningProcess(d), nullptr);
        // A copy of the log taken before the next drops. They include two files, text and a path
        // that does not exist, each of which would change the log if it were handled.
        const wxString launched = logOf(d);
        EXPECT_TRUE(launched.StartsWith("Process launched (")) << launched;

        // While the loader runs.
        wxTEST_DIALOG(
            target.OnDropFiles(1, 1, filesOf({other}));
            target.OnDropFiles(1, 1, filesOf({other, path})); target.OnDropText(1, 1, "text");
            target.OnDropFiles(1, 1, filesOf({dir + "/gone.hex"})), ExpectNoDialog().Optional());
        EXPECT_EQ(logOf(d), launched);

        // Creating the file releases the loader; its contents do not matter.
        std::ofstream((dir + "/go").fn_str()) << "";
        ASSERT_TRUE(waitFor("the end of the run", [&] { return runningProcess(d) == nullptr; }));
        EXPECT_EQ(logOf(d), "Successfully flashed.");
    });
    // The last argument is the file, so this shows that the run was for the confirmed path and not
    // for the one dropped meanwhile.
    EXPECT_EQ(recordedArguments(record).back(), std::string(path.utf8_str()));
    EXPECT_FALSE(errorLogged());
}

namespace
{

// A drop target fed the way the toolkit feeds one on a drop: the source's
// data object writes its data out, the target's data object takes it in,
// and OnData follows.
class FedDropTarget : public FirmwareDropTarget
{
public:
    using FirmwareDropTarget::FirmwareDropTarget;

    // The data is copied through a buffer of the size the source reports for its preferred format,
    // and the same format tells the target's data object how to read it. The flag must be set
    // before OnData, which asks GetData() whether the data has arrived.
    wxDragResult drop(const wxDataObject& source, wxDragResult action)
    {
        const wxDataFormat format = source.GetPreferredFormat();
        std::vector<char> buffer(source.GetDataSize(format));
        source.GetDataHere(format, buffer.data());
        GetDataObject()->SetData(format, buffer.size(), buffer.data());
        m_fed = true;
        return OnData(10, 10, action);
    }
    // Skips the feeding, so GetData() answers false and OnData sees a drop that failed on the way.
    wxDragResult dropNothing(wxDragResult action) { return OnData(10, 10, action); }

    // Stands in for fetching the data from the toolkit, which has no drag under way here. The
    // exchange clears the flag, so one feeding serves one drop and cannot vouch for a later one.
    bool GetData() override { return std::exchange(m_fed, false); }

private:
    bool m_fed = false;
};

} // namespace

TEST(FirmwareDrop, WhatTheToolkitDeliversIsHandedOnAndNeverMoved)
{
    std::vector<wxArrayString> handed;
    FedDropTarget target([&](const wxArrayString& files) { handed.push_back(files); });

    // A space, a percent sign, a hash, an ampersand and Cyrillic letters: characters that need
    // care when a file name travels as a URI, as it does on GTK.
    const wxString odd = "/tmp/Прошивки v2/100% #1 & more.hex";
    wxFileDataObject one;
    one.AddFile(odd);
    // The answer is a copy even when the source offers a move. A source that is told its file was
    // moved may delete the original, which would cost the user the firmware file.
    for (wxDragResult action : {wxDragCopy, wxDragMove, wxDragLink})
        EXPECT_EQ(target.drop(one, action), wxDragCopy) << action;
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed.back(), filesOf({odd}));

    handed.clear();
    wxFileDataObject two;
    two.AddFile("/tmp/a.hex");
    two.AddFile("/tmp/b.hex");
    EXPECT_EQ(target.drop(two, wxDragMove), wxDragNone);
    EXPECT_EQ(target.drop(wxTextDataObject("Marlin.hex"), wxDragMove), wxDragNone);
    // Text after files: the files of the earlier drop are not handed on again.
    EXPECT_EQ(target.drop(one, wxDragCopy), wxDragCopy);
    EXPECT_EQ(target.drop(wxTextDataObject("x"), wxDragCopy), wxDragNone);
    // A drop whose data never arrived hands on nothing.
    EXPECT_EQ(target.dropNothing(wxDragCopy), wxDragNone);
    // Five drops give four entries. Two files are handed on together although the drop is answered
    // with none, each text arrives as an empty list, and the drop without data adds no entry at
    // all.
    const std::vector<wxArrayString> expected = {filesOf({"/tmp/a.hex", "/tmp/b.hex"}),
                                                 wxArrayString(), filesOf({odd}), wxArrayString()};
    EXPECT_EQ(handed, expected);
}

// The folder is kept at the confirmation, not at the choice, and both ways of offering a file feed
// the same setting.
TEST_F(FirmwareOffer, TheFileDialogOpensWhereTheLastConfirmedFileWas)
{
    const wxString first = goodFile("first/fw.hex");
    const wxString second = goodFile("second/fw.hex");
    const wxString bad = write("third/page.hex", "<html></html>\n");
    runDialog([&](CustomDialog& d) {
        // Returns the folder the file dialog opened in, noted before the path is chosen, so it
        // reflects the setting as it was before this file. After OK it waits for the run to end,
        // because the next click needs an idle dialog.
        auto chooseAndAnswer = [&](const wxString& path, int answer) {
            FileDialogSeen seen;
            ConfirmationSeen confirmation;
            wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(path, wxID_OK, &seen),
                          ExpectConfirmation(answer, &confirmation), ExpectNoDialog().Optional());
            if (answer == wxID_OK)
            {
                EXPECT_TRUE(
                    waitFor("the end of the run", [&] { return runningProcess(d) == nullptr; }));
            }
            return seen.directory;
        };
        // Opens the file dialog only to look and cancels it, so asking changes nothing.
        auto directoryShown = [&] {
            FileDialogSeen seen;
            wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog("", wxID_CANCEL, &seen),
                          ExpectNoDialog().Optional());
            return seen.directory;
        };

        const wxString asToday = directoryShown(); // nothing kept yet
        // Guards the later comparisons: if the default were already this folder, finding it again
        // would prove nothing.
        EXPECT_NE(asToday, wxFileName(first).GetPath());
        // The first choice still opens in the default folder; its own folder shows up only from
        // the next opening on.
        EXPECT_EQ(chooseAndAnswer(first, wxID_OK), asToday);
        EXPECT_EQ(storedFolder(), wxFileName(first).GetPath());
        EXPECT_EQ(directoryShown(), wxFileName(first).GetPath());

        // Only a confirmed file counts: not a cancelled one, not a refused one.
        chooseAndAnswer(second, wxID_CANCEL);
        FileDialogSeen seen;
        wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(bad, wxID_OK, &seen),
                      ExpectNoDialog().Optional());
        // Neither the cancelled file in "second" nor the refused one in "third" has moved the
        // stored folder.
        EXPECT_EQ(storedFolder(), wxFileName(first).GetPath());
        EXPECT_EQ(directoryShown(), wxFileName(first).GetPath());

        // A dropped file that is confirmed counts as well.
        ConfirmationSeen confirmation;
        wxTEST_DIALOG(dropFiles(d, filesOf({second})), ExpectConfirmation(wxID_OK, &confirmation),
                      ExpectNoDialog().Optional());
        EXPECT_TRUE(waitFor("the end of the run", [&] { return runningProcess(d) == nullptr; }));
        EXPECT_EQ(storedFolder(), wxFileName(second).GetPath());
        EXPECT_EQ(directoryShown(), wxFileName(second).GetPath());

        // A folder that is gone: the dialog opens as it did before any was kept.
        wxFileName::Rmdir(wxFileName(second).GetPath(), wxPATH_RMDIR_RECURSIVE);
        // The default recorded at the start is the yardstick again, so a vanished folder has to
        // give the same result as none kept.
        EXPECT_EQ(directoryShown(), asToday);
    });
}

namespace
{

// Every message of the firmware check, with the file it must name, in the
// language in use.
struct FirmwareMessage
{
    FirmwareFault fault;
    wxString text, file;
};
// Runs the same inputs in the same order on each call, so the results for two languages can be
// compared index by index.
std::vector<FirmwareMessage> firmwareMessages(const wxString& dir)
{
    // For the texts below this is just the name the message must carry; they are checked from
    // memory. Further down the same path is really opened, and there it must not exist.
    const wxString missing = dir + "/missing.hex";
    const std::string good = smallFirmwareImage();
    // Each text breaks one rule of the format. In ":0300000001FC" the count says three data bytes
    // but only one, 01, follows; the checksum is right, since 03 + 01 + FC is 100 in hex, so the
    // length alone is at fault. The record of type 06 has a type beyond the format's 00 to 05, the
    // one of type 04 carries one byte where an address base takes two, and the doubled image goes
    // on after its end record.
    const std::string texts[] = {
        "",
        "<html>\n",
        hexText({hexData(0, {1}), "x"}),
        hexText({hexData(0, {1}), ":0G"}),
        hexData(0, {1}) + "\r" + hexEnd(),
        hexText({hexData(0, {1}) + "0", hexEnd()}),
        hexText({":0300000001FC", hexEnd()}),
        good.substr(0, 30) + (good[30] == '0' ? "1" : "0") + good.substr(31),
        hexText({hexRecord(0x06, 0, {}), hexEnd()}),
        hexText({hexRecord(0x04, 0, {0}), hexEnd()}),
        good + good,
        hexText({hexData(0, {1})}),
        hexText({hexEnd()}),
        hexText({hexLinearBase(2), hexData(0, {1}), hexEnd()}),
        hexText({hexLinearBase(0xFFFF), hexData(0, {1}), hexEnd()}),
        hexText({hexData(0, {1}), hexData(0, {2}), hexEnd()}),
    };
    std::vector<FirmwareMessage> all;
    for (const std::string& text : texts)
    {
        const FirmwareCheck result = checkFirmwareText(text.data(), text.size(), missing);
        all.push_back({result.fault, result.message, missing});
    }
#ifdef __WXMSW__
    const wxString device = "NUL";
#else
    const wxString device = "/dev/zero";
#endif
    const wxString huge = dir + "/huge.hex";
    // The tests call this twice with one folder, so the large file is written only the first time.
    // It is one character over the limit, the smallest size that must be refused.
    if (!wxFileExists(huge))
        std::ofstream(huge.fn_str()) << std::string(kMaxFirmwareFileSize + 1, '\n');
    for (const wxString& path : {missing, device, huge})
        all.push_back({checkFirmwareFile(path).fault, checkFirmwareFile(path).message, path});
    // The drop hint comes from the dialog and not from the check, but it needs a translation too.
    // Its empty file name tells the test not to look for a path in it.
    all.push_back({FirmwareFault::None, wxGetTranslation(kDropHint), wxString()});
    return all;
}

} // namespace

TEST(FirmwareMessages, EveryNewTextIsTranslated)
{
    const wxString dir = scratchDir();
    auto messages = [&] { return firmwareMessages(dir); };
    // Collected before the catalogue is set, as the messages are translated at the moment they are
    // made.
    const auto english = messages();

    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(CATALOGUE_DIR);
    auto* translations = new wxTranslations;
    translations->SetLanguage("ru");
    ASSERT_TRUE(translations->AddCatalog("lang"));
    // Set() takes ownership, so the object is not deleted here. Passing null further down frees it
    // and puts the process back to untranslated texts for the tests that follow.
    wxTranslations::Set(translations);
    const auto russian = messages();
    wxTranslations::Set(nullptr);

    std::set<FirmwareFault> faults;
    ASSERT_EQ(russian.size(), english.size());
    for (size_t i = 0; i < english.size(); ++i)
    {
        faults.insert(english[i].fault);
        // A missing translation falls back to the English text, so equal texts mean that the
        // catalogue has no entry.
        EXPECT_NE(russian[i].text, english[i].text) << english[i].text;
        if (!english[i].file.empty())
        {
            EXPECT_TRUE(russian[i].text.Contains("'" + english[i].file + "'")) << russian[i].text;
        }
    }
    // Sixteen texts, three files and the hint make 20 entries. With 19 different values, None
    // among them, two entries share a fault. A new fault needs an input above and a higher number
    // here.
    EXPECT_EQ(faults.size(), 19u) << "a fault without a fixture here";
}

// A catalogue whose format texts read other arguments, as anyone can put in
// the working folder, is checked as it is loaded: every message is the
// English one.
TEST(FirmwareMessages, ACatalogueWithOtherPlaceholdersLeavesEveryOneEnglish)
{
    const wxString dir = scratchDir();
    const auto english = firmwareMessages(dir);
    // Declared outside the block, so the messages remain after the catalogue object has gone at
    // its closing brace.
    std::vector<FirmwareMessage> checked;
    {
        CheckedCatalogue broken(BROKEN_FORMATS_CATALOGUE);
        ASSERT_TRUE(broken.loaded);
        checked = firmwareMessages(dir);
    }
    // Stops before the loop if the sizes differ, since both vectors are read with one index.
    ASSERT_EQ(checked.size(), english.size());
    for (size_t i = 0; i < english.size(); ++i)
        EXPECT_EQ(checked[i].text, english[i].text);
}

// The pipe has the name of an ordinary firmware file, so the refusal has to come from what kind of
// file it is, found out before it is opened.
TEST_F(FirmwareOffer, ANamedPipeDroppedOrChosenIsRefusedWithoutWaiting)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "named pipes have no names in folders on Windows";
#else
    // Nothing ever writes to it: opening it for reading would wait forever.
    const wxString pipe = dir + "/firmware.hex";
    ASSERT_EQ(mkfifo(pipe.fn_str(), 0600), 0);
    // Written out in full instead of being asked from the check, so this test also fixes the
    // wording.
    const wxString refusal = "'" + pipe +
                             "' is not an ordinary file but a named pipe, a device or a socket: it "
                             "is not read, and it cannot be firmware. Choose the printer's .hex "
                             "firmware file.";
    runDialog([&](CustomDialog& d) {
        wxTEST_DIALOG(dropFiles(d, filesOf({pipe})), ExpectNoDialog().Optional());
        EXPECT_EQ(logOf(d), refusal);
        FileDialogSeen seen;
        wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(pipe, wxID_OK, &seen),
                      ExpectNoDialog().Optional());
        EXPECT_EQ(logOf(d), refusal);
    });
    size_t refusals = 0;
    // The comparison counts as 0 or 1, so the sum is the number of matching errors: one for the
    // drop and one for the file dialog.
    for (const CapturedRecord& r : capturedLog().records)
        refusals += r.level == wxLOG_Error && r.text == refusal;
    EXPECT_EQ(refusals, 2u);
    EXPECT_FALSE(loaderStarted());
#endif
}

// A value the program keeps never becomes a line of the settings file: a
// folder whose name holds a line break and a setting, as a downloaded
// archive can make, would otherwise choose the loader at the next start.
TEST_F(FirmwareOffer, AFolderNameWithALineBreakNeverReachesTheSettingsFile)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "Windows allows no line break in a name";
#else
    const wxString local = dir + "/user.conf";
    std::unique_ptr<wxConfigBase> store(openSettingsFiles(local, dir + "/machine.conf"));
    wxConfigBase* const inMemory = testApp().m_config;
    testApp().m_config = store.get();
    // Puts the shared configuration back on whatever way the test ends. It is declared after
    // `store` and so destroyed before it, which means the application never points at a deleted
    // store, and TearDown works on the usual one again.
    struct Restore
    {
        wxConfigBase* config;
        ~Restore() { testApp().m_config = config; }
    } restore{inMemory};
    // The dialog reads its settings from this store now, so the command has to be set in it as
    // well.
    setFlashCommandTemplate(*store, "\"" + fakeLoaderPath() + "\" -v \"%s\"");
    store->Flush();

    const wxString plain = goodFile("plain/fw.hex");
    // Copied as it stands into a file with one setting per line, this name would end the folder's
    // line after "archive", add a line that sets the loader command, and open a second folder line
    // for the rest of the path.
    const wxString hostileFolder =
        "archive\nDefaultFlashCommand2=sh -c \"echo owned > owned\" %s\nLastFirmwareFolder=";
    const wxString chosen = goodFile(hostileFolder + "/chosen.hex");
    const wxString dropped = goodFile(hostileFolder + "/dropped.hex");
    runDialog([&](CustomDialog& d) {
        auto dropAndConfirm = [&](const wxString& path) {
            ConfirmationSeen confirmation;
            wxTEST_DIALOG(dropFiles(d, filesOf({path})), ExpectConfirmation(wxID_OK, &confirmation),
                          ExpectNoDialog().Optional());
            EXPECT_TRUE(finishes(d));
            EXPECT_EQ(recordedArguments(record).back(), recordedFormOf(path));
        };
        // A folder without line breaks goes first, so the settings file holds a real value that
        // the two later runs could overwrite.
        dropAndConfirm(plain);
        // The whole file is compared byte for byte, which also catches an escaped or shortened
        // form of the name, not just a raw line break.
        const std::string before = readFileBytes(local);

        FileDialogSeen seen;
        ConfirmationSeen confirmation;
        wxTEST_DIALOG(clickFileButton(d), ExpectFileDialog(chosen, wxID_OK, &seen),
                      ExpectConfirmation(wxID_OK, &confirmation), ExpectNoDialog().Optional());
        EXPECT_TRUE(finishes(d));
        EXPECT_EQ(recordedArguments(record).back(), recordedFormOf(chosen));
        dropAndConfirm(dropped);
        // Both were flashed; neither folder was kept.
        EXPECT_EQ(readFileBytes(local), before);
    });

    // As the next start reads the file.
    std::unique_ptr<wxConfigBase> restarted(openSettingsFiles(local, dir + "/machine.conf"));
    // Read through a new store, so the values come from the file and not from what the first store
    // holds in memory.
    EXPECT_EQ(readFlashCommandTemplate(*restarted), "\"" + fakeLoaderPath() + "\" -v \"%s\"");
    EXPECT_EQ(lastFirmwareFolder(*restarted), wxFileName(plain).GetPath());
    // Two line breaks are one line for the command and one for the folder, with nothing added.
    EXPECT_EQ(wxString::FromUTF8(readFileBytes(local)).Freq('\n'), 2);
#endif
}
