#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

#include "render/channel_layouts.h"
#include "render/export_media.h"

namespace veilmark::renderer {
namespace {

// A program folder whose ffmpeg logs each call and then hands it to the system ffmpeg, or
// fails every call.
class LayoutTable : public ::testing::Test
{
protected:
    void use_ffmpeg(bool works)
    {
        // The log line is written before the script hands over or fails, so a failed call is
        // counted too.
        export_test::write_fake_ffmpeg(program.path(), "echo \"$*\" >> '" + program.filePath("calls.log").toUtf8() + "'\n" +
                                                           (works ? "exec /usr/bin/ffmpeg \"$@\"\n" : "exit 1\n"));
        redirect = std::make_unique<export_test::ProgramDirOverride>(program.path());
        // A table kept from an earlier test would answer the lookups, and the script would never
        // run.
        detail::reset_standard_layouts();
    }
    void TearDown() override
    {
        redirect.reset();
        // Without this, a failed read kept by one test would carry over into the next.
        detail::reset_standard_layouts();
    }
    int layout_runs() const { return export_test::count_matching(export_test::fake_calls(program.path()), QStringLiteral("-layouts")); }
    QTemporaryDir program;
    std::unique_ptr<export_test::ProgramDirOverride> redirect;
};

TEST(ChannelLayouts, ParsesTheStandardLayoutsOnly)
{
    // The FL row stands before the standard heading, "broken" has lowercase channel names and the
    // last row has three fields, so none of them may become a layout.
    const auto table = detail::parse_layouts(QStringLiteral(
        "Individual channels:\nNAME DESCRIPTION\nFL front left\n\nStandard channel layouts:\nNAME DECOMPOSITION\n"
        "mono FC\nstereo FL+FR\n7.1 FL+FR+FC+LFE+BL+BR+SL+SR\nbroken fl+fr\nthree fields here\n"));
    EXPECT_EQ(table.count(QStringLiteral("broken")), 0u);
    EXPECT_EQ(table.count(QStringLiteral("three")), 0u);
    EXPECT_EQ(table.at(QStringLiteral("7.1")).size(), 8);
    EXPECT_EQ(table.at(QStringLiteral("mono")), QStringList{QStringLiteral("FC")});
    EXPECT_EQ(table.count(QStringLiteral("FL")), 0u);
}

TEST_F(LayoutTable, NamesFromTheDescriptionOrTheTable)
{
    use_ffmpeg(true);
    const QStringList three{QStringLiteral("FL"), QStringLiteral("FR"), QStringLiteral("LFE")};
    EXPECT_EQ(channel_names(QStringLiteral("3 channels (FL+FR+LFE)"), 3), three);
    EXPECT_EQ(channel_names(QStringLiteral("FL+FR+LFE"), 3), three);
    EXPECT_EQ(layout_runs(), 0) << "a description with its own list needs no table";
    // The brackets here belong to the layout's name and hold no channel list, so this is the first
    // lookup to need the table.
    EXPECT_EQ(channel_names(QStringLiteral("5.1(side)"), 6)->join(QLatin1Char('+')), QStringLiteral("FL+FR+FC+LFE+SL+SR"));
    EXPECT_EQ(channel_names(QStringLiteral("7.1"), 8)->size(), 8);
    EXPECT_EQ(channel_names(QStringLiteral("16 channels"), 16), std::nullopt);
    // The table gives eight names for 7.1, which cannot number six channels, so no names come
    // back.
    EXPECT_EQ(channel_names(QStringLiteral("7.1"), 6), std::nullopt);
    EXPECT_EQ(layout_runs(), 1);
}

TEST_F(LayoutTable, DownmixCarriesEveryChannel)
{
    use_ffmpeg(true);
    EXPECT_EQ(downmix_filter(QStringLiteral("5.1"), 6), std::nullopt);
    EXPECT_EQ(downmix_filter(QStringLiteral("stereo"), 2), std::nullopt);
    EXPECT_EQ(layout_runs(), 0) << "six channels or fewer never read the table";

    // Input cN is the channel with the Nth name, counted from 0. In 7.1, SL is c6 and joins BL
    // (c4). A BC channel is split over both backs at 0.707, and the unknown X1 goes to the centre.
    // Without usable names, even inputs go left, odd ones right, and the other four outputs are
    // silent.
    const struct { const char* layout; int channels; const char* filter; } cases[] = {
        {"7.1", 8, "pan=5.1|FL<c0|FR<c1|FC<c2|LFE<c3|BL<c4+c6|BR<c5+c7"},
        {"FL+FR+FC+LFE+BC+SL+SR", 7, "pan=5.1|FL<c0|FR<c1|FC<c2|LFE<c3|BL<0.707*c4+c5|BR<0.707*c4+c6"},
        {"FL+FR+FC+LFE+BL+BR+SL+X1", 8, "pan=5.1|FL<c0|FR<c1|FC<c2+c7|LFE<c3|BL<c4+c6|BR<c5"},
        {"FL+FR+FC+LFE+BL+BR+SL+SR+TFL+TFR+TBL+TBR", 12,
         "pan=5.1|FL<c0+c8|FR<c1+c9|FC<c2|LFE<c3|BL<c4+c6+c10|BR<c5+c7+c11"},
        {"16 channels", 16,
         "pan=5.1|FL<c0+c2+c4+c6+c8+c10+c12+c14|FR<c1+c3+c5+c7+c9+c11+c13+c15|FC=0*c0|LFE=0*c0|BL=0*c0|BR=0*c0"},
        // Names that do not number the channels: the alternating assignment over all of them.
        {"7.1", 9, "pan=5.1|FL<c0+c2+c4+c6+c8|FR<c1+c3+c5+c7|FC=0*c0|LFE=0*c0|BL=0*c0|BR=0*c0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downmix_filter(QString::fromLatin1(c.layout), c.channels), QString::fromLatin1(c.filter)) << c.layout;
    // A claimed count beyond any stream builds no filter (it would hold a term per channel).
    EXPECT_TRUE(downmix_filter(QStringLiteral("64 channels"), 64));
    EXPECT_EQ(downmix_filter(QStringLiteral("7.1"), 1666666671), std::nullopt);
    EXPECT_EQ(layout_runs(), 1) << "the table is read once";
}

TEST_F(LayoutTable, OneReadForThreadsAtOnceAndAFailedReadIsKept)
{
    use_ffmpeg(false);
    std::optional<QStringList> a, b;
    std::thread t1([&] { a = channel_names(QStringLiteral("7.1"), 8); });
    std::thread t2([&] { b = channel_names(QStringLiteral("7.1"), 8); });
    t1.join();
    t2.join();
    EXPECT_EQ(a, std::nullopt);
    EXPECT_EQ(b, std::nullopt);
    // The failed read leaves 7.1 without names, so its eight channels alternate between left and
    // right. The single logged run covers both threads and this call.
    EXPECT_EQ(downmix_filter(QStringLiteral("7.1"), 8),
              QStringLiteral("pan=5.1|FL<c0+c2+c4+c6|FR<c1+c3+c5+c7|FC=0*c0|LFE=0*c0|BL=0*c0|BR=0*c0"));
    EXPECT_EQ(layout_runs(), 1);
}

} // namespace
} // namespace veilmark::renderer
