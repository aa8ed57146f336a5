// The floor the toolkit sets: a program that shows one dialog of the
// flasher's size and nothing else, built with the same flags.
#include <wx/app.h>
#include <wx/dialog.h>

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        wxDialog dialog(nullptr, wxID_ANY, "Bare dialog");
        dialog.SetClientSize(500, 351);
        dialog.Centre();
        dialog.ShowModal();
        return false;
    }
};

wxIMPLEMENT_APP(BareApp);
