#pragma once
// What the system lists as connected USB devices.

#include <string>
#include <vector>

struct UsbId
{
    unsigned vendor = 0;
    unsigned product = 0;
};

// The vendor and product ids of the devices in `folder` (the kernel's
// /sys/bus/usb/devices, or a folder laid out like it): one subfolder per
// device, with the files idVendor and idProduct. Nothing when the folder
// cannot be read.
std::vector<UsbId> connectedUsbDevices(const std::string& folder);
