// Catalogues whose translations read other arguments than the English texts.
#include "app/translation_check.h"
#include "support/one_catalogue.h"

#include <wx/log.h>
#include <wx/translation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

// The English texts of po/tavix-flasher.pot marked c-format: every text the
// program formats.
std::vector<wxString> programFormatTexts()
{
    // A template that cannot be opened gives an empty list, not an error, so a caller has to check
    // the size.
    std::ifstream pot(std::string(SOURCE_DIR) + "/po/tavix-flasher.pot");
    std::vector<wxString> texts;
    // formatText remembers the flag line until its entry's English text is complete; inMsgid is
    // true only while that text is being collected.
    bool formatText = false, inMsgid = false;
    std::string text;
    for (std::string line; std::getline(pot, line);)
    {
        if (line == "#, c-format")
        {
            formatText = true;
        }
        else if (line.rfind("msgid ", 0) == 0)
        {
            // The blank in "msgid " keeps "msgid_plural" out of this branch. An entry without the
            // flag sets inMsgid to false, so its quoted lines are skipped below.
            inMsgid = formatText;
            text.clear();
            // What stays is the quoted piece, so the first piece and the continuation lines go
            // through the same code below.
            line.erase(0, 6);
        }
        else if (inMsgid && (line.rfind("msgstr", 0) == 0 || line.rfind("msgid_plural", 0) == 0))
        {
            // A plural text is told by its singular, as the toolkit keeps it.
            texts.push_back(wxString::FromUTF8(text));
            // Both flags are cleared so that the translation's quoted lines are not collected and
            // the next entry needs a flag line of its own.
            inMsgid = formatText = false;
        }
        if (!inMsgid || line.empty() || line[0] != '"')
            continue;
        // One quoted piece, with the escapes xgettext writes.
        for (size_t i = 1; i + 1 < line.size(); ++i)
        {
            // The loop bounds leave out the two quotes. The piece "a\n" is five characters in the
            // file: index 1 gives a, index 2 is the backslash, and index 3 turns it into one line
            // break. An escaped quote or backslash stands for itself.
            if (line[i] != '\\')
            {
                text += line[i];
                continue;
            }
            const char escaped = line[++i];
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        }
    }
    return texts;
}

// UINT_MAX is the toolkit's value for a text asked for without a number; any other n selects a
// plural form. A missing translation comes back as "(none)", so tests can compare for absence as
// they compare texts.
wxString translated(const wxMsgCatalog& catalogue, const wxString& english, unsigned n = UINT_MAX,
                    const wxString& context = wxString())
{
    const wxString* translation = catalogue.GetString(english, n, context);
    return translation ? *translation : wxString("(none)");
}

// A catalogue file as the toolkit loads it, unchecked, for as long as this
// object lives (the toolkit alone may delete a catalogue).
struct Unchecked
{
    explicit Unchecked(const char* file)
    {
        auto* loader = new OneCatalogue(file);
        // The loader is handed over before AddCatalog, which loads through it. The translations
        // object owns it from here on, and the pointer is used only to fetch what was loaded.
        translations.SetLoader(loader);
        translations.SetLanguage("ru");
        translations.AddCatalog("lang");
        catalogue = loader->loaded;
    }
    wxTranslations translations;
    // Borrowed from translations and valid only as long as it is. It stays null when nothing was
    // loaded, which is why the tests assert it first.
    wxMsgCatalog* catalogue = nullptr;
};

} // namespace

TEST(TranslationCheck, EveryFormatTextOfTheProgramLosesATranslationWithOtherPlaceholders)
{
    const std::vector<wxString> texts = programFormatTexts();
    // With an empty list the loops below would pass without checking anything.
    ASSERT_GE(texts.size(), 40u) << "the template was not read";
    Unchecked loaded(BROKEN_FORMATS_CATALOGUE);
    wxMsgCatalog* broken = loaded.catalogue;
    ASSERT_TRUE(broken);
    for (const wxString& english : texts)
    {
        SCOPED_TRACE(english);
        // The broken translation must be there before the check runs, or finding "(none)"
        // afterwards would prove nothing. A new format text in the template therefore needs an
        // entry in the fixture too.
        ASSERT_TRUE(translated(*broken, english).StartsWith(wxString::FromUTF8("Взлом %s%s")))
            << "tests/fixtures/broken-formats-ru.po lacks this text";
    }
    // The catalogue is changed in place, and the English texts of what was removed are returned.
    std::vector<wxString> dropped = dropMismatchedTranslations(*broken);
    for (const wxString& english : texts)
    {
        SCOPED_TRACE(english);
        EXPECT_EQ(translated(*broken, english), "(none)");
        EXPECT_EQ(std::count(dropped.begin(), dropped.end(), english), 1);
    }
    // Texts without placeholders keep their translation.
    EXPECT_EQ(translated(*broken, "Confirm"), wxString::FromUTF8("Подтверждение"));
    EXPECT_EQ(translated(*broken, "Successfully flashed."),
              wxString::FromUTF8("Прошивка завершена успешно."));
}

