#include "flasher/display_text.h"

#include <gtest/gtest.h>

TEST(ShortenForDisplay, KeepsShortTextAndBothEndsOfLongText)
{
    const wxString ellipsis = wxString::FromUTF8("\xE2\x80\xA6");
    const wxString path = "/home/me/firmware/" + wxString('x', 200) + "/marlin-2.1.hex";
    const struct
    {
        wxString text;
        wxString shown;
    } cases[] = {
        {"", ""},
        {"cli_loader \"%s\"", "cli_loader \"%s\""},
        {wxString('a', 120), wxString('a', 120)},
        {wxString('a', 60) + "b" + wxString('c', 60),
         wxString('a', 60) + ellipsis + wxString('c', 59)},
        {path, path.Left(60) + ellipsis + path.Right(59)},
        {wxString('z', 100000), wxString('z', 60) + ellipsis + wxString('z', 59)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.Left(40).utf8_string());
        const wxString shown = shortenForDisplay(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.length(), 120u);
    }
    EXPECT_TRUE(shortenForDisplay(path).EndsWith("marlin-2.1.hex"));
}
