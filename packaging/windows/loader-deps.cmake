# The loader's helpers on Windows, built from Debian's source packages by
# tools/windows/build-loader-deps.sh (tools/build-windows.sh passes its
# folder): dfu-programmer.exe with libusb-1.0.dll for Atmel's DFU bootloader,
# hidapi.dll for HalfKay. They lie beside cli_loader.exe and tavix-flasher.exe
# in the build folder, so that it runs like an install, and are installed
# there with their licences and a note of where their source comes from.
# Included from the top CMakeLists.txt's install rules on Windows.
set(TAVIX_WIN_LOADER_DEPS "" CACHE PATH
    "Folder made by tools/windows/build-loader-deps.sh: the loader's helpers for Windows")
if(NOT TAVIX_WIN_LOADER_DEPS)
    message(WARNING "TAVIX_WIN_LOADER_DEPS is not set: no loader is built, and the installer "
                    "brings none. Build the loader's helpers with "
                    "sh tools/windows/build-loader-deps.sh WORK_DIR and pass the folder it prints "
                    "as -DTAVIX_WIN_LOADER_DEPS=<folder> (sh tools/build-windows.sh does both).")
    return()
endif()
set(TAVIX_LOADER_DEP_FILES bin/dfu-programmer.exe bin/libusb-1.0.dll bin/hidapi.dll share/source VERSIONS)
foreach(file ${TAVIX_LOADER_DEP_FILES})
    if(NOT EXISTS ${TAVIX_WIN_LOADER_DEPS}/${file})
        message(FATAL_ERROR "${TAVIX_WIN_LOADER_DEPS}/${file} is missing: "
                            "TAVIX_WIN_LOADER_DEPS is not a folder made by tools/windows/build-loader-deps.sh")
    endif()
endforeach()

# The Debian versions they were built from, "<source package> <version>" a line.
file(STRINGS ${TAVIX_WIN_LOADER_DEPS}/VERSIONS TAVIX_LOADER_DEP_VERSIONS)
foreach(line ${TAVIX_LOADER_DEP_VERSIONS})
    if(line MATCHES "^([^ ]+) ([^ ]+)$")
        string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" name)
        string(TOUPPER "${name}" name)
        set(TAVIX_${name}_VERSION "${CMAKE_MATCH_2}")
    endif()
endforeach()
foreach(name LIBUSB_1_0 DFU_PROGRAMMER HIDAPI)
    if(NOT TAVIX_${name}_VERSION)
        message(FATAL_ERROR "${TAVIX_WIN_LOADER_DEPS}/VERSIONS names no version for ${name}")
    endif()
endforeach()

# Beside the programs in the build folder.
set(TAVIX_BUILD_LOADER_DEPS)
foreach(file dfu-programmer.exe libusb-1.0.dll hidapi.dll)
    add_custom_command(
        OUTPUT ${PROJECT_BINARY_DIR}/${file}
        COMMAND ${CMAKE_COMMAND} -E copy ${TAVIX_WIN_LOADER_DEPS}/bin/${file} ${PROJECT_BINARY_DIR}/${file}
        DEPENDS ${TAVIX_WIN_LOADER_DEPS}/bin/${file})
    list(APPEND TAVIX_BUILD_LOADER_DEPS ${PROJECT_BINARY_DIR}/${file})
endforeach()
add_custom_target(loader_deps ALL DEPENDS ${TAVIX_BUILD_LOADER_DEPS})

# Installed beside the program, where its default command finds cli_loader
# and cli_loader its helpers. cli_loader exists once it is built for Windows.
if(TARGET cli_loader)
    install(TARGETS cli_loader RUNTIME DESTINATION ${TAVIX_INSTALL_PROGRAM_DIR})
endif()
install(PROGRAMS ${TAVIX_WIN_LOADER_DEPS}/bin/dfu-programmer.exe
                 ${TAVIX_WIN_LOADER_DEPS}/bin/libusb-1.0.dll
                 ${TAVIX_WIN_LOADER_DEPS}/bin/hidapi.dll
        DESTINATION ${TAVIX_INSTALL_PROGRAM_DIR})
# licenses\<source package>\: each package's licence texts and Debian's
# copyright file; THIRD-PARTY.txt says what is whose and where its source is.
install(DIRECTORY ${TAVIX_WIN_LOADER_DEPS}/share/licenses/ DESTINATION ${TAVIX_INSTALL_DATA_DIR}/licenses)
# source\<source package>\: the Debian source packages they were built from,
# whole, as the GPL and LGPL ask.
install(DIRECTORY ${TAVIX_WIN_LOADER_DEPS}/share/source/ DESTINATION ${TAVIX_INSTALL_DATA_DIR}/source)
# The note, with the versions and the source of the object linked into
# dfu-programmer.exe, which is this project's. Windows' line ends: older
# Notepads show it as one line otherwise.
file(READ ${PROJECT_SOURCE_DIR}/tools/windows/binary-stdout.c TAVIX_BINARY_STDOUT_SOURCE)
string(STRIP "${TAVIX_BINARY_STDOUT_SOURCE}" TAVIX_BINARY_STDOUT_SOURCE)
string(REPLACE "\n" "\n        " TAVIX_BINARY_STDOUT_SOURCE "${TAVIX_BINARY_STDOUT_SOURCE}")
string(REGEX REPLACE " +\n" "\n" TAVIX_BINARY_STDOUT_SOURCE "${TAVIX_BINARY_STDOUT_SOURCE}")
file(READ ${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY.txt.in TAVIX_THIRD_PARTY)
string(CONFIGURE "${TAVIX_THIRD_PARTY}" TAVIX_THIRD_PARTY @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/THIRD-PARTY.txt CONTENT "${TAVIX_THIRD_PARTY}"
     NEWLINE_STYLE WIN32)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY.txt.in
             ${PROJECT_SOURCE_DIR}/tools/windows/binary-stdout.c ${TAVIX_WIN_LOADER_DEPS}/VERSIONS)
install(FILES ${PROJECT_BINARY_DIR}/generated/THIRD-PARTY.txt DESTINATION ${TAVIX_INSTALL_DATA_DIR})
