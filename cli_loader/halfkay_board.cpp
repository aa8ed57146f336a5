#include "cli_loader/halfkay_board.h"

#include <cwchar>

namespace
{

std::string narrow(const wchar_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text)
        out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

} // namespace

HalfKayLook lookForHalfKay()
{
    HalfKayLook look;
    hid_device_info* listed = hid_enumerate(kHalfKayVendor, kHalfKayProduct);
    for (hid_device_info* info = listed; info && look.kind != HalfKayLook::Opened;
         info = info->next)
    {
        look.kind = HalfKayLook::Unopenable;
        if (!info->path)
            continue;
        look.device = hid_open_path(info->path);
        if (look.device)
            look.kind = HalfKayLook::Opened;
        else
            look.problem = narrow(hid_error(nullptr));
    }
    hid_free_enumeration(listed);
    return look;
}

bool halfKayListed()
{
    hid_device_info* listed = hid_enumerate(kHalfKayVendor, kHalfKayProduct);
    const bool there = listed != nullptr;
    hid_free_enumeration(listed);
    return there;
}
