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

// The "locale" folder beside the program.
QString locale_dir();

QStringList available();
QString native_name(const QString& code);
QString resolve(const QString& saved, const QStringList& system_languages);
QString system_language(const QStringList& system_languages);
QString current();
void install(const QString& code);
QString translate_in(const QString& code, const QString& message);

QString gettext(const QString& message);
QString ngettext(const QString& singular, const QString& plural, long long n);
QString pgettext(const QString& context, const QString& message);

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
