/*
 * Feeds byte strings to OutputDecoder, whole or cut into pieces, and compares the text it appends
 * with what is expected of the bytes as one run. A decoder holds back an unfinished character
 * between calls, so each case starts with a fresh one. The expected texts also depend on the
 * process locale, so a test that changes it has to put it back for the tests that follow.
 */
#include "run/output_decoder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// These cases are UTF-8. Windows' C runtime (msvcrt) has no UTF-8 locale:
// there the decoder is tested with Windows' code pages instead
// (tests/windows/platform_test.cpp).
#ifdef __WXMSW__
#define SKIP_WITHOUT_UTF8_LOCALE() GTEST_SKIP() << "no UTF-8 locale in Windows' C runtime"
#else
#define SKIP_WITHOUT_UTF8_LOCALE()
#endif

namespace
{
const std::string kCyrillic = "Загрузка прошивки: 42%. Нажмите Boot!\n€ 😀";

// Cuts must ascend and stay within bytes.size(), or the unsigned cut - start would wrap. A cut of
// 0, or two equal cuts, passes a piece of zero length, which must change nothing.
wxString decodeInPieces(const std::string& bytes, const std::vector<size_t>& cuts)
{
    OutputDecoder decoder;
    wxString out;
    size_t start = 0;
    for (size_t cut : cuts)
    {
        decoder.decode(bytes.data() + start, cut - start, out);
        start = cut;
    }
    decoder.decode(bytes.data() + start, bytes.size() - start, out);
    return out;
}
} // namespace

TEST(OutputDecoder, Utf8SplitAtAnyByteArrivesIntact)
{
    SKIP_WITHOUT_UTF8_LOCALE();
    const wxString expected = wxString::FromUTF8(kCyrillic);
    for (size_t cut = 0; cut <= kCyrillic.size(); ++cut)
        EXPECT_EQ(decodeInPieces(kCyrillic, {cut}), expected) << "cut at " << cut;
    for (size_t a = 1; a < kCyrillic.size(); ++a)
    {
        // Starting at b = a makes the middle piece empty on the first pass; the step of 3 only
        // thins out the pairs.
        for (size_t b = a; b < kCyrillic.size(); b += 3)
            ASSERT_EQ(decodeInPieces(kCyrillic, {a, b}), expected) << a << "," << b;
    }
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < kCyrillic.size(); ++i)
        everyByte.push_back(i);
    EXPECT_EQ(decodeInPieces(kCyrillic, everyByte), expected);
}

TEST(OutputDecoder, BadBytesBecomeReplacementCharactersAndZerosAreDropped)
{
    SKIP_WITHOUT_UTF8_LOCALE();
    // A zero is dropped but still ends a character: D0 00 9F gives two replacements, not the
    // letter that D0 9F would make.
    const struct
    {
        std::string bytes;
        const char* text; // UTF-8
    } cases[] = {
        {"ok\xFFok", "ok\xEF\xBF\xBDok"},
        {"\xD0"
         "A",
         "\xEF\xBF\xBD"
         "A"}, // a letter cut short by ASCII
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBDx"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // stray continuation bytes
        {std::string("ab\0cd", 5), "abcd"},
        {std::string("\0\0x\0", 4), "x"},
        {std::string("\xD0\0\x9F", 3), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xD0\x9F\xFF\xD1\x80", "П\xEF\xBF\xBDр"},
    };
    for (const auto& c : cases)
    {
        OutputDecoder decoder;
        wxString out;
        decoder.decode(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, wxString::FromUTF8(c.text)) << c.text;
    }
}

TEST(OutputDecoder, AnUnfinishedCharacterWaitsForTheNextPiece)
{
    SKIP_WITHOUT_UTF8_LOCALE();
    OutputDecoder decoder;
    wxString out;
    decoder.decode("\xD0", 1, out);
    EXPECT_EQ(out, "");
    decoder.decode("\x9F!", 2, out);
    EXPECT_EQ(out, wxString::FromUTF8("П!"));
}

TEST(OutputDecoder, FollowsTheLocaleEncoding)
{
    SKIP_WITHOUT_UTF8_LOCALE();
    std::setlocale(LC_ALL, "C");
    OutputDecoder decoder;
    wxString out;
    decoder.decode("a\xD0\x9F"
                   "b",
                   4, out);
    // Restored before the comparison, because the other tests need the UTF-8 locale in this same
    // process.
    std::setlocale(LC_ALL, "C.UTF-8");
    EXPECT_EQ(out, wxString::FromUTF8("a\xEF\xBF\xBD\xEF\xBF\xBD"
                                      "b"));
}
