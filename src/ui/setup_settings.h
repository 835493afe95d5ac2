#pragma once

#include <QString>
#include <QVariant>
#include <array>

#include "core/i18n.h"

class QSettings;

// The setup page's remembered settings: their keys and defaults, the detection presets,
// and the checked reads through which every stored value reaches the page.
namespace veilmark::setup_settings {

inline constexpr const char* THRESHOLD = "detection/threshold";      // int, hundredths
inline constexpr const char* TRACK_GRACE = "detection/track_grace";  // float, seconds
inline constexpr const char* MATCH = "detection/match";              // int, hundredths
inline constexpr const char* FAST_DETECT = "detection/fast_detect";  // bool
inline constexpr const char* SKIP = "detection/skip";                // bool
inline constexpr const char* WRITE_RECORD = "output/write_record";   // bool
inline constexpr const char* QUALITY = "output/quality";             // "standard" or "high"
// Remembered, but never put back by a restore.
inline constexpr const char* USE_GPU = "detection/use_gpu";          // bool
inline constexpr const char* OUTPUT_DIR = "output/dir";              // string
// The crash guard's flags, present only while set.
inline constexpr const char* GPU_PROBE_PENDING = "detection/gpu_probe_pending";
inline constexpr const char* GPU_RUN_PENDING = "detection/gpu_run_pending";
inline constexpr const char* GPU_STALLED = "detection/gpu_stalled";
// The crash guard of graphics-card work, callable from any thread (each opens its own
// settings object and syncs it at once): true before an analysis that detects on the
// graphics card, false after it, also when it failed.
void note_gpu_run(bool active);
// A stalled analysis on the graphics card makes the program go away: the next start runs
// on the processor and says why.
void note_gpu_stalled();

inline constexpr int DEFAULT_THRESHOLD = 75;
inline constexpr double DEFAULT_TRACK_GRACE = 0.0;
inline constexpr int DEFAULT_MATCH = 30;
inline constexpr bool DEFAULT_FAST_DETECT = false;
inline constexpr bool DEFAULT_SKIP = false;
inline constexpr bool DEFAULT_WRITE_RECORD = true;
inline constexpr const char* DEFAULT_QUALITY = "standard";
inline constexpr bool DEFAULT_USE_GPU = true;

struct SettingDefault
{
    const char* key;
    QVariant value;
};

// The settings "Restore default settings" puts back, in the order a restore writes them.
const std::array<SettingDefault, 7>& SETUP_DEFAULTS();

// Keys of an earlier remembered small-faces choice, removed at every load.
inline constexpr std::array<const char*, 3> SMALL_FACES_OLD_KEYS{
    "detection/small_faces", "detection/small_faces_chosen", "detection/small_faces_default_on"};

struct DetectionPreset
{
    const char* key;
    const char* label;  // English; shown through _
    int threshold;      // hundredths
    const char* note;   // English; shown through _
};

inline constexpr std::array<DetectionPreset, 3> DETECTION_PRESETS{{
    {"thorough", N_("Thorough"), 70,
     N_("More faces, also turned or moving ones. May blur a few things that aren't faces.")},
    {"balanced", N_("Balanced"), 75, N_("The right choice for most videos.")},
    {"precise", N_("Precise"), 85,
     N_("Only clear faces. Fewer false blurs, but may miss some: check the review.")},
}};

// The first preset whose threshold is exactly `threshold`, or null.
const DetectionPreset* preset_for(int threshold);

// Reads of the store that check the conversion: a missing key, or a value that cannot be
// read as the type (a word where a number belongs, a number that is not finite), gives
// the fallback.
int stored_int(const QSettings& store, const char* key, int fallback);
double stored_double(const QSettings& store, const char* key, double fallback);
bool stored_bool(const QSettings& store, const char* key, bool fallback);
QString stored_string(const QSettings& store, const char* key, const QString& fallback);

// Writes the store to disk at once; false (and a log line) when that failed.
bool sync_now(QSettings& store);

// The folder of the project opened or saved last, kept for the next "Open project…".
inline constexpr const char* LAST_PROJECT_DIR = "project/last_dir";  // string
void remember_project_folder(const QString& project_path);
// Where the Open project dialog starts: the last project's folder while it exists, else the
// home's videos folder, else its pictures folder, else the home itself.
QString project_start_folder();

} // namespace veilmark::setup_settings
