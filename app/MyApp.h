#pragma once

#include <wx/app.h>

class wxConfigBase;
class wxLocale;

class MyApp : public wxApp
{
public:
    ~MyApp() override;

    bool OnInit() override;

    // The dialog asks for the end of the program through this when it is
    // closed. Before any main loop runs, the toolkit would end the process
    // with status -1; closing the dialog is the normal way to quit, so this
    // ends it with status 0.
    void Exit() override;

    // Created by OnInit and kept until the process ends.
    wxConfigBase* m_config = nullptr;
    wxLocale* m_locale = nullptr;
};
