/*
 * Looks for a usage request in a first parse and, only if there is one, parses again so that
 * syntax errors come out ahead of the usage.
 */
#include "app/command_line.h"

#include <wx/msgout.h>

const wxCmdLineEntryDesc kCommandLineSwitches[] = {
    {wxCMD_LINE_SWITCH, nullptr, "verbose", nullptr, wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "help", nullptr, wxCMD_LINE_VAL_NONE, 0},
    wxCMD_LINE_DESC_END,
};

bool printUsageIfAsked(int argc, char** argv)
{
    {
        wxCmdLineParser quiet(kCommandLineSwitches, argc, argv);
        if (quiet.Parse(false) == -1 || !quiet.Found("help"))
            return false;
    }
    // Set first, because the second parse and Usage() both print through it.
    wxMessageOutput::Set(new wxMessageOutputStderr);
    wxCmdLineParser parser(kCommandLineSwitches, argc, argv);
    parser.Parse(true);
    parser.Usage();
    return true;
}
