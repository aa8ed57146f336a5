#include "run/output_decoder.h"

namespace
{
const wchar_t kReplacement = L'\xFFFD';
}

void OutputDecoder::decode(const char* data, size_t size, wxString& out)
{
    // Decoded straight into `out`: a flood of output costs no second copy.
    out.reserve(out.length() + size);
    wxString& text = out;
    size_t i = 0;
    while (i < size)
    {
        if (data[i] == '\0')
        {
            // A zero byte ends any unfinished character and is dropped.
            if (m_partial)
            {
                text += kReplacement;
                m_state = std::mbstate_t{};
                m_partial = false;
            }
            ++i;
            continue;
        }
        if (!m_partial && static_cast<unsigned char>(data[i]) < 0x80)
        {
            // Plain ASCII reads the same in every narrow encoding we expect
            // output in; it is most of what loaders write.
            text += static_cast<wchar_t>(data[i]);
            ++i;
            continue;
        }

        // One byte at a time, so that a broken sequence is replaced the same
        // way wherever the reads happen to cut the output.
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, data + i, 1, &m_state);
        if (used == static_cast<size_t>(-2))
        {
            m_partial = true;
            ++i;
        }
        else if (used == static_cast<size_t>(-1))
        {
            text += kReplacement;
            m_state = std::mbstate_t{};
            // The byte that broke an unfinished character may start a new one.
            if (!m_partial)
                ++i;
            m_partial = false;
        }
        else
        {
            text += wc;
            ++i;
            m_partial = false;
        }
    }
}
