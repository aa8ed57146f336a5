#pragma once

// Every catalogue is checked as it is loaded: a translation whose format
// directives differ from its English text (see app/format_directives.h) is
// dropped, and the English text is shown in its place. A catalogue is looked
// up in the working folder too, where anyone may have put one.

#include <wx/string.h>
#include <wx/translation.h>

#include <memory>
#include <vector>

// A translation left out of a catalogue.
struct DroppedTranslation
{
    wxString domain;  // the catalogue's name, such as "lang" or "wxstd"
    wxString english; // the English text it translated
};

// Removes from `catalogue` every translation whose directives differ from its
// English text, and returns those English texts, each once. A text with
// plural forms loses all its forms when one differs; each form is compared
// with the singular English text, the only one the toolkit keeps.
std::vector<wxString> dropMismatchedTranslations(wxMsgCatalog& catalogue);

// Loads catalogues through another loader and checks each one.
class CheckedTranslationsLoader : public wxTranslationsLoader
{
public:
    explicit CheckedTranslationsLoader(wxTranslationsLoader* inner); // takes ownership

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override;
    wxArrayString GetAvailableTranslations(const wxString& domain) const override;

    // The translations dropped since the last call.
    std::vector<DroppedTranslation> takeDropped();

private:
    std::unique_ptr<wxTranslationsLoader> m_inner;
    std::vector<DroppedTranslation> m_dropped;
};

// Tells each dropped translation once, at verbose level: the program works
// as well with the English text, so no box interrupts the user.
void reportDroppedTranslations(const std::vector<DroppedTranslation>& dropped);
