/*
 * Checks LogTail, which turns pieces of program output into small edits for a text box, and
 * RecentLines, which keeps the last few lines in shortened form. Each LogTail test passes a piece
 * to add(), applies the returned update to a FakeBox and compares the box with the text expected
 * after that piece. The updates are relative to what the box already holds, so every one must be
 * applied, once and in order. The tests run with line breaks one and two positions wide, since
 * lengths at the start are given in positions.
 */
#include "run/output_tail.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// A stand-in for the text control: applies updates the way the dialog does,
// with positions where a line break counts `newlineWidth`.
class FakeBox
{
public:
    explicit FakeBox(size_t newlineWidth) : m_newlineWidth(newlineWidth) {}

    // The order matters: the end is cut first, then the start, and the new text goes on last, so
    // neither removal can touch it. The notice is kept apart from the body, so later removals at
    // the start never count its characters.
    void apply(const LogTail::Update& update, const wxString& notice)
    {
        // With no line break in the body, rfind gives npos and the unsigned sum wraps round to the
        // full length, so the whole single line may be removed.
        EXPECT_LE(update.removeFromEnd, m_body.length() - m_body.rfind('\n') - 1)
            << "a removal at the end reaches into an earlier line";
        m_body.RemoveLast(update.removeFromEnd);
        if (update.removeFromStart > 0)
            m_body.erase(0, characters(m_body, update.removeFromStart));
        if (update.addNotice)
            m_notice = notice;
        m_body += update.append;
    }
    wxString text() const { return m_notice + m_body; }
    const wxString& body() const { return m_body; }

private:
    // How many characters make up `positions` from the start of `text`.
    size_t characters(const wxString& text, size_t positions) const
    {
        // With breaks two positions wide, 3 positions of "a\nb" are 2 characters: one for the
        // letter, two for the break. The std::min keeps the unsigned count from wrapping when a
        // removal ends inside a break, which the check above it has then reported.
        size_t index = 0;
        while (positions > 0)
        {
            const size_t width = text[index] == '\n' ? m_newlineWidth : 1;
            EXPECT_GE(positions, width) << "a removal ends inside a line break";
            positions -= std::min(positions, width);
            ++index;
        }
        return index;
    }

    size_t m_newlineWidth;
    wxString m_notice;
    wxString m_body;
};

// Each break adds newlineWidth - 1 to the character count: "a\nb\n" is 4 positions at width 1 and
// 6 at width 2.
size_t positionsOf(const wxString& text, size_t newlineWidth)
{
    return text.length() + text.Freq('\n') * (newlineWidth - 1);
}

// What a terminal shows of `output`, written whole: "\r\n" breaks a line
// like "\n", text after a lone "\r" replaces its line.
wxString asATerminalShows(const wxString& output)
{
    // A return only sets a flag, since what it means depends on the next character. In
    // "10%\r20%\r\n" the 2 after the first return truncates the line, while the \n after the
    // second leaves it alone, giving "20%\n". A return at the very end leaves its line showing.
    wxString shown;
    size_t lineStart = 0;
    bool returned = false;
    for (wxUniChar c : output)
    {
        if (c == '\r')
        {
            returned = true;
            continue;
        }
        if (c != '\n' && returned)
            shown.Truncate(lineStart);
        returned = false;
        shown += c;
        if (c == '\n')
            lineStart = shown.length();
    }
    return shown;
}

} // namespace

