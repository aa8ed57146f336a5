#pragma once
// Asking a board in Atmel's DFU bootloader what it is, through dfu-programmer.

#include "cli_loader/step.h"

#include <string>

// Atmel's AVR DFU bootloaders as dfu-programmer names their targets: the
// USB product id, the target, and the chip's signature.
struct DfuChip
{
    unsigned product;
    const char* target;
    const char* name;
    unsigned char signature[3];
};
extern const DfuChip kDfuChips[];
extern const size_t kDfuChipCount;
// The printer's AT90USB1286, the first of them.
const DfuChip& printerChip();

constexpr unsigned kAtmelVendor = 0x03EB;

// What the bootloader answers for manufacturer, family, product name and
// product revision: Atmel's manufacturer code 0x58, then the chip's three
// signature bytes.
struct DfuIdentity
{
    unsigned char bytes[4] = {};

    bool is(const DfuChip& chip) const;
    std::string text() const; // "58 1E 97 82"
    std::string chip() const; // "an AT90USB646", or "an unknown chip"
};

// One answer of the board to a `get`.
struct DfuAnswer
{
    enum Kind
    {
        Value,   // `value` holds it
        Absent,  // no such device on the bus
        Silent,  // it did not answer within its time
        Failed,  // found, but the question failed
        Stopped, // the loader was asked to stop
    };
    Kind kind = Failed;
    unsigned value = 0;
    StepOutcome step;
};

// How long a question may take: a board answers in a few tens of ms.
constexpr auto kDfuQuestionLimit = std::chrono::milliseconds(2500);

// Asks the board one question; `interruptible` as runStep() has it.
DfuAnswer askDfu(const std::string& dfuProgrammer, const char* target, const char* what,
                 Clock::time_point limit, Reminder* reminder = nullptr, bool interruptible = true);

// Reads a chip's identity through its target, `first` being the answer to
// the manufacturer question when it was asked already; the first answer
// that is no value when it cannot.
DfuAnswer askIdentity(const std::string& dfuProgrammer, const char* target, DfuIdentity& identity,
                      const DfuAnswer* first = nullptr);
