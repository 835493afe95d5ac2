/*
 * Checks how a video's silenced and disguised stretches of sound change as they are edited. The
 * model tests each start from a fresh settings file, send edits such as adding at the playhead,
 * retuning or moving an edge, then compare the mute and voice lists, the selection and the
 * returned outcome. Settings and model share the remembered voice tone: adding a disguise reads it
 * and retuning writes it, so tests set it before the call. Steps inside a test build on each
 * other, so their order matters. The last test covers the free functions that order and word the
 * list.
 */
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "review/audio_stretches.h"

namespace veilmark::review {
namespace {

// The end is exclusive. An omitted tone becomes an empty optional, as silences have, and not an
// empty string.
AudioStretch s(int start, int end, const char* tone = nullptr)
{
    return {start, end, tone ? std::optional<QString>(QString::fromLatin1(tone)) : std::nullopt};
}

using List = std::vector<AudioStretch>;

// dir has to stay declared before settings: members are built in declaration order and the
// settings path comes from dir. They are destroyed in reverse, so the settings are written out
// before the folder is removed.
struct Store
{
    Store() : settings(dir.filePath("settings.ini"), QSettings::IniFormat) {}
    QTemporaryDir dir;
    QSettings settings;
    ReviewPreferences preferences{settings};
};

TEST(AudioStretches, AStretchAddedAtThePlayheadLastsTwoSecondsInsideTheVideo)
{
    struct Case
    {
        const char* name;
        double fps;
        int frames;
        int playhead;
        AudioStretch added;
    };
    // Two seconds are twice the frame rate, rounded: 29.97 gives 59.94, so 60 frames, and 23.976
    // gives 47.952, so 48. The end is cut at the frame count, so 990 + 50 becomes 1000, and a
    // playhead past the end is pulled back to the last frame, 999.
    const Case cases[] = {
        {"25 fps", 25.0, 1000, 100, s(100, 150)},      {"near the end", 25.0, 1000, 990, s(990, 1000)},
        {"on the last frame", 25.0, 1000, 999, s(999, 1000)}, {"past the end", 25.0, 1000, 1000, s(999, 1000)},
        {"no frame rate counts as one", 0.0, 1000, 10, s(10, 12)}, {"29.97 fps", 29.97, 1000, 0, s(0, 60)},
        {"23.976 fps", 23.976, 1000, 0, s(0, 48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        AudioStretches model(store.preferences, c.frames, c.fps);
        const auto outcome = model.add_range("mute", c.playhead);
        EXPECT_TRUE(outcome.refresh);
        // Silence is no disguise, so even the first silent stretch does not raise this flag.
        EXPECT_FALSE(outcome.first_disguise);
        EXPECT_EQ(model.mute(), List{c.added});
        EXPECT_EQ(model.selected(), (RangeRef{"mute", 0}));
    }
}

TEST(AudioStretches, TouchingStretchesOfOneToneJoinAndKeepTheSelection)
{
    Store store;
    AudioStretches model(store.preferences, 1000, 25.0, {s(0, 20), s(40, 60)});
    model.select("mute", 0);
    model.add_range("mute", 60); // on the exclusive end of (40, 60)
    // The new stretch is 60 to 110 and joins 40 to 60 into 40 to 110. Growing a stretch does not
    // select it, so the selection stays on the first.
    EXPECT_EQ(model.mute(), (List{s(0, 20), s(40, 110)}));
    EXPECT_EQ(model.selected(), (RangeRef{"mute", 0}));

    // add_range takes no tone, so the wanted one goes in through the settings first.
    store.settings.setValue("review/voice_tone", "higher");
    EXPECT_TRUE(model.add_range("voice", 100).first_disguise);
    EXPECT_EQ(model.voice(), List{s(100, 150, "higher")});
    // Inside a stretch of the same tone: it grows, the selection stays.
    model.select("mute", 1);
    EXPECT_FALSE(model.add_range("voice", 120).first_disguise);
    EXPECT_EQ(model.voice(), List{s(100, 170, "higher")});
    EXPECT_EQ(model.selected(), (RangeRef{"mute", 1}));
    // Inside a stretch of another tone: a second, overlapping stretch, selected.
    store.settings.setValue("review/voice_tone", "much_lower");
    model.add_range("voice", 130);
    EXPECT_EQ(model.voice(), (List{s(100, 170, "higher"), s(130, 180, "much_lower")}));
    EXPECT_EQ(model.selected(), (RangeRef{"voice", 1}));
}

TEST(AudioStretches, RetuningJoinsNeighboursAndRemembersTheTone)
{
    Store store;
    AudioStretches model(store.preferences, 1000, 25.0, {}, {s(0, 50, "lower"), s(50, 100, "higher")});
    // With both stretches on "lower" they touch at frame 50 and merge. Index 1 is gone and the
    // selection follows to 0, so an index kept from before the call may be stale.
    EXPECT_TRUE(model.set_range_mode("voice", 1, "lower").refresh);
    EXPECT_EQ(model.voice(), List{s(0, 100, "lower")});
    EXPECT_EQ(model.selected(), (RangeRef{"voice", 0}));
    EXPECT_EQ(store.settings.value("review/voice_tone").toString(), QStringLiteral("lower"));

    // A mode that is no tone is taken but not remembered; silence and an unknown index do nothing.
    model.set_range_mode("voice", 0, "robot");
    EXPECT_EQ(model.voice(), List{s(0, 100, "robot")});
    EXPECT_EQ(store.settings.value("review/voice_tone").toString(), QStringLiteral("lower"));
    EXPECT_FALSE(model.set_range_mode("voice", 3, "higher").refresh);
    AudioStretches silent(store.preferences, 1000, 25.0, {s(0, 10)});
    EXPECT_FALSE(silent.set_range_mode("mute", 0, "higher").refresh);
    EXPECT_EQ(silent.mute(), List{s(0, 10)});

    // A remembered tone edited by hand into something else starts new stretches on "lower".
    store.settings.setValue("review/voice_tone", "chipmunk");
    // The list still holds the "robot" stretch, so this answer comes from the setting and its
    // fallback, not from the stretches.
    EXPECT_EQ(model.range_mode("voice"), QString("lower"));
    EXPECT_EQ(model.range_mode("mute"), std::nullopt);
}

TEST(AudioStretches, TheWholeTrackReplacesEveryDisguiseAndSaysSoOnlyOnAnEmptyList)
{
    Store store;
    store.settings.setValue("review/voice_tone", "much_higher");
    AudioStretches model(store.preferences, 250, 25.0, {s(5, 9)},
                         {s(0, 10, "lower"), s(20, 30, "higher"), s(40, 50, "lower")});
    // Three disguises become one over all 250 frames, in the remembered tone. The silence at 5 to
    // 9 lies under it and stays, as the two kinds are kept in separate lists.
    const auto outcome = model.whole_track();
    EXPECT_FALSE(outcome.first_disguise);
    EXPECT_EQ(model.voice(), List{s(0, 250, "much_higher")});
    EXPECT_EQ(model.selected(), (RangeRef{"voice", 0}));
    EXPECT_EQ(model.mute(), List{s(5, 9)});

    model.remove_range("voice", 0);
    EXPECT_FALSE(model.selected());
    EXPECT_TRUE(model.whole_track().first_disguise);
    model.remove_range("voice", 0);
    EXPECT_TRUE(model.add_range("voice", 0).first_disguise) << "the message comes back once every disguise went";
    EXPECT_FALSE(model.add_range("mute", 100).first_disguise);
    EXPECT_FALSE(model.remove_range("mute", 5).refresh);
}

TEST(AudioStretches, AnEdgeMovesToThePlayheadAndKeepsOneFrame)
{
    struct Case
    {
        const char* edge;
        int playhead;
        AudioStretch moved;
    };
    // The start goes to the playhead's frame and the end to one past it, so that frame is inside:
    // an end at 80 gives 81. A start at 70 stops at 59, one frame before the end, an end at 10
    // stops at 41, and an end at 2000 stops at the frame count.
    const Case cases[] = {
        {"start", 70, s(59, 60)}, {"start", 45, s(45, 60)}, {"start", 10, s(10, 60)},
        {"end", 10, s(40, 41)},   {"end", 80, s(40, 81)},   {"end", 2000, s(40, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edge << " at " << c.playhead);
        Store store;
        AudioStretches model(store.preferences, 100, 25.0, {s(0, 5), s(40, 60)});
        EXPECT_TRUE(model.move_range_edge("mute", 1, c.edge, c.playhead).refresh);
        // back() is the moved stretch because none of these moves reaches the first one, 0 to 5.
        EXPECT_EQ(model.mute().back(), c.moved);
        EXPECT_EQ(model.selected(), (RangeRef{"mute", 1}));
    }
    Store store;
    AudioStretches model(store.preferences, 100, 25.0, {s(0, 5), s(40, 60)});
    model.move_range_edge("mute", 1, "start", 3); // joins the first stretch
    EXPECT_EQ(model.mute(), List{s(0, 60)});
    EXPECT_EQ(model.selected(), (RangeRef{"mute", 0}));
    EXPECT_FALSE(model.move_range_edge("mute", 4, "end", 10).refresh);
}

TEST(AudioStretches, TheListShowsSilenceFirstOnEqualStartsWithItsTitleAndHint)
{
    // The index is the position in the list passed in, not in the sorted result: voice 1 starts at
    // 0 and comes first. Both stretches that start at 10 follow, silence ahead of voice.
    const auto entries = range_entries({s(50, 60), s(10, 20)}, {s(10, 30, "lower"), s(0, 5, "higher")});
    std::vector<std::pair<QString, int>> order;
    for (const RangeEntry& e : entries) order.emplace_back(e.kind, e.index);
    EXPECT_EQ(order, (std::vector<std::pair<QString, int>>{{"voice", 1}, {"mute", 1}, {"voice", 0}, {"mute", 0}}));

    EXPECT_EQ(range_list_title(0), QStringLiteral("Audio stretches"));
    EXPECT_EQ(range_list_title(1), QStringLiteral("Audio stretches (1)"));
    EXPECT_EQ(range_hint(0), QString());
    EXPECT_EQ(range_hint(1), QStringLiteral("1 stretch"));
    EXPECT_EQ(range_hint(3), QStringLiteral("3 stretches"));

    EXPECT_EQ(disguise_message(false), (std::pair<QString, QString>{
                                           "Voice disguise added",
                                           "Playing the video still plays the original voice. You'll hear it in the "
                                           "exported video."}));
    EXPECT_TRUE(disguise_message(true).second.endsWith("to hear it disguised - exactly as it will export."));
}

} // namespace
} // namespace veilmark::review
