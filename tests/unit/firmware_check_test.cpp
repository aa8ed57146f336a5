/*
 * Feeds Intel HEX texts and files to the firmware checks and compares the fault, line, message and
 * image that come back. Most texts are put together from single records and go through check() or
 * imageOf() in memory. The tests on FirmwareFile then use real files, folders, pipes and devices
 * for what only opening and reading can show. Expected lines and cut positions depend on the exact
 * layout of the small image, so a change to it has to be followed here.
 */
#include "firmware/firmware_check.h"
#include "support/hex_image.h"

#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

// Lets a failed comparison print a name instead of a number. A new fault needs a case here: two
// different faults missing from the list would both give "?" and compare as equal.
const char* nameOf(FirmwareFault fault)
{
    switch (fault)
    {
    case FirmwareFault::None:
        return "None";
    case FirmwareFault::Unreadable:
        return "Unreadable";
    case FirmwareFault::TooLarge:
        return "TooLarge";
    case FirmwareFault::NotAFile:
        return "NotAFile";
    case FirmwareFault::Empty:
        return "Empty";
    case FirmwareFault::NotHex:
        return "NotHex";
    case FirmwareFault::NoColon:
        return "NoColon";
    case FirmwareFault::BadCharacter:
        return "BadCharacter";
    case FirmwareFault::BadLineEnd:
        return "BadLineEnd";
    case FirmwareFault::OddDigitCount:
        return "OddDigitCount";
    case FirmwareFault::LengthMismatch:
        return "LengthMismatch";
    case FirmwareFault::BadChecksum:
        return "BadChecksum";
    case FirmwareFault::UnknownType:
        return "UnknownType";
    case FirmwareFault::BadRecordSize:
        return "BadRecordSize";
    case FirmwareFault::AfterEnd:
        return "AfterEnd";
    case FirmwareFault::NoEnd:
        return "NoEnd";
    case FirmwareFault::NoData:
        return "NoData";
    case FirmwareFault::OutsideFlash:
        return "OutsideFlash";
    case FirmwareFault::Conflict:
        return "Conflict";
    }
    return "?";
}

// The path is the one the expected messages repeat. The length goes along because the binary case
// contains zero bytes, at which a C string would end.
FirmwareCheck check(const std::string& text)
{
    return checkFirmwareText(text.data(), text.size(), "/home/me/fw.hex");
}

std::string lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower() is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The image with one hexadecimal digit of line `line` (1-based) changed.
std::string withDigitChanged(std::string text, int line, size_t column)
{
    size_t at = 0;
    for (int i = 1; i < line; ++i)
        at = text.find('\n', at) + 1;
    // The column counts from 0, where the colon stands, and the data starts at 9. Column 12 is
    // thus the low digit of the second data byte, and column 42 the last digit of the checksum.
    char& digit = text[at + column];
    // The new digit differs from the old one whatever that was, and is still hexadecimal, so a
    // change in the data or checksum can only show as a wrong checksum.
    digit = digit == '0' ? '1' : '0';
    return text;
}

// It has no line end of its own: cases append one or leave it off, and the case without an end
// record removes kEnd.size() + 1 characters to drop both.
const std::string kEnd = hexEnd();
// An address record, 4 data lines of 43 characters, the end record.
const std::string kSmall = smallFirmwareImage();

struct Case
{
    const char* what;
    std::string text;
    FirmwareFault fault;
    // Counted from 1, blank lines included; 0 when the text passes or the fault concerns the file
    // as a whole, as with Empty and NoData.
    unsigned long line;
};

} // namespace

