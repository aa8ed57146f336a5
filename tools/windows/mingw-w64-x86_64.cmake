# Cross-compiling for 64-bit Windows with Debian's MinGW-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=tools/windows/mingw-w64-x86_64.cmake \
#         -DwxWidgets_CONFIG_EXECUTABLE=<wxMSW prefix>/bin/wx-config
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVIX_MINGW_HOST x86_64-w64-mingw32)
# The posix-thread compilers: the win32-thread ones lack std::thread and
# friends, and wxMSW was built with these.
set(CMAKE_C_COMPILER ${TAVIX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVIX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVIX_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVIX_MINGW_HOST})
# wxMSW lies outside the MinGW root: its prefix (that of the wx-config given)
# is one more root, or FindwxWidgets does not find its headers.
if(wxWidgets_CONFIG_EXECUTABLE)
    get_filename_component(TAVIX_WXMSW_PREFIX "${wxWidgets_CONFIG_EXECUTABLE}" DIRECTORY)
    get_filename_component(TAVIX_WXMSW_PREFIX "${TAVIX_WXMSW_PREFIX}" DIRECTORY)
    list(APPEND CMAKE_FIND_ROOT_PATH "${TAVIX_WXMSW_PREFIX}")
endif()
# So is the folder of the loader's helpers (tools/windows/build-loader-deps.sh):
# find_library and find_path find hidapi's import library and header there.
if(TAVIX_WIN_LOADER_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH "${TAVIX_WIN_LOADER_DEPS}")
endif()
# Build tools (msgfmt, python3) are the host's; libraries and headers are
# the target's only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C and C++ runtimes and threads: the programs import only Windows'
# own DLLs and run from any folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the test programs under Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
