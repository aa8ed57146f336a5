#pragma once
// The copy of the firmware that dfu-programmer is given.

#include "firmware/firmware_check.h"

#include <string>

// The image as Intel HEX in the one form every dfu-programmer reads alike:
// data records of at most 16 bytes that never cross a 16-byte boundary, an
// extended linear address record (04) before the first data of each 64 KiB
// above the first, the end-of-file record; upper-case digits, each record
// ending in LF, nothing else.
std::string normalisedHex(const FirmwareImage& image);

// The highest address the image holds data at; the image must not be empty.
unsigned long highestAddress(const FirmwareImage& image);
