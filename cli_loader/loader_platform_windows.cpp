#include "cli_loader/loader_platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace
{

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

std::vector<std::string> loaderArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool firmwarePath(const std::string& argument, wxString& path)
{
    path = wxString::FromUTF8(argument.c_str());
    return !path.empty() || argument.empty();
}

std::string dfuProgrammerFile()
{
    wchar_t own[32768];
    const DWORD length = GetModuleFileNameW(nullptr, own, DWORD(sizeof own / sizeof own[0]));
    if (length == 0 || length >= sizeof own / sizeof own[0])
        return std::string();
    std::wstring file(own, length);
    file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"dfu-programmer.exe";
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::string();
    return utf8(file.c_str());
}

void setUpOutput()
{
    // Text mode would turn each line end into CR LF, and the program shows
    // what comes as it comes.
    _setmode(_fileno(stdout), _O_BINARY);
}
