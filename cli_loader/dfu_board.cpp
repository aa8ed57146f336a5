#include "cli_loader/dfu_board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Product ids from dfu-programmer's target table (src/arguments.c); the
// signatures from each chip's datasheet, which the bootloader answers after
// Atmel's code 0x58 (fwupd's dfu.quirk lists the AT90USB1287 as 0x581e9782,
// read from real boards; LUFA's DFU bootloader answers the same).
const DfuChip kDfuChips[] = {
    {0x2FFB, "at90usb1286", "AT90USB1286", {0x1E, 0x97, 0x82}},
    {0x2FF9, "at90usb646", "AT90USB646", {0x1E, 0x96, 0x82}},
    {0x2FFA, "at90usb162", "AT90USB162", {0x1E, 0x94, 0x82}},
    {0x2FF7, "at90usb82", "AT90USB82", {0x1E, 0x93, 0x82}},
    {0x2FF2, "atmega32u6", "ATmega32U6", {0x1E, 0x95, 0x88}},
    {0x2FF4, "atmega32u4", "ATmega32U4", {0x1E, 0x95, 0x87}},
    {0x2FF3, "atmega16u4", "ATmega16U4", {0x1E, 0x94, 0x88}},
    {0x2FF0, "atmega32u2", "ATmega32U2", {0x1E, 0x95, 0x8A}},
    {0x2FEF, "atmega16u2", "ATmega16U2", {0x1E, 0x94, 0x89}},
    {0x2FEE, "atmega8u2", "ATmega8U2", {0x1E, 0x93, 0x89}},
};
const size_t kDfuChipCount = sizeof kDfuChips / sizeof kDfuChips[0];

namespace
{
constexpr unsigned char kAtmelCode = 0x58;
}

const DfuChip& printerChip()
{
    return kDfuChips[0];
}

bool DfuIdentity::is(const DfuChip& chip) const
{
    return bytes[0] == kAtmelCode && memcmp(bytes + 1, chip.signature, 3) == 0;
}

std::string DfuIdentity::text() const
{
    char out[16];
    snprintf(out, sizeof out, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return out;
}

std::string DfuIdentity::chip() const
{
    for (size_t i = 0; i < kDfuChipCount; ++i)
    {
        if (is(kDfuChips[i]))
            return std::string("an ") + kDfuChips[i].name;
    }
    return "an unknown chip";
}

DfuAnswer askDfu(const std::string& dfuProgrammer, const char* target, const char* what,
                 Clock::time_point limit, Reminder* reminder, bool interruptible)
{
    DfuAnswer answer;
    answer.step =
        runStep(dfuProgrammer, {target, "get", what}, limit, Output::Kept, interruptible, reminder);
    const std::string& said = answer.step.output;
    if (answer.step.end == StepOutcome::Stopped)
        answer.kind = DfuAnswer::Stopped;
    else if (answer.step.end == StepOutcome::TimedOut)
        answer.kind = DfuAnswer::Silent;
    else if (said.find("no device present") != std::string::npos)
        answer.kind = DfuAnswer::Absent;
    else if (answer.step.succeeded())
    {
        // "Manufacturer Code: 0x58 (88)"
        const size_t at = said.rfind("0x");
        char* end = nullptr;
        const unsigned long value =
            at == std::string::npos ? 256 : strtoul(said.c_str() + at + 2, &end, 16);
        if (value < 256 && end != said.c_str() + at + 2)
        {
            answer.kind = DfuAnswer::Value;
            answer.value = static_cast<unsigned>(value);
        }
    }
    return answer;
}

DfuAnswer askIdentity(const std::string& dfuProgrammer, const char* target, DfuIdentity& identity,
                      const DfuAnswer* first)
{
    const char* const questions[4] = {"manufacturer", "family", "product-name", "product-revision"};
    for (int i = 0; i < 4; ++i)
    {
        const DfuAnswer answer = i == 0 && first ? *first
                                                 : askDfu(dfuProgrammer, target, questions[i],
                                                          Clock::now() + kDfuQuestionLimit);
        if (answer.kind != DfuAnswer::Value)
            return answer;
        identity.bytes[i] = static_cast<unsigned char>(answer.value);
    }
    DfuAnswer done;
    done.kind = DfuAnswer::Value;
    return done;
}
