#include "cli_loader/usb_devices.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>

namespace
{

// A four-digit hexadecimal id from a file, or -1.
long readId(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "re");
    if (!file)
        return -1;
    char text[16] = {};
    const bool read = fgets(text, sizeof text, file) != nullptr;
    fclose(file);
    char* end = nullptr;
    const long id = read ? strtol(text, &end, 16) : -1;
    return read && end != text && (*end == '\n' || *end == '\0') ? id : -1;
}

} // namespace

std::vector<UsbId> connectedUsbDevices(const std::string& folder)
{
    std::vector<UsbId> devices;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return devices;
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string device = folder + "/" + entry->d_name;
        const long vendor = readId(device + "/idVendor");
        const long product = readId(device + "/idProduct");
        if (vendor >= 0 && product >= 0)
        {
            UsbId id;
            id.vendor = static_cast<unsigned>(vendor);
            id.product = static_cast<unsigned>(product);
            devices.push_back(id);
        }
    }
    closedir(dir);
    return devices;
}
