// The setup page's construction: its widget tree, texts and connections.
#include "ui/setup_page.h"

#include <QCoreApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/i18n.h"
#include "ui/common.h"
#include "ui/engine_card.h"
#include "ui/fitting_buttons.h"
#include "ui/icons.h"
#include "ui/setup_settings.h"
#include "ui/switch.h"
#include "ui/toast.h"
#include "ui/wrap_label.h"

namespace veilmark {

namespace ss = setup_settings;

// Wrapped text needs more height the narrower it is, which the plain hint does not take into
// account. Once the minimum and maximum width are equal the width is settled, so the height for
// that width replaces the hint's. SettingsScroll::sizeHint() reads this value to ask for the whole
// column.
QSize FixedWidthColumn::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    if (hasHeightForWidth() && minimumWidth() == maximumWidth())
        hint.setHeight(heightForWidth(minimumWidth()));
    return hint;
}

namespace {

// A field that shows a folder chosen elsewhere: it takes no focus and no typing, shows no text
// cursor, and a click on it does what its button does.
class ChosenFolderField : public QLineEdit
{
public:
    // The button is kept as a plain pointer and must exist before the field is made; the field
    // does not own it.
    explicit ChosenFolderField(QPushButton* chooser) : chooser_(chooser)
    {
        setReadOnly(true);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The press selects no text; the release over the field presses the button, which does
    // nothing while the button is disabled.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) chooser_->click();
    }

private:
    QPushButton* chooser_;
};

// The settings column's scroll area. It asks for the whole column's height, so a window with
// room to spare shows every setting; it follows the column when a note grows a line; and while
// settings lie below the visible part, a fade with a chevron at its bottom edge says so.
class SettingsScroll : public QScrollArea
{
public:
    // The cue is a child of the scroll area and not of the column, so it stays at the bottom edge
    // while the settings scroll beneath it. The range signal covers a column that grows or
    // shrinks, the value signal covers scrolling.
    SettingsScroll()
    {
        cue_ = new MoreBelowCue(this);
        cue_->setObjectName(QStringLiteral("moreSettingsCue"));
        cue_->hide();
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { sync_cue(); });
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { sync_cue(); });
    }

    // The scroll area takes ownership of the column. The filter lets eventFilter() see the
    // column's layout requests.
    void set_column(QWidget* column)
    {
        setWidget(column);
        column->installEventFilter(this);
    }

    // QScrollArea caps its own hint at a modest size, so the height is taken from the column
    // instead, plus the frame at top and bottom. Without a column the base hint stands.
    QSize sizeHint() const override
    {
        const QSize hint = QScrollArea::sizeHint();
        if (!widget()) return hint;
        return {hint.width(), widget()->minimumSizeHint().height() + 2 * frameWidth()};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The column's layout has settled on a new height: fit the column to it and let the
        // window know the column's wish has changed.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            // The filter runs before the column has handled the event itself. Posting the request,
            // instead of sending it, makes the scroll area refit after the column's layout is
            // done. updateGeometry() then tells the parent layout to ask for sizeHint() again.
            QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }

    // A resize moves the viewport's bottom edge even when the scroll bar's range and value stay
    // the same, so the cue is placed again here.
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        sync_cue();
    }

