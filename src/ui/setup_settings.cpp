/*
 * Reads and writes the setup page's remembered settings in a QSettings store. Each stored_
 * function fetches a QVariant, looks at the type it came back as and gives the caller's fallback
 * when the value does not fit. The functions that record something open their own SettingsStore,
 * and the crash guard's ones end with sync_now, so that their flags are on disk before they
 * return.
 */
#include "ui/setup_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <cmath>

#include "core/log.h"
#include "core/settings_store.h"

namespace veilmark::setup_settings {

const std::array<SettingDefault, 7>& SETUP_DEFAULTS()
{
    // The size is part of the type, so a new row needs the 7 changed here and in the header. With
    // a size larger than the list, the spare rows would hold a null key.
    static const std::array<SettingDefault, 7> table{{
        {THRESHOLD, QVariant(DEFAULT_THRESHOLD)},
        {TRACK_GRACE, QVariant(DEFAULT_TRACK_GRACE)},
        {MATCH, QVariant(DEFAULT_MATCH)},
        {FAST_DETECT, QVariant(DEFAULT_FAST_DETECT)},
        {SKIP, QVariant(DEFAULT_SKIP)},
        {WRITE_RECORD, QVariant(DEFAULT_WRITE_RECORD)},
        {QUALITY, QVariant(QString::fromLatin1(DEFAULT_QUALITY))},
    }};
    return table;
}

const DetectionPreset* preset_for(int threshold)
{
    // Only an exact match counts: 75 gives the balanced row, 74 gives null. The pointer leads into
    // a constant table and stays valid for the whole run.
    for (const DetectionPreset& row : DETECTION_PRESETS)
        if (row.threshold == threshold) return &row;
    return nullptr;
}

namespace {

// The stored text of a value that came back as text (every value of an INI store read
// from disk does); values written in this run keep their own type.
bool as_text(const QVariant& v, QString* out)
{
    // Blanks round the text are dropped, so " 75 " reads as 75. When the value is not text, out is
    // left as it was and the caller looks at the other types.
    const int type = v.typeId();
    if (type == QMetaType::QString) {
        *out = v.toString().trimmed();
        return true;
    }
    if (type == QMetaType::QByteArray) {
        *out = QString::fromUtf8(v.toByteArray()).trimmed();
        return true;
    }
    return false;
}

} // namespace

int stored_int(const QSettings& store, const char* key, int fallback)
{
    const QVariant v = store.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    bool ok = false;
    int value = 0;
    QString text;
    if (as_text(v, &text)) {
        value = text.toInt(&ok);
    } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        // Read wide first and checked against the range of int, since the cast alone would change
        // the number: 4294967296 would become 0. Types not named here, such as a double, leave ok
        // false and give the fallback.
        const qlonglong wide = v.toLongLong(&ok);
        ok = ok && wide >= INT_MIN && wide <= INT_MAX;
        value = static_cast<int>(wide);
    }
    return ok ? value : fallback;
}

double stored_double(const QSettings& store, const char* key, double fallback)
{
    const QVariant v = store.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    bool ok = false;
    double value = 0.0;
    QString text;
    if (as_text(v, &text)) {
        value = text.toDouble(&ok);
    } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float ||
               v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        value = v.toDouble(&ok);
    }
    return ok && std::isfinite(value) ? value : fallback;
}

bool stored_bool(const QSettings& store, const char* key, bool fallback)
{
    const QVariant v = store.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    QString text;
    if (as_text(v, &text)) {
        // Case does not matter: "TRUE" and "1" are true, "False" and "0" are false. A word such as
        // "yes" gives the fallback rather than counting as either.
        text = text.toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
        if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
        return fallback;
    }
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        const qlonglong n = v.toLongLong();
        // Another number, such as 2, falls through to the fallback.
        if (n == 0 || n == 1) return n == 1;
    }
    return fallback;
}

QString stored_string(const QSettings& store, const char* key, const QString& fallback)
{
    const QVariant v = store.value(QString::fromLatin1(key));
    if (!v.isValid()) return fallback;
    const int type = v.typeId();
    // Text is returned untrimmed, and a stored empty string comes back empty instead of as the
    // fallback, so callers that need a value must test for that.
    if (type == QMetaType::QString) return v.toString();
    if (type == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
    // A hand-edited line with a comma comes back as a list: not one text.
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) return fallback;
    if (v.canConvert<QString>()) return v.toString();
    return fallback;
}

void note_gpu_run(bool active)
{
    SettingsStore store;
    // The flag is removed rather than set to false, so its mere presence says that a run did not
    // end normally.
    if (active)
        store.setValue(QString::fromLatin1(GPU_RUN_PENDING), true);
    else
        store.remove(QString::fromLatin1(GPU_RUN_PENDING));
    // QSettings may delay a write; if the process died in the graphics work before it, the flag
    // would be lost.
    sync_now(store);
}

void note_gpu_stalled()
{
    SettingsStore store;
    store.setValue(QString::fromLatin1(USE_GPU), false);
    store.setValue(QString::fromLatin1(GPU_STALLED), true);
    sync_now(store);
}

bool sync_now(QSettings& store)
{
    store.sync();
    // status() keeps the first error the object met, so a failure before this call also gives
    // false.
    if (store.status() == QSettings::NoError) return true;
    log::get("setup_page").warning("the settings store could not be written ({})",
                                          store.fileName());
    return false;
}

void remember_project_folder(const QString& project_path)
{
    // An empty path leaves the folder remembered before in place.
    if (project_path.isEmpty()) return;
    SettingsStore store;
    store.setValue(QString::fromLatin1(LAST_PROJECT_DIR), QFileInfo(project_path).absolutePath());
}

QString project_start_folder()
{
    SettingsStore store;
    const QString last = stored_string(store, LAST_PROJECT_DIR, QString());
    // The folder may have been deleted or its drive removed since it was stored, so it is checked
    // at every call.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    for (const auto location : {QStandardPaths::MoviesLocation, QStandardPaths::PicturesLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Qt can answer with the home folder itself when no such folder is set up. Passing over it
        // gives the pictures folder its turn before home is used.
        if (!folder.isEmpty() && folder != QDir::homePath() && QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

} // namespace veilmark::setup_settings