// The last flash byte, 0x1FFFF, is reached by linear base 1 (0x10000) plus 0xFFFF and by segment
// 0x1FFF times 16 (0x1FFF0) plus 0xF; both pass. Segment 0x2000 gives 0x20000, the first address
// outside. Overlapping records pass while they agree, as 3 and 4 at 0x102 and 0x103 do. They
// conflict once 5 meets 4 at 0x103, or when segment 0x1000 and linear base 1 put different bytes
// at 0x10010.
TEST(FirmwareCheck, EachRuleOnItsFixture)
{
    // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would be
    // read as part of the escape. The size below counts the zeros inside and leaves out the
    // terminating one.
    const char elf[] = "\x7f"
                       "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\x10\x10\n\xff";
    const std::string binary(elf, sizeof elf - 1);
    const Case cases[] = {
        // Files that pass.
        {"linker image with 04 records and CR LF", firmwareImage(0x11000, "\r\n"),
         FirmwareFault::None, 0},
        {"full 128 KiB image", firmwareImage(kFlashSize, "\n"), FirmwareFault::None, 0},
        {"lower-case digits", lower(kSmall), FirmwareFault::None, 0},
        {"blank lines between records and after the end",
         "\n" + hexData(0, {1, 2}) + "\r\n\n  \t\n" + kEnd + "\n\n\r\n", FirmwareFault::None, 0},
        {"no line end after the end record", hexData(0, {1}) + "\n" + kEnd, FirmwareFault::None, 0},
        {"start address records",
         hexText({hexData(0, {1}), hexRecord(0x03, 0, {0, 0, 1, 2}),
                  hexRecord(0x05, 0, {0, 0, 0, 0}), kEnd}),
         FirmwareFault::None, 0},
        {"last flash byte at 0x1FFFF", hexText({hexLinearBase(1), hexData(0xFFFF, {0xAA}), kEnd}),
         FirmwareFault::None, 0},
        {"segment address applied inside flash",
         hexText({hexSegmentBase(0x1FFF), hexData(0x000F, {0xAA}), kEnd}), FirmwareFault::None, 0},
        {"same bytes twice",
         hexText({hexData(0x100, {1, 2, 3, 4}), hexData(0x102, {3, 4, 5}), kEnd}),
         FirmwareFault::None, 0},

        // Not a firmware file at all.
        {"web page saved as .hex",
         "<!DOCTYPE html>\n<html><head><title>Firmware</title></head>\n<body>Download</body>\n",
         FirmwareFault::NotHex, 1},
        {"web page after blank lines", "\r\n\n<html>\n" + kSmall, FirmwareFault::NotHex, 3},
        {"binary file", binary, FirmwareFault::NotHex, 1},
        {"empty file", "", FirmwareFault::Empty, 0},
        {"blank lines only", "\n \r\n\t\n", FirmwareFault::Empty, 0},

        // Damaged records.
        {"one digit changed", withDigitChanged(kSmall, 3, 12), FirmwareFault::BadChecksum, 3},
        {"checksum digit changed", withDigitChanged(kSmall, 2, 42), FirmwareFault::BadChecksum, 2},
        {"odd digit count", hexText({hexData(0, {1, 2}) + "0", kEnd}), FirmwareFault::OddDigitCount,
         1},
        {"byte count larger than the data", hexText({hexData(0, {1, 2}), ":0300000001FC", kEnd}),
         FirmwareFault::LengthMismatch, 2},
        {"record too short for its fields", hexText({":0000", kEnd}), FirmwareFault::LengthMismatch,
         1},
        {"a letter that is no digit", hexText({hexData(0, {1}), ":01000000G0FF", kEnd}),
         FirmwareFault::BadCharacter, 2},
        {"a blank after the record", hexText({hexData(0, {1}) + " ", kEnd}),
         FirmwareFault::BadCharacter, 1},
        {"carriage returns alone as line ends", hexData(0, {1}) + "\r" + kEnd + "\r",
         FirmwareFault::BadLineEnd, 1},
        {"a later line without colon", hexText({hexData(0, {1}), hexData(1, {2}).substr(1), kEnd}),
         FirmwareFault::NoColon, 2},
        {"record type 06", hexText({hexData(0, {1}), hexRecord(0x06, 0, {}), kEnd}),
         FirmwareFault::UnknownType, 2},
        {"linear address record of 3 bytes",
         hexText({hexRecord(0x04, 0, {0, 0, 1}), hexData(0, {1}), kEnd}),
         FirmwareFault::BadRecordSize, 1},
        {"end record with data", hexText({hexData(0, {1}), hexRecord(0x01, 0, {0})}),
         FirmwareFault::BadRecordSize, 2},

        // Where the records stop.
        {"no end record", kSmall.substr(0, kSmall.size() - kEnd.size() - 1), FirmwareFault::NoEnd,
         5},
        {"cut in the middle of a record", kSmall.substr(0, 51), FirmwareFault::NoEnd, 2},
        {"cut after an odd digit", kSmall.substr(0, 50), FirmwareFault::NoEnd, 2},
        {"cut at the end of a line", kSmall.substr(0, 60), FirmwareFault::NoEnd, 2},
        {"a second end record", kSmall + kEnd + "\n", FirmwareFault::AfterEnd, 7},
        {"data after the end", hexText({hexData(0, {1}), kEnd, hexData(1, {2})}),
         FirmwareFault::AfterEnd, 3},
        {"text after the end", kSmall + "\nsaved by a browser\n", FirmwareFault::AfterEnd, 8},

        // What the data is.
        {"end record only", hexText({kEnd}), FirmwareFault::NoData, 0},
        {"empty data record only", hexText({hexData(0, {}), kEnd}), FirmwareFault::NoData, 0},
        {"data at 0x20000", hexText({hexData(0, {1}), hexLinearBase(2), hexData(0, {1, 2}), kEnd}),
         FirmwareFault::OutsideFlash, 3},
        {"data at 0x20000 by segment", hexText({hexSegmentBase(0x2000), hexData(0, {1}), kEnd}),
         FirmwareFault::OutsideFlash, 2},
        {"record running past 0x1FFFF",
         hexText({hexLinearBase(1), hexData(0xFFFC, {1, 2, 3, 4, 5}), kEnd}),
         FirmwareFault::OutsideFlash, 2},
        {"different bytes at one address",
         hexText({hexData(0x100, {1, 2, 3, 4}), hexData(0x103, {4, 9}), hexData(0x103, {5}), kEnd}),
         FirmwareFault::Conflict, 3},
        {"one address reached by segment and by linear address",
         hexText({hexSegmentBase(0x1000), hexData(0x10, {1}), hexLinearBase(1), hexData(0x10, {2}),
                  kEnd}),
         FirmwareFault::Conflict, 4},
    };
    for (const Case& c : cases)
    {
        // The loop uses EXPECT, not ASSERT, so that one failing case does not hide those after it.
        const FirmwareCheck result = check(c.text);
        EXPECT_STREQ(nameOf(result.fault), nameOf(c.fault)) << c.what << "\n" << result.message;
        // The reading that yields the image checks alike.
        const FirmwareRead read = readFirmwareText(c.text.data(), c.text.size(), "/home/me/fw.hex");
        EXPECT_EQ(read.check.fault, result.fault) << c.what;
        EXPECT_EQ(read.check.message, result.message) << c.what;
        // A refused text must not yield part of an image, and a passing one must yield some.
        EXPECT_EQ(read.image.empty(), !result.passed()) << c.what;
        EXPECT_EQ(result.line, c.line) << c.what;
        EXPECT_EQ(result.passed(), c.fault == FirmwareFault::None) << c.what;
        if (result.passed())
        {
            EXPECT_TRUE(result.message.empty()) << c.what;
            continue;
        }
        // Every refusal names the file and, where one line is at fault, that line.
        EXPECT_TRUE(result.message.Contains("'/home/me/fw.hex'"))
            << c.what << ": " << result.message;
        if (result.line)
        {
            EXPECT_TRUE(result.message.Contains(wxString::Format("line %lu", result.line)))
                << c.what << ": " << result.message;
        }
    }
}

