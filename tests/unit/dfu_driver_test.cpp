// What the loader tells a Windows user whose DFU board has this driver
// service (or none): libusb opens a device through WinUSB, libusbK or
// libusb0 only (its os/windows_winusb.c), and dfu-programmer then says "no
// device present." as if no board were there.
#include "cli_loader/dfu_driver.h"

#include <gtest/gtest.h>

namespace
{

const char kBind[] = "Bind WinUSB to it with a tool such as Zadig, or install Atmel FLIP's driver.";

TEST(DfuDriver, OnlyADriverLibusbOpensThroughIsTakenAndAnyOtherIsToldWithWhatToDo)
{
    const struct
    {
        const char* service;
        std::vector<std::string> lines;
    } cases[] = {
        {"WinUSB", {}},
        {"winusb", {}},
        {"libusbK", {}},
        {"libusb0", {}},
        {"",
         {"the board in Atmel's DFU bootloader is connected, but Windows has no driver for it.",
          kBind}},
        {"HidUsb",
         {"the board in its DFU bootloader has a driver (HidUsb) that dfu-programmer cannot use.",
          kBind}},
        // A near name is not the driver.
        {"WinUSB2",
         {"the board in its DFU bootloader has a driver (WinUSB2) that dfu-programmer cannot use.",
          kBind}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.service);
        const std::vector<std::string> lines = dfuDriverAdvice(c.service);
        EXPECT_EQ(lines, c.lines);
        // The program's error box quotes 100 characters of a line.
        for (const std::string& line : lines)
            EXPECT_LE(std::string("cli_loader: ").size() + line.size(), 100u) << line;
    }
}

} // namespace
