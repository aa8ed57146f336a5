# The Windows installer: CPack's NSIS generator with Debian's makensis.
#   cmake --build build-win && (cd build-win && cpack)
# installs tavix-flasher.exe, tavix_logo.bmp, tavix_logo@2x.bmp and
# ru\LC_MESSAGES\lang.mo side by side under Program Files\Tavix Flasher,
# with the loader: cli_loader.exe, dfu-programmer.exe, libusb-1.0.dll and
# hidapi.dll, their licences under licenses\ and THIRD-PARTY.txt
# (loader-deps.cmake); a Start-menu shortcut that starts the program in that
# folder (where it looks up its logo and texts); and an uninstaller, which
# removes every file the installer laid down.
set(CPACK_GENERATOR NSIS)
# The NSIS lines below reach the installer script as written: CPack escapes
# them for its own configuration file.
set(CPACK_VERBATIM_VARIABLES ON)
# The install rules place everything relative to the chosen folder.
unset(CPACK_PACKAGING_INSTALL_PREFIX)

# A 64-bit installer for a 64-bit program: it runs without a 32-bit layer
# and installs under the 64-bit Program Files.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tavix Flasher")
# Names the installer's own key under HKLM\Software\Tavix 3D and its entry
# among installed programs. Not "Tavix Flasher": that key holds the
# program's machine-wide settings, which the uninstaller would delete.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "tavix-flasher")
set(CPACK_NSIS_PACKAGE_NAME "Tavix Flasher")
set(CPACK_NSIS_DISPLAY_NAME "Tavix Flasher ${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "tavix-flasher-${PROJECT_VERSION}-win64")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/res/tavix_flasher.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/res/tavix_flasher.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "tavix-flasher.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "${TAVIX_SITE_URL}/")
set(CPACK_NSIS_CONTACT "${CPACK_PACKAGE_CONTACT}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# Nothing to agree to: the licences of the programs the loader uses are
# installed as files (licenses\, THIRD-PARTY.txt), and none asks for a page.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)

# The shortcut is made here rather than from CPACK_PACKAGE_EXECUTABLES so that
# its working folder is, explicitly, the install folder: CreateShortCut takes
# the current output folder.
set(CPACK_NSIS_CREATE_ICONS_EXTRA [[
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\$STARTMENU_FOLDER\Tavix Flasher.lnk" "$INSTDIR\tavix-flasher.exe"
]])
set(CPACK_NSIS_DELETE_ICONS_EXTRA [[
  Delete "$SMPROGRAMS\$MUI_TEMP\Tavix Flasher.lnk"
]])
