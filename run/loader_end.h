#pragma once

#include <wx/string.h>

// How a loader ended, as far as the platform can tell.
struct LoaderEnd
{
    enum Kind
    {
        Exited,    // `code` is its exit status
        Signalled, // `code` is the signal that ended it
        Reported   // only the toolkit's status is known: `code`
    };
    Kind kind = Exited;
    int code = 0;
};

// How a loader ended, in the user's words ("killed by signal 9 (SIGKILL)").
wxString describeLoaderEnd(const LoaderEnd& end);
