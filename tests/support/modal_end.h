#pragma once
// For in-process runs of the dialog: where the program would end the process
// on close, end the dialog's modal loop instead, so the caller goes on.

#include <wx/dialog.h>
#include <wx/toplevel.h>

// Ends the modal loop of the dialog shown modally and returns that dialog, or
// nullptr. The dialog has already scheduled its own deletion; that is held
// back, since the idle time right after would delete it while its
// ShowModal() is still on the stack: Destroy() it once ShowModal() returned.
inline wxDialog* endModalDialogKeepingIt()
{
    for (wxWindow* window : wxTopLevelWindows)
    {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal())
        {
            wxPendingDelete.DeleteObject(dialog);
            dialog->EndModal(wxID_CANCEL);
            return dialog;
        }
    }
    return nullptr;
}
