#include "cli_loader/hex_copy.h"

#include <cstdio>

namespace
{

void appendRecord(std::string& text, unsigned type, unsigned long address,
                  const unsigned char* data, size_t count)
{
    unsigned sum = static_cast<unsigned>(count + (address >> 8) + address + type);
    char field[16];
    snprintf(field, sizeof field, ":%02X%04lX%02X", static_cast<unsigned>(count), address & 0xFFFF,
             type);
    text += field;
    for (size_t i = 0; i < count; ++i)
    {
        snprintf(field, sizeof field, "%02X", data[i]);
        text += field;
        sum += data[i];
    }
    snprintf(field, sizeof field, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += field;
}

} // namespace

std::string normalisedHex(const FirmwareImage& image)
{
    std::string text;
    unsigned long upper = 0; // of the addresses, as dfu-programmer starts
    for (const FirmwareRun& run : image)
    {
        for (size_t at = 0; at < run.bytes.size();)
        {
            const unsigned long address = run.address + at;
            if (address >> 16 != upper)
            {
                upper = address >> 16;
                const unsigned char base[2] = {static_cast<unsigned char>(upper >> 8),
                                               static_cast<unsigned char>(upper)};
                appendRecord(text, 0x04, 0, base, 2);
            }
            size_t count = 16 - address % 16;
            if (count > run.bytes.size() - at)
                count = run.bytes.size() - at;
            appendRecord(text, 0x00, address, run.bytes.data() + at, count);
            at += count;
        }
    }
    appendRecord(text, 0x01, 0, nullptr, 0);
    return text;
}

unsigned long highestAddress(const FirmwareImage& image)
{
    return image.back().address + image.back().bytes.size() - 1;
}
