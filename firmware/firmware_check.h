#pragma once

#include <wx/string.h>

#include <cstddef>
#include <vector>

// What a firmware file is checked against before it is offered for writing:
// an Intel HEX image that fits the AT90USB1286's 128 KiB of flash.
constexpr unsigned long kFlashSize = 0x20000;
// Larger files are refused unread: a full image is about 360 KB of text.
constexpr unsigned long kMaxFirmwareFileSize = 4ul * 1024 * 1024;

// The first rule a file breaks.
enum class FirmwareFault
{
    None,
    Unreadable,     // cannot be opened or read
    NotAFile,       // a named pipe, a device or a socket: never read
    TooLarge,       // more than kMaxFirmwareFileSize bytes
    Empty,          // nothing but blank lines
    NotHex,         // the first non-blank line is not a record
    NoColon,        // a later line is not a record
    BadCharacter,   // something other than a hexadecimal digit after the colon
    BadLineEnd,     // a carriage return not followed by a line feed
    OddDigitCount,  // half a byte
    LengthMismatch, // the byte count disagrees with the record's length
    BadChecksum,
    UnknownType,   // a record type other than 00 to 05
    BadRecordSize, // an end or address record with the wrong number of bytes
    AfterEnd,      // more than blank lines after the end-of-file record
    NoEnd,         // no end-of-file record
    NoData,        // not a single data byte
    OutsideFlash,  // data at 0x20000 or above
    Conflict,      // two different bytes for one address
};

struct FirmwareCheck
{
    FirmwareFault fault = FirmwareFault::None;
    unsigned long line = 0; // 1-based; 0 when no single line is at fault
    wxString message;       // for the user, translated; empty when the file passed

    bool passed() const { return fault == FirmwareFault::None; }
};

// Consecutive bytes of an image, from `address` on.
struct FirmwareRun
{
    unsigned long address = 0;
    std::vector<unsigned char> bytes;
};

// What a file puts into flash: its runs in address order, none touching the
// next. Data records place their bytes at consecutive addresses, except
// after an extended segment address record (02), where the record's offset
// wraps within its 64 KiB as Intel HEX defines it.
using FirmwareImage = std::vector<FirmwareRun>;

// A file's check and, when it passed, the image it holds: the same reading
// gives both, so what is written is what was checked.
struct FirmwareRead
{
    FirmwareCheck check;
    FirmwareImage image; // empty unless the check passed
};

// Reads the file (at most kMaxFirmwareFileSize bytes) and checks it.
FirmwareCheck checkFirmwareFile(const wxString& path);
FirmwareRead readFirmwareFile(const wxString& path);

// Checks text already in memory; `fileName` only goes into the message.
FirmwareCheck checkFirmwareText(const char* text, size_t size, const wxString& fileName);
FirmwareRead readFirmwareText(const char* text, size_t size, const wxString& fileName);
