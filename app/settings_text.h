#pragma once

// The text of a settings file, byte by byte: which lines are UTF-8, what the
// program reads of it, and the bytes it writes back. Lines end at "\n",
// "\r\n" or a lone "\r", as the toolkit reads them.

#include <wx/string.h>

#include <optional>
#include <string>
#include <vector>

// The numbers (from 1) of the lines that are not UTF-8 text.
std::vector<size_t> linesNotUtf8(const std::string& bytes);

// The file's text as the program reads it: UTF-8 after a byte-order mark, if
// there is one. A line that is not UTF-8 becomes an empty comment ("#"), so
// that it sets nothing and every other line keeps its number.
std::wstring settingsTextOf(const std::string& bytes);

// The file's bytes with `key`, at the root of the settings (before the first
// "[group]" line), set to `value` (UTF-8, one line), or removed when there is
// no value. The line in effect (the last one that sets the key; keys compare
// as the toolkit compares them, without regard to case) gets the new value
// after its "="; without one, a line "key=value" follows the root's last
// line that sets a key, or comes before the first group, or at the end. A
// removal takes out every line that sets the key. No other byte changes.
std::string withRootValue(const std::string& bytes, const std::string& key,
                          const std::optional<std::string>& value);
