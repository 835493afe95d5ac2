/*
 * Holds the interface language in force and looks up user-facing texts in its catalogue.
 * install_at_startup() settles a code from the saved choice and the system's languages, and
 * install() loads it into g_current, g_catalog and g_plural. gettext(), ngettext() and pgettext()
 * read these without a lock, so install() must finish before other threads translate. A text
 * without a usable translation comes back in its source wording. translate_in() keeps its own
 * cache of catalogues by code and leaves the language in force alone.
 */
#include "core/i18n.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QSettings>
#include <algorithm>
#include <optional>

#include "core/catalog.h"
#include "core/paths.h"
#include "core/plural.h"
#include "core/settings_store.h"

namespace veilmark::i18n {
namespace {

// Written once by install() on the start-up thread, only read afterwards.
QString g_current = QString::fromLatin1(DEFAULT);
// Empty under DEFAULT and PSEUDO, so each lookup under DEFAULT falls back to the source text.
Catalog g_catalog;
std::optional<PluralRule> g_plural;
// Filled by translate_in on the GUI thread.
QHash<QString, Catalog> g_other_catalogs;

struct NativeName
{
    const char* code;
    const char* name;
};
// A catalogue works without an entry here; native_name() then shows its code.
constexpr NativeName NATIVE_NAMES[] = {
    {"en", "English"},   {"it", "Italiano"},  {"de", "Deutsch"},    {"fr", "Fran\u00e7ais"},
    {"es", "Espa\u00f1ol"}, {"pt", "Portugu\u00eas"}, {"nl", "Nederlands"}, {"pl", "Polski"},
};

bool is_pseudo() { return g_current == QLatin1String(PSEUDO); }

QString catalog_path(const QString& code)
{
    return QDir(locale_dir()).filePath(code + QStringLiteral(".po"));
}

// The catalogue of a code, or nothing when the code is unsafe or its file fails.
std::optional<ParsedCatalog> read_catalog(const QString& code)
{
    // Checked before a path is built, so a code with a dot or slash cannot lead out of the locale
    // folder.
    if (!is_safe_code(code)) return std::nullopt;
    try {
        return detail::parse_po(catalog_path(code));
    } catch (const CatalogError&) {
        return std::nullopt;
    }
}

// The first system language whose primary code is among `codes`, else DEFAULT.
QString system_language_among(const QStringList& codes, const QStringList& system_languages)
{
    for (const QString& tag : system_languages) {
        // Only the part before the first "-" or "_" is compared, in lower case: "pt-BR" looks for
        // "pt".
        qsizetype cut = tag.size();
        for (qsizetype k = 0; k < tag.size(); ++k)
            if (tag[k] == u'-' || tag[k] == u'_') { cut = k; break; }
        const QString code = tag.left(cut).toLower();
        if (codes.contains(code)) return code;
    }
    return QString::fromLatin1(DEFAULT);
}

// The catalogue's non-empty translation of `key`, else `message`.
QString singular_or(const Catalog& catalog, const QString& key, const QString& message)
{
    const auto it = catalog.singular.constFind(key);
    // An entry that exists but is empty counts as untranslated.
    return it != catalog.singular.constEnd() && !it->isEmpty() ? *it : message;
}

} // namespace

QString locale_dir() { return paths::beside_program(QStringLiteral("locale")); }

bool is_safe_code(const QString& code)
{
    if (code.isEmpty()) return false;
    // Plain ASCII ranges are compared because QChar's letter test would also admit letters of
    // other scripts.
    return std::all_of(code.begin(), code.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
               u == u'-';
    });
}

QStringList available()
{
    // DEFAULT needs no file, since its texts are the source texts.
    QStringList codes{QString::fromLatin1(DEFAULT)};
    const QDir dir(locale_dir());
    if (!dir.exists()) return codes;
    QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Unsorted);
    std::sort(entries.begin(), entries.end());  // QString's operator< orders by code point
    for (const QString& name : entries) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Only the last suffix counts: "de.po" is taken, "de.po.bak" is not.
        if (dot < 0 || name.mid(dot) != QLatin1String(".po")) continue;
        const QString base = name.left(dot);
        // DEFAULT already heads the list, so a file of its own must not add it twice.
        if (base != QLatin1String(DEFAULT) && is_safe_code(base)) codes << base;
    }
    return codes;
}

