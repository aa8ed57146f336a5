// The program as it is, but for its poll tick, which is the old one of
// old_tick.h: the baseline that close_probe measures the program against.
// Every timer event of the dialog is taken before the dialog sees it.
#include "old_tick.h"

#include "app/MyApp.h"
#include "flasher/CustomDialog.h"

#include <wx/log.h>

namespace
{

struct Access : CustomDialog
{
    using CustomDialog::m_log;
    using CustomDialog::m_process;
    using CustomDialog::m_progress;
};

class OldTickApp : public MyApp
{
public:
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_TIMER || event.GetId() != ID_POLL_TIMER)
            return Event_Skip;
        auto* dialog = dynamic_cast<CustomDialog*>(event.GetEventObject());
        if (!dialog)
            return Event_Skip;
        if (MyProcess* process = dialog->*(&Access::m_process))
            old_tick::wholeTextTick(*(dialog->*(&Access::m_log)), *(dialog->*(&Access::m_progress)),
                                    *process);
        return Event_Processed;
    }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(OldTickApp);

int main(int argc, char** argv)
{
    // As app/main.cpp sets them.
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
