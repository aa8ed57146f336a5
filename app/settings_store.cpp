#include "app/settings_store.h"

#include "app/settings_text.h"

#include <wx/ffile.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cstring>

namespace
{

// Reads a settings file as UTF-8 text in which a line that is not UTF-8 is
// left out, for the toolkit's file store to parse; writes UTF-8.
class SettingsTextConv : public wxMBConv
{
public:
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src,
                   size_t srcLen = wxNO_LEN) const override
    {
        const bool terminated = srcLen == wxNO_LEN;
        std::wstring text =
            settingsTextOf(std::string(src, terminated ? std::strlen(src) : srcLen));
        if (terminated)
            text += L'\0';
        if (dst)
        {
            if (dstLen < text.size())
                return wxCONV_FAILED;
            std::copy(text.begin(), text.end(), dst);
        }
        return text.size();
    }
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src,
                     size_t srcLen = wxNO_LEN) const override
    {
        return wxConvUTF8.FromWChar(dst, dstLen, src, srcLen);
    }
    wxMBConv* Clone() const override { return new SettingsTextConv; }
};

} // namespace

bool readSettingsFileBytes(const wxString& path, std::string& bytes)
{
    bytes.clear();
    wxLogNull quiet; // the caller tells why a file cannot be read, or needs not
    // Anything there counts, a link included: it is not followed.
    if (!wxFileName::Exists(path, wxFILE_EXISTS_ANY))
        return true;
    if (!wxFileName::FileExists(path))
        return false;
    wxFFile file(path, "rb");
    if (!file.IsOpened())
        return false;
    char buffer[4096];
    while (!file.Eof())
    {
        const size_t got = file.Read(buffer, sizeof buffer);
        if (file.Error())
            return false;
        bytes.append(buffer, got);
    }
    return true;
}

SettingsFileStore::SettingsFileStore(const wxString& appName, const wxString& vendorName,
                                     const wxString& writeTo, const wxString& globalFile,
                                     long style, bool writable)
    : wxFileConfig(appName, vendorName, writeTo, globalFile, style, SettingsTextConv()),
      m_file(writeTo), m_writable(writable)
{
    // The toolkit's own writing would replace the whole file, and a link
    // with it: every write goes through Flush() below.
    DisableAutoSave();
}

wxString SettingsFileStore::rootName(const wxString& key) const
{
    const wxString path = key.StartsWith("/") ? key : GetPath() + "/" + key;
    const wxString name = path.AfterLast('/');
    return path == "/" + name ? name : wxString();
}

bool SettingsFileStore::DoWriteString(const wxString& key, const wxString& value)
{
    const wxString name = rootName(key);
    if (name.empty() || value.find_first_of("\r\n") != wxString::npos ||
        value.find(wxUniChar(0)) != wxString::npos)
        return false;
    if (!wxFileConfig::DoWriteString(key, value))
        return false;
    m_changes[name.utf8_string()] = value.utf8_string();
    return true;
}

bool SettingsFileStore::DeleteEntry(const wxString& key, bool deleteGroupIfEmpty)
{
    const wxString name = rootName(key);
    if (!wxFileConfig::DeleteEntry(key, deleteGroupIfEmpty))
        return false;
    if (!name.empty())
        m_changes[name.utf8_string()] = std::nullopt;
    return true;
}

bool SettingsFileStore::Flush(bool)
{
    if (m_changes.empty())
        return true;
    if (!m_writable)
    {
        m_changes.clear();
        return false;
    }
    std::string before;
    if (!readSettingsFileBytes(m_file, before))
        return false;
    std::string after = before;
    for (const auto& [name, value] : m_changes)
        after = withRootValue(after, name, value);
    if (after != before)
    {
        // A new file beside the old one, renamed over it: the file is never
        // half written. It gets the old file's permissions.
        wxTempFile file(m_file);
        if (!file.IsOpened() || !file.Write(after.data(), after.size()) || !file.Commit())
            return false;
    }
    m_changes.clear();
    return true;
}
