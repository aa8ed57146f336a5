#include "cli_loader/private_copy.h"

#include <windows.h>

#include <cstdio>

namespace
{

std::string lastError()
{
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, text, sizeof text, nullptr);
    std::string out = text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
        out.pop_back();
    return out;
}

} // namespace

PrivateCopy::~PrivateCopy()
{
    if (m_native != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_native));
}

bool PrivateCopy::write(const std::string& text)
{
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    wchar_t name[MAX_PATH + 1] = {};
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"cli", 0, name) == 0)
    {
        m_folder = "the temporary folder";
        m_problem = lastError();
        return false;
    }
    char shown[MAX_PATH * 3 + 1] = {};
    WideCharToMultiByte(CP_UTF8, 0, folder, -1, shown, sizeof shown, nullptr, nullptr);
    m_folder = shown;
    // Deleted when the last handle closes: the loader's, and the one
    // dfu-programmer inherits as its standard input.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, &inherited, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        m_problem = lastError();
        DeleteFileW(name);
        return false;
    }
    m_native = reinterpret_cast<intptr_t>(file);
    DWORD put = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) ||
        put != text.size() || SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0)
    {
        m_problem = lastError();
        return false;
    }
    return true;
}
