#!/usr/bin/python3
"""Reads the built tavix-flasher.exe back: a 64-bit GUI program that imports
only Windows' own DLLs (as objdump -p lists them), with the version record,
the application icon in every size of the .ico at 32-bit colour, and the
manifest: themed common controls, per-monitor DPI awareness (v2, with the
older declarations as fallbacks) and Windows 10 and 11 as supported.

Usage: check_executable.py EXE ICO OBJDUMP VERSION   (VERSION: the project's, x.y.z)
"""
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

exe_path, ico_path, objdump, version = sys.argv[1:5]
file_version = version + ".0"
major, minor, patch = (int(part) for part in version.split("."))
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


# 1. Static linking: every DLL the program imports comes with Windows.
WINDOWS_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll",
    "rpcrt4.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "winspool.drv", "ws2_32.dll",
}
dump = subprocess.run([objdump, "-p", exe_path], check=True, capture_output=True,
                      text=True).stdout
imported = sorted({line.split("DLL Name:")[1].strip().lower()
                   for line in dump.splitlines() if "DLL Name:" in line})
print("imports:", " ".join(imported))
check(imported, "objdump -p lists no imported DLL")
for dll in imported:
    check(dll in WINDOWS_DLLS, f"imports {dll}, which does not come with Windows")
check("(Windows GUI)" in dump, "not a Windows GUI program")

pe = pefile.PE(exe_path)
check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "not x86-64")

# 2. The version record.
fixed = pe.VS_FIXEDFILEINFO[0]
check((fixed.FileVersionMS, fixed.FileVersionLS) == (major << 16 | minor, patch << 16),
      f"binary file version {fixed.FileVersionMS:#x}.{fixed.FileVersionLS:#x}, not {file_version}")
strings = {}
for info in pe.FileInfo[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            for key, value in table.entries.items():
                strings[key.decode()] = value.decode()
print("version record:", strings)
for key, value in {"FileDescription": "Tavix Flasher for 3d-printer firmware flash",
                   "FileVersion": file_version, "ProductName": "Tavix Flasher",
                   "ProductVersion": file_version, "CompanyName": "Tavix 3D",
                   "OriginalFilename": "tavix-flasher.exe"}.items():
    check(strings.get(key) == value, f"{key} is {strings.get(key)!r}, not {value!r}")

# 3. The icon Explorer shows: the first icon group, holding every size Windows
#    picks from at 100 % to 200 % and for its largest views.
RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
resources = {entry.id: entry for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}


def data_of(entry):
    lang = entry.directory.entries[0]
    return pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)


groups = resources[RT_GROUP_ICON].directory.entries
first = groups[0]
check(first.name is not None and str(first.name) == "APPICON",
      f"the first icon group is {first.name or first.id}, not APPICON")
group = data_of(first)
_, _, count = struct.unpack_from("<HHH", group)
icons = {entry.id: data_of(entry) for entry in resources[RT_ICON].directory.entries}

with open(ico_path, "rb") as f:
    ico = f.read()
_, _, ico_count = struct.unpack_from("<HHH", ico)
expected = {}
for i in range(ico_count):
    w, h, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
    expected[(w or 256, h or 256, bpp)] = ico[offset:offset + size]

found = {}
for i in range(count):
    w, h, _, _, _, bpp, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    found[(w or 256, h or 256, bpp)] = icons[icon_id]
print("icon images:", sorted(found))
check(sorted(expected) == sorted((size, size, 32) for size in (16, 20, 24, 32, 40, 48, 64, 256)),
      f"{ico_path} holds {sorted(expected)}")
check(sorted(found) == sorted(expected), f"the icon group holds {sorted(found)}, not the .ico's")
for (size, _, _) in sorted(expected):
    key = (size, size, 32)
    check(key in found, f"no {size}x{size} 32-bit image in the application icon")
    if key in found:
        width, double_height, _, header_bpp = struct.unpack_from("<iiHH", found[key], 4)
        check(header_bpp == 32, f"{size}x{size} image is stored with {header_bpp} bits")
        check((width, double_height) == (size, 2 * size),
              f"the {size}x{size} entry holds a {width}x{double_height // 2} image")
        check(found[key] == expected.get(key), f"{size}x{size} image differs from {ico_path}")

# 4. The manifest: themed common controls; per-monitor DPI awareness, or
#    Windows stretches the window at 150 % and 200 %; the newest Windows the
#    program was tested for.
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"  # one id for both
check(RT_MANIFEST in resources, "no manifest")
if RT_MANIFEST in resources:
    manifest_entries = resources[RT_MANIFEST].directory.entries
    check([entry.id for entry in manifest_entries] == [1],
          "not one manifest with id 1, the one Windows applies to the process")
    text = data_of(manifest_entries[0]).decode("utf-8-sig")
    print("manifest:", text)
    root = ElementTree.fromstring(text)

    def texts(namespace, name):
        return [(element.text or "").strip() for element in root.iter(f"{{{namespace}}}{name}")]

    def attributes(namespace, name, attribute):
        return [element.get(attribute) for element in root.iter(f"{{{namespace}}}{name}")]

    check("Microsoft.Windows.Common-Controls" in
          attributes("urn:schemas-microsoft-com:asm.v1", "assemblyIdentity", "name"),
          "manifest lacks common controls v6")
    awareness = texts("http://schemas.microsoft.com/SMI/2016/WindowsSettings", "dpiAwareness")
    check(len(awareness) == 1 and
          [part.strip().lower() for part in awareness[0].split(",")][0] == "permonitorv2",
          f"dpiAwareness is {awareness}, not PerMonitorV2 first")
    check(texts("http://schemas.microsoft.com/SMI/2005/WindowsSettings", "dpiAware") == ["true"],
          "no dpiAware true for Windows before 10")
    supported = attributes("urn:schemas-microsoft-com:compatibility.v1", "supportedOS", "Id")
    check(WINDOWS_10_AND_11 in [(os_id or "").lower() for os_id in supported],
          f"Windows 10 and 11 are not among the supported systems: {supported}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
