#pragma once

// The settings files as the program keeps them: read as UTF-8, line by line
// (app/settings_text.h), and written one value at a time. (Windows keeps the
// settings in the registry; this store serves there only where a file is
// named.)

#include "platform/platform.h"

#include <wx/config.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// A line of a settings file that does not do what it seems to, or a key set
// on more than one line of a file.
struct SettingsNote
{
    enum Kind
    {
        NoEquals,       // `line` has a name and no "=": it sets nothing
        UnclosedGroup,  // `line` opens a group's name with "[" and has no "]"
        TextAfterGroup, // `line` has more than a comment after a group's "]"
        Repeated,       // `key` is set on `count` lines, the first `firstLine`;
                        // the value of `line`, the last, is used
        Fixed,          // `line` sets `key`, made fixed by a line starting with "!"
    };
    Kind kind = NoEquals;
    size_t line = 0; // from 1
    std::string key = std::string();
    size_t count = 0, firstLine = 0;
};

// The settings of the machine-wide file and, over them, the per-user file's,
// as wxFileConfig reads such files: keys and groups are found without regard
// to letter case, a key set twice has the value of its last line, and a key
// set with "!" before its name in the machine-wide file cannot be changed by
// the per-user one. A write changes only the line of the value written (see
// withRootValue()), in `writeTo` (the file the per-user file's links lead
// to), and only if the file's bytes change; nothing is written to a file
// made read-only, or with a line that is not UTF-8, or after neverWrite().
// The program's values are all at the root: a value elsewhere is not
// written. Groups cannot be renamed or removed.
class SettingsFileStore : public wxConfigBase
{
public:
    SettingsFileStore(const wxString& appName, const wxString& vendorName, const wxString& writeTo);
    ~SettingsFileStore() override;

    // What in a file does not do what it seems to: the first notes by line,
    // and how many there are; and which lines are not UTF-8 text (they set
    // nothing). A file can hold thousands: no more are kept than a person
    // would read.
    static constexpr size_t kKeptNotes = 100;
    // How long a copy of the program waits for the lock another holds while
    // it reads or writes the per-user file: far longer than that takes,
    // short enough not to hang the window.
    static constexpr int kLockPatienceMs = 5000;
    struct Notes
    {
        std::vector<SettingsNote> first;
        size_t count = 0;
        std::vector<size_t> linesNotUtf8; // numbered from 1
    };

    // Takes in the settings of a file, over those taken in before: the
    // machine-wide file's first, then the per-user one's. `read` pours the
    // file's bytes, piece by piece, into what it is given.
    using Pour = std::function<void(const char* bytes, size_t size)>;
    Notes addFile(bool perUser, const std::function<void(const Pour&)>& read);
    Notes addFile(const std::string& bytes, bool perUser)
    {
        return addFile(perUser, [&](const Pour& pour) { pour(bytes.data(), bytes.size()); });
    }
    // The per-user file was read in `stamp` (see readWholeFile()) by a read
    // begun at `readSince` (fileClockNow()).
    void knowPerUserFile(const FileStamp& stamp, int64_t readSince);
    // Nothing is written from now on: the values written stay in memory.
    void neverWrite() { m_writable = false; }

    // Writes the values changed since the last flush. Another copy of the
    // program may write the file too: under a lock that both take, the file
    // is read again, changed in the lines of these values alone, and put in
    // place whole (see replaceFile()). False when the values are not on disk:
    // the store is not writable, or the write failed (and is tried again by
    // the next flush).
    bool Flush(bool currentOnly = false) override;

    void SetPath(const wxString& path) override;
    const wxString& GetPath() const override { return m_path; }
    bool GetFirstGroup(wxString& name, long& index) const override;
    bool GetNextGroup(wxString& name, long& index) const override;
    bool GetFirstEntry(wxString& name, long& index) const override;
    bool GetNextEntry(wxString& name, long& index) const override;
    size_t GetNumberOfEntries(bool recursive = false) const override;
    size_t GetNumberOfGroups(bool recursive = false) const override;
    bool HasGroup(const wxString& name) const override;
    bool HasEntry(const wxString& name) const override;
    bool RenameEntry(const wxString& oldName, const wxString& newName) override;
    bool RenameGroup(const wxString& oldName, const wxString& newName) override;
    bool DeleteEntry(const wxString& key, bool deleteGroupIfEmpty = true) override;
    bool DeleteGroup(const wxString& key) override;
    bool DeleteAll() override;

protected:
    bool DoReadString(const wxString& key, wxString* value) const override;
    bool DoReadLong(const wxString& key, long* value) const override;
#if wxUSE_BASE64
    bool DoReadBinary(const wxString& key, wxMemoryBuffer* buffer) const override;
#endif
    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;
#if wxUSE_BASE64
    bool DoWriteBinary(const wxString& key, const wxMemoryBuffer& buffer) override;
#endif

private:
    struct Entry
    {
        std::string name = std::string();  // as written
        std::string value = std::string(); // in UTF-8
        bool fixed = false;
        bool present = true; // false once removed, or when only `inFile` is known
        // At the root: the value of the per-user file's line for it, as the
        // file was last read or written, if it has one. A write of that
        // value needs no more than a look at the file.
        std::optional<std::string> inFile = std::nullopt;
        // In the file being taken in: how many lines set it, the first, the last.
        size_t lines = 0, firstLine = 0, lastLine = 0;
    };
    struct Group
    {
        std::string name;
        std::unordered_map<std::string, Entry> entries;                 // by folded name
        std::unordered_map<std::string, std::unique_ptr<Group>> groups; // by folded name
    };
    // The group of `path` (names from the root), made when `make` is set.
    Group* group(const std::vector<std::string>& path, bool make) const;
    // A key's group, from the root, and its own name.
    struct Place
    {
        std::vector<std::string> group;
        std::string name;
    };
    Place placeOf(const wxString& key) const;
    const Entry* entry(const wxString& key) const;

    // Takes each root key's value in the per-user file's `bytes` as its
    // `inFile`; false when a line is not UTF-8 text.
    bool learnFile(const std::string& bytes);
    // Reads the per-user file into `bytes` and learns it; false when it
    // cannot be read or is no more to be written.
    bool readAndLearn(std::string& bytes);

    std::unique_ptr<Group> m_root;
    wxString m_path; // "" for the root, else "/a/b"
    wxString m_file;
    bool m_writable = true;
    // The per-user file as last read or written, and since when: unchanged,
    // its `inFile` values are those of its lines.
    FileStamp m_knownStamp;
    int64_t m_knownSince = 0;                                    // nanoseconds since 1970
    std::map<std::string, std::optional<std::string>> m_changes; // a removal has no value
};
