#pragma once
// The loader's exit statuses, as its --help and docs/loader.md give them.

enum Status
{
    kWritten = 0,      // the board holds the image
    kFileRefused = 1,  // the file cannot be written; nothing was written
    kNoBoard = 2,      // no board could be used within the time; nothing was written
    kOtherChip = 3,    // the board is another chip; nothing was written
    kBoardChanged = 4, // the board was changed and does not hold the image
    kBadArguments = 64,
    kNoDfuProgrammer = 127,
};