private:
    class MoreBelowCue : public QWidget
    {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            QColor clear = palette().color(QPalette::Window);
            // The fade starts from the window colour with no opacity, not from transparent black,
            // so that no dark band shows halfway.
            clear.setAlpha(0);
            QLinearGradient fade(0, 0, 0, height());
            fade.setColorAt(0, clear);
            fade.setColorAt(0.6, palette().color(QPalette::Window));
            fade.setColorAt(1, palette().color(QPalette::Window));
            p.fillRect(rect(), fade);
            const int edge = 14;
            // The glyph is centred and sits 2 pixels above the bottom. In a cue 28 high its top is
            // at 28 - 14 - 2 = 12.
            const QRect mark(width() / 2 - edge / 2, height() - edge - 2, edge, edge);
            // Without a glyph the fade alone marks the hidden settings.
            if (const auto glyph = detail::tinted_glyph(QStringLiteral("chevron-down"),
                                                        palette().color(QPalette::WindowText))) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawPixmap(mark, *glyph);
            }
        }
    };

    void sync_cue()
    {
        const QScrollBar* bar = verticalScrollBar();
        // A maximum of 0 means the whole column fits. Otherwise the cue stays until the bar
        // reaches its end.
        const bool more = bar->maximum() > 0 && bar->value() < bar->maximum();
        const QRect area = viewport()->geometry();
        // QRect::bottom() is the last row inside the rectangle, hence 27 for a height of 28: a
        // viewport covering rows 0 to 399 gets its cue on rows 372 to 399.
        cue_->setGeometry(area.left(), area.bottom() - 27, area.width(), 28);
        // The cue lies over live settings, so clicks and the wheel must pass through it.
        cue_->setAttribute(Qt::WA_TransparentForMouseEvents);
        cue_->setVisible(more);
        cue_->raise();
    }

    MoreBelowCue* cue_ = nullptr;
};

// The range is set before the value because a slider clamps its value to the current range. The
// value is also set before the caller connects anything, so callers must give their labels the
// starting text themselves. The slider has no parent until a layout takes it in.
QSlider* make_slider(int lo, int hi, int page_step, int value, const QString& tooltip)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(lo, hi);
    slider->setSingleStep(1);
    slider->setPageStep(page_step);
    slider->setMinimumHeight(24);
    slider->setValue(value);
    slider->setToolTip(tooltip);
    return slider;
}

// The stretch between the two labels keeps the title at the left and the value at the right edge.
// The returned row belongs to no one until it is added to another layout.
QHBoxLayout* value_row(QLabel* title, QLabel* value)
{
    auto* row = new QHBoxLayout;
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(value);
    return row;
}

// Sliders hold whole numbers, so fractions are stored scaled: 45 reads as "0.45" here, and 15
// reads as "1.5 s" in tenths_seconds().
QString hundredths(int value) { return QString::number(value / 100.0, 'f', 2); }
QString tenths_seconds(int value) { return QString::number(value / 10.0, 'f', 1) + QStringLiteral(" s"); }

} // namespace

SetupPage::SetupPage(QWidget* parent) : SetupPage(setup_probes::engine_probes(), parent) {}

SetupPage::SetupPage(std::shared_ptr<const setup_probes::Probes> probes, QWidget* parent) : QWidget(parent)
{
    // This must come first: files_, engine_ and btn_output_dir, which the rest of the constructor
    // uses, are created in it.
    build_widgets(std::move(probes));

    connect(files_, &FileListPanel::listChanged, this, &SetupPage::update_start_label);
    // What the main window follows of the list, told after the page's own refresh.
    connect(files_, &FileListPanel::filesRemoved, this, &SetupPage::filesRemoved);
    connect(files_, &FileListPanel::fileCountChanged, this, &SetupPage::fileCountChanged);
    connect(files_, &FileListPanel::projectRequested, this, &SetupPage::projectRequested);
    connect(files_, &FileListPanel::saveProjectRequested, this, &SetupPage::saveProjectRequested);

    queue_buttons = files_->buttons();
    queue_buttons.push_back(btn_output_dir);

    load_settings();
    engine_->start_probe();
}

SetupPage::~SetupPage() = default;

void SetupPage::build_widgets(std::shared_ptr<const setup_probes::Probes> probes)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(12);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    outer->addLayout(columns, 1);

    // The file list.
    FileListPanel::Host host;
    host.toasts = this;
    // start_btn is created later, by build_start_row(), so this must not be called before that has
    // run. The lambda reads the member at the time of the call, so it can be set up here already.
    host.start_text = [this] { return start_btn->text(); };
    // The page's own callbacks may be unset, and an empty std::function throws when called, so the
    // answer is then 0. They are looked up at each call and can be assigned after the page is
    // built.
    host.saveable_files = [this] { return saveable_files ? saveable_files() : 0; };
    host.files_with_faces_found = [this] { return files_with_faces_found ? files_with_faces_found() : 0; };
    // The panel gets a copy of the shared pointer because probes is still needed; the settings
    // column below takes the original by move.
    files_ = new FileListPanel(probes, std::move(host));
    columns->addWidget(files_, 1);

    build_settings_column(*columns, std::move(probes));
    outer->addLayout(build_start_row());
    update_start_label();
}

