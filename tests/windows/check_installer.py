#!/usr/bin/python3
"""The Windows installer under Wine, as a user runs it: a silent install puts
the program, its logo (both drawings) and its Russian catalogue side by side
under Program Files\\Tavix Flasher with a Start-menu shortcut that starts the
program in that folder, where it speaks Russian; the silent uninstaller leaves
no file behind and keeps the machine-wide settings.

Usage: check_installer.py BUILD_DIR   (WINEPREFIX set to a throw-away prefix)
"""
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

build = pathlib.Path(sys.argv[1]).resolve()
prefix = pathlib.Path(os.environ["WINEPREFIX"])
drive_c = prefix / "drive_c"
install_dir = drive_c / "Program Files" / "Tavix Flasher"
settings_key = r"HKLM\Software\Tavix 3D\Tavix Flasher"
uninstall_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tavix-flasher"
failures = []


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
