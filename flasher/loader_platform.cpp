#include "flasher/loader_platform.h"

#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#ifndef __WXMSW__
#include <unistd.h>
#endif

wxArrayString splitCommandTemplate(const wxString& commandTemplate)
{
#ifdef __WXMSW__
    return wxCmdLineParser::ConvertStringToArgs(commandTemplate, wxCMD_LINE_SPLIT_DOS);
#else
    return wxCmdLineParser::ConvertStringToArgs(commandTemplate, wxCMD_LINE_SPLIT_UNIX);
#endif
}

#ifdef __WXMSW__

bool pathPassesIntact(const wxString& path)
{
    // The toolkit joins the arguments into one command line, quoting those
    // with blanks; a quote or a control character would not come through.
    for (wxUniChar c : path)
    {
        if (c == '"' || c.GetValue() < 0x20)
            return false;
    }
    return !path.empty() && !path.EndsWith("\\");
}

bool loaderProgramExists(const wxString&)
{
    // CreateProcess fails by itself for a missing program.
    return true;
}

#else

bool pathPassesIntact(const wxString& path)
{
    // The toolkit hands each argument to exec() as it converts it to bytes;
    // those must be the bytes that name the file.
    if (path.empty() || path.find(wxUniChar(0)) != wxString::npos)
        return false;
    const wxCharBuffer asArgument = wxSafeConvertWX2MB(path.wc_str());
    const wxCharBuffer asFileName = path.fn_str();
    if (!asArgument.data() || !asFileName.data() || asFileName.length() == 0)
        return false;
    return asArgument.length() == asFileName.length() &&
           memcmp(asArgument.data(), asFileName.data(), asFileName.length()) == 0;
}

namespace
{
bool isExecutableFile(const wxString& path)
{
    return wxFileName::FileExists(path) && access(path.fn_str(), X_OK) == 0;
}
} // namespace

bool loaderProgramExists(const wxString& program)
{
    if (program.empty())
        return false;
    if (program.find('/') != wxString::npos)
        return isExecutableFile(program);

    wxString searchPath;
    if (!wxGetEnv("PATH", &searchPath))
        searchPath = "/usr/local/bin:/usr/bin:/bin";
    // An empty entry means the current directory, as for execvp().
    for (const wxString& dir : wxSplit(searchPath, ':', '\0'))
    {
        if (isExecutableFile(wxFileName(dir.empty() ? wxString(".") : dir, program).GetFullPath()))
            return true;
    }
    return false;
}

#endif