// Builds the scroll area first and fills the column before handing it over. The boxes depend on
// that order: build_output_box() reads the width of right_holder to choose its layout.
void SetupPage::build_settings_column(QHBoxLayout& columns, std::shared_ptr<const setup_probes::Probes> probes)
{
    auto* settings_scroll = new SettingsScroll;
    right_scroll = settings_scroll;
    right_scroll->setWidgetResizable(true);
    right_scroll->setFrameShape(QFrame::NoFrame);
    right_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    right_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    right_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    right_scroll->viewport()->setAutoFillBackground(false);
    // The column's 300 pixels plus the scroll bar's width plus 4 to spare, so the bar can appear
    // without covering settings or narrowing them. With a bar 14 wide this gives 318. There is no
    // horizontal scroll bar to reach anything cut off.
    right_scroll->setFixedWidth(300 + right_scroll->verticalScrollBar()->sizeHint().width() + 4);
    // sizeHint() asks for the full column, but that is a wish; this lower floor lets the window
    // shrink and the settings scroll.
    right_scroll->setMinimumHeight(160);
    // The column scrolls to the setting that takes focus; the area itself is no Tab stop.
    right_scroll->setFocusPolicy(Qt::NoFocus);
    columns.addWidget(right_scroll);

    right_holder = new FixedWidthColumn;
    // Fixing the width makes the minimum and maximum equal, the condition under which
    // FixedWidthColumn computes its height from the width.
    right_holder->setFixedWidth(300);
    right_holder->setAutoFillBackground(false);
    auto* right = new QVBoxLayout(right_holder);
    right->setSpacing(12);

    right->addWidget(build_detection_box(std::move(probes)));
    right->addWidget(build_output_box());
    // Spare height goes below the boxes instead of stretching them.
    right->addStretch(1);
    settings_scroll->set_column(right_holder);
}

