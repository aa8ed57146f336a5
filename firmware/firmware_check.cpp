#include "firmware/firmware_check.h"

#include "firmware/file_opening.h"

#include <wx/file.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Record types.
enum : unsigned
{
    kData = 0x00,
    kEndOfFile = 0x01,
    kSegmentAddress = 0x02,
    kStartSegment = 0x03,
    kLinearAddress = 0x04,
    kStartLinear = 0x05,
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isBlank(const char* begin, const char* end)
{
    for (const char* p = begin; p != end; ++p)
    {
        if (*p != ' ' && *p != '\t')
            return false;
    }
    return true;
}

FirmwareCheck fault(FirmwareFault which, unsigned long line, const wxString& message)
{
    FirmwareCheck result;
    result.fault = which;
    result.line = line;
    result.message = message;
    return result;
}

// The faults of one line, each with its message: %s is the firmware file,
// %lu the line number.
struct LineFaultText
{
    FirmwareFault fault;
    const char* text;
};
const LineFaultText kLineFaultTexts[] = {
    {FirmwareFault::NoColon,
     // TRANSLATORS: %s is the firmware file, %lu a line number in it.
     wxTRANSLATE("The file '%s' is damaged: line %lu is not an Intel HEX "
                 "record (records start with a colon). Download the "
                 "firmware again.")},
    {FirmwareFault::BadCharacter,
     // TRANSLATORS: %s is the firmware file, %lu a line number in it.
     wxTRANSLATE("The file '%s' is damaged: line %lu holds a character that is not a hexadecimal "
                 "digit. Download the firmware again.")},
    {FirmwareFault::BadLineEnd,
     // TRANSLATORS: %s is the firmware file, %lu a line number in it.
     wxTRANSLATE("The file '%s' is damaged: line %lu holds a carriage return that does not end "
                 "the line (lines end with LF or CR LF). Download the firmware again.")},
    {FirmwareFault::OddDigitCount,
     // TRANSLATORS: %s is the firmware file, %lu a line number in it.
     wxTRANSLATE("The file '%s' is damaged: line %lu has an odd number of hexadecimal digits, so "
                 "its last byte is cut in half. Download the firmware again.")},
    {FirmwareFault::LengthMismatch,
     // TRANSLATORS: %s is the firmware file, %lu a line number in it.
     wxTRANSLATE("The file '%s' is damaged or incomplete: the record on line %lu is not as long "
                 "as its byte count says. Download the firmware again.")},
    {FirmwareFault::BadChecksum,
     // TRANSLATORS: %s is the firmware file, %lu a line number in it.
     wxTRANSLATE("The file '%s' is damaged: the checksum of line %lu is wrong, so the line was "
                 "changed after the firmware was built. Download the firmware again.")},
    {FirmwareFault::AfterEnd,
     // TRANSLATORS: %s is the firmware file, %lu a line number in it.
     wxTRANSLATE("The file '%s' is damaged: line %lu comes after the end-of-file record, where "
                 "only blank lines may follow. Download the firmware again.")},
    {FirmwareFault::NoEnd,
     // TRANSLATORS: %s is the firmware file, %lu its last line holding text.
     wxTRANSLATE("The file '%s' is incomplete: it ends at line %lu without its end-of-file "
                 "record. The download was probably cut short: download the firmware again.")},
};

FirmwareCheck damaged(FirmwareFault which, unsigned long line, const wxString& fileName)
{
    for (const LineFaultText& entry : kLineFaultTexts)
    {
        if (entry.fault == which)
            return fault(which, line,
                         wxString::Format(wxGetTranslation(entry.text), fileName, line));
    }
    return fault(which, line, wxString());
}

// Walks the lines, keeping the image in memory to find conflicting bytes.
class Checker
{
public:
    explicit Checker(const wxString& fileName)
        : m_fileName(fileName), m_bytes(kFlashSize), m_used(kFlashSize)
    {
    }

    FirmwareCheck run(const char* text, size_t size);
    // The image placed so far, in runs.
    FirmwareImage image() const;

private:
    // A fault found in the line, or None.
    FirmwareCheck checkRecord(const char* begin, const char* end);
    FirmwareCheck placeData(const unsigned char* data, unsigned count, unsigned offset);
    FirmwareCheck outsideFlash() const;

