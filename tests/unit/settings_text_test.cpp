// A settings file's bytes: which lines are UTF-8, what is read of them, and
// what a write changes.
#include "app/settings_text.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace
{
// What a line does, in one word: "-" nothing; "[a/b]" a group, from the
// root ("[a/b]+" with text after it); "a/key=value" a setting ("!" first
// when fixed); "[?" a group's name not closed; "=?" no "=".
std::string wordFor(const SettingsLine& line)
{
    std::string group;
    for (const std::string& name : line.group ? *line.group : std::vector<std::string>())
        group += (group.empty() ? "" : "/") + name;
    switch (line.kind)
    {
    case SettingsLine::Nothing:
        return "-";
    case SettingsLine::Group:
        return "[" + group + "]" + (line.textAfterGroup ? "+" : "");
    case SettingsLine::UnclosedGroup:
        return "[?";
    case SettingsLine::NoEquals:
        return "=?";
    case SettingsLine::Setting:
        break;
    }
    return (line.fixed ? "!" : "") + group + (group.empty() ? "" : "/") + line.key + "=" +
           std::string(line.value);
}

// What each line of `bytes` does, one word a line.
std::vector<std::string> readAs(const std::string& bytes)
{
    std::vector<std::string> words;
    readSettingsLines(bytes, [&](const SettingsLine& line) {
        words.push_back(wordFor(line));
        // Where its value is in the file, too.
        if (line.kind == SettingsLine::Setting)
        {
            EXPECT_EQ(bytes.substr(line.valueStart, line.valueEnd - line.valueStart), line.value);
        }
    });
    return words;
}
} // namespace

// As the toolkit's file store reads them (wxFileConfig, with no escapes in
// values): the store's own reading of every line, which the settings tests
// compare with the toolkit's on whole files.
TEST(SettingsText, EachLineIsReadAsTheToolkitReadsIt)
{
    using namespace std::string_literals;
    using Words = std::vector<std::string>;
    const struct
    {
        const char* what;
        std::string bytes;
        Words words;
    } cases[] = {
        {"a Latin-1 comment, then a setting",
         "# caf\xE9\nDefaultFlashCommand2=/opt/заг/loader \"%s\"\n",
         {"-", "DefaultFlashCommand2=/opt/заг/loader \"%s\""}},
        {"a setting that is not UTF-8 sets nothing", "A=caf\xE9\r\nB=кофе\r\n", {"-", "B=кофе"}},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "A=1\nB=2",
         {"A=1", "B=2"}},
        {"only a bad line", "\xFF\xFE", {"-"}},
        {"blanks, comments and empty lines",
         "  # c\n; c\n\n\t\nA = \t 1 \n",
         {"-", "-", "-", "-", "A=1 "}},
        {"a value as written, quotes and backslashes too", "A=\"x\\y\" %%\n", {"A=\"x\\y\" %%"}},
        {"the first \"=\" ends the name", "A=b=c\n", {"A=b=c"}},
        {"blanks inside a name", "My Key = 1\n", {"My Key=1"}},
        {"escapes in a name",
         "Default\\FlashCommand2=1\nA\\=B=2\nC\\ =3\n",
         {"DefaultFlashCommand2=1", "A=B=2", "C=3"}},
        {"no \"=\"", "no equals sign\nA\\=1\n:100000000C94\n", {"=?", "=?", "=?"}},
        {"up to a zero byte",
         "A=https://a.example\0junk\nB\0=1\n\0A=2\n"s,
         {"A=https://a.example", "=?", "-"}},
        {"groups",
         "[G]\nK=1\n[G/H]\nK=2\n[/]\nK=3\n",
         {"[G]", "G/K=1", "[G/H]", "G/H/K=2", "[]", "K=3"}},
        {"\"..\" and \".\" in a group's name",
         "[G/..]\nK=1\n[./G/./H/../..]\nK=2\n[..]\nK=3\n",
         {"[]", "K=1", "[]", "K=2", "[]", "K=3"}},
        {"a \".\" starts the next name, as the toolkit splits paths",
         "[./G]\nK=1\n[G/./H]\n",
         {"[.G]", ".G/K=1", "[G/.H]"}},
        {"an escaped \"]\"", "[a\\]b]\nK=1\n", {"[a]b]", "a]b/K=1"}},
        {"a group not closed keeps the one before",
         "[G]\n[H\nK=1\n[I\\]\n",
         {"[G]", "[?", "G/K=1", "[?"}},
        {"text after a group", "[G] # fine\n[H] junk\n[I]\t;fine\n", {"[G]", "[H]+", "[I]"}},
        {"a fixed key", "!A=1\n", {"!A=1"}},
        {"line breaks of every kind",
         "A=1\rB=2\r\nC=3\n\r\nD=4",
         {"A=1", "B=2", "C=3", "-", "D=4"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAs(c.bytes), c.words);
    }
}