QGroupBox* SetupPage::build_detection_box(std::shared_ptr<const setup_probes::Probes> probes)
{
    auto* detection_box = new QGroupBox(_("Detection"));
    auto* detection = new QVBoxLayout(detection_box);
    detection->setSpacing(8);

    skip_detect = new Switch(_("Skip detection (add all faces manually)"));
    skip_detect->setToolTip(
        tip(_("Don't look for faces automatically: you mark each one yourself in the review.")));
    skip_detect_note = new QLabel(_("You'll go to the review with no faces found - add them by hand."));
    skip_detect_note->setWordWrap(true);
    skip_detect_note->setStyleSheet(QStringLiteral("color: palette(mid);"));
    skip_detect_note->hide();
    sensitivity_title = new QLabel(_("Sensitivity"));
    sensitivity_title->setToolTip(tip(_("How sure Veilmark must be before it counts something as a face.")));
    detection->addWidget(skip_detect);
    detection->addWidget(skip_detect_note);
    detection->addWidget(sensitivity_title);

    // The presets stand one under another when a language's names do not fit side by side.
    preset_row = new ButtonRow(4);
    // Each preset stands for one threshold value, which its button hands to on_preset_clicked().
    // The buttons are also stored under the preset's key, which is not translated and so stays the
    // same in every language.
    for (const ss::DetectionPreset& preset : ss::DETECTION_PRESETS) {
        auto* button = new QPushButton(_(preset.label));
        button->setCheckable(true);
        button->setToolTip(tip(_(preset.note)));
        // A narrower padding than other buttons, the focus ring's included, so three names fit.
        button->setStyleSheet(
            QStringLiteral("QPushButton { padding: 7px 8px; } QPushButton:focus { padding: 6px 7px; }"));
        preset_row->add(button);
        preset_buttons[QString::fromLatin1(preset.key)] = button;
        const int value = preset.threshold;
        // clicked is emitted for the user's action but not when code checks the button, so marking
        // a preset from code does not apply it again.
        connect(button, &QPushButton::clicked, this, [this, value] { on_preset_clicked(value); });
    }
    detection->addWidget(preset_row);
    preset_note = new QLabel;
    preset_note->setWordWrap(true);
    preset_note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for two lines is kept from the start, so switching between a one-line and a two-line
    // note does not move the settings below.
    preset_note->setMinimumHeight(2 * preset_note->fontMetrics().lineSpacing());
    detection->addWidget(preset_note);
    // Greyed with the presets, in the grey of their names rather than a label's darker one.
    for (QLabel* words : {sensitivity_title, preset_note})
        words->setStyleSheet(QStringLiteral("QLabel:disabled { color: palette(mid); }"));

    // The engine card.
    engine_ = new EngineCard(std::move(probes));
    detection->addWidget(engine_);

    // Takes a second line rather than cutting a long translation.
    btn_defaults = new WrapButton(_("Restore default settings"));
    btn_defaults->setToolTip(tip(_("Puts the detection settings and the blur look back to how Veilmark started "
                                   "out. Your files and output folder are untouched.")));
    detection->addWidget(btn_defaults);

    advanced_btn = new QToolButton;
    advanced_btn->setText(_("Advanced"));
    advanced_btn->setCheckable(true);
    // The right arrow matches the advanced box, which starts hidden; on_advanced_toggled() changes
    // both together.
    advanced_btn->setArrowType(Qt::RightArrow);
    advanced_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A ring in the room of the padding shows keyboard focus without moving anything.
    advanced_btn->setStyleSheet(
        QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 4px; padding: 0; }"
                       "QToolButton:focus { border-color: palette(highlight); }"));
    advanced_btn->setCursor(Qt::PointingHandCursor);
    detection->addWidget(advanced_btn);

    detection->addWidget(build_advanced_box());

    // clicked again, not toggled: setting the switch from code does not run the handler.
    connect(skip_detect, &QCheckBox::clicked, this, &SetupPage::on_skip_detect_clicked);
    connect(btn_defaults, &QPushButton::clicked, this, [this] { on_restore_defaults(); });
    connect(advanced_btn, &QToolButton::toggled, this, &SetupPage::on_advanced_toggled);
    // The sliders got their starting values before their signals were connected, so this first
    // sync has to be called by hand.
    sync_preset();
    return detection_box;
}

