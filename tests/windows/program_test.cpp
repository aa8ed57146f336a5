// The built program started as a user starts it on Windows (under Wine in
// the test run): its dialog and how it ends, its settings in the registry, a
// run through the loader command of the registry with the fake loader, its
// Russian texts, and the registry example of README.md. The windows are
// found and driven through the Windows API, as another program would.
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <tlhelp32.h>

#include "support/file_bytes.h"
#include "support/hex_image.h"
#include "support/program_run.h"
#include "support/recorded_arguments.h"
#include "support/rgb_image.h"
#include "support/wait_assertion.h"
#include "windows_ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{

const wchar_t kSettingsKey[] = L"Software\\Tavix 3D\\Tavix Flasher";
const wchar_t kEnglishTitle[] = L"Tavix firmware flasher";
const char kSiteAddress[] = "https://tavix.example";

// ---------------------------------------------------------------------------
// The registry

void deleteSettings()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKey);
}

void writeSetting(HKEY root, const wchar_t* name, const std::wstring& value)
{
    ASSERT_EQ(RegSetKeyValueW(root, kSettingsKey, name, REG_SZ, value.c_str(),
                              DWORD((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

std::optional<std::wstring> readSetting(HKEY root, const wchar_t* name)
{
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(root, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

// The dialog's logo: its one static control showing a bitmap.
HWND logoOf(HWND dialog)
{
    for (HWND child : descendantsOf(dialog))
    {
        if (_wcsicmp(classOf(child).c_str(), L"Static") == 0 &&
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP)
            return child;
    }
    return nullptr;
}

// What the screen shows in `area` (screen pixels), read as a screenshot
// program reads it.
RgbImage screenPixels(const RECT& area)
{
    RgbImage image;
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return image;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // the top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP shot = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, shot);
    const bool copied =
        BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != FALSE;
    GdiFlush();
    if (copied && bits)
    {
        image.width = width;
        image.height = height;
        image.rgb.resize(size_t(width) * height * 3);
        const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
        for (int y = 0; y < height; ++y)
        {
            const auto* from = static_cast<const unsigned char*>(bits) + stride * y;
            unsigned char* to = image.rgb.data() + size_t(y) * width * 3;
            for (int x = 0; x < width; ++x)
            {
                to[x * 3 + 0] = from[x * 3 + 2];
                to[x * 3 + 1] = from[x * 3 + 1];
                to[x * 3 + 2] = from[x * 3 + 0];
            }
        }
    }
    SelectObject(memory, previous);
    DeleteObject(shot);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

// The display's DPI for the programs started while in scope, as Display
// settings set it; Wine reads it when a program starts.
class ScreenDpi
{
public:
    explicit ScreenDpi(DWORD dpi)
    {
        DWORD size = sizeof m_old;
        m_hadOld = RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", RRF_RT_REG_DWORD,
                                nullptr, &m_old, &size) == ERROR_SUCCESS;
        set(dpi);
    }
    ~ScreenDpi()
    {
        if (m_hadOld)
            set(m_old);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels");
    }

private:
    static constexpr const wchar_t* kDesktopKey = L"Control Panel\\Desktop";
    static void set(DWORD dpi)
    {
        RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    }
    DWORD m_old = 0;
    bool m_hadOld = false;
};

// This thread sees other programs' windows in screen pixels while in scope,
// not in the 96-DPI units Windows gives a program that declares no DPI
// awareness.
class PerMonitorDpiAware
{
public:
    PerMonitorDpiAware()
    {
        // Wine 8 knows per-monitor awareness but not its second version.
        for (DPI_AWARENESS_CONTEXT context :
             {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE})
        {
            if ((m_old = SetThreadDpiAwarenessContext(context)))
                break;
        }
    }
    ~PerMonitorDpiAware() { SetThreadDpiAwarenessContext(m_old); }
    bool ok() const { return m_old != nullptr; }

private:
    DPI_AWARENESS_CONTEXT m_old = nullptr;
};

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        scratch = std::wstring(temp) + L"tavix-program-" + std::to_wstring(GetCurrentProcessId()) +
                  L"-" + widen(::testing::UnitTest::GetInstance()->current_test_info()->name());
        CreateDirectoryW(scratch.c_str(), nullptr);
        // The program and its logo (both drawings) without the catalogue: it
        // speaks English there. (Windows' toolkit also looks for the catalogue beside the
        // program, which in the build folder would make it Russian.)
        english = scratch + L"\\english";
        CreateDirectoryW(english.c_str(), nullptr);
        program = english + L"\\tavix-flasher.exe";
        CopyFileW(windowsPath(PROGRAM_PATH).c_str(), program.c_str(), FALSE);
        for (const wchar_t* logo : {L"\\tavix_logo.bmp", L"\\tavix_logo@2x.bmp"})
            CopyFileW((windowsPath(BUILD_DIR) + logo).c_str(), (english + logo).c_str(), FALSE);
        deleteSettings();
    }
    void TearDown() override
    {
        deleteSettings();
        // Double-zero ended, as SHFileOperation wants it.
        std::wstring from = scratch + L'\0';
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }

    std::map<std::wstring, std::wstring> loaderEnvironment(const std::string& script) const
    {
        return {{L"FAKE_LOADER_RECORD", scratch + L"\\args"},
                {L"FAKE_LOADER_SCRIPT", widen(script)}};
    }
    std::string scratchUtf8(const wchar_t* name) const { return narrow(scratch + L"\\" + name); }

    // Waits for the error box next to the dialog, checks that it says
    // `message` and each of `alsoSays`, and presses its OK.
    void dismissErrorBox(ProgramRun& run, HWND dialog, const std::wstring& message,
                         const std::vector<std::wstring>& alsoSays = {})
    {
        HWND box = waitForOtherWindow(run, dialog);
        ASSERT_NE(box, nullptr) << "no error box";
        EXPECT_NE(allTextOf(box).find(message), std::wstring::npos) << narrow(allTextOf(box));
        for (const std::wstring& part : alsoSays)
        {
            EXPECT_NE(allTextOf(box).find(part), std::wstring::npos)
                << narrow(part) << " is not in: " << narrow(allTextOf(box));
        }
        pressOk(box);
        EXPECT_TRUE(waitQuietlyFor("the error box to go", [&] {
            return visibleWindowsOf(run.pid()).size() == 1;
        })) << describeWindowsOf(run.pid());
    }

    std::wstring scratch;
    std::wstring english;
    std::wstring program; // in the English folder
};

std::wstring quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

} // namespace

TEST_F(Program, HelpShowsTheUsageAndEndsWithStatusZero)
{
    ProgramRun run(program, {L"--help"}, english);
    ASSERT_TRUE(run.started());
    // A program without a console shows the usage in a message box unless it
    // was started from a command prompt.
    HWND usage = waitForOtherWindow(run, nullptr);
    ASSERT_NE(usage, nullptr) << "no usage shown";
    const std::wstring text = allTextOf(usage);
    EXPECT_NE(text.find(L"--verbose"), std::wstring::npos) << narrow(text);
    EXPECT_NE(text.find(L"--help"), std::wstring::npos) << narrow(text);
    EXPECT_EQ(text.find(kEnglishTitle), std::wstring::npos) << "the dialog was shown";
    pressOk(usage);
    EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    EXPECT_FALSE(readSetting(HKEY_CURRENT_USER, L"AppcastURL").has_value());
}

TEST_F(Program, StartsWithTheDialogKeepsTheFeedAddressAndClosingEndsWithStatusZero)
{
    for (const bool verbose : {false, true})
    {
        SCOPED_TRACE(verbose ? "--verbose" : "no arguments");
        deleteSettings();
        ProgramRun run(program,
                       verbose ? std::vector<std::wstring>{L"--verbose"}
                               : std::vector<std::wstring>{},
                       english);
        HWND dialog = waitForWindow(run, kEnglishTitle);
        ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
        EXPECT_EQ(readSetting(HKEY_CURRENT_USER, L"AppcastURL"), widen(kSiteAddress));
        EXPECT_NE(childWithText(dialog, L"Click Boot button on printer during flashing!"), nullptr);
        EXPECT_EQ(textOf(logBoxOf(dialog)), L"Select file...");
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    }
}

TEST_F(Program, MachineWideSettingsApplyAndTheFeedAddressIsCopiedToTheUser)
{
    writeSetting(HKEY_LOCAL_MACHINE, L"AppcastURL", L"https://feed.example/cast.xml");
    ProgramRun run(program, {}, english);
    HWND dialog = waitForWindow(run, kEnglishTitle);
    ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
    EXPECT_EQ(readSetting(HKEY_CURRENT_USER, L"AppcastURL"),
              std::wstring(L"https://feed.example/cast.xml"));
    EXPECT_EQ(readSetting(HKEY_LOCAL_MACHINE, L"AppcastURL"),
              std::wstring(L"https://feed.example/cast.xml"));
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(Program, SpeaksRussianWithTheCatalogueBesideIt)
{
    // A folder with the program, its logo and ru\LC_MESSAGES\lang.mo, as the
    // installer lays them out; started there, as its shortcut does.
    const std::wstring folder = scratch + L"\\russian";
    for (const wchar_t* dir : {L"", L"\\ru", L"\\ru\\LC_MESSAGES"})
        CreateDirectoryW((folder + dir).c_str(), nullptr);
    for (const wchar_t* file : {L"\\tavix_logo.bmp", L"\\ru\\LC_MESSAGES\\lang.mo"})
    {
        ASSERT_TRUE(
            CopyFileW((windowsPath(BUILD_DIR) + file).c_str(), (folder + file).c_str(), FALSE));
    }
    ASSERT_TRUE(CopyFileW(windowsPath(PROGRAM_PATH).c_str(),
                          (folder + L"\\tavix-flasher.exe").c_str(), FALSE));
    ProgramRun run(folder + L"\\tavix-flasher.exe", {}, folder);
    HWND dialog = waitForWindow(run, widen("Прошивка принтера Tavix"));
    ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
    EXPECT_NE(childWithText(dialog, widen("Файл...")), nullptr) << narrow(allTextOf(dialog));
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(Program, ARunThroughTheStoredCommandReportsHowTheLoaderEnded)
{
    // Blanks and letters outside any one ANSI code page in the folder and file name.
    const std::wstring folder = scratch + widen("\\Прошивки  v2 (ß)");
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring firmware = folder + widen("\\Марлин 2.1 — Ω.hex");
    writeFile(firmware, smallFirmwareImage());
    const std::wstring loader = windowsPath(FAKE_LOADER_PATH);
    writeSetting(HKEY_CURRENT_USER, L"DefaultFlashCommand2",
                 quoted(loader) + L" -mmcu=at90usb1286 -w -v \"%s\"");

    const struct
    {
        int status;
        const wchar_t* result;
    } cases[] = {{0, L"Successfully flashed."}, {3, L"Finished with err code: 3"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        DeleteFileW((scratch + L"\\args").c_str());
        ProgramRun run(program, {}, english,
                       loaderEnvironment("out written OK\\n\nexit " + std::to_string(c.status)));
        HWND dialog = waitForWindow(run, kEnglishTitle);
        ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
        chooseFile(run, dialog, firmware);
        const std::wstring log =
            waitForLogText(dialog, [&](const std::wstring& text) { return text == c.result; });
        EXPECT_EQ(log, c.result);
        const std::vector<std::string> expected = {narrow(loader), "-mmcu=at90usb1286", "-w", "-v",
                                                   narrow(firmware)};
        EXPECT_EQ(recordedArguments(scratch + L"\\args"), expected);
        if (c.status != 0)
        {
            dismissErrorBox(run, dialog,
                            L"The loader ended with an error: exited with status " +
                                std::to_wstring(c.status));
        }
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    }
}

// The line it always said, then why, where the loader is set (the user's
// registry key, where the store reads it) and the record of the attempt,
// which holds the command and why.
TEST_F(Program, AMissingLoaderIsReportedInTheLogAndAnErrorBox)
{
    const std::wstring firmware = english + L"\\firmware.hex";
    writeFile(firmware, smallFirmwareImage());
    const std::wstring missing = scratch + L"\\no such folder\\cli_loader.exe";
    writeSetting(HKEY_CURRENT_USER, L"DefaultFlashCommand2", quoted(missing) + L" -w \"%s\"");

    const std::wstring records = scratch + L"\\local";
    CreateDirectoryW(records.c_str(), nullptr);
    std::map<std::wstring, std::wstring> environment = loaderEnvironment("exit 0");
    environment[L"LOCALAPPDATA"] = records;
    ProgramRun run(program, {}, english, environment);
    HWND dialog = waitForWindow(run, kEnglishTitle);
    ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
    chooseFile(run, dialog, firmware);
    const std::wstring commandLine = quoted(missing) + L" -w " + quoted(firmware);
    const std::wstring message = L"Execution of '" + commandLine + L"' failed.";
    const std::wstring why = L"The loader is not installed, or it cannot be started: there is no "
                             L"file " +
                             missing + L". Nothing was written to the board.";
    const std::wstring where = L"The loader command is kept in the setting DefaultFlashCommand2, "
                               L"a string value of the registry key HKEY_CURRENT_USER\\" +
                               std::wstring(kSettingsKey) + L".";
    const std::wstring recorded = L"This attempt is recorded in:";
    // The native control gives its line breaks as CR LF.
    std::wstring log = waitForLogText(
        dialog, [&](const std::wstring& text) { return text.rfind(message, 0) == 0; });
    log.erase(std::remove(log.begin(), log.end(), L'\r'), log.end());
    EXPECT_EQ(log.rfind(message + L"\n\n" + why + L"\n\n" + where + L"\n\n" + recorded + L"\n", 0),
              0u)
        << narrow(log);
    const std::wstring record = log.substr(log.rfind(L'\n') + 1);
    EXPECT_EQ(record.rfind(records + L"\\tavix-flasher\\run-", 0), 0u) << narrow(record);
    const std::string recordText = readFileBytes(record);
    EXPECT_NE(recordText.find("Command: " + narrow(commandLine) + "\n"), std::string::npos)
        << recordText;
    EXPECT_NE(recordText.find("\nResult: the loader could not be started: there is no file " +
                              narrow(missing) + "\n"),
              std::string::npos)
        << recordText;
    dismissErrorBox(run, dialog, message, {L"there is no file", where, recorded});
    EXPECT_FALSE(exists(scratch + L"\\args"));
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
}

TEST_F(Program, ClosingDuringARunStopsTheLoaderAndEndsWithStatusZero)
{
    const std::wstring firmware = english + L"\\firmware.hex";
    writeFile(firmware, smallFirmwareImage());
    writeSetting(HKEY_CURRENT_USER, L"DefaultFlashCommand2",
                 quoted(windowsPath(FAKE_LOADER_PATH)) + L" -w \"%s\"");
    // The loader waits for its input to close, which happens when the program
    // ends: a loader still running then would note it.
    ProgramRun run(program, {}, english,
                   loaderEnvironment("touch " + scratchUtf8(L"started") + "\nstdin\ntouch " +
                                     scratchUtf8(L"input-closed") + "\nexit 0"));
    HWND dialog = waitForWindow(run, kEnglishTitle);
    ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
    chooseFile(run, dialog, firmware);
    ASSERT_TRUE(waitQuietlyFor("the loader's start", [&] {
        return exists(scratch + L"\\started");
    })) << "loader not started";
    const std::vector<ChildProcess> children = childrenOf(run.pid());
    ASSERT_EQ(children.size(), 1u) << "the program's processes:" << namesOf(children);
    EXPECT_EQ(_wcsicmp(children[0].exe.c_str(), L"fake_loader.exe"), 0) << narrow(children[0].exe);
    HANDLE loader = OpenProcess(SYNCHRONIZE, FALSE, children[0].pid);
    ASSERT_NE(loader, nullptr);

    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    EXPECT_EQ(WaitForSingleObject(loader, 20000), WAIT_OBJECT_0) << "the loader still runs";
    CloseHandle(loader);
    EXPECT_FALSE(exists(scratch + L"\\input-closed")) << "the loader outlived the program";
}

TEST_F(Program, TheRegistryExampleOfTheReadmeGivesTheLoaderItsArguments)
{
    // The example as README.md shows it: an indented block from the
    // "Windows Registry Editor" line to the next unindented text.
    std::ifstream readme(windowsPath(README_PATH).c_str());
    std::string line, example;
    bool inExample = false;
    while (std::getline(readme, line))
    {
        if (line == "    Windows Registry Editor Version 5.00")
            inExample = true;
        else if (inExample && !line.empty() && line.rfind("    ", 0) != 0)
            break;
        if (inExample)
            example += (line.size() >= 4 ? line.substr(4) : std::string()) + "\r\n";
    }
    ASSERT_FALSE(example.empty()) << "no registry example in README.md";

    // Saved as Registry Editor saves it, in UTF-16 with a byte order mark,
    // and imported as its reader would.
    const std::wstring wide = L"\xFEFF" + widen(example);
    const std::wstring regFile = scratch + L"\\loader.reg";
    writeFile(regFile, std::string(reinterpret_cast<const char*>(wide.data()),
                                   wide.size() * sizeof(wchar_t)));
    std::wstring command = L"reg.exe import " + quoted(regFile);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    ASSERT_EQ(status, 0u) << "reg import failed";

    // The loader the example names, played by the fake loader.
    const std::wstring loaderDir = L"C:\\Program Files\\Tavix Tools";
    const std::wstring loader = loaderDir + L"\\my_loader.exe";
    CreateDirectoryW(loaderDir.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(windowsPath(FAKE_LOADER_PATH).c_str(), loader.c_str(), FALSE));
    const std::wstring firmware = scratch + widen("\\Прошивка 2.1.hex");
    writeFile(firmware, smallFirmwareImage());

    ProgramRun run(program, {}, english, loaderEnvironment("exit 0"));
    HWND dialog = waitForWindow(run, kEnglishTitle);
    ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
    chooseFile(run, dialog, firmware);
    EXPECT_EQ(waitForLogText(dialog,
                             [](const std::wstring& text) {
                                 return text == L"Successfully flashed." ||
                                        text.rfind(L"Finished", 0) == 0;
                             }),
              L"Successfully flashed.");
    const std::vector<std::string> expected = {narrow(loader), "--device", "at90usb1286", "--write",
                                               narrow(firmware)};
    EXPECT_EQ(recordedArguments(scratch + L"\\args"), expected);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    DeleteFileW(loader.c_str());
    RemoveDirectoryW(loaderDir.c_str());
}

TEST_F(Program, At192DpiTheDialogIsTwiceItsSizeAndTheLogoIsItsSharpDrawing)
{
    // At 192 DPI the program draws itself at twice the scale, and the logo
    // must be the drawing at twice the density, not the first one
    // stretched. (Wine 8 gives every program the display's DPI; Windows
    // stretches a program whose manifest does not declare DPI awareness
    // instead, which check_executable.py reads back.)
    const PerMonitorDpiAware aware;
    ASSERT_TRUE(aware.ok());
    const struct
    {
        DWORD dpi;
        const wchar_t* logo;
    } cases[] = {{96, L"tavix_logo.bmp"}, {192, L"tavix_logo@2x.bmp"}};
    // The client area, the logo and the log box at each DPI.
    SIZE sizes[2][3] = {};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(cases[i].dpi);
        const ScreenDpi dpi(cases[i].dpi);
        const RgbImage logo = decodeBmp(readFileBytes(english + L"\\" + cases[i].logo));
        ASSERT_TRUE(logo.ok()) << narrow(cases[i].logo);
        ProgramRun run(program, {}, english);
        HWND dialog = waitForWindow(run, kEnglishTitle);
        ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
        HWND logoControl = logoOf(dialog);
        ASSERT_NE(logoControl, nullptr) << narrow(allTextOf(dialog));
        ASSERT_NE(logBoxOf(dialog), nullptr);
        RECT client{}, area{}, log{};
        GetClientRect(dialog, &client);
        GetWindowRect(logoControl, &area);
        GetWindowRect(logBoxOf(dialog), &log);
        sizes[i][0] = {client.right, client.bottom};
        sizes[i][1] = {area.right - area.left, area.bottom - area.top};
        sizes[i][2] = {log.right - log.left, log.bottom - log.top};

        // Until the first paint is done, the screen shows something else.
        RgbImage shown;
        const bool found = waitQuietlyFor("the logo on the screen", [&] {
            shown = screenPixels(area);
            return findImage(shown, logo).has_value();
        });
        if (!found && i == 1)
        {
            const RgbImage first = decodeBmp(readFileBytes(english + L"\\tavix_logo.bmp"));
            ADD_FAILURE() << (findImage(shown, enlarged(first, 2)) ? "the first drawing, stretched"
                                                                   : "no logo")
                          << " in the " << shown.width << " x " << shown.height << " logo control";
        }
        EXPECT_TRUE(found) << narrow(cases[i].logo) << " not on the screen";
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    }
    // What is given in pixels at 96 DPI doubles exactly; the heights of text
    // rows follow the font, which does not grow exactly twofold (14 to 25
    // pixels under Wine), and the rules stay 2 pixels thin.
    for (int part = 0; part < 3; ++part)
    {
        SCOPED_TRACE(part);
        EXPECT_EQ(sizes[1][part].cx, 2 * sizes[0][part].cx);
        if (part > 0)
        {
            EXPECT_EQ(sizes[1][part].cy, 2 * sizes[0][part].cy);
        }
    }
    EXPECT_NEAR(sizes[1][0].cy, 2 * sizes[0][0].cy, 2 * sizes[0][0].cy / 20);
}
