#pragma once
// Whether Windows has a driver bound to a DFU board that libusb, and so
// dfu-programmer, can open it through.

#include <string>
#include <vector>

// What the loader says for a board whose device has the driver service
// `service` (SPDRP_SERVICE; empty when it has none): nothing when libusb can
// open it (WinUSB, libusbK, libusb0: libusb's os/windows_winusb.c), or the
// lines that tell the user what to do.
std::vector<std::string> dfuDriverAdvice(const std::string& service);