TEST(FirmwareCheck, MessagesSayWhatIsWrongAndWhatToDo)
{
    EXPECT_EQ(check("<html>\n<body>404</body>\n").message,
              "The file '/home/me/fw.hex' is not a firmware file: line 1 is not an Intel HEX "
              "record (records start with a colon). It may be a web page or another document "
              "saved under a .hex name. Download the firmware file itself, for example with "
              "\"Save link as\".");
    // Column 20 of a data line is the low digit of its sixth byte, which then no longer agrees
    // with the checksum.
    EXPECT_EQ(check(withDigitChanged(kSmall, 2, 20)).message,
              "The file '/home/me/fw.hex' is damaged: the checksum of line 2 is wrong, so the "
              "line was changed after the firmware was built. Download the firmware again.");
    EXPECT_EQ(check(kSmall.substr(0, 100)).message,
              "The file '/home/me/fw.hex' is incomplete: it ends at line 3 without its "
              "end-of-file record. The download was probably cut short: download the firmware "
              "again.");
    EXPECT_EQ(check(hexText({hexData(0, {1}), hexRecord(0x06, 0, {}), kEnd})).message,
              "The file '/home/me/fw.hex' is not firmware for this printer: line 2 has record "
              "type 06, and Intel HEX knows only types 00 to 05. The file is damaged or in "
              "another format; download the firmware again.");
    EXPECT_EQ(check(hexText({hexData(0, {1}), hexData(0, {2}), kEnd})).message,
              "The file '/home/me/fw.hex' is damaged: line 2 puts a different byte at address "
              "0x00000 than an earlier line. Download the firmware again.");
}

