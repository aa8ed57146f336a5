#include "cli_loader/usb_devices.h"

#include "cli_loader/output.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <setupapi.h>

namespace
{

// The hexadecimal number after `key` in a device instance id
// ("USB\VID_03EB&PID_2FFB\..."), or -1.
long idAfter(const std::wstring& instance, const wchar_t* key)
{
    const size_t at = instance.find(key);
    if (at == std::wstring::npos)
        return -1;
    wchar_t* end = nullptr;
    const long id = wcstol(instance.c_str() + at + wcslen(key), &end, 16);
    return end == instance.c_str() + at + wcslen(key) ? -1 : id;
}

} // namespace

std::vector<UsbId> connectedUsbDevices(const std::string&)
{
    std::vector<UsbId> devices;
    const HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return devices;
    SP_DEVINFO_DATA info = {};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i)
    {
        wchar_t instance[512] = {};
        if (!SetupDiGetDeviceInstanceIdW(set, &info, instance, 511, nullptr))
            continue;
        std::wstring id(instance);
        for (wchar_t& c : id)
            c = static_cast<wchar_t>(towupper(c));
        const long vendor = idAfter(id, L"VID_");
        const long product = idAfter(id, L"PID_");
        if (vendor < 0 || product < 0)
            continue;
        UsbId device;
        device.vendor = static_cast<unsigned>(vendor);
        device.product = static_cast<unsigned>(product);
        device.hasDriverService = true;
        wchar_t service[256] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_SERVICE, nullptr,
                                              reinterpret_cast<BYTE*>(service),
                                              sizeof service - sizeof(wchar_t), nullptr))
            device.service = asciiOf(service);
        devices.push_back(device);
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}