// Whatever the pieces, the box shows exactly the end of everything written,
// as a terminal shows it, within both bounds, under a notice once something
// was dropped. Without carriage returns, that end is the longest run of whole
// lines within the bounds (or, for one line longer than the bound, its end);
// a line that a carriage return shortens later cannot bring back what was
// dropped for it.
TEST(LogTail, TheBoxShowsTheLongestTailWithinTheBounds)
{
    const wxString notice = "(start dropped)\n";
    // A fixed seed, so that a failing piece number can be reached again by running the test once
    // more.
    std::mt19937 random(20261215);
    for (const auto& [newlineWidth, returns] :
         std::vector<std::pair<size_t, bool>>{{1, false}, {2, false}, {1, true}, {2, true}})
    {
        for (const auto& [maxLines, maxPositions] :
             std::vector<std::pair<size_t, size_t>>{{5, 1000}, {1000, 60}, {3, 25}, {50, 4096}})
        {
            SCOPED_TRACE(testing::Message()
                         << "newline " << newlineWidth << ", lines " << maxLines << ", positions "
                         << maxPositions << (returns ? ", carriage returns" : ""));
            // The third argument bounds the length of a single line. It is far above the few
            // thousand characters written here, so no line is shortened with an ellipsis and the
            // plain tail can be compared.
            LogTail tail(maxLines, maxPositions, 1 << 20, newlineWidth);
            FakeBox box(newlineWidth);
            const wxString launch = "Process launched (42): 'loader'";
            tail.reset(launch);
            // The result of reset() is not used, so the launch text is put into the box by hand;
            // tail and box must start out equal.
            box.apply(LogTail::Update{0, 0, launch, false}, notice);
            wxString written = launch;
            for (int piece = 0; piece < 300; ++piece)
            {
                wxString text;
                // Every fiftieth piece, the first included, may run to 200 characters and so
                // overrun the small bounds in one step; the others have 12 at most.
                const int length =
                    std::uniform_int_distribution<int>(0, piece % 50 == 0 ? 200 : 12)(random);
                for (int i = 0; i < length; ++i)
                {
                    const int pick = std::uniform_int_distribution<int>(0, 11)(random);
                    // Of the picks 0 to 11, two give a line break and one a return; without
                    // returns that one gives a letter too.
                    text += pick < 2              ? wxUniChar('\n')
                            : pick < 3 && returns ? wxUniChar('\r')
                                                  : wxUniChar('a' + i % 26);
                }
                written += text;
                box.apply(tail.add(text), notice);
                const wxString all = asATerminalShows(written);

                const wxString& body = box.body();
                ASSERT_TRUE(all.EndsWith(body)) << "piece " << piece;
                const bool dropped = body.length() < all.length();
                EXPECT_EQ(tail.truncated(), dropped);
                EXPECT_EQ(box.text(), (dropped ? notice : wxString()) + body);
                EXPECT_LE(positionsOf(body, newlineWidth), maxPositions);
                // Text after the last break counts as a line, and so does an empty body: "a\n" is
                // 1 line, "a\nb" is 2, and "" is 1.
                auto linesOf = [](const wxString& text) {
                    return static_cast<size_t>(text.Freq('\n')) + (text.EndsWith("\n") ? 0u : 1u);
                };
                EXPECT_LE(linesOf(body), maxLines);
                if (!dropped || returns)
                    continue;
                // The part of the output no longer in the box. Where it ends, after a break or
                // inside a line, tells which of the two ways of dropping was used.
                const wxString before = all.Left(all.length() - body.length());
                if (before.EndsWith("\n"))
                {
                    // Whole lines were dropped: one more would break a bound.
                    const wxString previous =
                        before.Left(before.length() - 1).AfterLast('\n') + "\n";
                    // The last dropped line is put back in front of the body; if the result still
                    // met both bounds, it was dropped too early.
                    const wxString longer = previous + body;
                    EXPECT_TRUE(linesOf(longer) > maxLines ||
                                positionsOf(longer, newlineWidth) > maxPositions)
                        << "piece " << piece << ": more could be shown";
                }
                else
                {
                    // Only a line longer than the bound is cut inside.
                    EXPECT_EQ(positionsOf(body, newlineWidth), maxPositions);
                    EXPECT_EQ(linesOf(body), 1u);
                }
            }
        }
    }
}