// Sizes are rounded up to whole KiB, and the address given is the first one outside: three bytes
// from 0x1FFFE end at 0x20000, which makes 0x20001 bytes, hence 129 KiB.
TEST(FirmwareCheck, DataPastTheFlashIsReportedWithTheWholeImageSize)
{
    // 192 KiB and 16 bytes: the size counts the data after the first line
    // outside the flash too.
    const std::string text =
        hexText({hexLinearBase(1), hexData(0xFFF0, {1, 2}), hexLinearBase(2), hexData(0x0010, {1}),
                 hexLinearBase(3), hexData(0x000F, {1}), kEnd});
    const FirmwareCheck result = check(text);
    EXPECT_EQ(result.fault, FirmwareFault::OutsideFlash);
    EXPECT_EQ(result.line, 4u);
    EXPECT_EQ(result.message,
              "The firmware in '/home/me/fw.hex' does not fit this printer's controller: the "
              "image is 193 KiB large (line 4 puts data at address 0x20010), but the AT90USB1286 "
              "holds only 128 KiB. This file is for another board: get the firmware made for "
              "this printer.");

    // A record that starts inside and runs past the end: its first byte past the end.
    EXPECT_TRUE(check(hexText({hexLinearBase(1), hexData(0xFFFE, {1, 2, 3}), kEnd}))
                    .message.Contains("129 KiB large (line 2 puts data at address 0x20000)"));

    // Far beyond any flash, a size would be a strange number: the address says it.
    const FirmwareCheck farAway =
        check(hexText({hexData(0, {1}), hexLinearBase(0xFFFF), hexData(0, {1}), kEnd}));
    EXPECT_EQ(farAway.fault, FirmwareFault::OutsideFlash);
    EXPECT_EQ(farAway.message,
              "The firmware in '/home/me/fw.hex' does not fit this printer's "
              "controller: line 3 puts data at address 0xFFFF0000, far beyond the 128 "
              "KiB of flash of the AT90USB1286. This file is for another device: get "
              "the firmware made for this printer.");
}

namespace
{

// An image as "address:bytes" runs, e.g. "0x00010:0102 0x10000:03".
std::string runsOf(const FirmwareImage& image)
{
    // Runs are written in the order the image holds them, so the expected strings also pin that
    // order: ascending by address, whatever order the records had.
    std::string text;
    for (const FirmwareRun& run : image)
    {
        char address[16];
        snprintf(address, sizeof address, "0x%05lX:", run.address);
        text += (text.empty() ? "" : " ") + std::string(address);
        for (unsigned char byte : run.bytes)
        {
            char digits[3];
            snprintf(digits, sizeof digits, "%02X", byte);
            text += digits;
        }
    }
    return text;
}

FirmwareImage imageOf(const std::string& text)
{
    const FirmwareRead read = readFirmwareText(text.data(), text.size(), "fw.hex");
    // EXPECT is used because a failing ASSERT returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_TRUE(read.check.passed()) << read.check.message;
    return read.image;
}

} // namespace

