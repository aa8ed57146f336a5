#pragma once
// What the system lists as connected USB devices.

#include <string>
#include <vector>

struct UsbId
{
    unsigned vendor = 0;
    unsigned product = 0;
    bool hasDriverService = false; // Windows: `service` is known
    std::string service;           // Windows: the driver bound to it, if any
};

// The connected USB devices. On Linux, those in `folder` (the kernel's
// /sys/bus/usb/devices, or a folder laid out like it, for tests): one
// subfolder per device, with the files idVendor and idProduct. On Windows,
// those SetupAPI lists as present, with their driver service; `folder` is
// not used. Nothing when they cannot be read.
std::vector<UsbId> connectedUsbDevices(const std::string& folder);
