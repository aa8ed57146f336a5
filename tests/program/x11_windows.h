#pragma once
// The little of X that the program tests need: the windows a process has
// mapped, their titles and pixels, the close request a window manager
// would send, and what a window copies to the clipboard.

#include "support/rgb_image.h"

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

using XWindowId = unsigned long;

class XSession
{
public:
    XSession();
    ~XSession();
    bool ok() const { return m_display != nullptr; }

    std::vector<XWindowId> mappedWindowsOf(pid_t pid);
    std::string title(XWindowId window);
    // What the window shows, as the X server holds it; empty when the window
    // is gone or not wholly on the screen.
    RgbImage pixels(XWindowId window);
    void requestClose(XWindowId window);
    // The text a window's copy command puts on the clipboard, as a user
    // pastes it: `copy` sends the keys; none when no window took the
    // clipboard within `timeoutMs` (the keys came before the focus did).
    std::optional<std::string> copiedText(const std::function<void()>& copy, int timeoutMs);

private:
    struct _XDisplay* m_display;
};
