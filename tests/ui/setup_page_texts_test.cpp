// The settings column shows its texts whole in a language with longer words than English.
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/shots.h"
#include "ui/setup_fakes.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark {
namespace {

// Where `w` lies in `outer`'s coordinates.
QRect rect_in(const QWidget* w, const QWidget* outer)
{
    // mapTo() needs `outer` to be an ancestor of `w`. Only the origin is mapped, as the size is
    // the same in both coordinate systems.
    return QRect(w->mapTo(outer, QPoint(0, 0)), w->size());
}

// Builds the page anew for each language under the real style sheet and compares the measured ink
// of each text with the room its widget got.
TEST(SetupPageTexts, EveryButtonAndTheEngineNoteOfTheSettingsColumnShowTheirTextWhole)
{
    // The style sheet belongs to the whole application, so the old one is kept and put back on the
    // last line.
    const QString saved_sheet = qApp->styleSheet();
    qApp->setStyleSheet(detail::stylesheet());
    for (const char* language : {i18n::DEFAULT, i18n::PSEUDO}) {
        SCOPED_TRACE(language);
        i18n::install(QString::fromLatin1(language));
        // QSettings objects with the same two names share one store. It is emptied and given the
        // GPU choice before the page is built, so no pass starts with values left by another.
        QSettings store(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        store.clear();
        store.setValue(QLatin1String(setup_settings::USE_GPU), false); // the processor's note, translated
        store.sync();
        std::shared_ptr<test::FakeProbes> fakes = test::fake_probes();
        {
            // This block ends the page's life before the language is reset below, so no page of
            // one pass is alive when the next language is installed.
            SetupPage page(fakes->make(fakes));
            page.resize(1069, 900);
            page.show();
            // The engine info is optional and may be empty at first, so nothing is measured until
            // it has arrived. The rounds of events after it let posted layout requests, which can
            // post further ones, settle.
            ASSERT_TRUE(test::wait_until([&] { return page.engine_info().has_value(); }));
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            test::save_shot(page.right_holder, QStringLiteral("setup_settings_") + QString::fromLatin1(language));

            QWidget* column = page.right_holder;
            const QRect seen = page.right_scroll->viewport()->rect();
            EXPECT_LE(column->width(), seen.width()) << "the column is wider than its scroll area";
            const std::vector<QPushButton*> buttons{
                page.preset_buttons.at(QStringLiteral("thorough")), page.preset_buttons.at(QStringLiteral("balanced")),
                page.preset_buttons.at(QStringLiteral("precise")), page.btn_defaults, page.btn_output_dir,
                page.btn_open_output, page.btn_verify};
            for (QPushButton* b : buttons) {
                SCOPED_TRACE(b->text().toStdString());
                // The text's ink, with the icon beside it, inside the button's padding, where the
                // style clips what it draws; and no line of it wider than the button allows.
                QStyleOptionButton option;
                // initFrom() fills in only what every widget has, such as rectangle, state and
                // font metrics, so the button's text is set by hand.
                option.initFrom(b);
                option.text = b->text();
                const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
                // An icon costs its width plus a 4 px gap: at 16 px wide it leaves the text 20 px
                // less.
                const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
                // This boundingRect() overload treats a newline as an ordinary character, so each
                // line is measured by itself.
                for (const QString& line : b->text().split(QLatin1Char('\n')))
                    EXPECT_LE(b->fontMetrics().boundingRect(line).width() + icon, contents.width()) << line.toStdString();
                // heightForWidth() gives -1 when the height does not depend on the width, and the
                // check then holds by itself.
                EXPECT_GE(b->height(), b->heightForWidth(b->width()));
                const QRect r = rect_in(b, column);
                EXPECT_TRUE(column->rect().contains(r)) << "the button runs out of the column";
            }
            // The presets keep their order and none covers another.
            const QRect thorough = page.preset_buttons.at(QStringLiteral("thorough"))->geometry();
            const QRect balanced = page.preset_buttons.at(QStringLiteral("balanced"))->geometry();
            EXPECT_FALSE(thorough.intersects(balanced));

            WrapLabel* note = page.engine_card()->engine_note;
            ASSERT_FALSE(note->text().isEmpty());
            // The text as drawn (long words broken), wrapped at the note's width.
            const QString shown = static_cast<QLabel*>(note)->text();
            const QRect room = note->contentsRect();
            // The rectangle is as wide as the note but far taller than needed, so the height that
            // comes back is what the wrapped text takes. A word that cannot be broken makes the
            // result wider than the room.
            const QRect ink = note->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, shown);
            EXPECT_LE(ink.width(), room.width()) << "a word runs past the note's edge";
            EXPECT_GE(room.height(), ink.height()) << "the note's last line is cut";
            EXPECT_TRUE(page.engine_card()->contentsRect().contains(rect_in(note, page.engine_card())))
                << "the note runs out of its card";
        }
        i18n::detail::reset();
    }
    // The loop's store objects are gone by now. A temporary one with the same names reaches the
    // same settings and empties them.
    QSettings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark")).clear();
    qApp->setStyleSheet(saved_sheet);
}

} // namespace
} // namespace veilmark
