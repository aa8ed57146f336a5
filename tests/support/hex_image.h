#pragma once
// Intel HEX text for tests and benchmarks, with checksums computed here.

#include <cstdio>
#include <string>
#include <vector>

using HexBytes = std::vector<unsigned char>;

// One record, without its line end.
inline std::string hexRecord(unsigned type, unsigned address, const HexBytes& data)
{
    HexBytes bytes = {static_cast<unsigned char>(data.size()),
                      static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address),
                      static_cast<unsigned char>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char b : bytes)
        sum += b;
    bytes.push_back(static_cast<unsigned char>(-sum));
    std::string line = ":";
    for (unsigned char b : bytes)
    {
        char digits[3];
        snprintf(digits, sizeof digits, "%02X", b);
        line += digits;
    }
    return line;
}

inline std::string hexData(unsigned address, const HexBytes& data)
{
    return hexRecord(0x00, address, data);
}
inline std::string hexLinearBase(unsigned upper)
{
    return hexRecord(0x04, 0,
                     {static_cast<unsigned char>(upper >> 8), static_cast<unsigned char>(upper)});
}
inline std::string hexSegmentBase(unsigned segment)
{
    return hexRecord(
        0x02, 0, {static_cast<unsigned char>(segment >> 8), static_cast<unsigned char>(segment)});
}
inline std::string hexEnd()
{
    return hexRecord(0x01, 0, {});
}

// Records joined into a file's text, each followed by `lineEnd`.
inline std::string hexText(const std::vector<std::string>& records, const char* lineEnd = "\n")
{
    std::string text;
    for (const std::string& record : records)
        text += record + lineEnd;
    return text;
}

// An image of `size` bytes from address 0 in 16-byte records, as a linker
// writes one: an extended linear address record at each 64 KiB.
inline std::string firmwareImage(unsigned long size, const char* lineEnd = "\r\n")
{
    std::vector<std::string> records;
    for (unsigned long address = 0; address < size; address += 16)
    {
        if (address % 0x10000 == 0)
            records.push_back(hexLinearBase(static_cast<unsigned>(address >> 16)));
        HexBytes data;
        for (unsigned long a = address; a < address + 16 && a < size; ++a)
            data.push_back(static_cast<unsigned char>(a * 7 + (a >> 8)));
        records.push_back(hexData(static_cast<unsigned>(address & 0xFFFF), data));
    }
    records.push_back(hexEnd());
    return hexText(records, lineEnd);
}

// The small valid image the dialog tests use as firmware.
inline std::string smallFirmwareImage()
{
    return firmwareImage(64, "\n");
}
