#pragma once
// The blocks HalfKay is sent for an image, as teensy_loader_cli sends them
// for the AT90USB1286 (teensy_loader_cli.c, lines 166-194).

#include "firmware/firmware_check.h"

#include <array>
#include <vector>

constexpr unsigned long kHalfKayBlock = 256;
// HalfKay keeps 0x1FC00 and up (the loader's code size for the chip).
constexpr unsigned long kHalfKayStart = 0x1FC00;

// One HID output report: the report id 0, the address as addr >> 8 and
// addr >> 16, then 256 bytes of flash.
using HalfKayReport = std::array<unsigned char, 3 + kHalfKayBlock>;

struct HalfKayBlock
{
    unsigned long address;
    HalfKayReport report;
};

// Every block from 0 up that holds a byte other than 0xFF, bytes the file
// leaves out sent as 0xFF; the first always, as its write erases the chip.
// The image must lie below kHalfKayStart.
std::vector<HalfKayBlock> halfKayBlocks(const FirmwareImage& image);

// The report that makes HalfKay start the firmware.
HalfKayReport halfKayReboot();
