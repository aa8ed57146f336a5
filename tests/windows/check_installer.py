#!/usr/bin/python3
"""The Windows installer under Wine, as a user runs it: a silent install puts
the program, its logo (both drawings) and its Russian catalogue side by side
under Program Files\\Tavix Flasher with a Start-menu shortcut that starts the
program in that folder, where it speaks Russian; beside it the loader
(cli_loader.exe, once the build makes it) with the dfu-programmer.exe,
libusb-1.0.dll and hidapi.dll built from Debian's sources, the very files of
the build, importing only Windows' own DLLs, dfu-programmer starting from
there; their licences and THIRD-PARTY.txt with the Debian versions used. The
silent uninstaller leaves no file behind and keeps the machine-wide settings.

Usage: check_installer.py BUILD_DIR   (WINEPREFIX set to a throw-away prefix)
"""
import filecmp
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pefile

build = pathlib.Path(sys.argv[1]).resolve()
prefix = pathlib.Path(os.environ["WINEPREFIX"])
drive_c = prefix / "drive_c"
install_dir = drive_c / "Program Files" / "Tavix Flasher"
settings_key = r"HKLM\Software\Tavix 3D\Tavix Flasher"
uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tavix-flasher"
failures = []

# What the build was given: the folder of the loader's helpers.
cache = dict(line.split("=", 1) for line in
             (build / "CMakeCache.txt").read_text().splitlines()
             if line.startswith("TAVIX_WIN_LOADER_DEPS:"))
if not cache.get("TAVIX_WIN_LOADER_DEPS:PATH"):
    print("FAIL: the build has no TAVIX_WIN_LOADER_DEPS: its installer brings no loader")
    sys.exit(1)
loader_deps = pathlib.Path(cache["TAVIX_WIN_LOADER_DEPS:PATH"])
versions = dict(line.split(" ", 1) for line in
                (loader_deps / "VERSIONS").read_text().splitlines() if line)
