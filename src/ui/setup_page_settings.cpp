// The setup page's detection and output settings: presets, the Advanced summary, skip
// detection, and the remembered values with their loading, saving and restoring.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QToolButton>
#include <algorithm>

#include "core/settings_store.h"
#include "core/fill.h"
#include "core/i18n.h"
#include "core/pymath.h"
#include "ui/dialog_seam.h"
#include "ui/engine_card.h"
#include "ui/setup_page.h"
#include "ui/theme.h"
#include "ui/setup_settings.h"
#include "ui/switch.h"

namespace veilmark {

namespace ss = setup_settings;

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }

// Seconds to the slider's tenths, a half going to the even neighbour; the slider clamps
// what lies outside its range, so only the conversion itself needs bounding.
int to_tenths(double seconds)
{
    // For example, 1.25 seconds is 12.5 tenths and becomes 12, while 0.75 seconds is 7.5 tenths
    // and becomes 8.
    return static_cast<int>(pymath::round_int(std::clamp(seconds * 10, -1e6, 1e6)));
}

} // namespace

// The slider counts tenths of a second, so a position of 15 means 1.5 seconds; to_tenths() goes
// the other way.
double SetupPage::track_grace_seconds() const { return track_grace->value() / 10.0; }

QString SetupPage::export_quality() const
{
    const QVariant data = quality_combo->currentData();
    // The data is invalid when the combo box has no current entry, and the default quality stands
    // in.
    return data.isValid() ? data.toString() : QString::fromLatin1(ss::DEFAULT_QUALITY);
}

void SetupPage::set_quality(const QString& value)
{
    const int index = quality_combo->findData(value);
    // A value the combo box doesn't offer, such as an outdated stored one, selects the first entry
    // instead of leaving the box blank.
    quality_combo->setCurrentIndex(index >= 0 ? index : 0);
}

bool SetupPage::write_record() const { return record_check->isChecked(); }

// Collects the page's present values into a copy, so moving a slider afterwards doesn't change
// parameters already handed out. The threshold and match sliders count hundredths: a position of
// 45 becomes 0.45.
batch::AnalysisParams SetupPage::analysis_params(int row) const
{
    batch::AnalysisParams p;
    p.input_path = files_->input_path(row);
    p.source_stamp = media::file_stamp(p.input_path);
    p.confidence_threshold = threshold->value() / 100.0;
    p.track_grace_seconds = track_grace_seconds();
    p.iou_threshold = match_threshold->value() / 100.0;
    p.detection_downscale = fast_detect->isChecked();
    p.skip_detection = skip_detect->isChecked();
    p.use_gpu = gpu_allowed();
    // Written only when the switch is on; otherwise the field keeps the default that
    // AnalysisParams gives it.
    if (small_faces->isChecked()) p.small_faces = true;
    p.trim = files_->item_trim(row);
    return p;
}

QString SetupPage::output_folder() const { return output_dir->text().trimmed(); }

bool SetupPage::gpu_allowed() const { return engine_->gpu_allowed(); }

std::optional<face_detector::EngineInfo> SetupPage::engine_info() const { return engine_->engine_info(); }

void SetupPage::refresh_engine_status() { engine_->start_probe(); }

void SetupPage::note_clean_exit() { engine_->note_clean_exit(); }

// A preset sets more than the threshold: the tracking and match sliders go back to their defaults
// as well, while the faster detection switch is left alone.
void SetupPage::on_preset_clicked(int value)
{
    threshold->setValue(value);
    track_grace->setValue(to_tenths(ss::DEFAULT_TRACK_GRACE));
    match_threshold->setValue(ss::DEFAULT_MATCH);
    // A slider sends no signal when its value doesn't change, so this direct call brings the
    // buttons back in line even when the preset already in force is clicked again.
    sync_preset();
}

void SetupPage::sync_preset()
{
    // The match is null when the threshold belongs to no preset. Every button is then unchecked
    // and the note gives the number, so a slider at 37 reads 0.37.
    const ss::DetectionPreset* match = ss::preset_for(threshold->value());
    for (const auto& [preset_key, button] : preset_buttons)
        button->setChecked(match && preset_key == QString::fromLatin1(match->key));
    if (match)
        preset_note->setText(_(match->note));
    else
        preset_note->setText(fill(_("Custom threshold ({value:.2f}), set under Advanced."),
                                  {{"value", threshold->value() / 100.0}}));
}

void SetupPage::sync_advanced_label()
{
    // The seconds are compared exactly, which works as long as the default is a whole number of
    // tenths; otherwise the label would read as changed at every slider position. The threshold
    // isn't counted, as the preset note already reports it.
    const bool changed = track_grace_seconds() != ss::DEFAULT_TRACK_GRACE ||
                         match_threshold->value() != ss::DEFAULT_MATCH ||
                         fast_detect->isChecked() != ss::DEFAULT_FAST_DETECT;
    advanced_btn->setText(changed ? _("Advanced  \u00B7  changed") : _("Advanced"));
}

void SetupPage::on_skip_detect_clicked(bool) { sync_skip_detect(); }

