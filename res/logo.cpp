#include "res/logo.h"

#include "res/resource_paths.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/vector.h>

namespace
{

class LogoBundle : public wxBitmapBundleImpl
{
public:
    LogoBundle(const wxBitmap& normal, const wxString& doublePath)
        : m_normal(normal), m_doublePath(doublePath)
    {
        m_loaded.push_back(normal);
    }

    wxSize GetDefaultSize() const override { return m_normal.GetSize(); }
    wxSize GetPreferredBitmapSizeAtScale(double scale) const override
    {
        return DoGetPreferredSize(scale);
    }

    wxBitmap GetBitmap(const wxSize& size) override
    {
        if (size.y > m_normal.GetHeight() && !m_doublePath.empty())
        {
            // Read once: a file that cannot be read leaves the first drawing,
            // enlarged, and is not tried again.
            const wxBitmap doubled(m_doublePath, wxBITMAP_TYPE_ANY);
            m_doublePath.clear();
            if (doubled.IsOk() && doubled.GetSize() == m_normal.GetSize() * 2)
            {
                m_loaded.push_back(doubled);
                m_choice = wxBitmapBundle();
            }
        }
        // The toolkit's own set chooses and scales among what is read.
        if (!m_choice.IsOk())
            m_choice = wxBitmapBundle::FromBitmaps(m_loaded);
        return m_choice.GetBitmap(size);
    }

protected:
    double GetNextAvailableScale(size_t& i) const override
    {
        const bool hasDouble = !m_doublePath.empty() || m_loaded.size() > 1;
        switch (i++)
        {
        case 0:
            return 1.0;
        case 1:
            return hasDouble ? 2.0 : 0.0;
        default:
            return 0.0;
        }
    }

private:
    wxBitmap m_normal;
    wxString m_doublePath; // empty once read, or when there is no such file
    wxVector<wxBitmap> m_loaded;
    wxBitmapBundle m_choice;
};

} // namespace

wxString doubleDensityPath(const wxString& path)
{
    wxFileName name(path);
    name.SetName(name.GetName() + "@2x");
    return name.GetFullPath();
}

wxBitmapBundle logoBundle(const wxString& path)
{
    const wxBitmap normal(path, wxBITMAP_TYPE_ANY);
    if (!normal.IsOk())
        return wxBitmapBundle();
    const wxString doubled = doubleDensityPath(path);
    return wxBitmapBundle::FromImpl(
        new LogoBundle(normal, wxFileName::FileExists(doubled) ? doubled : wxString()));
}

wxBitmapBundle findLogo()
{
    const wxString name = "tavix_logo.bmp";
    const wxString path = findResourceFile(name);
    if (path.empty())
    {
        // TRANSLATORS: %s is the logo's file name, then one folder per line.
        wxLogWarning(_("The logo \"%s\" was found in none of these folders:\n%s"), name,
                     wxJoin(resourceFolders(), '\n', '\0'));
        return wxBitmapBundle();
    }
    return logoBundle(path);
}