// Linear addresses are the base times 0x10000 and run on: 4 bytes from 0xFFFE end at 0x10001, in
// one run. Segment addresses are the base times 16, so 0x1234 with offset 5 gives 0x12345, and the
// offset wraps after 0xFFFF: with segment 0x1000 and offset 0xFFFE, bytes 1 and 2 go to 0x1FFFE,
// bytes 3 and 4 to 0x10000. A new base replaces the old one, so base 0 after base 1 leads back to
// 0x00010.
TEST(FirmwareRead, TheImageIsWhereTheRecordsPutTheirBytes)
{
    const struct
    {
        const char* what;
        std::string text;
        const char* runs;
    } cases[] = {
        {"records in any order, touching ones joined",
         hexText({hexData(0x12, {3}), hexData(0x10, {1, 2}), hexData(0x20, {9}), kEnd}),
         "0x00010:010203 0x00020:09"},
        {"same bytes twice", hexText({hexData(0x100, {1, 2, 3}), hexData(0x101, {2, 3, 4}), kEnd}),
         "0x00100:01020304"},
        {"a linear record runs on across 64 KiB", hexText({hexData(0xFFFE, {1, 2, 3, 4}), kEnd}),
         "0x0FFFE:01020304"},
        {"a linear address moves the next records",
         hexText(
             {hexLinearBase(1), hexData(0x10, {5}), hexLinearBase(0), hexData(0x10, {6}), kEnd}),
         "0x00010:06 0x10010:05"},
        {"a segment address moves by 16 bytes",
         hexText({hexSegmentBase(0x1234), hexData(0x0005, {7}), kEnd}), "0x12345:07"},
        {"after a segment address the offset wraps within the segment",
         hexText({hexSegmentBase(0x1000), hexData(0xFFFE, {1, 2, 3, 4}), kEnd}),
         "0x10000:0304 0x1FFFE:0102"},
        {"start addresses place nothing",
         hexText({hexRecord(0x05, 0, {0, 0, 1, 0}), hexData(0, {1}),
                  hexRecord(0x03, 0, {0, 0, 0, 0}), kEnd}),
         "0x00000:01"},
        {"the last flash byte", hexText({hexLinearBase(1), hexData(0xFFFF, {0xAA}), kEnd}),
         "0x1FFFF:AA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runsOf(imageOf(c.text)), c.runs) << c.what;

    const FirmwareImage full = imageOf(firmwareImage(kFlashSize, "\n"));
    // ASSERT ends the test here, since full[0] below needs an image that is not empty.
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].bytes.size(), kFlashSize);
    // One byte beyond the first 64 KiB is compared: 0x12345 * 7 + 0x123, cut to a byte, is 0x06.
    EXPECT_EQ(full[0].bytes[0x12345], static_cast<unsigned char>(0x12345 * 7 + (0x12345 >> 8)));
}

TEST(FirmwareRead, ASegmentRecordWrappingIntoEarlierBytesMustAgreeWithThem)
{
    // The wrapped bytes land at the segment's start: there they meet line 2's.
    const std::string text =
        hexText({hexSegmentBase(0), hexData(0x0000, {1, 2}), hexData(0xFFFF, {9, 1, 7}), kEnd});
    const FirmwareCheck result = check(text);
    EXPECT_EQ(result.fault, FirmwareFault::Conflict);
    EXPECT_EQ(result.line, 3u);
    EXPECT_TRUE(result.message.Contains("address 0x00001")) << result.message;
}

namespace
{

// GoogleTest builds a new object of this class for each test, and with it a new TempFolder, which
// dir then names.
class FirmwareFile : public ::testing::Test
{
protected:
    wxString write(const char* name, const std::string& text) const
    {
        const wxString path = dir + "/" + name;
        // Binary mode keeps the line ends as given on Windows too. The stream is a temporary, so
        // the file is closed by the end of this statement, before a check opens it.
        std::ofstream(path.fn_str(), std::ios::binary) << text;
        return path;
    }

    // Has to be declared before dir, which is initialised from its path.
    TempFolder scratch{"tavix-firmware"};
    wxString dir = scratch.path();
};

} // namespace

TEST_F(FirmwareFile, IsReadWholeAndChecked)
{
    // This also creates good.hex, which the next statement reads again.
    EXPECT_TRUE(checkFirmwareFile(write("good.hex", firmwareImage(kFlashSize))).passed());
    const FirmwareRead read = readFirmwareFile(dir + "/good.hex");
    EXPECT_TRUE(read.check.passed());
    EXPECT_EQ(runsOf(read.image), runsOf(imageOf(firmwareImage(kFlashSize))));
    const FirmwareRead missing = readFirmwareFile(dir + "/missing.hex");
    EXPECT_EQ(missing.check.fault, FirmwareFault::Unreadable);
    EXPECT_TRUE(missing.image.empty());
    const wxString page = write("Marlin.hex", "<!DOCTYPE html>\n<html></html>\n");
    const FirmwareCheck result = checkFirmwareFile(page);
    EXPECT_EQ(result.fault, FirmwareFault::NotHex);
    EXPECT_TRUE(result.message.StartsWith("The file '" + page + "' is not a firmware file"))
        << result.message;
}

