#pragma once

#include <QString>
#include <QStringList>

// The output folders this program has used, a short list kept in the settings (latest first),
// so that a start finds again what earlier runs left inside them.
namespace veilmark::output_folders {

inline constexpr const char* SETTINGS_KEY = "app/output_folders";
inline constexpr int KEPT = 8;

// Puts folder first among the folders used (once, by its cleaned path), keeping the KEPT latest.
// A blank folder is not noted.
void note_used(const QString& folder);

// The folders used, latest first.
QStringList used();

} // namespace veilmark::output_folders