// Builds the hidden box of fine settings. Each slider's label takes its starting text from the
// same default as the slider, so a default must lie within the slider's range: otherwise the
// slider would clamp it while the label showed the unclamped number.
QWidget* SetupPage::build_advanced_box()
{
    advanced_box = new QWidget;
    advanced_box->hide();
    auto* advanced = new QVBoxLayout(advanced_box);
    advanced->setContentsMargins(0, 0, 0, 0);
    advanced->setSpacing(8);

    const QString threshold_tip = tip(_("Lower finds more faces, but may also blur things that aren't faces."));
    threshold_title = new QLabel(_("Threshold"));
    threshold_title->setToolTip(threshold_tip);
    threshold_label = new QLabel(hundredths(ss::DEFAULT_THRESHOLD));
    // In hundredths: 0 to 100 stands for 0.00 to 1.00, and a page step moves by 0.10.
    threshold = make_slider(0, 100, 10, ss::DEFAULT_THRESHOLD, threshold_tip);
    small_faces = new Switch(_("Detailed detection (slower)"));
    small_faces->setToolTip(tip(_("Also finds small faces far in the background. Takes several times longer. "
                                  "Off each time Veilmark starts.")));
    // The switch still goes into the layout below, where a hidden widget takes no room.
    small_faces->hide();
    fast_detect = new Switch(_("Faster detection (less accurate)"));
    fast_detect->setToolTip(tip(_("Quicker on large videos, but may miss very small faces.")));
    const QString grace_tip = tip(
        _("Keeps a face blurred for a moment when it is briefly hidden. Raise it if the blur flickers."));
    auto* grace_title = new QLabel(_("Tracking persistence"));
    grace_title->setToolTip(grace_tip);
    // The default is in seconds and the slider counts tenths. Rounding comes before the cast
    // because a cast cuts off the fraction: a product of 14.999 would become 14 instead of 15.
    const int grace_default = static_cast<int>(std::nearbyint(ss::DEFAULT_TRACK_GRACE * 10));
    track_grace_label = new QLabel(tenths_seconds(grace_default));
    // 0 to 50 tenths, that is 0.0 to 5.0 seconds, in page steps of half a second.
    track_grace = make_slider(0, 50, 5, grace_default, grace_tip);
    const QString match_tip = tip(_("Lower it if the blur loses faces that move fast. Too low may mix up faces "
                                    "that are close together."));
    auto* match_title = new QLabel(_("Track matching"));
    match_title->setToolTip(match_tip);
    match_label = new QLabel(hundredths(ss::DEFAULT_MATCH));
    // In hundredths, from 0.05 to 0.95, so the extremes 0 and 1 cannot be chosen.
    match_threshold = make_slider(5, 95, 10, ss::DEFAULT_MATCH, match_tip);

    advanced->addLayout(value_row(threshold_title, threshold_label));
    advanced->addWidget(threshold);
    advanced->addWidget(small_faces);
    advanced->addWidget(fast_detect);
    advanced->addLayout(value_row(grace_title, track_grace_label));
    advanced->addWidget(track_grace);
    advanced->addLayout(value_row(match_title, match_label));
    advanced->addWidget(match_threshold);

    // Slots run in the order they were connected, so the label already shows the new number when
    // sync_preset() runs.
    connect(threshold, &QSlider::valueChanged, this, [this](int v) { threshold_label->setText(hundredths(v)); });
    connect(threshold, &QSlider::valueChanged, this, [this] { sync_preset(); });
    connect(track_grace, &QSlider::valueChanged, this,
            [this](int v) { track_grace_label->setText(tenths_seconds(v)); });
    connect(match_threshold, &QSlider::valueChanged, this, [this](int v) { match_label->setText(hundredths(v)); });
    // These three settings refresh the Advanced label, while the threshold goes to sync_preset()
    // instead.
    connect(fast_detect, &QCheckBox::toggled, this, [this] { sync_advanced_label(); });
    connect(track_grace, &QSlider::valueChanged, this, [this] { sync_advanced_label(); });
    connect(match_threshold, &QSlider::valueChanged, this, [this] { sync_advanced_label(); });
    return advanced_box;
}

