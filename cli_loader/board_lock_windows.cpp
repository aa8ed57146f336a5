#include "cli_loader/board_lock.h"

#include <windows.h>

// A mutex of the user's session: Windows releases it when the loader ends,
// however it ends, and a loader's steps end with it.
BoardLock::~BoardLock()
{
    if (m_fd != -1)
    {
        ReleaseMutex(reinterpret_cast<HANDLE>(m_fd));
        CloseHandle(reinterpret_cast<HANDLE>(m_fd));
    }
}

BoardLock::Result BoardLock::take()
{
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\TavixFlasherCliLoader");
    if (!mutex)
    {
        m_problem = "Local\\TavixFlasherCliLoader: error " + std::to_string(GetLastError());
        return Failed;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
    {
        m_fd = reinterpret_cast<intptr_t>(mutex);
        return Taken;
    }
    CloseHandle(mutex);
    return Busy;
}
