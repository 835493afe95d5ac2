#pragma once

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <stdexcept>

// Reading gettext ".po" catalogues into translations that can be trusted.
namespace veilmark::i18n {

// The character that joins a context and its message in a singular key.
inline constexpr QChar CONTEXT_SEPARATOR = QChar(0x0004);

// The translations of one language.
struct Catalog
{
    // English message (or context + U+0004 + message) -> translation.
    QHash<QString, QString> singular;
    // (English singular, English plural) -> translated forms in index order.
    QHash<QPair<QString, QString>, QStringList> plural;

    bool empty() const { return singular.isEmpty() && plural.isEmpty(); }
};

// A catalogue and the text of its header entry (empty when the file has none).
struct ParsedCatalog
{
    Catalog catalog;
    QString header;
};

// A catalogue file that cannot be read, is not UTF-8 or is malformed.
class CatalogError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// Reads one ".po" file. Fuzzy entries, empty translations and translations whose
// placeholders do not match the English text are dropped. Throws CatalogError.
ParsedCatalog parse_po(const QString& path);
// The same, over text already read (errors name `path`).
ParsedCatalog parse_po_text(const QString& text, const QString& path);

// Decodes the value of a keyword or continuation line: one or more quoted
// literals separated by white space. Throws CatalogError when malformed.
QString unquote(const QString& token);

// The placeholder names of a text: "{count:d}" gives count, "{{x}}" nothing.
QSet<QString> names(const QString& text);

} // namespace detail
} // namespace veilmark::i18n
