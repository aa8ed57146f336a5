#pragma once
// A catalogue file of the tests' own as the program's catalogue.

#include "app/translation_check.h"

#include <wx/arrstr.h>
#include <wx/translation.h>

// Translations from one catalogue file, whatever the language asked for;
// `loaded` is the last catalogue it gave the toolkit.
class OneCatalogue : public wxTranslationsLoader
{
public:
    explicit OneCatalogue(const wxString& file) : m_file(file) {}
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        loaded = wxMsgCatalog::CreateFromFile(m_file, domain);
        return loaded;
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        return wxArrayString(1, "ru");
    }
    wxMsgCatalog* loaded = nullptr;

private:
    wxString m_file;
};

// While in scope, `file` is the program's catalogue, checked as start-up
// checks every catalogue.
class CheckedCatalogue
{
public:
    explicit CheckedCatalogue(const wxString& file)
    {
        auto* translations = new wxTranslations;
        translations->SetLoader(new CheckedTranslationsLoader(new OneCatalogue(file)));
        translations->SetLanguage("ru");
        loaded = translations->AddCatalog("lang");
        wxTranslations::Set(translations);
    }
    ~CheckedCatalogue() { wxTranslations::Set(nullptr); }
    CheckedCatalogue(const CheckedCatalogue&) = delete;
    CheckedCatalogue& operator=(const CheckedCatalogue&) = delete;

    bool loaded = false;
};
