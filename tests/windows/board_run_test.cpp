// The program on Windows with its own loader beside it, as the installer
// lays them out (or the installed files themselves, copied from the folder
// named by TAVIX_TEST_INSTALLED_FOLDER, without the catalogue so that it
// speaks English), and no loader in the registry: the default command finds
// cli_loader.exe in the program's folder, which writes an emulated
// AT90USB1286 (cli_loader/emulated_board) in Atmel's DFU bootloader, through
// the real dfu-programmer.exe, or in HalfKay. The stand-in hidapi.dll and
// libusb-1.0.dll lie beside them in place of the real ones, so that no real
// board is touched. What the board holds is compared with srec_cat's
// reading of the firmware, made by the build on the build machine.
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <tlhelp32.h>

#include "support/file_bytes.h"
#include "support/program_run.h"
#include "support/wait_assertion.h"
#include "windows_ui.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{

const wchar_t kSettingsKey[] = L"Software\\Tavix 3D\\Tavix Flasher";
const wchar_t kTitle[] = L"Tavix firmware flasher";

// What a console program wrote to its standard output, once it has ended
// with status 0 within 60 s; none otherwise.
std::optional<std::string> outputOf(const std::wstring& program, const std::wstring& args)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        return std::nullopt;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + program + L"\" " + args;
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!started)
    {
        CloseHandle(readEnd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(readEnd);
    DWORD code = 1;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (code != 0)
        return std::nullopt;
    return text;
}

// The running processes of this executable's name, whoever started them.
std::vector<DWORD> processesNamed(const wchar_t* exe)
{
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
    {
        if (_wcsicmp(entry.szExeFile, exe) == 0)
            found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

// The names in a folder, "." and ".." aside.
std::vector<std::wstring> namesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

class BoardRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        scratch = std::wstring(temp) + L"tavix-board-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(scratch.c_str(), nullptr);
        // The program's folder as installed, without the catalogue (so it
        // speaks English), with the stand-ins in place of hidapi.dll and
        // libusb-1.0.dll.
        folder = scratch + L"\\Tavix Flasher";
        CreateDirectoryW(folder.c_str(), nullptr);
        // Its files as the build makes them, or, given the folder, as the
        // installer laid them down.
        const wchar_t* installed = _wgetenv(L"TAVIX_TEST_INSTALLED_FOLDER");
        const std::wstring build = windowsPath(BUILD_DIR);
        const std::wstring from = installed ? std::wstring(installed) : build;
        const std::wstring lib = windowsPath(EMULATED_BOARD_LIB);
        const std::pair<std::wstring, std::wstring> files[] = {
            {installed ? from + L"\\tavix-flasher.exe" : windowsPath(PROGRAM_PATH),
             L"tavix-flasher.exe"},
            {from + L"\\tavix_logo.bmp", L"tavix_logo.bmp"},
            {from + L"\\tavix_logo@2x.bmp", L"tavix_logo@2x.bmp"},
            {installed ? from + L"\\cli_loader.exe" : windowsPath(LOADER_PATH), L"cli_loader.exe"},
            {installed ? from + L"\\dfu-programmer.exe" : windowsPath(DFU_PROGRAMMER_PATH),
             L"dfu-programmer.exe"},
            {lib + L"\\hidapi.dll", L"hidapi.dll"},
            {lib + L"\\libusb-1.0.dll", L"libusb-1.0.dll"},
        };
        for (const auto& [file, name] : files)
            ASSERT_TRUE(CopyFileW(file.c_str(), (folder + L"\\" + name).c_str(), FALSE))
                << narrow(file);
        program = folder + L"\\tavix-flasher.exe";
        // The program's and the loader's temporary folder, to see what stays.
        temporary = scratch + L"\\temp";
        CreateDirectoryW(temporary.c_str(), nullptr);
        boardFile = scratch + L"\\board";
        images = windowsPath(BOARD_IMAGES_DIR);
        firmware = images + L"\\firmware.hex";
        RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKey);
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
        std::wstring from = scratch + L'\0';
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_DELETE;
        op.pFrom = from.c_str();
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }

    // What the emulated-board tool says to `verb BOARD args`, or none.
    std::optional<std::string> board(const std::wstring& verb, const std::wstring& args = L"")
    {
        return outputOf(windowsPath(EMULATED_BOARD_TOOL),
                        verb + L" \"" + boardFile + L"\" " + args);
    }
    std::string info(const std::string& name)
    {
        const std::string text = "\n" + board(L"info").value_or("");
        const size_t at = text.find("\n" + name + " ");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + name.size() + 2;
        return text.substr(from, text.find_first_of("\r\n", from) - from);
    }
    std::string flash()
    {
        const std::wstring dump = scratch + L"\\dump.bin";
        board(L"dump", L"\"" + dump + L"\"");
        return readFileBytes(narrow(dump));
    }

    ProgramRun start()
    {
        return ProgramRun(program, {}, folder,
                          {{L"TAVIX_EMULATED_BOARD", boardFile},
                           {L"TEMP", temporary},
                           {L"TMP", temporary},
                           // Its run records go with the scratch folder.
                           {L"LOCALAPPDATA", scratch}});
    }

    std::wstring scratch, folder, program, temporary, boardFile, images, firmware;
};

} // namespace