LOADER_DEPS = ["dfu-programmer.exe", "libusb-1.0.dll", "hidapi.dll"]
# Each package's licence texts, with the words that name the licence, and
# Debian's copyright file.
LICENCES = {
    "libusb-1.0/COPYING": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1"],
    "libusb-1.0/copyright": ["Lesser General Public"],
    "dfu-programmer/COPYING": ["GNU GENERAL PUBLIC LICENSE", "Version 2,"],
    "dfu-programmer/copyright": ["GPL-2+"],
    "hidapi/LICENSE.txt": ["one of three licenses"],
    "hidapi/LICENSE-bsd.txt": ["Redistribution and use in source and binary forms"],
    "hidapi/LICENSE-gpl3.txt": ["GNU GENERAL PUBLIC LICENSE", "Version 3"],
    "hidapi/LICENSE-orig.txt": ["may be used by anyone for any reason"],
    "hidapi/copyright": ["GPL-3.0 or BSD-3-clause or HIDAPI"],
}
WINDOWS_DLLS = {"advapi32.dll", "cfgmgr32.dll", "hid.dll", "kernel32.dll", "msvcrt.dll",
                "ole32.dll", "setupapi.dll", "shell32.dll", "user32.dll"}


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def wait_until(condition, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def wine(*args, **kwargs):
    return subprocess.run(["wine", *args], capture_output=True, **kwargs)


def reg_query(key, value=None):
    args = ["reg", "query", key] + (["/v", value] if value else [])
    result = wine(*args)
    return result.returncode == 0, result.stdout.decode("utf-8", "replace")


def imports_of(path):
    """The DLLs a PE file imports, lower-case, with the names taken from each."""
    pe = pefile.PE(str(path))
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        found[entry.dll.decode().lower()] = {i.name.decode() for i in entry.imports if i.name}
    machine = pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    console = pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
    pe.close()
    return found, machine, console


def files_under(root):
    return {p.relative_to(root) for p in root.rglob("*")}


def windows_to_unix(path):
    # C:\... lies in the prefix's drive_c.
    assert path[1:3] == ":\\", path
    return drive_c / path[3:].replace("\\", "/")


def read_shortcut(path):
    """Target and working folder of a shell link (.lnk)."""
    data = path.read_bytes()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    has_id_list, has_link_info, has_name, has_relative, has_workdir = (
        flags & 1, flags & 2, flags & 4, flags & 8, flags & 16)
    unicode = flags & 0x80
    pos = 0x4C
    if has_id_list:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if has_link_info:
        size, header_size, info_flags, _, local_base = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 1:
            if header_size >= 0x24:
                local_unicode = struct.unpack_from("<I", data, pos + 0x1C)[0]
                end = data.index(b"\0\0", pos + local_unicode)
                end += (end - pos - local_unicode) % 2
                target = data[pos + local_unicode:end].decode("utf-16-le")
            else:
                end = data.index(b"\0", pos + local_base)
                target = data[pos + local_base:end].decode("mbcs" if os.name == "nt" else "latin-1")
        pos += size
    strings = []
    for present in (has_name, has_relative, has_workdir):
        if present:
            count = struct.unpack_from("<H", data, pos)[0]
            width = 2 if unicode else 1
            raw = data[pos + 2:pos + 2 + count * width]
            # Some writers count the terminating zero too.
            strings.append(raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0"))
            pos += 2 + count * width
        else:
            strings.append(None)
    return target, strings[2]


# The build folder runs like an install: the helpers lie beside the programs.
for name in LOADER_DEPS:
    check((build / name).is_file() and filecmp.cmp(build / name, loader_deps / "bin" / name,
                                                   shallow=False),
          f"{name} in the build folder is not the one of {loader_deps}")
built_loader = [p for p in build.rglob("cli_loader.exe") if "_CPack_Packages" not in p.parts]

work = pathlib.Path(tempfile.mkdtemp(prefix="tavix-installer-"))
try:
    # The installer as the build makes it.
    package = subprocess.run(["cpack", "-G", "NSIS", "-B", str(work)], cwd=build,
                             capture_output=True, text=True)
    if not check(package.returncode == 0, "cpack failed"):
        print(package.stdout, package.stderr)
        sys.exit(1)
    installer = next(work.glob("tavix-flasher-*-win64.exe"))

    # A machine-wide setting an administrator made: the uninstaller must keep it.
    wine("reg", "add", settings_key, "/v", "DefaultFlashCommand2", "/d", "keep_me %s", "/f",
         check=True)
    before = files_under(drive_c)

    # 1. A silent install.
    check(wine(str(installer), "/S", timeout=300).returncode == 0, "the installer failed")
    check(wait_until(lambda: (install_dir / "Uninstall.exe").exists()), "no uninstaller")
    installed = sorted(str(p) for p in files_under(install_dir))
    print("installed:", installed)
    for name in ["tavix-flasher.exe", "tavix_logo.bmp", "tavix_logo@2x.bmp", "ru/LC_MESSAGES/lang.mo",
                 "Uninstall.exe"]:
        check((install_dir / name).is_file(), f"not installed: {name}")
    check(not (install_dir / "bin").exists() and not (install_dir / "share").exists(),
          "installed in the Linux layout")

    # The loader and its helpers, the build's own files, beside the program.
    if built_loader:
        check((install_dir / "cli_loader.exe").is_file(), "not installed: cli_loader.exe")
    for name in LOADER_DEPS:
        installed_file = install_dir / name
        if not check(installed_file.is_file(), f"not installed: {name}"):
            continue
        check(filecmp.cmp(installed_file, loader_deps / "bin" / name, shallow=False),
              f"{name} is not the one of {loader_deps}")
        imports, x86_64, _ = imports_of(installed_file)
        print(f"{name} imports:", " ".join(sorted(imports)))
        check(x86_64, f"{name} is not x86-64")
        allowed = WINDOWS_DLLS | ({"libusb-1.0.dll"} if name == "dfu-programmer.exe" else set())
        check(imports, f"{name} imports no DLL")
        for dll in imports:
            check(dll in allowed, f"{name} imports {dll}, which does not come with Windows")
    if (install_dir / "dfu-programmer.exe").is_file():
        imports, _, console = imports_of(install_dir / "dfu-programmer.exe")
        check(console, "dfu-programmer.exe is not a console program")
        check("libusb-1.0.dll" in imports, "dfu-programmer.exe does not use libusb-1.0.dll")
        # The object that puts stdout in binary mode for its dump.
        check("_setmode" in imports.get("msvcrt.dll", set()),
              "dfu-programmer.exe does not set stdout to binary mode")
        # It starts from the install folder, with the libusb-1.0.dll there.
        upstream = versions.get("dfu-programmer", "").split(":")[-1].rsplit("-", 1)[0]
        started = wine(str(install_dir / "dfu-programmer.exe"), "--version",
                       cwd=drive_c, timeout=120)
        said = (started.stdout + started.stderr).decode("utf-8", "replace")
        check(f"dfu-programmer {upstream}" in said,
              f"the installed dfu-programmer.exe --version said {said!r}")

    # Their licences, and where their source comes from.
    for name, words in LICENCES.items():
        path = install_dir / "licenses" / name
        if check(path.is_file(), f"not installed: licenses/{name}"):
            text = path.read_text(errors="replace")
            for word in words:
                check(word in text, f"licenses/{name} does not say {word!r}")
    for package in ["libusb-1.0", "dfu-programmer", "hidapi"]:
        check(versions.get(package), f"{loader_deps}/VERSIONS names no version for {package}")
        # The source package itself: its .dsc and every file it names.
        dsc = install_dir / "source" / package / (
            f"{package}_{versions.get(package, '').split(':')[-1]}.dsc")
        if check(dsc.is_file(), f"not installed: source/{package}/{dsc.name}"):
            named = re.findall(r"^ [0-9a-f]{32} [0-9]+ (\S+)$",
                               dsc.read_text(errors="replace").split("Files:", 1)[-1], re.M)
            check(named, f"{dsc.name} names no file")
            for name in named:
                check((dsc.parent / name).is_file(), f"not installed: source/{package}/{name}")
    note = install_dir / "THIRD-PARTY.txt"
    if check(note.is_file(), "not installed: THIRD-PARTY.txt"):
        raw = note.read_bytes()
        check(b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b""),
              "THIRD-PARTY.txt has other line ends than CR LF")
        text = raw.decode("utf-8")
        for package, version in versions.items():
            check(f"Debian's source package {package}, version {version}." in text,
                  f"THIRD-PARTY.txt does not name {package} {version}")
            check(f"apt-get source {package}={version}" in text,
                  f"THIRD-PARTY.txt does not say how to fetch {package} {version}")
        for name in LOADER_DEPS:
            check(name in text, f"THIRD-PARTY.txt does not name {name}")
        check(not re.search(r"@[A-Z0-9_]+@", text), "THIRD-PARTY.txt has an unreplaced @VARIABLE@")
    found, text = reg_query(uninstall_key, "UninstallString")
    check(found and "Uninstall.exe" in text, "no entry among installed programs")

    shortcuts = list(drive_c.rglob("Tavix Flasher.lnk"))
    check(len(shortcuts) == 1, f"Start-menu shortcuts: {shortcuts}")
    shortcut = shortcuts[0]
    check("Start Menu" in str(shortcut), f"shortcut outside the Start menu: {shortcut}")
    target, workdir = read_shortcut(shortcut)
    print("shortcut:", target, "in", workdir)
    check(target is not None and target.lower() ==
          r"c:\program files\tavix flasher\tavix-flasher.exe", f"shortcut target {target}")
    check(workdir is not None and workdir.lower() == r"c:\program files\tavix flasher",
          f"shortcut working folder {workdir}")

    # The installed files flash either bootloader with no set-up: the program
    # tests' board run, on copies of them with the board's stand-ins in
    # place of hidapi.dll and libusb-1.0.dll (and no catalogue: in English).
    tests = build / "tests" / "windows" / "tavix_windows_program_tests.exe"
    if (build / "emulated_board" / "lib" / "hidapi.dll").exists():
        env = dict(os.environ, TAVIX_TEST_INSTALLED_FOLDER=r"C:\Program Files\Tavix Flasher")
        ran = wine(str(tests), "--gtest_filter=BoardRun.WithNoSetUpTheDefaultCommandFlashes*",
                   env=env, timeout=600)
        said = (ran.stdout + ran.stderr).decode("utf-8", "replace")
        check(ran.returncode == 0 and "[  PASSED  ] 1 test." in said,
              "the installed program did not flash both boards:\n" + said[-4000:])
        print("the installed program flashed a DFU board and a HalfKay board", flush=True)
        # The test takes the machine-wide loader setting away, so that the
        # program's default command runs: the administrator's is put back.
        wine("reg", "add", settings_key, "/v", "DefaultFlashCommand2", "/d", "keep_me %s", "/f",
             check=True)

    # 2. Started as the shortcut starts it: the dialog is in Russian.
    program = subprocess.Popen(["wine", target], cwd=windows_to_unix(workdir),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    title = "Прошивка принтера Tavix"
    shown = wait_until(lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
        capture_output=True).returncode == 0)
    check(shown, "no Russian dialog from the installed program")
    wine("taskkill", "/im", "tavix-flasher.exe")
    try:
        status = program.wait(timeout=60)
    except subprocess.TimeoutExpired:
        program.kill()
        status = None
    check(status == 0, f"the installed program ended with status {status}")

    # 3. A silent uninstall, as Windows starts it. The uninstaller runs a copy
    #    of itself from the temporary folder and returns at once.
    check(wine(str(windows_to_unix(r"C:\Program Files\Tavix Flasher\Uninstall.exe")), "/S",
               timeout=300).returncode == 0, "the uninstaller failed")
    check(wait_until(lambda: not install_dir.exists()),
          f"left in Program Files: {sorted(str(p) for p in files_under(install_dir))}"
          if install_dir.exists() else "")
    check(wait_until(lambda: not shortcut.exists()), "shortcut left behind")
    check(wait_until(lambda: not shortcut.parent.exists()), "Start-menu folder left behind")
    check(not reg_query(uninstall_key)[0], "entry among installed programs left behind")
    found, text = reg_query(settings_key, "DefaultFlashCommand2")
    check(found and "keep_me %s" in text, "the machine-wide settings were removed")
    # Nothing of the program's stays anywhere on the drive.
    left = sorted(str(p) for p in files_under(drive_c) - before
                  if "tavix" in str(p).lower() or str(p).startswith("Program Files"))
    check(not left, f"files left behind: {left}")
finally:
    wine("reg", "delete", settings_key, "/f")
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
