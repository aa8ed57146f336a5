#pragma once
// The application object of the dialog's in-process runs (the GUI tests and
// the benchmarks that drive the dialog): the real MyApp with its end of the
// process replaced by the end of the dialog's modal loop, so that the caller
// goes on once the dialog has closed.

#include "app/MyApp.h"
#include "flasher/CustomDialog.h"

#include <wx/dialog.h>
#include <wx/toplevel.h>

#include <functional>

class TestApp : public MyApp
{
public:
    bool OnInit() override { return true; }

    // Ends the modal loop of the dialog shown modally. The dialog has already
    // scheduled its own deletion; that is held back, since the idle time
    // right after would delete it while its ShowModal() is still on the
    // stack: runDialog() destroys it once ShowModal() has returned.
    void Exit() override
    {
        ++m_exitRequests;
        for (wxWindow* window : wxTopLevelWindows)
        {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal())
            {
                wxPendingDelete.DeleteObject(dialog);
                dialog->EndModal(wxID_CANCEL);
                m_closedDialog = dialog;
                return;
            }
        }
    }

    // Builds the dialog, runs `body` inside its modal loop and closes the
    // dialog afterwards unless the body did; `notShown` is called instead of
    // the body when no dialog is shown modally. Returns the number of exit
    // requests the close made.
    int runDialog(const std::function<void(CustomDialog&)>& body,
                  const std::function<void()>& notShown = {})
    {
        const int before = m_exitRequests;
        CallAfter([this, body, notShown] {
            CustomDialog* dialog = nullptr;
            for (wxWindow* window : wxTopLevelWindows)
            {
                auto* candidate = dynamic_cast<CustomDialog*>(window);
                if (candidate && candidate->IsModal() && !candidate->IsBeingDeleted())
                    dialog = candidate;
            }
            if (!dialog)
            {
                if (notShown)
                    notShown();
                return;
            }
            const int exitsBefore = m_exitRequests;
            body(*dialog);
            // Closing asks for the end; on Windows the dialog stays modal until
            // its loop returns, so IsModal() alone does not tell.
            if (m_exitRequests == exitsBefore && dialog->IsModal())
                dialog->Close();
        });
        new CustomDialog(this, "Tavix firmware flasher");
        if (m_closedDialog)
        {
            m_closedDialog->Destroy();
            m_closedDialog = nullptr;
        }
        DeletePendingObjects();
        return m_exitRequests - before;
    }

private:
    int m_exitRequests = 0;
    // The dialog that asked for the end, kept from deletion until its modal
    // loop has returned.
    wxDialog* m_closedDialog = nullptr;
};

inline TestApp& testApp()
{
    return *static_cast<TestApp*>(wxTheApp);
}
