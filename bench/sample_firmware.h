#pragma once
// A small, well-formed firmware file for the benchmarks: 256 bytes of data
// at address 0 in 16-byte Intel HEX records, then the end record.

#include <cstdio>
#include <string>

inline std::string sampleFirmwareText()
{
    std::string text;
    for (unsigned address = 0; address < 256; address += 16)
    {
        char record[64];
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        int length = snprintf(record, sizeof record, ":10%04X00", address);
        for (unsigned i = 0; i < 16; ++i)
        {
            const unsigned byte = (address + i) & 0xFF;
            sum += byte;
            length += snprintf(record + length, sizeof record - length, "%02X", byte);
        }
        snprintf(record + length, sizeof record - length, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += record;
    }
    return text + ":00000001FF\n";
}
