#include "res/resource_paths.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

namespace
{

const char kCatalogueDomain[] = "lang";

wxString catalogueFile(const wxString& language)
{
    return language + wxFILE_SEP_PATH + "LC_MESSAGES" + wxFILE_SEP_PATH + kCatalogueDomain + ".mo";
}

// The toolkit's file loader, except that our own catalogue comes only from
// our folders: an installed copy elsewhere on the system is never used by
// a program that does not belong to it.
class ResourceCatalogueLoader : public wxFileTranslationsLoader
{
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override
    {
        if (domain != kCatalogueDomain)
            return wxFileTranslationsLoader::LoadCatalog(domain, language);
        const wxString folder = findCatalogueFolder(language);
        if (folder.empty())
            return nullptr;
        return wxMsgCatalog::CreateFromFile(
            wxFileName(folder, wxEmptyString).GetPathWithSep() + catalogueFile(language), domain);
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override
    {
        if (domain != kCatalogueDomain)
            return wxFileTranslationsLoader::GetAvailableTranslations(domain);
        wxArrayString languages;
        if (!findCatalogueFolder("ru").empty())
            languages.push_back("ru");
        return languages;
    }
};

} // namespace

wxArrayString resourceFolders()
{
    wxArrayString folders;
    auto add = [&](const wxFileName& folder) {
        wxFileName normal(folder);
        normal.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        const wxString path = normal.GetPath();
        if (folders.Index(path, wxFileName::IsCaseSensitive()) == wxNOT_FOUND)
            folders.push_back(path);
    };
    add(wxFileName::DirName(wxFileName::GetCwd()));

    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    wxFileName installed = wxFileName::DirName(program.GetPath());
    installed.RemoveLastDir(); // from bin/ to the prefix
    installed.AppendDir("share");
    installed.AppendDir("tavix-flasher");
    add(installed);
    add(wxFileName::DirName(program.GetPath()));
    return folders;
}

wxString findResourceFile(const wxString& relativePath)
{
    for (const wxString& folder : resourceFolders())
    {
        const wxString path = wxFileName(folder, wxEmptyString).GetPathWithSep() + relativePath;
        if (wxFileName::FileExists(path))
            return path;
    }
    return wxString();
}

wxString findCatalogueFolder(const wxString& language)
{
    const wxString path = findResourceFile(catalogueFile(language));
    if (path.empty())
        return wxString();
    // Back from <folder>/<language>/LC_MESSAGES/lang.mo to <folder>.
    wxFileName folder(path);
    folder.RemoveLastDir();
    folder.RemoveLastDir();
    return folder.GetPath();
}

wxTranslationsLoader* newResourceCatalogueLoader()
{
    return new ResourceCatalogueLoader;
}
