#pragma once
// Finding a board in PJRC's HalfKay bootloader, through hidapi.

#include <hidapi.h>

// HalfKay's USB id (teensy_loader_cli.c, line 290).
constexpr unsigned short kHalfKayVendor = 0x16C0;
constexpr unsigned short kHalfKayProduct = 0x0478;

struct HalfKayLook
{
    enum Kind
    {
        Absent,     // no such device is listed
        Unopenable, // listed, but this user cannot open it
        Opened,     // `device` is open
    };
    Kind kind = Absent;
    hid_device* device = nullptr;
};

// Looks once for a HalfKay board and opens the first one listed.
HalfKayLook lookForHalfKay();

// Whether a HalfKay board is still listed, after a write failed.
bool halfKayListed();
