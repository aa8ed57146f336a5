/*
 * Pins down how a format string is reduced to a list of its directives, and when a translation may
 * replace the English text. Both tests walk a table and share no state. The first compares the
 * list made from one string; the second expects a yes or no for a pair, with the refused pairs
 * grouped by whether the arguments differ in number, kind or order.
 */
#include "app/format_directives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(FormatDirectives, EachDirectiveIsReducedToWhatItReads)
{
    // Flags, widths and precisions drop out, so "%05lX" gives "%lX", but a star stays: "%-*.*s"
    // gives "%*.*s". A directive that cannot be completed becomes "%?" plus the character that
    // broke it, if there is one: "50%!" gives "%?!".
    const struct
    {
        const char* text;
        std::vector<wxString> directives;
    } cases[] = {
        {"no directive", {}},
        {"Flash %s???", {"%s"}},
        {"Process %ld (%s) launched.", {"%ld", "%s"}},
        {"code %i, status %d", {"%d", "%d"}},                     // one conversion
        {"0x%05lX, %-8s, %+.3f, %#o", {"%lX", "%s", "%f", "%o"}}, // looks only
        {"%lu %llu %hhd %zu %hd", {"%lu", "%llu", "%hhd", "%zu", "%hd"}},
        {"%2$s then %1$s", {"%2$s", "%1$s"}},
        {"%*d %.*f %-*.*s", {"%*d", "%.*f", "%*.*s"}}, // a star reads an argument
        {"%*3$d", {"%*3$d"}},
        {"100%% and %%s", {"%%", "%%"}},
        {"100% sure", {"%s"}}, // a blank is a flag: Format reads this as "% s"
        {"ends with %", {"%?"}},
        {"50%!", {"%?!"}},
        {"%y", {"%?y"}},
        {"%", {"%?"}},
        {"%1$", {"%?"}}, // an argument number without a conversion
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatDirectives(c.text), c.directives);
    }
}

TEST(FormatDirectives, ATranslationMustReadTheSameArgumentsInTheSameOrder)
{
    // The table keeps only a pointer into this string, so it must be complete before the table is
    // built and must outlive the loop.
    std::string thirtyTwoStrings;
    for (int i = 0; i < 32; ++i)
        thirtyTwoStrings += "%s";
    const struct
    {
        const char* english;
        const char* translation;
        bool same;
    } cases[] = {
        {"Flash %s???", "Прошить %s???", true},
        {"Flash %s???", "%s", true},
        {"Finished with err code: %i", "Код ошибки: %d", true}, // %i and %d read an int alike
        {"line %lu at 0x%05lX", "строка %lu по адресу 0x%lX", true},
        {"100%% done", "готово на 100%%", true},
        {"Confirm", "Подтвердите", true},
        // In number.
        {"Flash %s???", thirtyTwoStrings.c_str(), false},
        {"Flash %s???", "Прошить %s %s???", false},
        {"Flash %s???", "Прошить???", false},
        {"Confirm", "Подтвердите %s", false},
        // In kind.
        {"Flash %s???", "Прошить %d???", false},
        {"Flash %s???", "Прошить %ld???", false},
        {"Flash %s???", "Прошить %i???", false},
        {"Flash %s???", "Прошить %%???", false},
        {"Flash %s???", "Прошить %1$s???", false},
        {"Finished with err code: %i", "Код ошибки: %ld", false},
        {"Finished with err code: %i", "Код ошибки: %u", false},
        {"%*d", "%d", false},
        {"100%% done", "готово на 100%", false}, // a lone "%" starts a directive
        {"100%% done", "готово на 100 %", false},
        // In order.
        {"Process %ld (%s) launched.", "Процесс (%s) %ld запущен.", false},
        {"%s: %d", "%2$d: %1$s", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.english) + " -> " + c.translation);
        // FromUTF8 keeps the Cyrillic intact in any locale; a bare char pointer would be converted
        // with the current one.
        EXPECT_EQ(
            sameFormatDirectives(wxString::FromUTF8(c.english), wxString::FromUTF8(c.translation)),
            c.same);
    }
}
