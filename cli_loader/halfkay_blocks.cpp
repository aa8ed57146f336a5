#include "cli_loader/halfkay_blocks.h"

#include <algorithm>

std::vector<HalfKayBlock> halfKayBlocks(const FirmwareImage& image)
{
    std::vector<unsigned char> flash(kHalfKayStart, 0xFF);
    for (const FirmwareRun& run : image)
    {
        if (run.address < kHalfKayStart)
            std::copy_n(run.bytes.begin(),
                        std::min<unsigned long>(run.bytes.size(), kHalfKayStart - run.address),
                        flash.begin() + run.address);
    }
    std::vector<HalfKayBlock> blocks;
    for (unsigned long address = 0; address < kHalfKayStart; address += kHalfKayBlock)
    {
        const auto from = flash.begin() + address;
        const bool blank =
            std::all_of(from, from + kHalfKayBlock, [](unsigned char b) { return b == 0xFF; });
        if (address != 0 && blank)
            continue;
        HalfKayBlock block;
        block.address = address;
        block.report[0] = 0;
        block.report[1] = static_cast<unsigned char>(address >> 8);
        block.report[2] = static_cast<unsigned char>(address >> 16);
        std::copy(from, from + kHalfKayBlock, block.report.begin() + 3);
        blocks.push_back(block);
    }
    return blocks;
}

HalfKayReport halfKayReboot()
{
    // teensy_loader_cli.c, lines 1183-1191.
    HalfKayReport report{};
    report[1] = report[2] = report[3] = 0xFF;
    return report;
}
