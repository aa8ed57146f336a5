#pragma once
// Writing a board found in Atmel's DFU bootloader, with dfu-programmer.

#include "cli_loader/loader_run.h"

// Erases the board, writes a normalised private copy of the image (read
// back and compared by dfu-programmer) and starts the new firmware. The
// loader's exit status, having said what the board holds.
int writeDfuBoard(const LoaderRun& run);
