#pragma once

#include <wx/cmdline.h>

// The program's command line: the long switches "verbose" and "help".
extern const wxCmdLineEntryDesc kCommandLineSwitches[];

// Whether the command line asks for the usage; if so, the usage has been
// printed on standard error, after any syntax error, as start-up would print
// them. Needs no display: it runs before the toolkit opens one.
bool printUsageIfAsked(int argc, char** argv);
