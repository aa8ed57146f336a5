#pragma once
// Writing a board found in HalfKay, over hidapi.

#include "cli_loader/loader_run.h"

#include <hidapi.h>

// Sends the image's blocks, the first of which erases the chip, then the
// reboot. HalfKay cannot be read back: a success means every block was
// accepted. The image lies below kHalfKayStart: the loader refuses any
// other before it waits. The loader's exit status, having said what the
// board holds.
int writeHalfKayBoard(const LoaderRun& run, hid_device* device);