// A file that comes in pieces, as a long one is read, is read as it is
// whole, wherever a piece ends: within a line, between "\r" and "\n", in a
// byte-order mark or a letter.
TEST(SettingsText, AFileReadInPiecesIsReadAsWhenItIsWhole)
{
    using namespace std::string_literals;
    const std::string texts[] = {
        "",
        "A",
        "\xEF\xBB",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF"
        "A=1\r\nB=2\r\n",
        "A=1\rB=2\r\rC=3\r",
        "# caf\xE9\nA=заг\n[G]\nK=1\0tail\n[H junk\n=x\n!F=2",
        "A=1\r\n\r\n\n\rB=" + std::string(300, 'x') + "\nno equals\n[a\\]b] c\n",
    };
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        // Each line by its word and its place in the file.
        const auto describe = [](const SettingsLine& line) {
            return std::to_string(line.number) + " " + std::to_string(line.start) + "-" +
                   std::to_string(line.end) + "-" + std::to_string(line.next) + " " +
                   std::to_string(line.valueStart) + " " + (line.utf8 ? "" : "not UTF-8 ") +
                   wordFor(line);
        };
        std::vector<std::string> whole;
        readSettingsLines(text, [&](const SettingsLine& line) { whole.push_back(describe(line)); });
        for (const size_t size : {1, 2, 3, 4, 5, 7, 13, 64})
        {
            SCOPED_TRACE(size);
            std::vector<std::string> pieces;
            SettingsLineReader reader(
                [&](const SettingsLine& line) { pieces.push_back(describe(line)); });
            for (size_t at = 0; at < text.size(); at += size)
                reader.feed(text.data() + at, std::min(size, text.size() - at));
            reader.end();
            EXPECT_EQ(pieces, whole);
        }
    }
}

TEST(SettingsText, AWriteChangesTheLineOfItsKeyAndNoOtherByte)
{
    using namespace std::string_literals;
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
        // The value is read up to a zero byte: the same value leaves the
        // line as it is, a new one takes the whole line's place.
        {"the same value before a zero byte", "AppcastURL=x\0junk\nB=2\n"s, "x",
         "AppcastURL=x\0junk\nB=2\n"s},
        {"another value before a zero byte", "AppcastURL=y\0junk\nB=2\n"s, "x",
         "AppcastURL=x\nB=2\n"},
        {"a zero byte elsewhere", "# a\0b\nAppcastURL=y\n"s, "x", "# a\0b\nAppcastURL=x\n"s},
        // A group whose name leads back to the root holds root keys.
        {"in effect after a group back to the root",
         "AppcastURL=1\n[G]\nK=1\n[G/..]\nAppcastURL=2\n", "x",
         "AppcastURL=1\n[G]\nK=1\n[G/..]\nAppcastURL=x\n"},
        {"after the last root setting, past a group", "A=1\n[G]\nK=1\n[/]\nB=2\n[H]\n", "x",
         "A=1\n[G]\nK=1\n[/]\nB=2\nAppcastURL=x\n[H]\n"},
        {"removed after a group back to the root", "AppcastURL=1\n[G]\n[..]\nappcastURL=2\n", none,
         "[G]\n[..]\n"},
        {"not in another group", "[G]\nAppcastURL=1\n", "x", "AppcastURL=x\n[G]\nAppcastURL=1\n"},
        {"an escaped name", "Appcast\\URL=1\n", "x", "Appcast\\URL=x\n"},
        {"a line without \"=\" that starts like it", "AppcastURL\n", "x",
         "AppcastURL\nAppcastURL=x\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withRootValue(c.before, "AppcastURL", c.value), c.after);
    }
}
