#pragma once

#include <QString>
#include <QStringList>

// Translation of user-facing texts into the interface language chosen at start-up.
namespace veilmark::i18n {

inline constexpr const char* SETTINGS_KEY = "app/language";
inline constexpr const char* DEFAULT = "en";
inline constexpr const char* SYSTEM = "system";
inline constexpr const char* PSEUDO = "pseudo";
inline constexpr const char* DOMAIN = "veilmark";
// Environment variable that, when set and not empty, replaces the saved choice.
inline constexpr const char* LANG_ENV = "VEILMARK_LANG";

// The "locale" folder beside the program.
QString locale_dir();

// The languages with a catalogue file, DEFAULT first.
QStringList available();
// The language's name in that language, or the code itself.
QString native_name(const QString& code);
// The language to run in: the saved code when it has a catalogue, PSEUDO, or else
// the first system language with a catalogue, else DEFAULT.
QString resolve(const QString& saved, const QStringList& system_languages);
QString system_language(const QStringList& system_languages);
// The language in force: DEFAULT, PSEUDO or the installed code.
QString current();
// Loads a language and makes it the running one; called once, at start-up,
// before any other thread exists. A broken catalogue leaves English in force.
void install(const QString& code);
// A message in another language than the running one (GUI thread only).
QString translate_in(const QString& code, const QString& message);

// The saved choice: VEILMARK_LANG when set and not empty, else the setting
// SETTINGS_KEY of QSettings("Veilmark", "Veilmark"), else empty.
QString saved_choice();
// install(resolve(saved_choice(), the system's interface languages)).
void install_at_startup();

// True when a code may name a catalogue file: letters, digits, "_" and "-" only.
bool is_safe_code(const QString& code);

QString gettext(const QString& message);
QString ngettext(const QString& singular, const QString& plural, long long n);
QString pgettext(const QString& context, const QString& message);

namespace detail {
// Back to the start-up state (English, empty cache). Tests only.
void reset();
} // namespace detail

} // namespace veilmark::i18n

namespace veilmark {

// The translation functions every user-facing text passes through.
inline QString _(const char* message) { return i18n::gettext(QString::fromUtf8(message)); }
inline QString _(const QString& message) { return i18n::gettext(message); }
inline QString ngettext(const char* singular, const char* plural, long long n)
{
    return i18n::ngettext(QString::fromUtf8(singular), QString::fromUtf8(plural), n);
}
inline QString pgettext(const char* context, const char* message)
{
    return i18n::pgettext(QString::fromUtf8(context), QString::fromUtf8(message));
}
// Marks a label for translation without translating it.
constexpr const char* N_(const char* message) { return message; }

} // namespace veilmark
