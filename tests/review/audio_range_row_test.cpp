/*
 * Tests one row of the list of marked audio stretches: what it shows, which controls it has and
 * which callback each control triggers. A row changes nothing itself; it reports its kind and
 * index, with an edge or a tone where needed, and its owner acts on that. The tests build rows
 * directly, record the callbacks as text in Calls and compare the log. They also cover a row being
 * removed by its own button, where the moment of deletion matters.
 */
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "review/audio_range_row.h"
#include "support/shots.h"
#include "ui/theme.h"

namespace veilmark::review {
namespace {

// Assumes 25 frames per second and drops part seconds: frame 100 gives 0:04, frame 150 gives 0:06.
QString timecode(int frame)
{
    const int s = frame / 25;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Every callback of a row, written down as text.
struct Calls
{
    // The callbacks below capture `this` and append here in the order they are called. A Calls
    // object therefore has to outlive the row that uses it and must not be moved, which is why the
    // tests declare it before the row.
    std::vector<std::string> log;
    AudioRangeRow::KindIndex select()
    {
        return [this](const QString& k, int i) { log.push_back("select " + k.toStdString() + " " + std::to_string(i)); };
    }
    AudioRangeRow::KindIndex remove()
    {
        return [this](const QString& k, int i) { log.push_back("remove " + k.toStdString() + " " + std::to_string(i)); };
    }
    AudioRangeRow::KindIndex listen()
    {
        return [this](const QString& k, int i) { log.push_back("listen " + k.toStdString() + " " + std::to_string(i)); };
    }
    AudioRangeRow::EdgeCall edge()
    {
        return [this](const QString& k, int i, const QString& e) {
            log.push_back("edge " + k.toStdString() + " " + std::to_string(i) + " " + e.toStdString());
        };
    }
    AudioRangeRow::ModeCall mode()
    {
        return [this](const QString& k, int i, const QString& m) {
            log.push_back("mode " + k.toStdString() + " " + std::to_string(i) + " " + m.toStdString());
        };
    }
};

// Finds a button by its visible text at any depth below the row. A null result is an expected
// answer here, since several cases check that a button is absent.
QPushButton* button(QWidget& row, const QString& text)
{
    for (QPushButton* b : row.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Labels without text are skipped. This leaves out the coloured chip, which is the first label of
// a row and carries only a style sheet.
QStringList label_texts(QWidget& row)
{
    QStringList out;
    for (QLabel* l : row.findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

TEST(AudioRangeRow, TheSelectedRowCarriesItsControlsOnASecondLine)
{
    struct Case
    {
        const char* name;
        QString kind;
        bool selected;
        bool can_listen;
        // What the row should contain. `play` needs both a selected row and a listen callback, and
        // `chooser` needs a selected voice row, since a silenced stretch has no tone to choose.
        bool play, edges, chooser;
    };
    const Case cases[] = {
        {"selected silenced stretch", "mute", true, true, true, true, false},
        {"selected disguised stretch", "voice", true, true, true, true, true},
        {"no sound on this machine", "voice", true, false, false, true, true},
        {"an unselected row is one line", "voice", false, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        // An empty callback stands for a machine that cannot play sound, and the row then leaves
        // out its play button. The unselected case does get a listen callback, which shows that
        // selection is required as well.
        AudioRangeRow row(c.kind, 2, 100, 150, timecode, c.selected, calls.select(), calls.remove(), calls.edge(),
                          2.0, QStringLiteral("higher"), calls.mode(),
                          c.can_listen ? calls.listen() : AudioRangeRow::KindIndex{});
        EXPECT_EQ(button(row, QStringLiteral("▶")) != nullptr, c.play);
        EXPECT_EQ(button(row, QStringLiteral("Start here")) != nullptr, c.edges);
        EXPECT_EQ(button(row, QStringLiteral("End here")) != nullptr, c.edges);
        EXPECT_EQ(row.findChild<QComboBox*>() != nullptr, c.chooser);
        EXPECT_NE(button(row, QStringLiteral("×")), nullptr);
        // The property is set only on a selected row; otherwise it does not exist at all, so the
        // test asks whether it is valid and not what it holds.
        EXPECT_EQ(row.property("selected").isValid(), c.selected);
        EXPECT_EQ(row.objectName(), QStringLiteral("audioRangeRow"));
        EXPECT_TRUE(calls.log.empty()) << "building calls nothing";
    }
}

TEST(AudioRangeRow, ShowsTheKindTheToneTheTimesAndTheLength)
{
    Calls calls;
    AudioRangeRow voice_row(QStringLiteral("voice"), 0, 100, 150, timecode, false, calls.select(), calls.remove(),
                            calls.edge(), 2.0, QStringLiteral("much_lower"));
    EXPECT_EQ(label_texts(voice_row), (QStringList{"Voice · much lower", "0:04 – 0:06", "2.0s"}));
    // An unknown tone leaves plain "Voice" with no suffix, and a missing length leaves out the
    // third label instead of showing zero.
    AudioRangeRow plain(QStringLiteral("voice"), 0, 0, 25, timecode, false, calls.select(), calls.remove(),
                        calls.edge(), std::nullopt, QStringLiteral("robot"));
    EXPECT_EQ(label_texts(plain), (QStringList{"Voice", "0:00 – 0:01"}));
    AudioRangeRow mute(QStringLiteral("mute"), 0, 0, 25, timecode, false, calls.select(), calls.remove(),
                       calls.edge());
    EXPECT_EQ(label_texts(mute).first(), QStringLiteral("Silenced"));
    // findChildren returns the labels in the order they were added, so the chip comes first.
    // Putting another label before it would break this check and the index used for the times
    // label further down.
    const QLabel* chip = mute.findChildren<QLabel*>().first();
    EXPECT_EQ(chip->styleSheet(), QStringLiteral("background: #966ec8; border-radius: 5px;"));
    EXPECT_EQ(voice_row.findChildren<QLabel*>().first()->styleSheet(),
              QStringLiteral("background: #4682e6; border-radius: 5px;"));
}

TEST(AudioRangeRow, EachControlCallsItsCallbackWithTheRowsKindAndIndex)
{
    Calls calls;
    AudioRangeRow row(QStringLiteral("voice"), 3, 100, 150, timecode, true, calls.select(), calls.remove(),
                      calls.edge(), 2.0, std::nullopt, calls.mode(), calls.listen());
    row.show();
    QComboBox* tones = row.findChild<QComboBox*>();
    ASSERT_NE(tones, nullptr);
    EXPECT_EQ(tones->currentText(), QStringLiteral("Much lower")); // no tone: the first entry, no call
    EXPECT_EQ(tones->count(), 4);

    QTest::mouseClick(button(row, QStringLiteral("▶")), Qt::LeftButton);
    QTest::mouseClick(button(row, QStringLiteral("Start here")), Qt::LeftButton);
    QTest::mouseClick(button(row, QStringLiteral("End here")), Qt::LeftButton);
    // Entry 2 is logged as "higher": the callback receives the tone's key and not the text shown
    // in the box.
    tones->setCurrentIndex(2);
    QTest::mouseClick(button(row, QStringLiteral("×")), Qt::LeftButton);
    // Index 2 is the times label, after the chip and the kind. Clicking it shows that a click on a
    // label reaches the row as a whole.
    QLabel* times = row.findChildren<QLabel*>().at(2);
    QTest::mouseClick(times, Qt::RightButton);
    QTest::mouseClick(times, Qt::MiddleButton);
    QTest::mouseClick(times, Qt::LeftButton);
    // The whole log is compared, so it also shows that the right and middle clicks call nothing
    // and that pressing a button does not select the row as well.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"listen voice 3", "edge voice 3 start", "edge voice 3 end",
                                                   "mode voice 3 higher", "remove voice 3", "select voice 3"}));
}

TEST(AudioRangeRow, ARowRemovedByItsOwnButtonLivesUntilTheHandlerHasReturned)
{
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    // QPointer turns null once the row is destroyed, so it can be asked safely whether the row
    // still exists.
    QPointer<AudioRangeRow> row;
    bool handler_saw_row = false;
    row = new AudioRangeRow(
        QStringLiteral("mute"), 0, 0, 50, timecode, false, [](const QString&, int) {},
        [&](const QString&, int) {
            layout->removeWidget(row);
            row->hide();
            // The button's click is still being handled at this point. A plain delete would
            // destroy the button and the running callback under it; deleteLater puts that off
            // until control is back in the event loop.
            row->deleteLater();
            handler_saw_row = !row.isNull();
        },
        [](const QString&, int, const QString&) {});
    layout->addWidget(row);
    list.show();
    QTest::mouseClick(button(*row, QStringLiteral("×")), Qt::LeftButton);
    EXPECT_TRUE(handler_saw_row);
    EXPECT_FALSE(row.isNull());
    // No event loop runs in this test, so the pending deletion is delivered by hand. Only after
    // this call may the pointer be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(row.isNull());
}

TEST(AudioRangeRow, APictureOfThreeRowsOneSelected)
{
    {
        QWidget list;
        list.setPalette(detail::build_palette(false));
        list.setStyleSheet(detail::stylesheet());
        list.setFixedWidth(390);
        auto* layout = new QVBoxLayout(&list);
        const auto none = [](const QString&, int) {};
        const auto edge = [](const QString&, int, const QString&) {};
        const auto mode = [](const QString&, int, const QString&) {};
        // The rows are created without a parent; the layout gives them `list` as parent, which
        // then deletes them when the block ends.
        layout->addWidget(new AudioRangeRow("mute", 0, 100, 150, timecode, false, none, none, edge, 2.0));
        layout->addWidget(
            new AudioRangeRow("voice", 0, 300, 420, timecode, true, none, none, edge, 4.8, "higher", mode, none));
        layout->addWidget(
            new AudioRangeRow("voice", 1, 600, 700, timecode, false, none, none, edge, 4.0, "much_lower", mode, none));
        list.show();
        // Lets pending layout and style work finish before the picture is taken.
        QApplication::processEvents();
        veilmark::test::save_shot(&list, QStringLiteral("audio_rows"));
        const QImage img = list.grab().toImage();
        // Only checks that a picture was produced. No pixels are compared, so a change in looks
        // does not fail this test.
        EXPECT_FALSE(img.isNull());
    }
}

} // namespace
} // namespace veilmark::review
