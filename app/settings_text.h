#pragma once

// The text of a settings file, byte by byte: the bytes the program writes
// back. Lines end at "\n", "\r\n" or a lone "\r", as the toolkit reads them.

#include <optional>
#include <string>

// The file's bytes with `key`, at the root of the settings (before the first
// "[group]" line), set to `value` (UTF-8, one line), or removed when there is
// no value. The line in effect (the last one that sets the key; keys compare
// as the toolkit compares them, without regard to case) gets the new value
// after its "="; without one, a line "key=value" follows the root's last
// line that sets a key, or comes before the first group, or at the end. A
// removal takes out every line that sets the key. No other byte changes.
std::string withRootValue(const std::string& bytes, const std::string& key,
                          const std::optional<std::string>& value);
