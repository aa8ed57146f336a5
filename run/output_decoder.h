#pragma once

#include <cwchar>
#include <string>

#include <wx/string.h>

// Turns the bytes a loader writes, read in arbitrary pieces, into text in
// the current locale's narrow encoding. A character split between two
// pieces is completed by the next one; bytes that cannot be decoded become
// U+FFFD; zero bytes are dropped on their own.
class OutputDecoder
{
public:
    void decode(const char* data, size_t size, wxString& out);

private:
    std::mbstate_t m_state{};
    bool m_partial = false; // bytes of an unfinished character are in m_state
};
