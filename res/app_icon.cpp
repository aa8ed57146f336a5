#include "res/app_icon.h"

#ifdef __WXMSW__

wxIconBundle appIcons()
{
    // Every size of the icon group the .rc put in the executable's
    // resources; wxICON() would load only the one of the system's icon size.
    return wxIconBundle("appicon", nullptr);
}

#else

#include "res/app_icon_pixels.h"

#include <wx/bitmap.h>
#include <wx/image.h>

#include <cstdlib>
#include <cstring>

namespace
{
wxIcon iconFromRgba(const unsigned char* rgba, int size)
{
    // wxImage takes ownership of malloc'ed buffers.
    const size_t pixels = static_cast<size_t>(size) * size;
    auto* rgb = static_cast<unsigned char*>(std::malloc(pixels * 3));
    auto* alpha = static_cast<unsigned char*>(std::malloc(pixels));
    for (size_t i = 0; i < pixels; ++i)
    {
        std::memcpy(rgb + i * 3, rgba + i * 4, 3);
        alpha[i] = rgba[i * 4 + 3];
    }
    wxImage image(size, size, rgb, alpha);
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}
} // namespace

wxIconBundle appIcons()
{
    wxIconBundle icons;
    icons.AddIcon(iconFromRgba(app_icon_pixels::rgba16, 16));
    icons.AddIcon(iconFromRgba(app_icon_pixels::rgba32, 32));
    return icons;
}

#endif
