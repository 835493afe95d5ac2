#include "core/i18n.h"

#include "core/paths.h"

namespace veilmark::i18n {

QString locale_dir() { return paths::beside_program(QStringLiteral("locale")); }

QStringList available() { return {QString::fromLatin1(DEFAULT)}; }
QString native_name(const QString& code) { return code; }
QString resolve(const QString&, const QStringList&) { return QString::fromLatin1(DEFAULT); }
QString system_language(const QStringList&) { return QString::fromLatin1(DEFAULT); }
QString current() { return QString::fromLatin1(DEFAULT); }
void install(const QString&) {}
QString translate_in(const QString&, const QString& message) { return message; }

QString gettext(const QString& message) { return message; }
QString ngettext(const QString& singular, const QString& plural, long long n)
{
    return n == 1 ? singular : plural;
}
QString pgettext(const QString&, const QString& message) { return message; }

} // namespace veilmark::i18n
