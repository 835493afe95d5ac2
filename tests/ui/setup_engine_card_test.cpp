/*
 * Checks the graphics-card part of the setup page: its switch, state line, retry button and the
 * notes it keeps in the settings store. Building a SetupPage reads the notes left by the last run
 * and starts a probe on another thread; engine_info() stays empty until the newest probe's answer
 * is taken in. The fakes replace the probes, give chosen answers, log the calls with their threads
 * and can hold a probe at a numbered gate. A test therefore sets up the store, gates and answer
 * first, builds the page, then waits for engine_info() before it looks at the card.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

#include "support/shots.h"
#include "support/test_env.h"
#include "ui/setup_fakes.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark {
namespace {

namespace ss = setup_settings;
using test::wait_until;

// The sentences below are compared word for word with the card's state line. Each belongs to one
// kind of note found at start: a stall, a run that never ended, or a probe that never ended.
const char* STALL_TEXT = "The graphics card stopped responding during the last analysis, so it was turned off and "
                         "everything runs on the processor.";
const char* RUN_TEXT = "The graphics card stopped Veilmark during the last analysis, so it was turned off and "
                       "everything runs on the processor.";
const char* PROBE_TEXT = "The graphics card stopped Veilmark the last time it was checked, so it was turned off and "
                         "everything runs on the processor.";
// Shown when the switch is off and there is no failure to report, so no retry button goes with it.
const char* OFF_TEXT = "Off: detection and export run on the processor, which is slower.";

// Lets QSettings itself name the file, so that the tests need no knowledge of where the platform
// keeps it.
QString store_file() { return QSettings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark")).fileName(); }

// A second store object on the same file, as another process would read it.
QVariant read_back(const char* key)
{
    // A key that is not in the file comes back as an invalid QVariant, which is what has() tests
    // for. Callers compare stored switches through toString(), as "true" or "false".
    QSettings other(store_file(), QSettings::IniFormat);
    return other.value(QString::fromLatin1(key));
}

// Gives each test an empty settings store and a set of fake probes. The store is a real file
// shared by the page, put() and read_back(), so whatever one page writes is there for the next one
// until SetUp() runs again. Some tests call SetUp() themselves for that reason; it empties the
// store but leaves gates, tickets and log as they are.
class EngineCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        s.clear();
        s.sync();
    }
    // A probe held at a closed gate would otherwise wait on after the test has ended.
    void TearDown() override
    {
        // Lets every fake probe still held finish, so none outlives its test's fakes in use.
        std::lock_guard lock(fakes->m);
        for (test::Gate& g : fakes->engine_gates) g.open();
    }
    // Syncs at once, so a page built on the next line finds the value.
    static void put(const char* key, const QVariant& value)
    {
        QSettings s(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        s.setValue(QString::fromLatin1(key), value);
        s.sync();
    }
    static bool has(const char* key) { return read_back(key).isValid(); }
    // Adds closed gates at the end of the list. A probe waits at the gate whose index is its
    // ticket, and one with no gate at its index runs straight through, so gates must be added
    // before the probe that should stop there is started.
    void hold_engine(int calls)
    {
        std::lock_guard lock(fakes->m);
        for (int i = 0; i < calls; ++i) fakes->engine_gates.emplace_back(false);
    }
    // The ticket must be below the number of gates added so far, as the index is not checked here.
    void release_engine(int ticket)
    {
        std::lock_guard lock(fakes->m);
        fakes->engine_gates[static_cast<size_t>(ticket)].open();
    }
    std::shared_ptr<test::FakeProbes> fakes = test::fake_probes();
};

// Pins which note wins when several are left over: a stall before an unfinished run, and an
// unfinished run before an unfinished probe.
TEST_F(EngineCard, StartUpFlagsDecideTheSwitch)
{
    struct Case {
        const char* name;
        std::vector<const char*> flags;
        // Empty means that the key is not written at all, which stands for a user who never
        // touched the switch.
        std::optional<bool> use_gpu;
        const char* text;
        bool switch_on;
        bool retry;
        // The choice expected in the store afterwards; empty means that the key must still be
        // absent.
        std::optional<bool> stored_use_gpu;
        bool switch_usable = true;
    };
    // The first row has the choice already off and still shows the stall, because noting a stall
    // stores that off itself. In the fourth row the choice was off too, but an unfinished run is
    // then not blamed on the card, so the plain sentence shows without a retry. Where the card is
    // blamed, the choice ends up stored as false, even if it was true before.
    const Case cases[] = {
        {"stall and run", {ss::GPU_STALLED, ss::GPU_RUN_PENDING}, false, STALL_TEXT, false, true, false},
        {"probe and run", {ss::GPU_PROBE_PENDING, ss::GPU_RUN_PENDING}, true, RUN_TEXT, false, true, false},
        {"probe only", {ss::GPU_PROBE_PENDING}, std::nullopt, PROBE_TEXT, false, true, false},
        {"run with the card off", {ss::GPU_RUN_PENDING}, false, OFF_TEXT, false, false, false},
        // No card to use at all: the switch shows off and cannot be turned on; the choice is kept.
        {"nothing", {}, std::nullopt, "GPU not supported by this build, using the processor.", false, false,
         std::nullopt, false},
        {"nothing, the card asked for", {}, true, "GPU not supported by this build, using the processor.", false,
         false, true, false},
    };
    for (const Case& c : cases) {
        // The page of the row before has written to the store, so it is emptied by hand for each
        // row.
        SetUp();
        for (const char* flag : c.flags) put(flag, true);
        if (c.use_gpu) put(ss::USE_GPU, *c.use_gpu);
        SetupPage page(fakes->make(fakes));
        // The notes are checked only after the answer, since the probe-pending key also serves as
        // the guard of a probe still running.
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); })) << c.name;
        EXPECT_EQ(page.engine_card()->engine_note->text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(page.engine_card()->use_gpu->isChecked(), c.switch_on) << c.name;
        EXPECT_EQ(page.engine_card()->use_gpu->isEnabled(), c.switch_usable) << c.name;
        // The page is never shown, so isVisible() would be false throughout; isVisibleTo() tells
        // whether the button would appear along with the page.
        EXPECT_EQ(page.engine_card()->gpu_retry_btn->isVisibleTo(&page), c.retry) << c.name;
        // The notes are used up by one start; left in place, they would bring the same sentence
        // back at the next.
        EXPECT_FALSE(has(ss::GPU_STALLED)) << c.name;
        EXPECT_FALSE(has(ss::GPU_RUN_PENDING)) << c.name;
        EXPECT_FALSE(has(ss::GPU_PROBE_PENDING)) << c.name;
        if (c.stored_use_gpu)
            EXPECT_EQ(read_back(ss::USE_GPU).toString(), *c.stored_use_gpu ? "true" : "false") << c.name;
        else
            EXPECT_FALSE(has(ss::USE_GPU)) << c.name;
    }
}

// Walks through three answers: a working card, a card that failed but may be tried again, and no
// usable card at all.
TEST_F(EngineCard, AnswersShowTheirState)
{
    struct Case {
        face_detector::EngineInfo info;
        const char* state_text;
        bool retry;
        bool grey;
        bool switch_usable;
    };
    // The reason in the second row carries no full stop; the card adds it. Only that row offers a
    // retry, and only the last one greys the text and locks the switch.
    const Case cases[] = {
        {{QStringLiteral("gpu"), QStringLiteral("Radeon 780M"), QString(), false}, "In use: Radeon 780M", false,
         false, true},
        {{QStringLiteral("cpu"), QStringLiteral("processor"),
          QStringLiteral("The graphics card (Radeon 780M) gave different results in its self-test, so the processor "
                         "is used instead"),
          true},
         "The graphics card (Radeon 780M) gave different results in its self-test, so the processor is used "
         "instead.",
         true, false, true},
        {{QStringLiteral("opencv"), QStringLiteral("processor"), QString(), false},
         "No usable graphics card, so the processor is used.", false, true, false},
    };
    for (const Case& c : cases) {
        // The answer is read by reference on the probe's thread; the wait below keeps the loop on
        // this case until it has been given.
        fakes->engine_answer = [&](bool) { return c.info; };
        SetupPage page(fakes->make(fakes));
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
        EXPECT_EQ(*page.engine_info(), c.info);
        EXPECT_EQ(page.engine_card()->engine_note->text(), QString::fromUtf8(c.state_text));
        EXPECT_EQ(page.engine_card()->engine_note->toolTip(), QString::fromUtf8(c.state_text));
        EXPECT_EQ(page.engine_card()->gpu_retry_btn->isVisibleTo(&page), c.retry);
        EXPECT_TRUE(page.engine_card()->engine_dot->isVisibleTo(&page));
        EXPECT_EQ(page.engine_card()->use_gpu->isEnabled(), c.switch_usable);
        // No choice is stored, and the card is allowed by default, so a switch that can be used
        // also stands on.
        EXPECT_EQ(page.engine_card()->use_gpu->isChecked(), c.switch_usable);
        EXPECT_EQ(page.engine_card()->engine_note->styleSheet().contains(QStringLiteral("palette(mid)")), c.grey);
        // The warning background goes with the retry button: both appear for a failure and neither
        // does for a plain lack of a card.
        EXPECT_EQ(page.engine_card()->styleSheet().contains(status_colors(ToastLevel::Warning).background), c.retry);
    }
}

// Every start of a build with no card to use looks like the first: the close saves the page's
// settings, and the switch it held off must not come back as a choice the user made.
TEST_F(EngineCard, EveryStartWithoutACardToUseLooksLikeTheFirst)
{
    // The store is not emptied between the turns, so each start works with what the one before has
    // saved.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        SetupPage page(fakes->make(fakes));
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
        if (start <= 2) veilmark::test::save_shot(page.engine_card(), QStringLiteral("gpu_card_start_%1").arg(start));
        EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("GPU not supported by this build, using the processor."));
        EXPECT_FALSE(page.engine_card()->use_gpu->isChecked());
        EXPECT_FALSE(page.engine_card()->use_gpu->isEnabled());
        EXPECT_FALSE(page.gpu_allowed());
        page.save_settings(); // what the window's close does
        // A stored false would read as the user's own choice at the next start, and the card would
        // then say it was turned off.
        EXPECT_FALSE(has(ss::USE_GPU)) << "the choice was never made";
    }
}

// Three probes are under way at once and are let go in the order they began. Only the last may
// fill engine_info(), and the guard note must stay in the store until no guarded probe is left.
TEST_F(EngineCard, OnlyTheNewestAnswerShowsAndTheGuardWaitsForTheLastGuardedProbe)
{
    // The fake hands out its gates in the order the probes' threads reach it: each probe is let in
    // before the next starts, so that gate i is probe i's.
    hold_engine(3);
    SetupPage page(fakes->make(fakes));  // probe 0: the card allowed, guarded
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("Checking the graphics card…"));
    // The dot stands for an answer, so it is hidden while there is none.
    EXPECT_FALSE(page.engine_card()->engine_dot->isVisibleTo(&page));
    // Read with no wait after the constructor: the guard has to be on disk before the probe can
    // bring the program down, or the next start would not know.
    EXPECT_TRUE(has(ss::GPU_PROBE_PENDING));
    ASSERT_TRUE(wait_until([&] { return fakes->engine_tickets.load() == 1; }));
    page.engine_card()->use_gpu->setChecked(false);  // probe 1: unguarded
    // With the switch off there is no card to check, so the line is empty while the probe runs.
    EXPECT_EQ(page.engine_card()->engine_note->text(), QString());
    EXPECT_EQ(read_back(ss::USE_GPU).toString(), QStringLiteral("false"));
    ASSERT_TRUE(wait_until([&] { return fakes->engine_tickets.load() == 2; }));
    page.engine_card()->use_gpu->setChecked(true);  // probe 2: guarded again
    ASSERT_TRUE(wait_until([&] { return fakes->engine_tickets.load() == 3; }));

    release_engine(0);
    ASSERT_TRUE(wait_until([&] { return fakes->engine_done.load() == 1; }));
    // Gives the stale answer time to reach the page. Without this the checks below could pass
    // merely because it had not been delivered yet.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(page.engine_info(), std::nullopt);  // stale: not shown
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("Checking the graphics card…"));
    EXPECT_TRUE(has(ss::GPU_PROBE_PENDING));  // probe 2 is still inside the driver

    release_engine(1);
    ASSERT_TRUE(wait_until([&] { return fakes->engine_done.load() == 2; }));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(page.engine_info(), std::nullopt);
    // Probe 1 carried no guard, so its end must not remove the one held for probe 2.
    EXPECT_TRUE(has(ss::GPU_PROBE_PENDING));

    release_engine(2);
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("GPU not supported by this build, using the processor."));
    EXPECT_FALSE(has(ss::GPU_PROBE_PENDING));
    // No probe may run on the window's thread, where a slow driver would freeze it.
    for (const auto& [what, thread] : fakes->engine_log) EXPECT_NE(thread, fakes->gui) << what;
}

// Covers both ways into a retry: with the switch off after a stall, and with the switch still on
// after a failed probe. In both, the reset must come before the new probe and on the same thread.
TEST_F(EngineCard, TryAgainResetsOnTheProbesOwnThread)
{
    // After a stall the switch is off: Try again turns it on, which writes and guards.
    put(ss::GPU_STALLED, true);
    put(ss::USE_GPU, false);
    {
        // The inner scope destroys this page before the second half empties the store and starts
        // over.
        SetupPage page(fakes->make(fakes));
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
        ASSERT_EQ(page.engine_card()->engine_note->text(), QString::fromUtf8(STALL_TEXT));
        // The first probe took ticket 0 while there were no gates, so the retry gets ticket 1 and
        // stops at the second gate; the first only fills the index before it.
        hold_engine(2);  // tickets 0 and 1 passed already? only ticket 1 (the retry) is held
        fakes->engine_log.clear();
        {
            std::lock_guard lock(fakes->m);
            fakes->engine_gates[0].open();
        }
        page.engine_card()->gpu_retry_btn->click();
        // The retry is still held here, so these checks show that the switch, the stored choice
        // and the guard are all set by the click itself.
        EXPECT_TRUE(page.engine_card()->use_gpu->isChecked());
        EXPECT_EQ(read_back(ss::USE_GPU).toString(), QStringLiteral("true"));
        EXPECT_TRUE(has(ss::GPU_PROBE_PENDING));
        release_engine(1);
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
        EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("GPU not supported by this build, using the processor."));
        EXPECT_FALSE(page.engine_card()->gpu_retry_btn->isVisibleTo(&page));
        // The log was cleared after the first probe, so it holds just the reset and the probe of
        // the retry.
        ASSERT_EQ(fakes->engine_log.size(), 2u);
        EXPECT_EQ(fakes->engine_log[0].first, "reset");
        EXPECT_EQ(fakes->engine_log[1].first, "probe on");
        EXPECT_EQ(fakes->engine_log[0].second, fakes->engine_log[1].second);
        EXPECT_NE(fakes->engine_log[0].second, fakes->gui);
    }

    // A card that failed with the switch on: Try again resets and probes again.
    SetUp();
    fakes->engine_log.clear();
    // Declared before the page, since the answer below counts through a reference to it. The first
    // probe fails and later ones find the card.
    int calls = 0;
    fakes->engine_answer = [&](bool) {
        ++calls;
        return calls == 1 ? face_detector::EngineInfo{QStringLiteral("cpu"), QStringLiteral("processor"),
                                                      QStringLiteral("The graphics card (X) did not start, so the "
                                                                     "processor is used instead"),
                                                      true}
                          : face_detector::EngineInfo{QStringLiteral("gpu"), QStringLiteral("X"), QString(), false};
    };
    // Tickets start again from 0 and the old gates go, so that no probe of this half is held.
    fakes->engine_tickets = 0;
    {
        std::lock_guard lock(fakes->m);
        fakes->engine_gates.clear();
    }
    SetupPage page(fakes->make(fakes));
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    EXPECT_TRUE(page.engine_card()->gpu_retry_btn->isVisibleTo(&page));
    page.engine_card()->gpu_retry_btn->click();
    // This works only because the click empties engine_info() at once; otherwise the wait would
    // end on the old failed answer.
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("In use: X"));
    EXPECT_FALSE(page.engine_card()->gpu_retry_btn->isVisibleTo(&page));
    // Three entries now: the probe at start, then the reset and the probe of the retry, with the
    // last two on one thread.
    ASSERT_EQ(fakes->engine_log.size(), 3u);
    EXPECT_EQ(fakes->engine_log[1].first, "reset");
    EXPECT_EQ(fakes->engine_log[1].second, fakes->engine_log[2].second);
}

// The note itself is gone from the store after the start, so the page must remember the sentence
// through later checks.
TEST_F(EngineCard, ACrashSentenceStaysUntilTheUserActs)
{
    put(ss::GPU_RUN_PENDING, true);
    SetupPage page(fakes->make(fakes));
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    EXPECT_EQ(page.engine_card()->engine_note->text(), QString::fromUtf8(RUN_TEXT));
    page.refresh_engine_status();
    // A refresh drops the old answer straight away, so the wait below is for a new one.
    EXPECT_EQ(page.engine_info(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    EXPECT_EQ(page.engine_card()->engine_note->text(), QString::fromUtf8(RUN_TEXT));
    // The crash has turned the switch off, so this is a real change, and it counts as the user
    // acting: the sentence gives way to the probe's own answer.
    page.engine_card()->use_gpu->setChecked(true);
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("GPU not supported by this build, using the processor."));
}

// A close waits a short while for a guarded probe, then clears the notes even if it is still
// running, so that an ordinary close is not taken for a crash at the next start.
TEST_F(EngineCard, AProbeThatNeverReturnsHoldsACloseOnlyBriefly)
{
    hold_engine(1);
    fakes->close_wait = 0.2;
    SetupPage page(fakes->make(fakes));
    // Written after the page was built, so it is not read as a failure of the last run; the close
    // alone has to remove it.
    put(ss::GPU_RUN_PENDING, true);
    QApplication::processEvents();
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("Checking the graphics card…"));
    EXPECT_EQ(page.engine_info(), std::nullopt);
    EXPECT_TRUE(has(ss::GPU_PROBE_PENDING));
    QElapsedTimer timer;
    timer.start();
    page.note_clean_exit();
    // The wait is set to 0.2 seconds; the lower bound leaves some slack for timers, and the upper
    // one only has to show that the close does not hang.
    EXPECT_GE(timer.elapsed(), 150);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_FALSE(has(ss::GPU_PROBE_PENDING));
    EXPECT_FALSE(has(ss::GPU_RUN_PENDING));
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("Checking the graphics card…"));

    // Once the probe has answered, a close does not wait at all.
    release_engine(0);
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    timer.restart();
    page.note_clean_exit();
    EXPECT_LT(timer.elapsed(), 100);
}

// Uses the default probes in place of the fakes, hence the much longer wait.
TEST_F(EngineCard, TheRealProbeWithTheSwitchOn)
{
    SetupPage page;
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }, 60000));
    // This build has no graphics-card engine: the switch shows off and cannot be used.
    EXPECT_FALSE(page.engine_card()->use_gpu->isChecked());
    EXPECT_FALSE(page.engine_card()->use_gpu->isEnabled());
    EXPECT_EQ(page.engine_info()->engine, QStringLiteral("cpu"));
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("GPU not supported by this build, using the processor."));
    EXPECT_TRUE(page.engine_card()->engine_note->styleSheet().startsWith(QStringLiteral("color: palette(mid);")));
    EXPECT_FALSE(page.engine_card()->gpu_retry_btn->isVisibleTo(&page));
    // The real probe must take its guard away as well, or each start would report a crash.
    EXPECT_FALSE(has(ss::GPU_PROBE_PENDING));
}

// What the switch shows and what is stored differ here: it stands off because there is no card,
// while the stored choice stays true.
TEST_F(EngineCard, WithoutACardToUseTheSwitchStaysOffAndTheChoiceIsKept)
{
    put(ss::USE_GPU, true);
    SetupPage page(fakes->make(fakes));
    // The page is shown because the click below is sent as a real mouse event.
    page.show();
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    EXPECT_FALSE(page.engine_card()->use_gpu->isChecked());
    EXPECT_FALSE(page.engine_card()->use_gpu->isEnabled());
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("GPU not supported by this build, using the processor."));

    // A click on it changes nothing, and a later check asks for the card again and says the same.
    QTest::mouseClick(page.engine_card()->use_gpu, Qt::LeftButton);
    EXPECT_FALSE(page.engine_card()->use_gpu->isChecked());
    page.refresh_engine_status();
    ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
    // The later check follows the stored choice, not the position of the locked switch, so a card
    // that turns up would still be asked for.
    EXPECT_EQ(fakes->engine_log.back().first, "probe on");
    EXPECT_FALSE(page.engine_card()->use_gpu->isChecked());
    EXPECT_EQ(page.engine_card()->engine_note->text(), QStringLiteral("GPU not supported by this build, using the processor."));
    EXPECT_EQ(read_back(ss::USE_GPU).toString(), QStringLiteral("true"));

    // Skipping detection greys the card and giving it up again leaves the switch unusable.
    page.skip_detect->click();
    // The second click undoes the first. Turning the whole card back on must not also unlock a
    // switch that was locked for its own reason.
    page.skip_detect->click();
    EXPECT_FALSE(page.engine_card()->use_gpu->isEnabled());
    EXPECT_EQ(read_back(ss::USE_GPU).toString(), QStringLiteral("true"));
}

// The notes must be readable from the file as soon as the call returns, since the program may die
// right after.
TEST_F(EngineCard, GuardNotesReachTheDiskAtOnce)
{
    // Noted from another thread and joined before the read, to show that the call does not depend
    // on the window's thread.
    std::thread([] { setup_settings::note_gpu_run(true); }).join();
    EXPECT_EQ(read_back(ss::GPU_RUN_PENDING).toString(), QStringLiteral("true"));
    setup_settings::note_gpu_run(false);
    EXPECT_FALSE(has(ss::GPU_RUN_PENDING));
    // Clearing a note that is already gone leaves it absent; it is removed, not stored as false.
    setup_settings::note_gpu_run(false);
    EXPECT_FALSE(has(ss::GPU_RUN_PENDING));
    // One call writes both the note and the choice, which gives the state of the first row in the
    // start-up table.
    setup_settings::note_gpu_stalled();
    EXPECT_EQ(read_back(ss::GPU_STALLED).toString(), QStringLiteral("true"));
    EXPECT_EQ(read_back(ss::USE_GPU).toString(), QStringLiteral("false"));
}

// Handling one event can post others, such as a new layout and then a repaint, so one round may
// leave the picture half updated.
void settle()
{
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The card's four states as the user sees them.
TEST_F(EngineCard, Pictures)
{
    // The style sheet belongs to the whole application and would carry over into later tests, so
    // it is put back at the end.
    const QString saved_sheet = qApp->styleSheet();
    qApp->setStyleSheet(detail::stylesheet());
    {
        // The held gate keeps the page in its checking state for as long as the first picture
        // takes.
        hold_engine(1);
        SetupPage page(fakes->make(fakes));
        page.resize(1000, 720);
        page.show();
        QApplication::processEvents();
        test::save_shot(page.engine_card(), QStringLiteral("engine_card_checking"));
        release_engine(0);
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
        settle();
        test::save_shot(page.engine_card(), QStringLiteral("engine_card_cpu"));
    }
    // Used by the pages built from here on; their probes have tickets beyond the single gate and
    // are not held.
    fakes->engine_answer = [](bool) {
        return face_detector::EngineInfo{QStringLiteral("gpu"), QStringLiteral("AMD Radeon 780M Graphics"), QString(),
                                         false};
    };
    {
        SetupPage page(fakes->make(fakes));
        page.resize(1000, 720);
        page.show();
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
        settle();
        test::save_shot(page.engine_card(), QStringLiteral("engine_card_gpu"));
    }
    // Has to be stored before the page is built, because leftover notes are read at its start. The
    // card then shows the problem even though the fake still reports a working one.
    put(ss::GPU_PROBE_PENDING, true);
    {
        SetupPage page(fakes->make(fakes));
        page.resize(1000, 720);
        page.show();
        ASSERT_TRUE(wait_until([&] { return page.engine_info().has_value(); }));
        settle();
        test::save_shot(page.engine_card(), QStringLiteral("engine_card_problem"));
    }
    qApp->setStyleSheet(saved_sheet);
}

} // namespace
} // namespace veilmark
