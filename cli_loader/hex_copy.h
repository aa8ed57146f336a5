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

// The copy dfu-programmer reads: a file in the temporary folder that has
// no name from the start (or loses it at once), readable by this user
// only, so that nobody can replace or remove it while the loader waits,
// and nothing stays behind however the loader ends.
class PrivateCopy
{
public:
    PrivateCopy() = default;
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    ~PrivateCopy();

    // Writes `text` into a new copy; false with errno when it cannot.
    bool write(const std::string& text);

    // The folder it was made in, for the user when it cannot be.
    const std::string& folder() const { return m_folder; }
    // Its descriptor, to be handed on as descriptor 3, and the name by
    // which a tool opens it then.
    int descriptor() const { return m_fd; }
    static const char* nameForTool() { return "/dev/fd/3"; }

private:
    std::string m_folder;
    int m_fd = -1;
};
