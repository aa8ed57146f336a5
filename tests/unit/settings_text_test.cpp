// A settings file's bytes: what a write changes.
#include "app/settings_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