TEST_F(FirmwareFile, OneThatCannotBeReadIsNamedWithTheReason)
{
    const wxString missing = dir + "/gone.hex";
    const wxString folder = dir + "/folder.hex";
    wxFileName::Mkdir(folder);
    const wxString locked = write("locked.hex", smallFirmwareImage());
#ifdef __WXMSW__
    // Windows' own words; a file is not locked by permission bits there.
    const wxString noSuchFile = wxSysErrorMsgStr(ERROR_FILE_NOT_FOUND);
    const wxString isFolder = wxSysErrorMsgStr(ERROR_ACCESS_DENIED);
    const bool canReadLocked = true;
#else
    const wxString noSuchFile = "No such file or directory", isFolder = "Is a directory";
    chmod(locked.fn_str(), 0);
    // Permission bits do not stop root, so opening the file is tried out after chmod. If it works,
    // the row gets an empty reason and the loop skips it, as there is no refusal to expect.
    const bool canReadLocked = wxFFile(locked, "rb").IsOpened(); // as root
#endif
    const struct
    {
        wxString path;
        const wxString reason;
    } cases[] = {{missing, noSuchFile},
                 {folder, isFolder},
                 {locked, canReadLocked ? wxString() : wxString("Permission denied")}};
    for (const auto& c : cases)
    {
        if (c.reason.empty())
            continue;
        const FirmwareCheck result = checkFirmwareFile(c.path);
        EXPECT_EQ(result.fault, FirmwareFault::Unreadable) << c.path;
        EXPECT_EQ(result.message, "The file '" + c.path + "' cannot be read (" + c.reason +
                                      "). Check that it still exists and that you may open it, "
                                      "then choose it again.");
    }
}

TEST_F(FirmwareFile, OnlyFilesOverFourMebibytesAreTooLarge)
{
    // A valid image padded with blank lines to exactly the limit passes.
    std::string image = smallFirmwareImage();
    // Line feeds can fill the file because blank lines after the end record are accepted. One more
    // of them below changes nothing but the size, so that refusal comes from the limit alone.
    image.resize(kMaxFirmwareFileSize, '\n');
    EXPECT_TRUE(checkFirmwareFile(write("limit.hex", image)).passed());

    image.push_back('\n');
    const wxString over = write("over.hex", image);
    const FirmwareCheck result = checkFirmwareFile(over);
    EXPECT_EQ(result.fault, FirmwareFault::TooLarge);
    EXPECT_EQ(result.message,
              "The file '" + over +
                  "' is larger than 4 MiB, far too large for this printer's firmware (a full "
                  "image is under 400 KB). It is not a firmware file: choose the printer's .hex "
                  "firmware file.");

#ifndef __WXMSW__ // Windows' files are not sparse unless asked
    // A huge (sparse) file is refused by its size.
    const wxString huge = write("huge.hex", "");
    // 1ll << 33 is 8 GiB, set as a length without writing data. Its low 32 bits are zero, so a
    // size cut to 32 bits would look like an empty file.
    ASSERT_EQ(truncate(huge.fn_str(), 1ll << 33), 0);
    EXPECT_EQ(checkFirmwareFile(huge).fault, FirmwareFault::TooLarge);
#endif
}

// A check that opened the pipe in the ordinary way would make this test hang rather than fail.
TEST_F(FirmwareFile, ANamedPipeOrADeviceIsRefusedWithoutWaiting)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "named pipes and devices have no names in folders on Windows";
#else
    // Opening this for reading would wait for a writer that never comes.
    const wxString pipe = dir + "/firmware.hex";
    ASSERT_EQ(mkfifo(pipe.fn_str(), 0600), 0);
    // The link is no pipe itself but leads to one: it has to be followed to find the kind, while
    // the message still names the link.
    const wxString link = dir + "/link.hex";
    ASSERT_EQ(symlink(pipe.fn_str(), link.fn_str()), 0);
    // /dev/zero never ends, /dev/null is empty: neither is firmware.
    for (const wxString& path : {pipe, link, wxString("/dev/zero"), wxString("/dev/null")})
    {
        const FirmwareCheck result = checkFirmwareFile(path);
        EXPECT_EQ(result.fault, FirmwareFault::NotAFile) << path;
        EXPECT_EQ(result.message, "'" + path +
                                      "' is not an ordinary file but a named pipe, a device or a "
                                      "socket: it is not read, and it cannot be firmware. Choose "
                                      "the printer's .hex firmware file.");
    }
#endif
}
