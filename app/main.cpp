// Program entry: the toolkit's release defaults (no assertion boxes,
// informational logging), then the toolkit's own entry.
#include "app/MyApp.h"
#include "app/command_line.h"

#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace
{
void setReleaseDefaults()
{
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
}
} // namespace

#ifdef __WXMSW__
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int showCommand)
{
    setReleaseDefaults();
    return wxEntry(instance, previous, nullptr, showCommand);
}
#else
int main(int argc, char** argv)
{
    setReleaseDefaults();
    // The usage needs no display: told before the toolkit opens one, which
    // fails where there is none.
    if (printUsageIfAsked(argc, argv))
        return 0;
    return wxEntry(argc, argv);
}
#endif