    wxString m_fileName;
    unsigned long m_line = 0;
    std::vector<unsigned char> m_bytes;
    std::vector<unsigned char> m_used;
    std::uint64_t m_base = 0; // from the last address record
    bool m_segmented = false; // that record was a segment address (02)
    unsigned long m_dataBytes = 0;
    bool m_ended = false;
    // Data past the flash: the first such line, where it starts, and how far
    // the image reaches, which the rest of the file may still extend.
    unsigned long m_outsideLine = 0;
    std::uint64_t m_outsideAddress = 0;
    std::uint64_t m_imageEnd = 0;
};

FirmwareCheck Checker::run(const char* text, size_t size)
{
    const char* const end = text + size;
    unsigned long lastTextLine = 0;
    bool sawRecord = false;
    for (const char* lineStart = text; lineStart < end;)
    {
        ++m_line;
        const char* lineEnd = lineStart;
        while (lineEnd != end && *lineEnd != '\n')
            ++lineEnd;
        const bool lastLineCut = lineEnd == end; // no line end after it
        const char* next = lineEnd == end ? end : lineEnd + 1;
        // CR LF, or a CR LF that the end of the file cut short of its LF.
        if (lineEnd != lineStart && lineEnd[-1] == '\r')
            --lineEnd;

        if (!isBlank(lineStart, lineEnd))
        {
            lastTextLine = m_line;
            FirmwareCheck found;
            if (m_ended)
                found = damaged(FirmwareFault::AfterEnd, m_line, m_fileName);
            else if (!sawRecord && *lineStart != ':')
            {
                // TRANSLATORS: %s is the firmware file, %lu a line number in it.
                const wxString message = _(
                    "The file '%s' is not a firmware file: line %lu is not an Intel HEX record "
                    "(records start with a colon). It may be a web page or another document saved "
                    "under a .hex name. Download the firmware file itself, for example with "
                    "\"Save link as\".");
                found = fault(FirmwareFault::NotHex, m_line,
                              wxString::Format(message, m_fileName, m_line));
            }
            else
                found = checkRecord(lineStart, lineEnd);
            sawRecord = true;
            if (!found.passed())
            {
                if (m_outsideLine)
                    return outsideFlash();
                // A record cut short by the end of the file is a download cut short.
                if (lastLineCut && (found.fault == FirmwareFault::OddDigitCount ||
                                    found.fault == FirmwareFault::LengthMismatch))
                    return damaged(FirmwareFault::NoEnd, m_line, m_fileName);
                return found;
            }
        }
        lineStart = next;
    }

    if (m_outsideLine)
        return outsideFlash();
    if (!sawRecord)
    {
        // TRANSLATORS: %s is the firmware file.
        const wxString message =
            _("The file '%s' is empty: it holds no firmware. Download the firmware again.");
        return fault(FirmwareFault::Empty, 0, wxString::Format(message, m_fileName));
    }
    if (!m_ended)
        return damaged(FirmwareFault::NoEnd, lastTextLine, m_fileName);
    if (m_dataBytes == 0)
    {
        // TRANSLATORS: %s is the firmware file.
        const wxString message = _("The file '%s' holds no firmware: it is a HEX file without a "
                                   "single data byte. Check that you chose the right file, or "
                                   "download the firmware again.");
        return fault(FirmwareFault::NoData, 0, wxString::Format(message, m_fileName));
    }
    return FirmwareCheck();
}

FirmwareCheck Checker::checkRecord(const char* begin, const char* end)
{
    if (*begin != ':')
        return damaged(FirmwareFault::NoColon, m_line, m_fileName);

    // Up to 5 + 255 bytes: count, address (2), type, data, checksum.
    unsigned char bytes[5 + 255];
    size_t digits = 0;
    unsigned sum = 0;
    for (const char* p = begin + 1; p != end; ++p)
    {
        const int value = hexValue(*p);
        if (value < 0)
        {
            return damaged(*p == '\r' ? FirmwareFault::BadLineEnd : FirmwareFault::BadCharacter,
                           m_line, m_fileName);
        }
        if (digits / 2 < sizeof bytes)
        {
            if (digits % 2 == 0)
                bytes[digits / 2] = static_cast<unsigned char>(value << 4);
            else
            {
                bytes[digits / 2] |= static_cast<unsigned char>(value);
                sum += bytes[digits / 2];
            }
        }
        ++digits;
    }
    if (digits % 2 != 0)
        return damaged(FirmwareFault::OddDigitCount, m_line, m_fileName);
    if (digits < 10 || digits / 2 != 5u + bytes[0])
        return damaged(FirmwareFault::LengthMismatch, m_line, m_fileName);
    if ((sum & 0xFF) != 0)
        return damaged(FirmwareFault::BadChecksum, m_line, m_fileName);

    const unsigned count = bytes[0];
    const unsigned offset = (bytes[1] << 8) | bytes[2];
    const unsigned type = bytes[3];
    const unsigned char* data = bytes + 4;
    if (type > kStartLinear)
    {
        // TRANSLATORS: %s is the firmware file, %lu a line number in it, %02lX the
        // record type in hexadecimal.
        const wxString text = _("The file '%s' is not firmware for this printer: line %lu has "
                                "record type %02lX, and Intel HEX knows only types 00 to 05. The "
                                "file is damaged or in another format; download the firmware "
                                "again.");
        return fault(FirmwareFault::UnknownType, m_line,
                     wxString::Format(text, m_fileName, m_line, static_cast<unsigned long>(type)));
    }

    static const unsigned expectedCount[] = {0, 0, 2, 4, 2, 4};
    if (type != kData && count != expectedCount[type])
    {
        // TRANSLATORS: %s is the firmware file, %02lX the record type in
        // hexadecimal, %lu (first) a line number, %lu (second and third) numbers
        // of bytes.
        const wxString text = _("The file '%s' is damaged: the record of type %02lX on line %lu "
                                "holds %lu data bytes, where that type must hold %lu. Download "
                                "the firmware again.");
        return fault(FirmwareFault::BadRecordSize, m_line,
                     wxString::Format(text, m_fileName, static_cast<unsigned long>(type), m_line,
                                      static_cast<unsigned long>(count),
                                      static_cast<unsigned long>(expectedCount[type])));
    }

    switch (type)
    {
    case kData:
        return placeData(data, count, offset);
    case kEndOfFile:
        m_ended = true;
        break;
    case kSegmentAddress:
        m_base = static_cast<std::uint64_t>((data[0] << 8) | data[1]) << 4;
        m_segmented = true;
        break;
    case kLinearAddress:
        m_base = static_cast<std::uint64_t>((data[0] << 8) | data[1]) << 16;
        m_segmented = false;
        break;
    default: // start addresses: nothing to place
        break;
    }
    return FirmwareCheck();
}

FirmwareCheck Checker::placeData(const unsigned char* data, unsigned count, unsigned offset)
{
    // A record's bytes take consecutive addresses, also across a 64 KiB
    // boundary, as loaders place them; after a segment address the offset
    // wraps within the segment's 64 KiB instead, as Intel HEX defines it.
    const auto addressOf = [&](unsigned i) {
        return m_segmented ? m_base + ((offset + i) & 0xFFFF) : m_base + offset + i;
    };
    for (unsigned i = 0; i < count; ++i)
    {
        const std::uint64_t address = addressOf(i);
        if (address + 1 > m_imageEnd)
            m_imageEnd = address + 1;
        if (address >= kFlashSize && !m_outsideLine)
        {
            m_outsideLine = m_line;
            m_outsideAddress = address;
        }
    }
    if (m_outsideLine)
        return FirmwareCheck(); // only the image's size matters from here on

    for (unsigned i = 0; i < count; ++i)
    {
        const std::uint64_t address = addressOf(i);
        if (m_used[address] && m_bytes[address] != data[i])
        {
            // TRANSLATORS: %s is the firmware file, %lu a line number in it,
            // %05lX a flash address in hexadecimal.
            const wxString text = _("The file '%s' is damaged: line %lu puts a different byte at "
                                    "address 0x%05lX than an earlier line. Download the firmware "
                                    "again.");
            return fault(
                FirmwareFault::Conflict, m_line,
                wxString::Format(text, m_fileName, m_line, static_cast<unsigned long>(address)));
        }
        m_used[address] = 1;
        m_bytes[address] = data[i];
    }
    m_dataBytes += count;
    return FirmwareCheck();
}

FirmwareImage Checker::image() const
{
    FirmwareImage runs;
    for (unsigned long address = 0; address < kFlashSize; ++address)
    {
        if (!m_used[address])
            continue;
        if (runs.empty() || runs.back().address + runs.back().bytes.size() != address)
            runs.push_back(FirmwareRun{address, {}});
        runs.back().bytes.push_back(m_bytes[address]);
    }
    return runs;
}

FirmwareCheck Checker::outsideFlash() const
{
    // Beyond this no AVR has flash: a size would only be a strange number.
    const std::uint64_t farBeyond = 0x100000;
    if (m_imageEnd > farBeyond)
    {
        // TRANSLATORS: %s is the firmware file, %lu a line number, %08lX an
        // address in hexadecimal.
        const wxString text = _("The firmware in '%s' does not fit this printer's controller: "
                                "line %lu puts data at address 0x%08lX, far beyond the 128 KiB of "
                                "flash of the AT90USB1286. This file is for another device: get "
                                "the firmware made for this printer.");
        return fault(FirmwareFault::OutsideFlash, m_outsideLine,
                     wxString::Format(text, m_fileName, m_outsideLine,
                                      static_cast<unsigned long>(m_outsideAddress)));
    }
    const unsigned long kib = static_cast<unsigned long>((m_imageEnd + 1023) / 1024);
    // TRANSLATORS: %s is the firmware file, %lu (first) the image's size in
    // KiB, %lu (second) a line number, %05lX an address in hexadecimal.
    const wxString text = _("The firmware in '%s' does not fit this printer's controller: the "
                            "image is %lu KiB large (line %lu puts data at address 0x%05lX), but "
                            "the AT90USB1286 holds only 128 KiB. This file is for another board: "
                            "get the firmware made for this printer.");
    return fault(FirmwareFault::OutsideFlash, m_outsideLine,
                 wxString::Format(text, m_fileName, kib, m_outsideLine,
                                  static_cast<unsigned long>(m_outsideAddress)));
}

FirmwareCheck unreadable(const wxString& path, unsigned long errorCode)
{
    // TRANSLATORS: %s (first) is the firmware file, %s (second) the system's
    // reason.
    const wxString text = _("The file '%s' cannot be read (%s). Check that it still exists and "
                            "that you may open it, then choose it again.");
    return fault(FirmwareFault::Unreadable, 0,
                 wxString::Format(text, path, wxSysErrorMsgStr(errorCode)));
}

FirmwareCheck notAFile(const wxString& path)
{
    // TRANSLATORS: %s is the chosen file.
    const wxString text = _("'%s' is not an ordinary file but a named pipe, a device or a socket: "
                            "it is not read, and it cannot be firmware. Choose the printer's .hex "
                            "firmware file.");
    return fault(FirmwareFault::NotAFile, 0, wxString::Format(text, path));
}

FirmwareCheck tooLarge(const wxString& path)
{
    // TRANSLATORS: %s is the firmware file.
    const wxString text = _("The file '%s' is larger than 4 MiB, far too large for this printer's "
                            "firmware (a full image is under 400 KB). It is not a firmware file: "
                            "choose the printer's .hex firmware file.");
    return fault(FirmwareFault::TooLarge, 0, wxString::Format(text, path));
}

// Reads the file whole into `text`, or says why it cannot be checked.
FirmwareCheck readWhole(const wxString& path, std::string& text)
{
    // The toolkit's own reports of a failure would come as a second box.
    wxLogNull quiet;
    wxFile file;
    unsigned long errorCode = 0;
    switch (openFileForReading(path, file, errorCode))
    {
    case FileOpening::Opened:
        break;
    case FileOpening::NotAFile:
        return notAFile(path);
    case FileOpening::Failed:
        return unreadable(path, errorCode);
    }

    char buffer[65536];
    for (bool first = true;; first = false)
    {
        const ssize_t got = file.Read(buffer, sizeof buffer);
        if (got == wxInvalidOffset)
            return unreadable(path, wxSysErrorCode());
        if (first)
        {
            // Checked after the first read, which tells a folder from a
            // file. The length is only a hint: the file may grow, or be a
            // device, so the reading stops at the limit as well.
            const wxFileOffset length = file.Length();
            if (length > static_cast<wxFileOffset>(kMaxFirmwareFileSize))
                return tooLarge(path);
            text.reserve(length > 0 ? static_cast<size_t>(length) : 0);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxFirmwareFileSize)
            return tooLarge(path);
    }
    return FirmwareCheck();
}

} // namespace

FirmwareCheck checkFirmwareText(const char* text, size_t size, const wxString& fileName)
{
    return Checker(fileName).run(text, size);
}

FirmwareRead readFirmwareText(const char* text, size_t size, const wxString& fileName)
{
    Checker checker(fileName);
    FirmwareRead read;
    read.check = checker.run(text, size);
    if (read.check.passed())
        read.image = checker.image();
    return read;
}

FirmwareCheck checkFirmwareFile(const wxString& path)
{
    std::string text;
    const FirmwareCheck reading = readWhole(path, text);
    if (!reading.passed())
        return reading;
    return checkFirmwareText(text.data(), text.size(), path);
}

FirmwareRead readFirmwareFile(const wxString& path)
{
    std::string text;
    FirmwareRead read;
    read.check = readWhole(path, text);
    if (read.check.passed())
        read = readFirmwareText(text.data(), text.size(), path);
    return read;
}
