/*
 * Watches and drives another process's windows over one X connection, held from construction to
 * destruction. A walk of the window tree picks out ids by process id, and callers pass those ids
 * on to read a title or pixels or to ask for closing. An id can go stale between calls, so a
 * failed lookup gives an empty result. The methods use the connection unchecked, so ok() must be
 * true before any of them is called.
 */
#include "x11_windows.h"

#include "support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// Windows come and go while they are looked at; a vanished one is no error.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

XSession::XSession() : m_display(XOpenDisplay(nullptr))
{
    // The handler applies to the whole process, not just this connection. Xlib's default one would
    // exit the test on the first BadWindow.
    XSetErrorHandler(ignoreErrors);
}

XSession::~XSession()
{
    if (m_display)
        XCloseDisplay(m_display);
}

namespace
{
// Writes `pid` only when it returns true.
bool windowPid(Display* display, Window window, pid_t& pid)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return false;
    // A property of another type comes back with a count of 0, yet `data` may still be allocated,
    // so it is freed on both outcomes.
    const bool found = count == 1 && format == 32;
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, hence the cast to
    // unsigned long.
    if (found)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return found;
}
} // namespace

namespace
{
// Top-level windows are children of the root without a window manager and
// children of the manager's frames with one: the whole tree is searched.
void collectWindowsOf(Display* display, Window window, pid_t pid, std::vector<XWindowId>& found)
{
    pid_t owner = 0;
    XWindowAttributes attributes;
    // IsViewable also requires every ancestor to be mapped, so a window inside a hidden frame is
    // left out.
    if (windowPid(display, window, owner) && owner == pid &&
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        found.push_back(window);

    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        collectWindowsOf(display, children[i], pid, found);
    if (children)
        XFree(children);
}
} // namespace

std::vector<XWindowId> XSession::mappedWindowsOf(pid_t pid)
{
    std::vector<XWindowId> result;
    XSync(m_display, False);
    collectWindowsOf(m_display, DefaultRootWindow(m_display), pid, result);
    return result;
}

std::string XSession::title(XWindowId window)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom netWmName = XInternAtom(m_display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    std::string text;
    // The length counts 4-byte units, so at most 4096 bytes of title are read.
    if (XGetWindowProperty(m_display, window, netWmName, 0, 1024, False, utf8, &type, &format,
                           &count, &after, &data) == Success &&
        data)
    {
        text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

namespace
{
// The bits of a channel's mask, as a shift down to 8 bits.
int shiftOf(unsigned long mask)
{
    // Keeps the top 8 bits of a wider channel: 0xff0000 takes 16 steps to reach 0xff, and
    // 0x3ff00000 takes 22.
    int shift = 0;
    while (mask > 0xff)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
} // namespace

RgbImage XSession::pixels(XWindowId window)
{
    RgbImage image;
    XWindowAttributes attributes;
    // XGetImage fails with BadMatch on a window that is not viewable.
    if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable)
        return image;
    XImage* shot = XGetImage(m_display, window, 0, 0, unsigned(attributes.width),
                             unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!shot)
        return image;
    const unsigned long masks[] = {shot->red_mask, shot->green_mask, shot->blue_mask};
    const int shifts[] = {shiftOf(masks[0]), shiftOf(masks[1]), shiftOf(masks[2])};
    image.width = attributes.width;
    image.height = attributes.height;
    // Rows are packed without padding, three bytes per pixel in red, green, blue order.
    image.rgb.resize(size_t(image.width) * image.height * 3);
    unsigned char* to = image.rgb.data();
    for (int y = 0; y < image.height; ++y)
    {
        for (int x = 0; x < image.width; ++x)
        {
            const unsigned long pixel = XGetPixel(shot, x, y);
            for (int channel = 0; channel < 3; ++channel)
                *to++ = static_cast<unsigned char>((pixel & masks[channel]) >> shifts[channel]);
        }
    }
    XDestroyImage(shot);
    return image;
}

void XSession::requestClose(XWindowId window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    // Nothing here waits for a reply, so without the flush the request could sit in Xlib's buffer.
    XFlush(m_display);
}

std::optional<std::string> XSession::copiedText(const std::function<void()>& copy, int timeoutMs)
{
    // The clipboard is first taken by a window of ours, so that only a copy
    // made after that is read.
    const Window own =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    XSetSelectionOwner(m_display, clipboard, own, CurrentTime);
    // The server must have recorded our ownership before the keys go out, or the wait below could
    // mistake an earlier owner for the new copy.
    XSync(m_display, False);
    copy();
    std::optional<std::string> text;
    const auto taken = waitUntil(
        "the copy", [&] { return XGetSelectionOwner(m_display, clipboard) != own; }, timeoutMs);
    if (taken)
    {
        const Atom property = XInternAtom(m_display, "TAVIX_COPIED", False);
        // The new owner answers by storing the text in `property` on our window and sending
        // SelectionNotify; a refusal arrives with the property set to None.
        XConvertSelection(m_display, clipboard, XInternAtom(m_display, "UTF8_STRING", False),
                          property, own, CurrentTime);
        XEvent event{};
        if (waitUntil(
                "the copied text",
                [&] { return XCheckTypedWindowEvent(m_display, own, SelectionNotify, &event); },
                timeoutMs) &&
            event.xselection.property != None)
        {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, own, property, 0, 1 << 20, True, AnyPropertyType,
                                   &type, &format, &count, &after, &data) == Success &&
                data)
            {
                // An empty copy still yields a value, distinct from no copy at all.
                text = std::string(reinterpret_cast<char*>(data), count);
                XFree(data);
            }
        }
    }
    // If nobody took the clipboard, destroying the window also gives up our ownership of it.
    XDestroyWindow(m_display, own);
    XSync(m_display, False);
    return text;
}
