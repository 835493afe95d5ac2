// The detection engine card on its own: the switch as a user flips it, the check each flip
// starts and what the card then says, and the guard that survives a check taking the program down.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include "ui/engine_card.h"
#include "ui/setup_fakes.h"
#include "ui/setup_settings.h"
#include "ui/switch.h"
#include "ui/wrap_label.h"

namespace veilmark {
namespace {

namespace ss = setup_settings;
using ::testing::ElementsAre;

QSettings store() { return QSettings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark")); }

// A second store object on the file, as the next start would read it.
QVariant on_disk(const char* key)
{
    QSettings other(store().fileName(), QSettings::IniFormat);
    return other.value(QString::fromLatin1(key));
}

struct EngineCardAlone : ::testing::Test
{
    void SetUp() override
    {
        QSettings s = store();
        s.clear();
        s.sync();
        fakes->engine_answer = [](bool on) {
            return on ? face_detector::EngineInfo{QStringLiteral("gpu"), QStringLiteral("Radeon 780M"), QString(), false}
                      : face_detector::EngineInfo{QStringLiteral("cpu"), QStringLiteral("processor"), QString(), false};
        };
    }
    void TearDown() override
    {
        std::lock_guard lock(fakes->m);
        for (test::Gate& g : fakes->engine_gates) g.open();
    }
    std::vector<std::string> probes()
    {
        std::lock_guard lock(fakes->m);
        std::vector<std::string> out;
        for (const auto& [what, thread] : fakes->engine_log) out.push_back(what);
        return out;
    }
    std::shared_ptr<test::FakeProbes> fakes = test::fake_probes();
};

// Each flip of the switch is remembered at once and checks the engine again as it now stands;
// the card says what the check found.
TEST_F(EngineCardAlone, EachFlipOfTheSwitchChecksTheEngineAndSaysWhatItFound)
{
    EngineCard card(fakes->make(fakes));
    QSignalSpy answers(&card, &EngineCard::engineReady);
    QSettings s = store();
    card.load(s);
    ASSERT_TRUE(card.use_gpu->isChecked()) << "the card is used unless the user said otherwise";
    card.start_probe();
    EXPECT_EQ(card.engine_note->text(), QString::fromUtf8("Checking the graphics card…"));
    ASSERT_TRUE(test::wait_until([&] { return card.engine_info().has_value(); }));
    EXPECT_EQ(card.engine_note->text(), "In use: Radeon 780M");
    EXPECT_TRUE(card.engine_dot->isVisibleTo(&card));

    card.use_gpu->click();
    EXPECT_FALSE(card.gpu_allowed());
    EXPECT_EQ(on_disk(ss::USE_GPU).toString(), "false");
    EXPECT_EQ(card.engine_info(), std::nullopt) << "the earlier answer is gone while the check is out";
    ASSERT_TRUE(test::wait_until([&] { return card.engine_info().has_value(); }));
    EXPECT_EQ(card.engine_note->text(), "Off: detection and export run on the processor, which is slower.");
    EXPECT_TRUE(card.gpu_retry_btn->isHidden());

    card.use_gpu->click();
    ASSERT_TRUE(test::wait_until([&] { return card.engine_info().has_value(); }));
    EXPECT_EQ(card.engine_note->text(), "In use: Radeon 780M");
    EXPECT_EQ(on_disk(ss::USE_GPU).toString(), "true");
    EXPECT_THAT(probes(), ElementsAre("probe on", "probe off", "probe on"));
    ASSERT_EQ(answers.count(), 3);
    EXPECT_EQ(answers.at(2).at(0).toInt(), 3) << "each answer carries its check's number";
}

// A check with the card that never returns leaves its flag on disk; a card built after that
// (the next start) turns the switch off, says why and offers Try again, which checks with the
// card once more.
TEST_F(EngineCardAlone, ACheckThatTookTheProgramDownTurnsTheCardOffAtTheNextStart)
{
    {
        std::lock_guard lock(fakes->m);
        fakes->engine_gates.emplace_back(false);
    }
    {
        auto first = std::make_unique<EngineCard>(fakes->make(fakes));
        QSettings s = store();
        first->load(s);
        first->start_probe();
        // Its check holds the first ticket, so the next start's check is not the one held.
        ASSERT_TRUE(test::wait_until([&] { return fakes->engine_tickets.load() >= 1; }));
        EXPECT_EQ(on_disk(ss::GPU_PROBE_PENDING).toString(), "true");
        // The program goes down here: no clean exit lifts the flag.
    }
    EngineCard card(fakes->make(fakes));
    QSettings s = store();
    card.load(s);
    EXPECT_FALSE(card.use_gpu->isChecked());
    EXPECT_EQ(on_disk(ss::USE_GPU).toString(), "false");
    EXPECT_FALSE(on_disk(ss::GPU_PROBE_PENDING).isValid());
    card.start_probe();
    ASSERT_TRUE(test::wait_until([&] { return card.engine_info().has_value(); }));
    EXPECT_EQ(card.engine_note->text(), "The graphics card stopped Veilmark the last time it was checked, so it was "
                                        "turned off and everything runs on the processor.");
    EXPECT_FALSE(card.gpu_retry_btn->isHidden());

    card.gpu_retry_btn->click();
    EXPECT_TRUE(card.use_gpu->isChecked());
    ASSERT_TRUE(test::wait_until([&] { return card.engine_info().has_value(); }));
    EXPECT_EQ(card.engine_note->text(), "In use: Radeon 780M");
    EXPECT_TRUE(card.gpu_retry_btn->isHidden());
    EXPECT_FALSE(on_disk(ss::GPU_PROBE_PENDING).isValid()) << "the answered check lifts its guard";
}

} // namespace
} // namespace veilmark
