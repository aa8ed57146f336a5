/*
 * Checks shortenForDisplay() on a table of exact results, where long paths of short names stay
 * whole and a single overlong name loses its middle, then on a text of 5000 words by its length
 * and ends.
 */
#include "run/display_text.h"

#include <gtest/gtest.h>

TEST(ShortenForDisplay, KeepsWhatWrapsAndCutsWhatCannotFit)
{
    const wxString dots = wxString::FromUTF8("\xE2\x80\xA6");
    const wxString path =
        "/home/me/Downloads/printer firmware/2024 release/Marlin-2.1.2-tavix/marlin.hex";
    const wxString deepPath = "/home/me/" + wxString('d', 30) + "/" + wxString('e', 30) + "/" +
                              wxString('f', 30) + "/" + wxString('g', 30) + "/fw.hex";
    const wxString longName = "/home/me/" + wxString('n', 200) + ".hex";
    // A cut name keeps 50 characters, the ellipsis and 49 more, 100 in all: in longName the 49 are
    // 45 n and ".hex".
    const struct
    {
        wxString text;
        wxString shown;
    } cases[] = {
        {"", ""},
        {"cli_loader \"%s\"", "cli_loader \"%s\""},
        {path, path},         // short enough
        {deepPath, deepPath}, // long, but every folder name wraps
        {longName, "/home/me/" + wxString('n', 50) + dots + wxString('n', 45) + ".hex"},
        {wxString('z', 100000), wxString('z', 50) + dots + wxString('z', 49)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.Left(40).utf8_string());
        EXPECT_EQ(shortenForDisplay(c.text), c.shown);
    }

    // A long text of short words keeps both ends within the limit.
    wxString words;
    for (int i = 0; i < 5000; ++i)
        words += wxString::Format("word%d ", i);
    const wxString shown = shortenForDisplay(words);
    // The words make 43890 characters; the ellipsis counts as one of the 300.
    EXPECT_EQ(shown.length(), 300u);
    EXPECT_TRUE(shown.StartsWith("word0 word1 "));
    EXPECT_TRUE(shown.EndsWith("word4998 word4999 "));
    EXPECT_TRUE(shown.Contains(dots));
}
