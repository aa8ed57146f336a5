#pragma once
// A fresh folder for one test, removed with all it holds at the end.

#include <wx/filename.h>
#include <wx/utils.h>

class TempFolder
{
public:
    explicit TempFolder(const char* prefix) : m_path(wxFileName::CreateTempFileName(prefix))
    {
        wxRemoveFile(m_path);
        wxFileName::Mkdir(m_path);
    }
    ~TempFolder() { wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const wxString& path() const { return m_path; }

private:
    wxString m_path;
};
