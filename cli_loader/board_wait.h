#pragma once
// Waiting for the printer's board to enter whichever bootloader it has.

#include "cli_loader/loader_run.h"

#include <hidapi.h>

struct FoundBoard
{
    enum Kind
    {
        Dfu,     // an AT90USB1286 in Atmel's DFU bootloader, identity checked
        HalfKay, // a board in HalfKay, open in `device`
    };
    Kind kind = Dfu;
    hid_device* device = nullptr;
};

// Looks for the board once, or with -w until it comes or the time is up.
// 0 with `found` set when it is there; otherwise the loader's exit status,
// having said why. Nothing is written to the board here.
int waitForBoard(const LoaderRun& run, FoundBoard& found);
