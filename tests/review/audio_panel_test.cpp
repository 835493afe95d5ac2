// The review's Audio tab on its own, over a clip's analysis and a stand-in page: what the tab
// says of the file's sound once its probe answers, and the stretches a user marks.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "review/audio_panel.h"
#include "review/audio_range_row.h"
#include "review/review_page_fixture.h"
#include "review/review_preferences.h"
#include "support/toasts.h"
#include "ui/wrap_label.h"

namespace veilmark::review {
namespace {

using ::testing::ElementsAre;

std::string text_of(const QLabel* label) { return label->text().toStdString(); }

// The tab over a 250-frame clip at 25 fps, on a page that notes where it is sent.
struct Tab
{
    explicit Tab(std::vector<AudioStretch> voice = {}) : voice_at_start(std::move(voice)) { store.clear(); }
    QSettings store;
    ReviewPreferences preferences{store};
    std::shared_ptr<AnalysisResult> analysis = test::clip(250);
    std::vector<AudioStretch> voice_at_start;
    QWidget page;
    int frame = 50;
    std::vector<int> seeks;
    int sound_reads = 0;
    int changes = 0;
    AudioPanel::Host host()
    {
        AudioPanel::Host h;
        h.page = &page;
        h.frame = [this] { return frame; };
        h.seek = [this](int f) { seeks.push_back(f); };
        h.timecode = [](int f) { return QStringLiteral("f%1").arg(f); };
        h.pause = [] {};
        h.clock = [] { return nullptr; };
        h.ranges_changed = [this](const AudioStretches&) { ++changes; };
        h.sound_read = [this] { ++sound_reads; };
        return h;
    }
    std::unique_ptr<AudioPanel> panel = std::make_unique<AudioPanel>(
        preferences, QStringLiteral("/media/clip.mp4"), analysis, media::FrameClock(25.0), std::vector<AudioStretch>{},
        voice_at_start, host(), &page);

    std::vector<AudioRangeRow*> rows() const
    {
        std::vector<AudioRangeRow*> out;
        for (AudioRangeRow* r : panel->range_list->findChildren<AudioRangeRow*>())
            if (!r->isHidden()) out.push_back(r);
        return out;
    }
    // Runs the probe with `found` as the file's sound and waits for its answer.
    bool probe(SourceAudio found)
    {
        panel->start([found](const QString&) { return found; });
        return QTest::qWaitFor([&] { return sound_reads > 0; }, 10000);
    }
};

// Until the probe answers the tab says it is checking; a file with sound then names it, and a
// file without sound says there is no voice to disguise and offers no whole-track disguise.
TEST(AudioPanel, WhatTheTabSaysOfTheFilesSound)
{
    struct Case
    {
        const char* name;
        SourceAudio found;
        std::string line;
        bool silent;
        bool whole_track;
    };
    const Case cases[] = {
        {"stereo AAC", {std::pair<QString, int>{QStringLiteral("aac"), 2}, 0, 1},
         "Sound: AAC, stereo. The export keeps it as it is.", false, true},
        {"no sound track", {std::pair<QString, int>{QString(), 0}, 0, 0},
         "No sound in this file: the export will be silent.", true, false},
        {"unreadable", {std::nullopt, 0, 0}, "The sound could not be read. Use Listen to check it.", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab t;
        EXPECT_EQ(text_of(t.panel->source_audio_label), "Checking the sound…");
        ASSERT_TRUE(t.probe(c.found));
        EXPECT_EQ(text_of(t.panel->source_audio_label), c.line);
        EXPECT_EQ(t.panel->silent(), c.silent);
        EXPECT_EQ(t.panel->whole_track_btn->isEnabled(), c.whole_track);
        if (c.silent) EXPECT_EQ(text_of(t.panel->voice_warning), "No sound, so no voice to give anyone away.");
        else EXPECT_NE(text_of(t.panel->voice_warning), "No sound, so no voice to give anyone away.");
    }
}

// Marking stretches: each becomes a row of the list, whose title counts them; the first
// disguise says what it does; choosing a row shows its first frame.
TEST(AudioPanel, MarkedStretchesFillTheListAndChoosingOneShowsIt)
{
    Tab t;
    EXPECT_FALSE(t.panel->range_empty->isHidden());
    EXPECT_EQ(text_of(t.panel->range_list_title), "Audio stretches");

    t.frame = 40;
    t.panel->add_range(QStringLiteral("mute"));
    QCoreApplication::processEvents();
    ASSERT_EQ(t.rows().size(), 1u);
    EXPECT_TRUE(t.panel->range_empty->isHidden());
    EXPECT_TRUE(veilmark::test::take_toasts(t.page).isEmpty()) << "silencing needs no word";

    t.frame = 120;
    t.panel->add_range(QStringLiteral("voice"));
    QCoreApplication::processEvents();
    ASSERT_EQ(t.rows().size(), 2u);
    EXPECT_EQ(veilmark::test::take_toasts(t.page).size(), 1) << "the first disguise says what it does";
    EXPECT_EQ(text_of(t.panel->range_list_title), "Audio stretches (2)");
    EXPECT_EQ(t.panel->stretches().mute().at(0).start, 40);
    EXPECT_EQ(t.panel->stretches().voice().at(0).start, 120);
    EXPECT_EQ(t.changes, 3) << "the page hears of the list as built and after each mark";

    QTest::mouseClick(t.rows().at(1), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_THAT(t.seeks, ElementsAre(120)) << "the chosen stretch's first frame is shown";

    t.panel->whole_track_btn->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(veilmark::test::take_toasts(t.page).isEmpty()) << "only the first disguise is announced";
}

} // namespace
} // namespace veilmark::review