QString native_name(const QString& code)
{
    for (const NativeName& n : NATIVE_NAMES)
        if (code == QLatin1String(n.code)) return QString::fromUtf8(n.name);
    return code;
}

QString system_language(const QStringList& system_languages)
{
    return system_language_among(available(), system_languages);
}

QString resolve(const QString& saved, const QStringList& system_languages)
{
    // PSEUDO needs no catalogue file, so it has to be accepted before the list is consulted.
    if (saved == QLatin1String(PSEUDO)) return saved;
    const QStringList codes = available();
    // An empty choice, SYSTEM or a code whose file is gone falls through to the system's
    // languages.
    if (!saved.isEmpty() && saved != QLatin1String(SYSTEM) && codes.contains(saved)) return saved;
    return system_language_among(codes, system_languages);
}

QString current() { return g_current; }

void install(const QString& code)
{
    // Everything is reset first, so each early return below leaves DEFAULT in force with nothing
    // left of an earlier language.
    g_catalog = Catalog();
    g_plural.reset();
    g_current = QString::fromLatin1(DEFAULT);
    if (code == QLatin1String(PSEUDO)) {
        g_current = code;
        return;
    }
    if (code.isEmpty() || code == QLatin1String(DEFAULT)) return;
    std::optional<ParsedCatalog> parsed = read_catalog(code);
    if (!parsed) return;
    g_catalog = std::move(parsed->catalog);
    // Only the catalog member was moved from; the header is still intact.
    g_plural = detail::plural_rule(parsed->header);
    g_current = code;
}

QString saved_choice()
{
    const QString env = qEnvironmentVariable(LANG_ENV);
    // Returned unchecked, as resolve() deals with unknown codes.
    if (!env.isEmpty()) return env;
    const SettingsStore settings;
    return settings.value(QLatin1String(SETTINGS_KEY)).toString();
}

void install_at_startup() { install(resolve(saved_choice(), QLocale::system().uiLanguages())); }

QString gettext(const QString& message)
{
    if (is_pseudo()) return detail::pseudo(message);
    return singular_or(g_catalog, message, message);
}

QString ngettext(const QString& singular, const QString& plural, long long n)
{
    if (is_pseudo()) return detail::pseudo(n == 1 ? singular : plural);
    // The singular and plural source texts together form the key, so both must match the catalogue
    // entry.
    const auto it = g_catalog.plural.constFind(qMakePair(singular, plural));
    if (it != g_catalog.plural.constEnd()) {
        std::optional<long long> index;
        // Without a rule from the header, form 0 serves n == 1 and form 1 the rest.
        if (g_plural) index = (*g_plural)(n);
        else index = n == 1 ? 0 : 1;
        // An index that is absent, out of range or leads to an empty form falls through to the
        // source texts.
        if (index && *index >= 0 && *index < it->size() && !it->at(*index).isEmpty()) return it->at(*index);
    }
    return n == 1 ? singular : plural;
}

QString pgettext(const QString& context, const QString& message)
{
    if (is_pseudo()) return detail::pseudo(message);
    // The context is part of the key only; the fallback is the bare message.
    return singular_or(g_catalog, context + CONTEXT_SEPARATOR + message, message);
}

QString translate_in(const QString& code, const QString& message)
{
    auto it = g_other_catalogs.find(code);
    if (it == g_other_catalogs.end()) {
        std::optional<ParsedCatalog> parsed = read_catalog(code);
        // A failed load is stored as an empty catalogue, so the file is not tried again at every
        // call.
        it = g_other_catalogs.insert(code, parsed ? std::move(parsed->catalog) : Catalog());
    }
    return singular_or(*it, message, message);
}

namespace detail {

void reset()
{
    g_current = QString::fromLatin1(DEFAULT);
    g_catalog = Catalog();
    g_plural.reset();
    // Dropping the cache makes translate_in() read its files afresh.
    g_other_catalogs.clear();
}

} // namespace detail
} // namespace veilmark::i18n
