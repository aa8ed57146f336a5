# wxMSW's wx-config makes every program linked with it a GUI program. Only
# the flasher is one (add_executable WIN32 does that); the tests and the fake
# loader are console programs, whose output a console or CTest can read.
list(FILTER wxWidgets_LIBRARIES EXCLUDE REGEX "^(-mwindows|-Wl,--subsystem,windows)$")
