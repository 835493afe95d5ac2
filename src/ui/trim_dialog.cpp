#include "ui/trim_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/pymath.h"
#include "ui/relay.h"
#include "ui/toast.h"

namespace veilmark {

namespace {

constexpr int MS = 1000;
constexpr int FALLBACK_FRAME_MS = 33;

// Seconds to whole milliseconds, to the nearest (a truncation would move a mark that went
// through seconds and back), held inside the slider's integer range.
int to_ms(double seconds)
{
    // Only NaN differs from itself; std::clamp would pass it on to the integer conversion.
    if (!(seconds == seconds)) return 0;
    return static_cast<int>(pymath::round_int(std::clamp(seconds * MS, 0.0, static_cast<double>(INT_MAX))));
}

} // namespace

QString fmt_clock(double seconds)
{
    // NaN counts as 0 too; the comparison is written so that it fails for NaN.
    if (!(seconds > 0)) seconds = 0;
    // Far beyond any video; keeps the integer conversion defined.
    seconds = std::min(seconds, 1e12);
    // Rounding comes before the split so that a carry reaches the minutes: 59.96 s becomes 600
    // tenths and reads 1:00.0, not 0:60.0.
    const long long tenths = pymath::round_int(seconds * 10);
    const long long whole = tenths / 10;
    const long long tenth = tenths % 10;
    const long long hours = whole / 3600;
    const long long minutes = (whole % 3600) / 60;
    const long long secs = whole % 60;
    if (hours != 0)
        return QStringLiteral("%1:%2:%3.%4")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'))
            .arg(tenth);
    return QStringLiteral("%1:%2.%3").arg(minutes).arg(secs, 2, 10, QLatin1Char('0')).arg(tenth);
}

QString describe_trim(const TrimSpan& trim)
{
    return fmt_clock(trim.start) + QStringLiteral("\u2013") + (trim.end ? fmt_clock(*trim.end) : _("end"));
}

int TrimDialog::frame_ms_for(double fps)
{
    // The negated test catches NaN as well as zero and negative rates.
    if (!(fps > 0)) return FALLBACK_FRAME_MS;
    // 25 fps gives 40 ms and 60 fps gives 17. Above 2000 fps the rounding would give 0, so the
    // step is held at 1; the upper bound keeps tiny rates within int.
    return std::max(1, static_cast<int>(pymath::round_int(std::min(1000.0 / fps, 1e9))));
}

TrimDialog::TrimDialog(const QString& path, double duration, double fps, std::optional<TrimSpan> trim,
                       const QString& name, QWidget* parent, FrameSourceFactory open_source)
    : QDialog(parent), link_(std::make_shared<Relay>(this))
{
    setWindowTitle(name.isEmpty() ? _("Trim video") : fill(_("Trim {name}"), {{"name", name}}));
    // The integer part of the duration in ms, at least 1 and within the slider's range.
    duration_ms_ = (duration * MS >= 1) ? static_cast<int>(std::min(duration * MS, static_cast<double>(INT_MAX))) : 1;
    frame_ms_ = frame_ms_for(fps);
    const TrimSpan span = trim.value_or(TrimSpan{0.0, std::nullopt});
    start_ms_ = to_ms(span.start);
    // An open end becomes the full duration, so the rest of the dialog works with two plain
    // numbers; trim() turns it back into an open end.
    end_ms_ = span.end ? to_ms(*span.end) : duration_ms_;

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* intro = new QLabel(_("Keep only the part you need. Only that stretch is analysed and exported, so a "
                               "shorter video is also a faster analysis."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    preview_ = new QLabel;
    preview_->setAlignment(Qt::AlignCenter);
    // The explicit minimum replaces the label's own hint, which follows its pixmap and would keep
    // the dialog from shrinking again once enlarged.
    preview_->setMinimumSize(PREVIEW_WIDTH / 2, PREVIEW_WIDTH * 9 / 32);
    preview_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    preview_->setStyleSheet(QStringLiteral("background: black; border-radius: 6px;"));
    layout->addWidget(preview_, 1);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, duration_ms_);
    slider_->setSingleStep(frame_ms_);
    slider_->setPageStep(1000);
    slider_->setMinimumHeight(24);
    layout->addWidget(slider_);
    strip_ = new TrimStrip;
    layout->addWidget(strip_);

    auto* row = new QHBoxLayout;
    pos_label_ = new QLabel;
    row->addWidget(pos_label_);
    row->addStretch(1);
    btn_start_ = new QPushButton(_("Start here"));
    btn_start_->setToolTip(_("Start the video here  (I)"));
    btn_end_ = new QPushButton(_("End here"));
    btn_end_->setToolTip(_("End the video here  (O)"));
    btn_reset_ = new QPushButton(_("Whole video"));
    btn_reset_->setToolTip(_("Keep the whole video"));
    row->addWidget(btn_start_);
    row->addWidget(btn_end_);
    row->addWidget(btn_reset_);
    layout->addLayout(row);
    range_label_ = new QLabel;
    range_label_->setStyleSheet(QStringLiteral("font-weight: 600;"));
    layout->addWidget(range_label_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btn_start_, &QPushButton::clicked, this, [this] { set_start(); });
    connect(btn_end_, &QPushButton::clicked, this, [this] { set_end(); });
    connect(btn_reset_, &QPushButton::clicked, this, [this] { reset(); });

    connect(new QShortcut(QKeySequence(Qt::Key_I), this), &QShortcut::activated, this, [this] { set_start(); });
    connect(new QShortcut(QKeySequence(Qt::Key_O), this), &QShortcut::activated, this, [this] { set_end(); });

    // on_position() uses grabber_, which is made further down, so the slider must not be moved
    // before then.
    connect(slider_, &QSlider::valueChanged, this, &TrimDialog::on_position);
    connect(this, &TrimDialog::frameReady, this, &TrimDialog::on_frame, Qt::QueuedConnection);

    // The picture goes through the link, which the destructor cuts: a frame finished after
    // the dialog is gone is dropped and ends the grabber's thread.
    grabber_ = std::make_unique<FrameGrabber>(
        path,
        [link = link_, dialog = this](int ms, const QImage& image) {
            // The callback shares ownership of the link, so the link outlives the dialog for as
            // long as the grabber holds the callback. The bare dialog pointer is used only inside
            // the posted call.
            return link->post([dialog, ms, image] { Q_EMIT dialog->frameReady(ms, image); });
        },
        PREVIEW_WIDTH, std::move(open_source));
    pixmap_ = QPixmap();
    resize(PREVIEW_WIDTH + 40, 520);

    slider_->setValue(start_ms_);
    // setValue() emits nothing when the value stays the same, as with a start of 0, so the first
    // picture and labels need this direct call.
    on_position(slider_->value());
    slider_->setFocus();
}

TrimDialog::~TrimDialog()
{
    // The link is closed first, so that a frame finished while the grabber is stopping is not
    // delivered to a dialog being destroyed.
    link_->close();
    grabber_->stop();
}

std::optional<TrimSpan> TrimDialog::trim() const
{
    // An end mark within one frame of the end counts as the end: with 10000 ms and 40 ms frames,
    // 9960 does and 9959 is a real cut.
    const bool at_end = end_ms_ >= duration_ms_ - frame_ms_;
    if (start_ms_ <= 0 && at_end) return std::nullopt;
    TrimSpan span;
    span.start = start_ms_ / static_cast<double>(MS);
    if (!at_end) span.end = end_ms_ / static_cast<double>(MS);
    return span;
}

void TrimDialog::on_position(int pos)
{
    grabber_->request(pos);
    refresh();
}

void TrimDialog::refresh()
{
    const int pos = slider_->value();
    pos_label_->setText(fmt_clock(pos / static_cast<double>(MS)));
    strip_->set_state(duration_ms_, start_ms_, end_ms_, pos);
    // Asking trim() keeps the label in step with the result, including its one-frame tolerance at
    // the end.
    if (!trim()) {
        range_label_->setText(_("Keeping the whole video."));
        return;
    }
    // Marks at 2000 and 9500 in a 10000 ms video read 0:02.0 to 0:09.5, with 0:07.5 of 0:10.0
    // kept.
    range_label_->setText(fill(_("Keeping {start} to {end}  ({kept} of {total})"),
                               {{"start", fmt_clock(start_ms_ / static_cast<double>(MS))},
                                {"end", fmt_clock(end_ms_ / static_cast<double>(MS))},
                                {"kept", fmt_clock((end_ms_ - start_ms_) / static_cast<double>(MS))},
                                {"total", fmt_clock(duration_ms_ / static_cast<double>(MS))}}));
}

void TrimDialog::refuse_mark(bool crossed, const QString& crossed_title, const QString& crossed_text,
                             const QString& closer_text)
{
    // A mark on the other mark, or on its own side of it but too close, has not crossed it: the
    // kept part would only be too short.
    if (crossed)
        show_toast(this, crossed_title, crossed_text, ToastLevel::Warning, 3000);
    else
        show_toast(this, _("Too short to keep"), closer_text, ToastLevel::Warning, 3000);
}

void TrimDialog::set_start()
{
    const int pos = slider_->value();
    // With the half second the message names and the end at 8000, 7500 is accepted, 7501 is too
    // close and 8001 has crossed. A refusal leaves the old mark in place.
    if (pos > end_ms_ - MIN_TRIM_SECONDS * MS) {
        refuse_mark(pos > end_ms_, _("Start is after the end"), _("Set the start before where the kept part ends."),
                    _("Keep at least half a second: set the start a little earlier."));
        return;
    }
    start_ms_ = pos;
    refresh();
}

void TrimDialog::set_end()
{
    const int pos = slider_->value();
    // Mirror of set_start(): with the start at 2000, 2500 is accepted, 2499 is too close and 1999
    // has crossed.
    if (pos < start_ms_ + MIN_TRIM_SECONDS * MS) {
        refuse_mark(pos < start_ms_, _("End is before the start"), _("Set the end after where the kept part begins."),
                    _("Keep at least half a second: set the end a little later."));
        return;
    }
    end_ms_ = pos;
    refresh();
}

void TrimDialog::reset()
{
    // These values make trim() return nothing, meaning the whole video. The slider stays where it
    // is.
    start_ms_ = 0;
    end_ms_ = duration_ms_;
    refresh();
}

void TrimDialog::on_frame(int, const QImage& image)
{
    // The frame is kept at the size it arrived in, so each resize scales from it and not from an
    // already scaled copy.
    pixmap_ = QPixmap::fromImage(image);
    show_pixmap();
}

void TrimDialog::show_pixmap()
{
    // Resizes can come before the first frame has arrived.
    if (pixmap_.isNull()) return;
    preview_->setPixmap(pixmap_.scaled(preview_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TrimDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    show_pixmap();
}

void TrimDialog::done(int result)
{
    // Both accept() and reject() end up here, so the grabber stops whichever way the dialog is
    // closed. The destructor calls stop() again, which also covers a dialog deleted without being
    // closed.
    grabber_->stop();
    QDialog::done(result);
}

} // namespace veilmark
