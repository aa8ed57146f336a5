#include "cli_loader/halfkay_board.h"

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
