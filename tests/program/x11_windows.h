#pragma once
// The little of X that the program tests need: the windows a process has
// mapped, their titles and pixels, and the close request a window manager
// would send.

#include "support/rgb_image.h"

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

private:
    struct _XDisplay* m_display;
};
