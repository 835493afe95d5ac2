// The setup page's detection engine card and the crash guard of graphics-card work.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include "core/i18n.h"
#include "ui/setup_page.h"
#include "ui/setup_settings.h"
#include "ui/switch.h"
#include "ui/theme.h"
#include "ui/wrap_label.h"

namespace veilmark {

void note_gpu_run(bool) {}
void note_gpu_stalled() {}

void SetupPage::set_engine_state(const QString& state, const QString& text)
{
    QString mark;
    QString colour_rule;
    if (state == QLatin1String("problem")) {
        const StatusColors colors = status_colors(ToastLevel::Warning);
        gpu_card->setStyleSheet(QStringLiteral("QFrame#gpuCard { background: %1; border: 1px solid %2; "
                                               "border-radius: 8px; }")
                                    .arg(colors.background, colors.text));
        mark = colors.text;
        colour_rule = QStringLiteral("color: %1;").arg(colors.text);
    } else {
        gpu_card->setStyleSheet(
            QStringLiteral("QFrame#gpuCard { border: 1px solid palette(mid); border-radius: 8px; }"));
        mark = badge_color(state == QLatin1String("gpu") ? StatusLevel::Success : StatusLevel::Info);
        colour_rule = state == QLatin1String("gpu") ? QString() : QStringLiteral("color: palette(mid);");
    }
    engine_dot->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(mark));
    engine_dot->setVisible(!text.isEmpty() && state != QLatin1String("checking"));
    engine_note->setStyleSheet(colour_rule + QStringLiteral(" background: transparent;"));
    engine_note->setText(text);
    engine_note->setToolTip(text);
    gpu_retry_btn->setVisible(state == QLatin1String("problem"));
}

void SetupPage::load_gpu_setting(QSettings&) {}
void SetupPage::start_engine_probe() {}
void SetupPage::on_engine_ready(int, const face_detector::EngineInfo&) {}
void SetupPage::on_use_gpu_toggled(bool) {}
void SetupPage::on_gpu_retry() {}
std::optional<face_detector::EngineInfo> SetupPage::engine_info() const { return engine_info_; }
void SetupPage::refresh_engine_status() { start_engine_probe(); }
void SetupPage::note_clean_exit() {}

} // namespace veilmark
