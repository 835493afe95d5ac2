// Starts Veilmark's own window the way the program does, on whatever screen the platform
// offers, and prints what the first window looks like: its size, the screen's free area and
// how the setup page's settings column fits. The first-window tests run it once per screen
// size, since a process cannot change the offscreen platform's screen once it runs.
// With VEILMARK_PROBE_SHOT set, a picture of the window is written there too; with
// VEILMARK_PROBE_DARK=1 the window is in the dark colour scheme.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <cstdio>

#include "app/app_window.h"
#include "app/startup.h"
#include "core/paths.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace {

// The widget's rectangle in the coordinates of `ancestor`.
QRect rect_in(const QWidget* widget, const QWidget* ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

void report(veilmark::AppWindow& window)
{
    using namespace veilmark;
    SetupPage& page = *window.setup_page;
    const QRect area = window.screen()->availableGeometry();
    const QScrollBar* bar = page.right_scroll->verticalScrollBar();
    const QWidget* viewport = page.right_scroll->viewport();
    // The last setting of the column, seen whole inside the column's viewport.
    const QRect verify = rect_in(page.btn_verify, viewport);
    const bool last_seen = viewport->rect().contains(verify);
    const WrapLabel* note = page.engine_card()->engine_note;
    std::printf("window=%dx%d\n", window.width(), window.height());
    std::printf("frame=%dx%d\n", window.frameGeometry().width(), window.frameGeometry().height());
    std::printf("area=%dx%d\n", area.width(), area.height());
    std::printf("scroll=%d visible=%d\n", bar->maximum(), bar->isVisible() ? 1 : 0);
    std::printf("bar_width=%d\n", bar->isVisible() ? bar->width() : 0);
    std::printf("last_seen=%d\n", last_seen ? 1 : 0);
    std::printf("note=%d/%d\n", note->height(), note->heightForWidth(note->width()));
    const QWidget* cue = page.right_scroll->findChild<QWidget*>(QStringLiteral("moreSettingsCue"));
    std::printf("cue=%d\n", cue && cue->isVisible() ? 1 : 0);
    std::fflush(stdout);
    const QString shot = qEnvironmentVariable("VEILMARK_PROBE_SHOT");
    if (!shot.isEmpty()) window.grab().save(shot);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace veilmark;
    paths::set_program_dir(QStringLiteral(VEILMARK_PROBE_PROGRAM_DIR));
    return startup::run(argc, argv, [] {
        if (qEnvironmentVariable("VEILMARK_PROBE_DARK") == QLatin1String("1")) detail::set_dark(true);
        AppServices services = AppServices::real();
        services.clean_hdr = {};
        services.clean_previews = {};
        services.clean_downloads = {};
        auto window = std::make_unique<AppWindow>(services);
        AppWindow* shown = window.get();
        // Reported once the shown window has been laid out and its engine note written.
        auto* poll = new QTimer(shown);
        poll->start(20);
        QObject::connect(poll, &QTimer::timeout, shown, [shown, poll, waited = 0, settled = 0]() mutable {
            // A few more turns after the answer, for the layouts it changes to settle.
            if (!shown->setup_page->engine_info() && ++waited < 1500) return;
            if (++settled < 5) return;
            poll->stop();
            report(*shown);
            QCoreApplication::quit();
        });
        return window;
    });
}
