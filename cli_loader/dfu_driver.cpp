#include "cli_loader/dfu_driver.h"

#include <algorithm>
#include <cctype>

std::vector<std::string> dfuDriverAdvice(const std::string& service)
{
    std::string name = service;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* usable : {"winusb", "libusbk", "libusb0"})
    {
        if (name == usable)
            return {};
    }
    // Each line fits the program's error box, after the loader's name.
    return {
        service.empty()
            ? "the board in Atmel's DFU bootloader is connected, but Windows has no driver for it."
            : "the board in its DFU bootloader has a driver (" + service +
                  ") that dfu-programmer cannot use.",
        "Bind WinUSB to it with a tool such as Zadig, or install Atmel FLIP's driver."};
}