TEST(TranslationCheck, SoundTranslationsAreAllKept)
{
    const struct
    {
        const char* file;
        const char* english;
        const char* translation;
    } cases[] = {
        {CATALOGUE_DIR "/ru/LC_MESSAGES/lang.mo", "Flash %s???", "Прошить %s???"},
        {HOSTILE_CATALOGUE, "Flashing %s", "Прошивается %s"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Unchecked loaded(c.file);
        wxMsgCatalog* sound = loaded.catalogue;
        ASSERT_TRUE(sound);
        // An empty list shows that nothing was dropped, and the lookup below that the translation
        // is still readable.
        EXPECT_EQ(dropMismatchedTranslations(*sound), std::vector<wxString>());
        EXPECT_EQ(translated(*sound, c.english), wxString::FromUTF8(c.translation));
    }
    // The program's own catalogue still translates every format text.
    Unchecked loaded(CATALOGUE_DIR "/ru/LC_MESSAGES/lang.mo");
    wxMsgCatalog* own = loaded.catalogue;
    ASSERT_TRUE(own);
    dropMismatchedTranslations(*own);
    for (const wxString& english : programFormatTexts())
    {
        SCOPED_TRACE(english);
        // Only the presence of a translation is asked for here, not its wording.
        EXPECT_NE(translated(*own, english), "(none)");
    }
}

TEST(TranslationCheck, AllFormsOfAPluralTextGoWhenOneDiffersAndContextsCount)
{
    Unchecked loaded(BROKEN_FORMATS_CATALOGUE);
    wxMsgCatalog* broken = loaded.catalogue;
    ASSERT_TRUE(broken);
    const std::vector<wxString> dropped = dropMismatchedTranslations(*broken);
    // The text is reported once, although three plural forms of it are lost.
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "%d file"), 1);
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "Open %s"), 1);
    EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "%d folder"), 0);
    // The numbers pick the Russian plural forms: 1 takes the first, 2 to 4 the second and 5 the
    // third. The context is part of the lookup, while the dropped list gives "Open %s" without its
    // context.
    const struct
    {
        const char* english;
        unsigned n;
        const char* context;
        const char* translation;
    } cases[] = {
        {"%d file", 1, "", "(none)"}, // its own form is sound, its second is not
        {"%d file", 2, "", "(none)"},
        {"%d file", 5, "", "(none)"},
        {"%d folder", 1, "", "%d папка"},
        {"%d folder", 3, "", "%d папки"},
        {"%d folder", 5, "", "%d папок"},
        {"Open %s", UINT_MAX, "menu", "(none)"},
        {"Save %s", UINT_MAX, "button", "Сохранить %s"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.english) + " " + std::to_string(c.n));
        EXPECT_EQ(translated(*broken, c.english, c.n, c.context),
                  wxString::FromUTF8(c.translation));
    }
}

// As the program loads them: each dropped text is told once, at verbose
// level, and the English text is what the program gets.
TEST(TranslationCheck, TheLoaderChecksWhatItLoadsAndEachDroppedTextIsToldOnce)
{
    // The translations object owns this loader, and wxTranslations::Set takes that object over in
    // turn. The raw pointer is good only until Set(nullptr) below, so takeDropped has to come
    // before it.
    auto* loader = new CheckedTranslationsLoader(new OneCatalogue(BROKEN_FORMATS_CATALOGUE));
    auto* translations = new wxTranslations;
    translations->SetLoader(loader);
    translations->SetLanguage("ru");
    ASSERT_TRUE(translations->AddCatalog("lang"));
    wxTranslations::Set(translations);
    EXPECT_EQ(wxGetTranslation("Flash %s???"), "Flash %s???");
    EXPECT_EQ(wxString::Format(wxGetTranslation("Flash %s???"), "/tmp/fw.hex"),
              "Flash /tmp/fw.hex???");
    EXPECT_EQ(wxGetTranslation("Confirm"), wxString::FromUTF8("Подтверждение"));

    struct Records : wxLog
    {
        std::vector<std::pair<wxLogLevel, wxString>> seen;
        // This override receives the level and the bare text separately, before any formatting for
        // output.
        void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override
        {
            seen.emplace_back(level, text);
        }
    };
    auto* records = new Records;
    wxLog* old = wxLog::SetActiveTarget(records);
    const bool wasVerbose = wxLog::GetVerbose();
    // Verbose messages are discarded while this switch is off. They arrive at level wxLOG_Info,
    // which is what the loop below expects.
    wxLog::SetVerbose(true);
    const std::vector<DroppedTranslation> dropped = loader->takeDropped();
    reportDroppedTranslations(dropped);
    // The verbose switch, log target and translations are global, so they are put back before the
    // assertions, where a failing ASSERT would leave the test early.
    wxLog::SetVerbose(wasVerbose);
    wxLog::SetActiveTarget(old);
    wxTranslations::Set(nullptr);

    ASSERT_EQ(records->seen.size(), dropped.size());
    int flash = 0;
    for (const auto& [level, text] : records->seen)
    {
        EXPECT_EQ(level, wxLOG_Info) << text;
        // The comparison adds 1 for a match and 0 otherwise, so flash counts the records with
        // exactly this text.
        flash += text == "The catalogue \"lang\" translates \"Flash %s???\" with other "
                         "placeholders (such as %s or %d) than the English text has; the "
                         "English text is shown instead.";
    }
    EXPECT_EQ(flash, 1);
    delete records;
}
