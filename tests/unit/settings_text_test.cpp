// A settings file's bytes: which lines are UTF-8, what is read of them, and
// what a write changes.
#include "app/settings_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

TEST(SettingsText, LinesThatAreNotUtf8AreNumberedAsTheToolkitCountsLines)
{
    const struct
    {
        const char* what;
        std::string bytes;
        std::vector<size_t> lines;
    } cases[] = {
        {"empty", "", {}},
        {"Cyrillic and an emoji", "A=/opt/заг\n# 😀\n", {}},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "A=1\n",
         {}},
        {"a Latin-1 comment", "# caf\xE9\nA=1\n", {1}},
        {"after CR LF", "A=1\r\n\xFF\r\nB=2", {2}},
        {"after a lone CR", "A=1\r\xFF\rB=2\n", {2}},
        {"the last line, unended", "A=1\nB=\xD0", {2}},
        {"a letter cut in two", "A=\xD0\n\xB7\n", {1, 2}},
        {"an overlong slash", "A=\xC0\xAF\n", {1}},
        {"a surrogate", "A=\xED\xA0\x80\n", {1}},
        {"past U+10FFFF", "A=\xF4\x90\x80\x80\n", {1}},
        {"a Windows-1251 word", "A=1\n# \xCF\xF0\xE8\xE2\xE5\xF2\nB=2\n", {2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(linesNotUtf8(c.bytes), c.lines);
    }
}

TEST(SettingsText, ALineThatIsNotUtf8IsReadAsAnEmptyCommentAndTheRestAsWritten)
{
    const struct
    {
        const char* what;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"a Latin-1 comment", "# caf\xE9\nDefaultFlashCommand2=/opt/заг/loader \"%s\"\n",
         "#\nDefaultFlashCommand2=/opt/заг/loader \"%s\"\n"},
        {"a setting", "A=caf\xE9\r\nB=кофе\r\n", "#\r\nB=кофе\r\n"},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "A=1\nB=2",
         "A=1\nB=2"},
        {"only a bad line", "\xFF\xFE", "#"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(settingsTextOf(c.bytes), wxString::FromUTF8(c.text).ToStdWstring());
    }
}

TEST(SettingsText, AWriteChangesTheLineOfItsKeyAndNoOtherByte)
{
    const std::optional<std::string> none;
    const struct
    {
        const char* what;
        std::string before;
        std::optional<std::string> value;
        std::string after;
    } cases[] = {
        {"an empty file", "", "x", "AppcastURL=x\n"},
        {"the line stays where it is", "AppcastURL=old\nDefaultFlashCommand2=y %s\n", "x",
         "AppcastURL=x\nDefaultFlashCommand2=y %s\n"},
        {"the same value", "# mine\nAppcastURL=x\n", "x", "# mine\nAppcastURL=x\n"},
        {"blanks and case as written", "  appcasturl =\told  \n", "x", "  appcasturl =\tx\n"},
        {"an empty value", "AppcastURL=\nB=2\n", "x", "AppcastURL=x\nB=2\n"},
        {"the last of two is in effect", "AppcastURL=1\n# AppcastURL=c\nAppcastURL=2\n", "x",
         "AppcastURL=1\n# AppcastURL=c\nAppcastURL=x\n"},
        {"after the root's last setting", "A=1\n# note\nB=2\n\n[Other]\nAppcastURL=g\n", "x",
         "A=1\n# note\nB=2\nAppcastURL=x\n\n[Other]\nAppcastURL=g\n"},
        {"a root without settings", "# mine\n\n[G]\nK=1\n", "x",
         "# mine\n\nAppcastURL=x\n[G]\nK=1\n"},
        {"CR LF line breaks", "A=1\r\nB=2\r\n", "x", "A=1\r\nB=2\r\nAppcastURL=x\r\n"},
        {"no line break at the end", "A=1", "x", "A=1\nAppcastURL=x\n"},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "AppcastURL=old\n",
         "x",
         "\xEF\xBB\xBF"
         "AppcastURL=x\n"},
        {"a longer key", "AppcastURLs=1\n", "x", "AppcastURLs=1\nAppcastURL=x\n"},
        {"a line without \"=\"", "no equals sign\n", "x", "no equals sign\nAppcastURL=x\n"},
        {"a Cyrillic value", "AppcastURL=old\n", "кофе", "AppcastURL=кофе\n"},
        {"other lines not UTF-8", "# caf\xE9\nAppcastURL=old\n", "кофе",
         "# caf\xE9\nAppcastURL=кофе\n"},
        {"removed, every line", "AppcastURL=1\nB=2\r\nappcasturl = 3\n[G]\nAppcastURL=4\n", none,
         "B=2\r\n[G]\nAppcastURL=4\n"},
        {"removed, none there", "B=2\n", none, "B=2\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withRootValue(c.before, "AppcastURL", c.value), c.after);
    }
}
