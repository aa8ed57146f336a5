// A second floor: the flasher's own layout class shown the same way, with
// none of start-up's work (settings, locale, catalogue, timer, icon). The
// gap between it and the bare dialog is what the nine controls cost.
#include "res/logo.h"
#include "ui/FlashDialog.h"

#include <wx/app.h>
#include <wx/log.h>

class LayoutApp : public wxApp
{
public:
    bool OnInit() override
    {
        FlashDialog::SetLogo(findLogo()); // the logo, as the program has it
        FlashDialog dialog(nullptr, wxID_ANY, "Layout only");
        dialog.ShowModal();
        return false;
    }
};

wxIMPLEMENT_APP_NO_MAIN(LayoutApp);

int main(int argc, char** argv)
{
    wxDisableAsserts(); // as the program runs
    return wxEntry(argc, argv);
}
