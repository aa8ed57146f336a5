#pragma once
// What every part of one loader run shares.

#include "cli_loader/options.h"
#include "firmware/firmware_check.h"

#include <string>

struct LoaderRun
{
    Options options;
    std::string dfuProgrammer; // its file, or empty when it is not installed
    FirmwareImage image;       // as the program's own reader read the file
    size_t bytes = 0;          // data bytes in it
    unsigned long highest = 0; // the highest address it holds data at
};

// The end of a step that was asked to stop, as a shell reports it.
int stoppedStatus();

// Says that the loader stopped before it touched the board; stoppedStatus().
int stoppedUntouched();
