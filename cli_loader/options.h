#pragma once
// The loader's command line.

struct Options
{
    unsigned long timeout = 120; // seconds that -w waits for the board
    bool wait = false;           // -w: wait for the board to enter its bootloader
    bool verbose = false;        // -v: pass on the tools' own lines
    const char* file = nullptr;  // the firmware, the one argument that is no option
};

// Parses the arguments into `options`; -1 when the loader is to run,
// otherwise the status to end with, having said why (or the help). Called
// by its second name, dfu-loader, it waits and shows everything, as that
// loader always did.
int parseArguments(int argc, char** argv, Options& options);
