#include "flasher/output_tail.h"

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

    void apply(const LogTail::Update& update, const wxString& notice)
    {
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

size_t positionsOf(const wxString& text, size_t newlineWidth)
{
    return text.length() + text.Freq('\n') * (newlineWidth - 1);
}

} // namespace

// Whatever the pieces, the box shows exactly the end of everything written:
// the longest run of whole lines within both bounds (or, for one line longer
// than the bound, its end), under a notice once something was dropped.
TEST(LogTail, TheBoxShowsTheLongestTailWithinTheBounds)
{
    const wxString notice = "(start dropped)\n";
    std::mt19937 random(20261215);
    for (size_t newlineWidth : {1, 2})
    {
        for (const auto& [maxLines, maxPositions] :
             std::vector<std::pair<size_t, size_t>>{{5, 1000}, {1000, 60}, {3, 25}, {50, 4096}})
        {
            SCOPED_TRACE(testing::Message() << "newline " << newlineWidth << ", lines " << maxLines
                                            << ", positions " << maxPositions);
            LogTail tail(maxLines, maxPositions, newlineWidth);
            FakeBox box(newlineWidth);
            const wxString launch = "Process launched (42): 'loader'";
            tail.reset(launch);
            box.apply(LogTail::Update{0, launch, false}, notice);
            wxString all = launch;
            for (int piece = 0; piece < 300; ++piece)
            {
                wxString text;
                const int length =
                    std::uniform_int_distribution<int>(0, piece % 50 == 0 ? 200 : 12)(random);
                for (int i = 0; i < length; ++i)
                    text += std::uniform_int_distribution<int>(0, 5)(random) == 0
                                ? wxUniChar('\n')
                                : wxUniChar('a' + i % 26);
                all += text;
                box.apply(tail.add(text), notice);

                const wxString& body = box.body();
                ASSERT_TRUE(all.EndsWith(body)) << "piece " << piece;
                const bool dropped = body.length() < all.length();
                EXPECT_EQ(tail.truncated(), dropped);
                EXPECT_EQ(box.text(), (dropped ? notice : wxString()) + body);
                EXPECT_LE(positionsOf(body, newlineWidth), maxPositions);
                auto linesOf = [](const wxString& text) {
                    return static_cast<size_t>(text.Freq('\n')) + (text.EndsWith("\n") ? 0u : 1u);
                };
                EXPECT_LE(linesOf(body), maxLines);
                if (!dropped)
                    continue;
                const wxString before = all.Left(all.length() - body.length());
                if (before.EndsWith("\n"))
                {
                    // Whole lines were dropped: one more would break a bound.
                    const wxString previous =
                        before.Left(before.length() - 1).AfterLast('\n') + "\n";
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
    };
    for (const auto& c : cases)
    {
        RecentLines recent(4);
        for (const wxString& piece : c.pieces)
            recent.add(piece);
        const wxArrayString lines = recent.lines();
        EXPECT_EQ(std::vector<wxString>(lines.begin(), lines.end()), c.shown);
    }
}

TEST(LogTail, GivesTheBoxEveryKindOfLineEndAsOneBreak)
{
    const struct
    {
        std::vector<wxString> pieces;
        wxString shown;
    } cases[] = {
        {{"a\r\nb\n"}, "a\nb\n"},
        {{"a\r", "\nb"}, "a\nb"},
        {{"10%\r20%\r", "done\n"}, "10%\n20%\ndone\n"},
        {{"a\n\r\n"}, "a\n\n"},
    };
    for (size_t newlineWidth : {1, 2})
    {
        for (const auto& c : cases)
        {
            LogTail tail(100, 1000, newlineWidth);
            FakeBox box(newlineWidth);
            tail.reset(wxString());
            for (const wxString& piece : c.pieces)
                box.apply(tail.add(piece), "");
            EXPECT_EQ(box.text(), c.shown);
        }
    }
}