// Brings everything that depends on the skip switch in line with it, so code that sets the switch
// itself calls this afterwards.
void SetupPage::sync_skip_detect()
{
    const bool skip = skip_detect->isChecked();
    skip_detect_note->setVisible(skip);
    // This note alone is checked for null; the other widgets used here must already exist when
    // this runs.
    if (detection_off_note) {
        detection_off_note->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(warning_color()));
        detection_off_note->setVisible(skip);
    }
    std::vector<QWidget*> greyed{threshold_title, threshold, threshold_label, sensitivity_title, preset_note};
    for (const auto& entry : preset_buttons) greyed.push_back(entry.second);
    // Disabling advanced_box also disables the widgets inside it, so they need no entry of their
    // own.
    greyed.insert(greyed.end(), {small_faces, engine_, advanced_btn, advanced_box});
    for (QWidget* w : greyed) w->setEnabled(!skip);
    // The start button's text and tooltip depend on the switch as well.
    update_start_label();
}

// Fills the page from the store, with a default for each value that has none. The labels that sum
// up several widgets are refreshed after those widgets are set.
void SetupPage::load_settings()
{
    SettingsStore store;
    threshold->setValue(ss::stored_int(store, ss::THRESHOLD, ss::DEFAULT_THRESHOLD));
    track_grace->setValue(to_tenths(ss::stored_double(store, ss::TRACK_GRACE, ss::DEFAULT_TRACK_GRACE)));
    match_threshold->setValue(ss::stored_int(store, ss::MATCH, ss::DEFAULT_MATCH));
    fast_detect->setChecked(ss::stored_bool(store, ss::FAST_DETECT, ss::DEFAULT_FAST_DETECT));
    skip_detect->setChecked(ss::stored_bool(store, ss::SKIP, ss::DEFAULT_SKIP));
    sync_skip_detect();
    for (const char* old : ss::SMALL_FACES_OLD_KEYS) store.remove(key(old));
    engine_->load(store);
    // This switch isn't remembered: it starts off at every load, save_settings() doesn't write it,
    // and the keys once used for it are removed above.
    small_faces->setChecked(false);
    const QString folder = ss::stored_string(store, ss::OUTPUT_DIR, QString());
    // With no folder stored, the field keeps the text it already has.
    if (!folder.isEmpty()) output_dir->setText(folder);
    record_check->setChecked(ss::stored_bool(store, ss::WRITE_RECORD, ss::DEFAULT_WRITE_RECORD));
    set_quality(ss::stored_string(store, ss::QUALITY, QString::fromLatin1(ss::DEFAULT_QUALITY)));
    sync_advanced_label();
}

// Values go out in the units load_settings() expects: threshold and match as slider positions,
// tracking in seconds. A tracking slider at 15 is stored as 1.5 and comes back as 15 through
// to_tenths().
void SetupPage::save_settings()
{
    SettingsStore store;
    store.setValue(key(ss::THRESHOLD), threshold->value());
    store.setValue(key(ss::TRACK_GRACE), track_grace_seconds());
    store.setValue(key(ss::MATCH), match_threshold->value());
    store.setValue(key(ss::FAST_DETECT), fast_detect->isChecked());
    store.setValue(key(ss::SKIP), skip_detect->isChecked());
    engine_->save(store);
    store.setValue(key(ss::OUTPUT_DIR), output_folder());
    store.setValue(key(ss::WRITE_RECORD), record_check->isChecked());
    store.setValue(key(ss::QUALITY), export_quality());
}

// Sets the widgets first and then writes the defaults to the store, so the page and the stored
// values agree without a call to save_settings(). The output folder field and the engine card are
// not touched here.
void SetupPage::restore_defaults()
{
    threshold->setValue(ss::DEFAULT_THRESHOLD);
    track_grace->setValue(to_tenths(ss::DEFAULT_TRACK_GRACE));
    match_threshold->setValue(ss::DEFAULT_MATCH);
    fast_detect->setChecked(ss::DEFAULT_FAST_DETECT);
    skip_detect->setChecked(ss::DEFAULT_SKIP);
    sync_skip_detect();
    record_check->setChecked(ss::DEFAULT_WRITE_RECORD);
    set_quality(QString::fromLatin1(ss::DEFAULT_QUALITY));
    SettingsStore store;
    for (const ss::SettingDefault& entry : ss::SETUP_DEFAULTS()) store.setValue(key(entry.key), entry.value);
    ss::sync_now(store);
}

void SetupPage::on_restore_defaults()
{
    const QString text =
        _("This puts the detection settings (threshold, tracking, skip detection, faster detection), the "
          "anonymisation record and the blur look from the review step (intensity, box margins, cover shape and "
          "image) back to how Veilmark started out.") +
        QStringLiteral("\n\n") + _("Your files, the output folder and the graphics card setting are not touched.") +
        QStringLiteral("\n\n") + _("Restore them?");
    // No is the preselected button, so pressing Enter by reflex changes nothing.
    const auto answer = dialogs::question(this, _("Restore default settings"), text,
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // The page only announces the wish here; its own share of the work is in restore_defaults(),
    // which this handler doesn't call itself.
    if (answer == QMessageBox::Yes) Q_EMIT restoreDefaultsRequested();
}

} // namespace veilmark
