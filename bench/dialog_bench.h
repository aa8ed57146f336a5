#pragma once
// What the benchmarks that drive the dialog in-process set up first: the
// toolkit as the program runs it (no assertion checks, no log boxes, the
// environment's character encoding, the logo), settings in memory with the loader
// command "LOADER" -v "%s", and a scratch folder with a small firmware
// image in it. All of it is undone at the end.

#include "app/settings.h"
#include "res/logo.h"
#include "support/hex_image.h"
#include "support/test_app.h"
#include "ui/FlashDialog.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/sstream.h>

#include <clocale>
#include <fstream>

class DialogBench
{
public:
    DialogBench(char** argv, const wxString& loader)
    {
        wxDisableAsserts();
        m_started = wxEntryStart(m_argc, argv);
        if (!m_started)
            return;
        wxLog::EnableLogging(false);
        std::setlocale(LC_CTYPE, "");
        // The logo, as start-up hands it to the dialog.
        FlashDialog::SetLogo(findLogo());

        wxStringInputStream empty("");
        testApp().m_config = new wxFileConfig(empty);
        setFlashCommandTemplate(*testApp().m_config, "\"" + loader + "\" -v \"%s\"");
        dir = wxFileName::CreateTempFileName("tavix-bench");
        wxRemoveFile(dir);
        wxFileName::Mkdir(dir);
        firmware = dir + "/firmware.hex";
        std::ofstream(firmware.fn_str()) << smallFirmwareImage();
    }
    ~DialogBench()
    {
        if (!m_started)
            return;
        wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
        wxEntryCleanup();
    }
    DialogBench(const DialogBench&) = delete;
    DialogBench& operator=(const DialogBench&) = delete;

    bool ok() const { return m_started; }

    wxString dir;
    wxString firmware;

private:
    int m_argc = 1; // the toolkit gets the program's name alone
    bool m_started = false;
};