TEST_F(BoardRun, WithNoSetUpTheDefaultCommandFlashesEitherBootloader)
{
    for (const wchar_t* kind : {L"dfu", L"halfkay"})
    {
        SCOPED_TRACE(narrow(kind));
        ASSERT_TRUE(
            board(L"create", L"--firmware \"" + images + L"\\old.bin\" --bootloader " + kind));
        ProgramRun run = start();
        HWND dialog = waitForWindow(run, kTitle);
        ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
        chooseFile(run, dialog, firmware);
        ASSERT_TRUE(waitQuietlyFor(
            "the loader to look for the board", [&] { return info("lookups") != "0"; }, 60000));
        ASSERT_EQ(info("state"), "application") << "the board was found before Boot";
        ASSERT_TRUE(board(L"boot"));
        // Over Wine the whole run takes some seconds more than on Windows.
        std::wstring log;
        waitQuietlyFor(
            "the run's end in the log box",
            [&] {
                log = textOf(logBoxOf(dialog));
                return log.rfind(L"Successfully flashed.", 0) == 0 ||
                       log.rfind(L"Finished with err code", 0) == 0;
            },
            120000);
        EXPECT_EQ(log, L"Successfully flashed.");
        const std::string image = readFileBytes(narrow(images + L"\\image-" + kind + L".bin"));
        EXPECT_EQ(flash() == image, true) << "the board does not hold srec_cat's reading";
        EXPECT_EQ(info("state"), "started");
        EXPECT_EQ(info("bootloader"), "intact");
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    }
}

// Windows ends the loader at once when the program closes: its step ends
// with it (a job), and its private copy goes with the last handle.
TEST_F(BoardRun, ClosingDuringTheEraseLeavesNoStepRunningAndNoCopyBehind)
{
    ASSERT_TRUE(board(L"create", L"--firmware \"" + images + L"\\old.bin\""));
    ASSERT_TRUE(board(L"pace", L"real"));
    ASSERT_TRUE(board(L"boot"));
    ProgramRun run = start();
    HWND dialog = waitForWindow(run, kTitle);
    ASSERT_NE(dialog, nullptr) << describeWindowsOf(run.pid());
    chooseFile(run, dialog, firmware);
    ASSERT_TRUE(waitQuietlyFor(
        "the erase to begin",
        [&] { return !info("erase-at-ms").empty() && info("erase-at-ms") != "0"; }, 60000));
    ASSERT_FALSE(processesNamed(L"dfu-programmer.exe").empty()) << "no step runs";
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.waitForExit(), std::optional<DWORD>(0));
    EXPECT_TRUE(waitQuietlyFor("the loader and its step to end", [] {
        return processesNamed(L"cli_loader.exe").empty() &&
               processesNamed(L"dfu-programmer.exe").empty();
    }));
    EXPECT_TRUE(
        waitQuietlyFor("the private copy to go", [&] { return namesIn(temporary).empty(); }))
        << "left in the temporary folder: " << namesIn(temporary).size() << " files";
}