TEST(RecentLines, KeepsTheLastLinesAsATerminalWouldShowThem)
{
    const wxString ellipsis = wxString::FromUTF8("\xE2\x80\xA6");
    const struct
    {
        std::vector<wxString> pieces;
        std::vector<wxString> shown;
    } cases[] = {
        {{}, {}},
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"wri", "ting\nerror: no dev", "ice found"}, {"writing", "error: no device found"}},
        {{"10%\r50%\r100%\r\ndone\n"}, {"100%", "done"}},
        {{"a\nb\nc\nd\ne\n"}, {"b", "c", "d", "e"}},
        {{"a\nb\nc\nd\n", "e"}, {"b", "c", "d", "e"}},
        {{"10%\r", "\n"}, {"10%"}},
        {{"10%\r", "20%\r\r\n"}, {"20%"}},
        // Long lines as the failure box shows them: both ends, in any pieces.
        {{wxString('x', 9) + wxString('y', 30) + "\n"},
         {wxString('x', 9) + wxString('y', 6) + ellipsis + wxString('y', 14)}},
        {{"ab", wxString('c', 1000), wxString('c', 1000), "yz"},
         {"ab" + wxString('c', 13) + ellipsis + wxString('c', 12) + "yz"}},
    };
    for (const auto& c : cases)
    {
        // At most 4 lines of 30 characters each, and an unfinished line counts as one, so "e"
        // without a break already pushes out "a". A longer line keeps its first 15 and last 14
        // characters around the ellipsis, 15 + 1 + 14 = 30: nine x and six y, then fourteen y.
        RecentLines recent(4, 30);
        for (const wxString& piece : c.pieces)
            recent.add(piece);
        const wxArrayString lines = recent.lines();
        EXPECT_EQ(std::vector<wxString>(lines.begin(), lines.end()), c.shown);
    }
}

TEST(LogTail, GivesTheBoxEveryKindOfLineEndAsOneBreak)
{
    // A return at the end of a piece can't be settled until the next one arrives: a \n makes it
    // part of a line break, anything else makes it start the line again.
    const struct
    {
        std::vector<wxString> pieces;
        wxString shown;
    } cases[] = {
        {{"a\r\nb\n"}, "a\nb\n"},
        {{"a\r", "\nb"}, "a\nb"},
        {{"10%\r20%\r", "done\n"}, "done\n"},
        {{"10%\r20%\r", "\n"}, "20%\n"},
        {{"a\n\r\n"}, "a\n\n"},
        {{"a\nprogress 1", "\rprogress 2", "\rprogress 3\r\nok\n"}, "a\nprogress 3\nok\n"},
    };
    for (size_t newlineWidth : {1, 2})
    {
        for (const auto& c : cases)
        {
            LogTail tail(100, 1000, 1 << 20, newlineWidth);
            FakeBox box(newlineWidth);
            tail.reset(wxString());
            for (const wxString& piece : c.pieces)
                box.apply(tail.add(piece), "");
            EXPECT_EQ(box.text(), c.shown);
        }
    }
}

TEST(LogTail, ALongLineShowsItsEndAfterAnEllipsis)
{
    const wxString ellipsis = wxString::FromUTF8("\xE2\x80\xA6");
    const struct
    {
        std::vector<wxString> pieces;
        wxString shown;
    } cases[] = {
        {{"0123456789\n"}, "0123456789\n"},
        {{"0123456789A\n"}, ellipsis + "23456789A\n"},
        {{"ok\n01234", "56789", "ABCDE"}, "ok\n" + ellipsis + "6789ABCDE"},
        {{"ok\n01234567890123456789", "\rshort", "\n"}, "ok\nshort\n"},
        {{"01234567890123456789\rmore"}, "more"},
    };
    for (size_t newlineWidth : {1, 2})
    {
        for (const auto& c : cases)
        {
            // Here the line bound is 10 characters, with the ellipsis counted and the line break
            // not. The 11 of "0123456789A" become the ellipsis and the last 9, while "0123456789"
            // stays whole. In the third case the first 10 characters fit and are already in the
            // box when "ABCDE" comes, so the update has to take back text at the end before it
            // appends.
            LogTail tail(100, 1000, 10, newlineWidth);
            FakeBox box(newlineWidth);
            tail.reset(wxString());
            for (const wxString& piece : c.pieces)
                box.apply(tail.add(piece), "");
            EXPECT_EQ(box.text(), c.shown);
        }
    }
}
