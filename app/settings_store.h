#pragma once

// The settings files as the program keeps them: read as UTF-8, line by line,
// and written one value at a time. (Windows keeps the settings in the
// registry; this store serves there only where a file is named.)

#include <wx/fileconf.h>

#include <map>
#include <optional>
#include <string>

// A line that is not UTF-8 is left out: it sets nothing, and the rest of the
// file is read as it is written (see app/settings_text.h). A write changes
// only the line of the value written, in `writeTo` (the file the per-user
// file's links lead to), and only if the file's bytes change; nothing is ever
// written when `writable` is false. The program's values are all at the
// root: a value elsewhere is not written.
class SettingsFileStore : public wxFileConfig
{
public:
    SettingsFileStore(const wxString& appName, const wxString& vendorName, const wxString& writeTo,
                      const wxString& globalFile, long style, bool writable);

    // Writes the values changed since the last flush; false when they are not
    // on disk: the store is not writable or the write failed (and is retried
    // by the next flush).
    bool Flush(bool currentOnly = false) override;
    bool DeleteEntry(const wxString& key, bool deleteGroupIfEmpty = true) override;

protected:
    bool DoWriteString(const wxString& key, const wxString& value) override;

private:
    // The key's name when it is at the root, else an empty string.
    wxString rootName(const wxString& key) const;

    wxString m_file;
    bool m_writable;
    std::map<std::string, std::optional<std::string>> m_changes; // a removal has no value
};

// A settings file's bytes; an empty string when nothing is there yet. False
// when something is in its place that cannot be read as a file: a folder, a
// link that leads nowhere, a file the user may not read.
bool readSettingsFileBytes(const wxString& path, std::string& bytes);