// Needs right_holder with its width already fixed, because the layout of the quality row is
// decided here, once, from the room that width leaves.
QGroupBox* SetupPage::build_output_box()
{
    auto* output_box = new QGroupBox(_("Output"));
    auto* output = new QVBoxLayout(output_box);
    output->setSpacing(8);
    // Created before the folder field, which takes the button as its chooser and presses it on a
    // click.
    btn_output_dir = with_icon(new QPushButton(_("Choose")), QStringLiteral("folder-open"));
    // The folder is chosen with the button, which Tab reaches; a click on the field opens the
    // same choice.
    output_dir = new ChosenFolderField(btn_output_dir);
    output_dir->setPlaceholderText(_("Output folder"));
    output_dir->setToolTip(_("The output folder is set with the Choose button."));
    output->addWidget(output_dir);
    auto* output_btns = new QHBoxLayout;
    output_btns->setSpacing(4);
    btn_open_output = with_icon(new QPushButton(_("Open")), QStringLiteral("folder"));
    btn_open_output->setToolTip(_("Open the output folder"));
    output_btns->addWidget(btn_output_dir);
    output_btns->addWidget(btn_open_output);
    output->addLayout(output_btns);
    auto* quality_label = new QLabel(_("Video quality"));
    quality_combo = new QComboBox;
    // The second argument is the item's data: a fixed key that does not change with the language,
    // unlike the text shown.
    quality_combo->addItem(_("Standard"), QStringLiteral("standard"));
    quality_combo->addItem(_("High (larger files)"), QStringLiteral("high"));
    quality_combo->setToolTip(
        tip(_("High keeps more fine detail from sharp or high-bitrate videos, for files about twice as large.")));
    // Side by side where the language's words fit the column, else the combo under its label.
    quality_label->ensurePolished();
    // Polishing applies the style sheet's fonts and padding, which otherwise happens when a widget
    // is first shown. Without it the size hints measured below could differ from the final sizes.
    quality_combo->ensurePolished();
    constexpr int quality_spacing = 8;
    const QMargins margins = output->contentsMargins();
    // The width left inside the group box. With margins of 9 and a frame of 1 it is 300 - 18 - 2 =
    // 280, so a label of 90 and a combo of 170 fit side by side (90 + 8 + 170 = 268), while a
    // combo of 190 goes under its label.
    const int room = right_holder->width() - margins.left() - margins.right() -
                     2 * output_box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const bool side_by_side =
        quality_label->sizeHint().width() + quality_spacing + quality_combo->sizeHint().width() <= room;
    // The two layout classes have no common type for the conditional operator, so one side is cast
    // to the shared base and the other converts to it.
    QBoxLayout* quality_row = side_by_side ? static_cast<QBoxLayout*>(new QHBoxLayout) : new QVBoxLayout;
    quality_row->setSpacing(side_by_side ? quality_spacing : 4);
    quality_row->addWidget(quality_label);
    quality_row->addWidget(quality_combo, 1);
    output->addLayout(quality_row);
    record_check = new Switch(_("Write an anonymisation record"));
    record_check->setToolTip(
        tip(_("Also saves a text file describing what was hidden, which you can check later.")));
    record_check->setChecked(ss::DEFAULT_WRITE_RECORD);
    output->addWidget(record_check);
    btn_verify = with_icon(new QPushButton(_("Check a record…")), QStringLiteral("check"));
    btn_verify->setToolTip(tip(_("Check that a record still matches its videos.")));
    output->addWidget(btn_verify);
    // The lambdas take no argument, so the checked flag that clicked carries is not passed on.
    connect(btn_output_dir, &QPushButton::clicked, this, [this] { choose_output_dir(); });
    connect(btn_open_output, &QPushButton::clicked, this, [this] { open_output_dir(); });
    connect(btn_verify, &QPushButton::clicked, this, [this] { on_verify_clicked(); });

    return output_box;
}

// The status text and the note share the spare width 1 to 2. While the note is hidden it takes no
// room and the status text gets all of it. start_btn is created here, which the file panel's
// start_text callback relies on.
QBoxLayout* SetupPage::build_start_row()
{
    auto* bottom = new QHBoxLayout;
    queue_status_label = new QLabel;
    bottom->addWidget(queue_status_label, 1);
    detection_off_note = new QLabel(_("Detection is off: no faces will be found, only the boxes you draw are covered."));
    detection_off_note->setWordWrap(true);
    detection_off_note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    detection_off_note->hide();
    bottom->addWidget(detection_off_note, 2);
    start_btn = make_primary(with_icon(new QPushButton(_("Find faces")), QStringLiteral("start")));
    bottom->addWidget(start_btn);
    connect(start_btn, &QPushButton::clicked, this, [this] { on_start_clicked(); });
    return bottom;
}

void SetupPage::on_advanced_toggled(bool open)
{
    advanced_box->setVisible(open);
    if (open) {
        // Showing the box only schedules a new layout, so its position and the scroll range are
        // still the old ones here. The zero timer waits for the event loop to come round before
        // scrolling, and with the page as its context it is dropped if the page is destroyed
        // first.
        QTimer::singleShot(0, this, [this] {
            // The box may have been closed again before the timer fires. The 8 is a vertical
            // margin kept around the box.
            if (advanced_box->isVisible()) right_scroll->ensureWidgetVisible(advanced_box, 0, 8);
        });
    }
    advanced_btn->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

void SetupPage::warn(const QString& message) { show_warning(this, message); }

} // namespace veilmark
