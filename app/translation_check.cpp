#include "app/translation_check.h"

#include "app/format_directives.h"

#include <wx/log.h>

#include <set>

namespace
{

// The toolkit keeps a catalogue's texts private and offers no way to leave a
// translation out. Naming the member in an explicit instantiation, where
// access is not checked, gives this file alone a way to its texts.
using CatalogueTexts = wxStringToStringHashMap wxMsgCatalog::*;
CatalogueTexts textsMember();
template <CatalogueTexts Member> struct TextsAccess
{
    friend CatalogueTexts textsMember() { return Member; }
};
template struct TextsAccess<&wxMsgCatalog::m_messages>;

// The English text of a catalogue key: a key is the English text, after its
// context and "\x04" when it has one; a plural form's key ends with the
// form's number as a character (1 for the second form, and so on).
wxString englishOfKey(const wxString& key)
{
    wxString english = key.AfterFirst('\x04');
    if (english.empty())
        english = key;
    if (!english.empty() && english.Last() >= 1 && english.Last() <= 9)
        english.RemoveLast();
    return english;
}

} // namespace

std::vector<wxString> dropMismatchedTranslations(wxMsgCatalog& catalogue)
{
    wxStringToStringHashMap& texts = catalogue.*textsMember();
    // The keys whose English text lost a translation: all forms of that text go.
    std::set<wxString> mismatched;
    for (const auto& entry : texts)
    {
        // The empty key holds the catalogue's header, no text of the program.
        if (!entry.first.empty() && !sameFormatDirectives(englishOfKey(entry.first), entry.second))
            mismatched.insert(englishOfKey(entry.first));
    }
    std::vector<wxString> dropped;
    if (mismatched.empty())
        return dropped;
    std::vector<wxString> keys;
    for (const auto& entry : texts)
    {
        if (!entry.first.empty() && mismatched.count(englishOfKey(entry.first)))
            keys.push_back(entry.first);
    }
    for (const wxString& key : keys)
        texts.erase(key);
    // Without their context: a text with two contexts is told once.
    for (const wxString& english : mismatched)
        dropped.push_back(english);
    return dropped;
}

CheckedTranslationsLoader::CheckedTranslationsLoader(wxTranslationsLoader* inner) : m_inner(inner)
{
}

wxMsgCatalog* CheckedTranslationsLoader::LoadCatalog(const wxString& domain,
                                                     const wxString& language)
{
    wxMsgCatalog* catalogue = m_inner->LoadCatalog(domain, language);
    if (catalogue)
    {
        for (const wxString& english : dropMismatchedTranslations(*catalogue))
            m_dropped.push_back({domain, english});
    }
    return catalogue;
}

wxArrayString CheckedTranslationsLoader::GetAvailableTranslations(const wxString& domain) const
{
    return m_inner->GetAvailableTranslations(domain);
}

std::vector<DroppedTranslation> CheckedTranslationsLoader::takeDropped()
{
    std::vector<DroppedTranslation> dropped;
    dropped.swap(m_dropped);
    return dropped;
}

void reportDroppedTranslations(const std::vector<DroppedTranslation>& dropped)
{
    for (const DroppedTranslation& d : dropped)
    {
        // TRANSLATORS: %s (first) is a catalogue's name, %s (second) an English
        // text of the program; "%%s" and "%%d" stand for such placeholders.
        wxLogVerbose(_("The catalogue \"%s\" translates \"%s\" with other placeholders (such as "
                       "%%s or %%d) than the English text has; the English text is shown instead."),
                     d.domain, d.english);
    }
}
