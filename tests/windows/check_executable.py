#!/usr/bin/python3
"""Reads the built tavix-flasher.exe back: a 64-bit GUI program that imports
only Windows' own DLLs (as objdump -p lists them), with the version record,
the application icon in 16 and 32 px at 32-bit colour, and the manifest.

Usage: check_executable.py EXE ICO OBJDUMP VERSION   (VERSION: the project's, x.y.z)
"""
import struct
import subprocess
import sys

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

# 3. The icon Explorer shows: the first icon group, holding our two images.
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
for size in (16, 32):
    key = (size, size, 32)
    check(key in found, f"no {size}x{size} 32-bit image in the application icon")
    if key in found:
        header_bpp = struct.unpack_from("<H", found[key], 14)[0]
        check(header_bpp == 32, f"{size}x{size} image is stored with {header_bpp} bits")
        check(found[key] == expected.get(key), f"{size}x{size} image differs from {ico_path}")

# 4. The manifest that selects the themed common controls.
check(RT_MANIFEST in resources, "no manifest")
if RT_MANIFEST in resources:
    manifest = data_of(resources[RT_MANIFEST].directory.entries[0]).decode("utf-8", "replace")
    check("Microsoft.Windows.Common-Controls" in manifest, "manifest lacks common controls v6")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
