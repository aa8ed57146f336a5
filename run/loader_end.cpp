#include "run/loader_end.h"

#include "platform/platform.h"

#include <wx/intl.h>

wxString describeLoaderEnd(const LoaderEnd& end)
{
    switch (end.kind)
    {
    case LoaderEnd::Exited:
        // TRANSLATORS: %d is the loader's exit status.
        return wxString::Format(_("exited with status %d"), end.code);
    case LoaderEnd::Signalled:
    {
        const wxString name = signalName(end.code);
        if (name.empty())
            // TRANSLATORS: %d is the number of the signal that ended the loader.
            return wxString::Format(_("killed by signal %d"), end.code);
        // TRANSLATORS: %d is the number of the signal that ended the loader, %s its name.
        return wxString::Format(_("killed by signal %d (%s)"), end.code, name);
    }
    case LoaderEnd::Reported:
        break;
    }
    // TRANSLATORS: the system reported a negative status, which means one of two things.
    return wxString::Format(_("ended with status %d (exit status %d, or killed by signal %d)"),
                            end.code, 256 + end.code, -end.code);
}
