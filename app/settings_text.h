#pragma once

// The text of a settings file, byte by byte: which lines are UTF-8, what each
// line sets, and the bytes a write leaves. Lines end at "\n", "\r\n" or a
// lone "\r"; a byte-order mark at the start is skipped. These are the
// toolkit's file rules (wxFileConfig), read here in one pass over the bytes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The numbers (from 1) of the lines that are not UTF-8 text.
std::vector<size_t> linesNotUtf8(const std::string& bytes);

// What one line does. A line is read up to its first zero byte, if any.
struct SettingsLine
{
    enum Kind
    {
        Nothing,       // blank, a comment ("#" or ";" first), or not UTF-8
        Group,         // "[name]": the lines after it set keys in that group
        UnclosedGroup, // "[" with no "]": ignored, the group stays as it was
        Setting,       // "key=value"
        NoEquals,      // a name with no "=": ignored
    };
    Kind kind = Nothing;
    size_t number = 0;           // from 1
    size_t start = 0, end = 0;   // where in the file: its bytes, without its line break,
    size_t next = 0;             // and where the next line starts
    std::string_view value;      // Setting: its value's bytes (valueStart to valueEnd)
    bool utf8 = true;            // a line that is not is Nothing
    bool textAfterGroup = false; // Group: more than a comment follows "]"
    std::string key;             // Setting: its name, without escapes
    bool fixed = false;          // Setting: the name began with "!" (not in `key`)
    size_t valueStart = 0;       // Setting: the value's bytes, after "=" and blanks,
    size_t valueEnd = 0;         // up to the line's end or first zero byte
    const std::vector<std::string>* group = nullptr; // Group: the group opened;
                                                     // Setting: the group of its key
};

// Calls `each` for every line, in order. A group's name is a path from the
// root (see settingsPath()).
void readSettingsLines(const std::string& bytes,
                       const std::function<void(const SettingsLine&)>& each);

// The same, for a file's bytes as they come, piece by piece: feed() each
// piece, then end(). A line is given to `each` once it is whole, in the
// piece it ends in when it lies in one; `value` and `group` are good only
// while `each` runs.
class SettingsLineReader
{
public:
    explicit SettingsLineReader(std::function<void(const SettingsLine&)> each);
    void feed(const char* bytes, size_t size);
    void end();

private:
    // Reads the lines of [text, text + size), where m_offset is in the file;
    // without `last`, not one whose end is not there yet. How many bytes it
    // read.
    size_t readLines(const char* text, size_t size, bool last);
    void feedLines(const char* bytes, size_t size);

    std::function<void(const SettingsLine&)> m_each;
    std::string m_carry;  // the start of a line that the next bytes end
    size_t m_offset = 0;  // where the bytes not read yet start in the file
    size_t m_number = 1;  // the next line's
    bool m_begun = false; // past a byte-order mark, or sure there is none
    std::vector<std::string> m_group;
    SettingsLine m_line; // one for all, so that its name's room is made once
};

// A key's or group's name as names are compared: without regard to letter
// case.
std::string foldedName(const std::string& name);
void foldName(const std::string& name, std::string& folded); // into `folded`

// The groups a path names from where it starts: "a/b" is b in a; ".." goes
// up, never above the start; "." is skipped.
std::vector<std::string> settingsPath(const std::string& path);

// The file's bytes with `key`, at the root of the settings, set to `value`
// (UTF-8, one line), or removed when there is no value. The line in effect
// (the last one that sets the key in the root) gets the new value after its
// "=", unless it holds that value already: then nothing changes, not even
// what follows a zero byte. Without such a line, a line "key=value" follows
// the last one that sets a key in the root, or comes before the first
// group, or at the end. A removal takes out every line that sets the key.
// No other byte changes.
std::string withRootValue(const std::string& bytes, const std::string& key,
                          const std::optional<std::string>& value);
