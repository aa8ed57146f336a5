#pragma once
// Defined in flasher/Source.cpp, with the dialog's other classes.

#include <wx/event.h>

// Tells the dialog that a loader run has ended, with the loader's exit status.
class FlashFinishedEvent : public wxEvent
{
public:
    explicit FlashFinishedEvent(int exitCode);
    ~FlashFinishedEvent() override;

    wxEvent* Clone() const override;

    int m_exitCode;
};

wxDECLARE_EVENT(EVT_FLASH_FINISHED, FlashFinishedEvent);
