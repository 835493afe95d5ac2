/*
 * Reads a gettext catalogue in one pass over its lines, collecting keyword fields into an entry
 * and storing that entry when the next one begins, a blank line comes or the text ends. Quoted
 * values are decoded as they arrive, so a malformed one stops the whole file with a CatalogError.
 * Whether a translation is kept is decided only when its entry is complete, by comparing its
 * placeholder names with those of the English text. A translation that fails this is left out
 * quietly, without an error.
 */
#include "core/catalog.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace veilmark::i18n {
namespace {

[[noreturn]] void fail(const QString& what) { throw CatalogError(what.toStdString()); }

// White space as the catalogue format's tools strip it (includes U+001C..U+001F).
bool is_space(char16_t c)
{
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// A break inside a quoted literal ends the line too: the literal then reaches unquote without its
// closing quote and the file is rejected.
bool is_line_break(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

QStringView strip(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && is_space(s[b].unicode())) ++b;
    while (e > b && is_space(s[e - 1].unicode())) --e;
    return s.mid(b, e - b);
}

// The views point into `text`, which must outlive them. Empty lines are kept because they end
// entries, but a final break adds no line: "a\r\nb\n" gives "a" and "b".
std::vector<QStringView> split_lines(const QString& text)
{
    std::vector<QStringView> lines;
    const QStringView all(text);
    qsizetype start = 0, i = 0;
    while (i < all.size()) {
        const char16_t c = all[i].unicode();
        if (!is_line_break(c)) { ++i; continue; }
        lines.push_back(all.mid(start, i - start));
        // CR LF counts as one break; as two it would put an empty line after each real one, and
        // the reader would end its entry there.
        i += (c == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ? 2 : 1;
        start = i;
    }
    if (start < all.size()) lines.push_back(all.mid(start));
    return lines;
}

int hex_digit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Goes through UCS-4 because a code point above U+FFFF takes two UTF-16 units.
void append_code_point(QString& out, char32_t cp) { out += QString::fromUcs4(&cp, 1); }

// One entry being read: its fields by keyword, in keyword order.
struct Entry
{
    std::map<QString, QString> fields;
    bool fuzzy = false;

    const QString* get(const QString& key) const
    {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
    // The prefix test covers both the plain "msgstr" and the numbered "msgstr[0]" forms.
    bool has_msgstr() const
    {
        return std::any_of(fields.begin(), fields.end(),
                           [](const auto& f) { return f.first.startsWith(QLatin1String("msgstr")); });
    }
};

// Holds the entry being read and the field that continuation lines extend. The result is moved out
// at the end of read, so one Reader serves one text.
class Reader
{
public:
    explicit Reader(const QString& path) : path_(path) {}

    ParsedCatalog read(const QString& text)
    {
        for (QStringView raw : split_lines(text)) {
            const QStringView line = strip(raw);
            if (line.isEmpty()) {
                flush();
            } else if (line.startsWith(u"#,")) {
                // Flags stand before the entry they describe. If a msgid has already been read,
                // that entry is finished first, or it would take the flags of its successor.
                if (entry_.get(QStringLiteral("msgid"))) flush();
                entry_.fuzzy = line.contains(u"fuzzy");
            } else if (line.startsWith(u'#')) {
                // Comments, references and obsolete entries; the open field stays open.
            } else if (line.startsWith(u'"')) {
                // flush clears the open field, so a quoted line straight after a blank line is an
                // error and can't extend the previous entry.
                if (!field_) fail(path_ + QStringLiteral(": continuation without a field"));
                entry_.fields[*field_] += detail::unquote(line.toString());
            } else {
                keyword_line(line);
            }
        }
        // The last entry need not be followed by a blank line.
        flush();
        return std::move(result_);
    }

private:
    // Splits at the first space: `msgid "Open"` gives the keyword msgid and the value "Open" with
    // its quotes. A keyword without a value fails in unquote. A msgctxt or msgid that follows a
    // complete entry starts a new one even without a blank line between them.
    void keyword_line(QStringView line)
    {
        const qsizetype space = line.indexOf(u' ');
        const QString keyword = (space < 0 ? line : line.left(space)).toString();
        const QString value = space < 0 ? QString() : strip(line.mid(space + 1)).toString();
        if ((keyword == QLatin1String("msgctxt") || keyword == QLatin1String("msgid")) &&
            entry_.get(QStringLiteral("msgid")) && entry_.has_msgstr())
            flush();
        // Set after the possible flush, which would otherwise clear it along with the entry.
        field_ = keyword;
        entry_.fields[keyword] = detail::unquote(value);
    }

    // Moves the entry out and resets the state first, so each early return below leaves the reader
    // ready for the next entry. Calling it with nothing collected does no harm, since an entry
    // without a msgid is ignored.
    void flush()
    {
        Entry entry = std::move(entry_);
        entry_ = Entry();
        field_.reset();
        const QString* msgid = entry.get(QStringLiteral("msgid"));
        if (!msgid) return;
        // An empty msgid marks the header. It is handled before the fuzzy test, so a header
        // flagged fuzzy is still kept.
        if (msgid->isEmpty()) {
            const QString* msgstr = entry.get(QStringLiteral("msgstr"));
            result_.header = msgstr ? *msgstr : QString();
            return;
        }
        if (entry.fuzzy) return;
        if (const QString* msgid_plural = entry.get(QStringLiteral("msgid_plural")))
            store_plural(entry, *msgid, *msgid_plural);
        else
            store_singular(entry, *msgid);
    }

    void store_plural(const Entry& entry, const QString& msgid, const QString& msgid_plural)
    {
        static const QLatin1String prefix("msgstr[");
        std::vector<std::pair<long long, QString>> forms;
        for (const auto& [keyword, text] : entry.fields) {
            if (!keyword.startsWith(prefix)) continue;
            // Cuts the prefix and the last character: "msgstr[12]" has 10 characters and the
            // prefix 7, so the 2 from position 7 on are taken, "12".
            const QString number = keyword.mid(prefix.size(), keyword.size() - prefix.size() - 1);
            static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
            bool ok = integer.match(number).hasMatch();
            // A number too large for long long clears `ok` as well and is reported like one that
            // isn't a number.
            const long long index = ok ? number.toLongLong(&ok) : 0;
            if (!ok) fail(path_ + QStringLiteral(": bad plural form number in ") + keyword);
            forms.emplace_back(index, text);
        }
        // The map orders keywords as text, which puts "msgstr[10]" before "msgstr[2]"; sorting by
        // number restores the order of the forms. The list built from them has no gaps, so a
        // form's place there equals its number only when the numbers run from 0 without a break.
        std::stable_sort(forms.begin(), forms.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        // A form may use names from either English text and may omit some, so "one file" is
        // accepted beside "{count} files". A single form with an unknown name drops the whole
        // entry.
        const QSet<QString> allowed = detail::names(msgid) | detail::names(msgid_plural);
        QStringList texts;
        bool any = false;
        for (const auto& form : forms) {
            if (!detail::names(form.second).subtract(allowed).isEmpty()) return;
            any = any || !form.second.isEmpty();
            texts << form.second;
        }
        // Empty forms are tolerated as long as at least one has text.
        if (!any) return;
        result_.catalog.plural.insert(qMakePair(msgid, msgid_plural), texts);
    }

    // Stricter than for plurals: the two sets of names must be equal, so a translation that loses
    // a placeholder is dropped too. With the context "menu", "Open" is stored under "menu",
    // U+0004, "Open"; a later entry with the same key replaces the earlier one.
    void store_singular(const Entry& entry, const QString& msgid)
    {
        const QString* msgstr = entry.get(QStringLiteral("msgstr"));
        if (!msgstr || msgstr->isEmpty() || detail::names(*msgstr) != detail::names(msgid)) return;
        const QString* context = entry.get(QStringLiteral("msgctxt"));
        const QString key = context ? *context + CONTEXT_SEPARATOR + msgid : msgid;
        result_.catalog.singular.insert(key, *msgstr);
    }

    QString path_;
    ParsedCatalog result_;
    Entry entry_;
    // Empty between entries; otherwise the keyword whose text a quoted line is appended to.
    std::optional<QString> field_;
};

} // namespace

namespace detail {

// Adjacent literals are joined, so `"ab" 'cd'` gives abcd. An empty value is malformed, while a
// pair of quotes with nothing inside is a valid empty string.
QString unquote(const QString& token)
{
    const QStringView s(token);
    const qsizetype size = s.size();
    // Throws through fail, so the code after each call can rely on the condition just tested.
    auto malformed = [&]() { fail(QStringLiteral("malformed string value: ") + token); };
    QString out;
    qsizetype i = 0;
    bool any = false;
    while (true) {
        while (i < size && is_space(s[i].unicode())) ++i;
        if (i == size) break;
        const QChar quote = s[i];
        if (quote != u'"' && quote != u'\'') malformed();
        ++i;
        bool closed = false;
        while (i < size) {
            const QChar c = s[i];
            if (c == quote) { closed = true; ++i; break; }
            if (c != u'\\') { out += c; ++i; continue; }
            if (i + 1 >= size) malformed();
            const char16_t e = s[i + 1].unicode();
            i += 2;
            switch (e) {
            case u'\\': out += u'\\'; break;
            case u'"': out += u'"'; break;
            case u'\'': out += u'\''; break;
            case u'a': out += QChar(0x07); break;
            case u'b': out += QChar(0x08); break;
            case u'f': out += QChar(0x0C); break;
            case u'n': out += QChar(0x0A); break;
            case u'r': out += QChar(0x0D); break;
            case u't': out += QChar(0x09); break;
            case u'v': out += QChar(0x0B); break;
            case u'x': case u'u': case u'U': {
                const int digits = e == u'x' ? 2 : e == u'u' ? 4 : 8;
                char32_t cp = 0;
                for (int k = 0; k < digits; ++k) {
                    // The bounds test makes an escape cut short by the end of the token malformed,
                    // with no read past it.
                    const int d = i + k < size ? hex_digit(s[i + k].unicode()) : -1;
                    if (d < 0) malformed();
                    cp = cp * 16 + static_cast<char32_t>(d);
                }
                if (cp > 0x10FFFF) malformed();
                i += digits;
                if (cp >= 0xD800 && cp <= 0xDFFF) out += QChar(static_cast<char16_t>(cp));
                else append_code_point(out, cp);
                break;
            }
            case u'N':
                // Named characters are not supported; gettext tools never write them.
                malformed();
                break;
            default:
                if (e >= u'0' && e <= u'7') {
                    // Up to three octal digits, the first already consumed: "\101" gives 1, then
                    // 8, then 65, the letter A.
                    char32_t cp = e - u'0';
                    for (int k = 0; k < 2 && i < size && s[i] >= u'0' && s[i] <= u'7'; ++k, ++i)
                        cp = cp * 8 + (s[i].unicode() - u'0');
                    append_code_point(out, cp);
                } else {
                    // An unknown escape keeps its backslash: "\q" stays as those two characters.
                    out += u'\\';
                    out += QChar(e);
                }
            }
        }
        if (!closed) malformed();
        any = true;
    }
    if (!any) malformed();
    return out;
}

// The look-arounds skip doubled braces. A name ends at the first ':' or '!', so "{exc!r}" gives
// exc, and "{}" gives the empty name.
QSet<QString> names(const QString& text)
{
    static const QRegularExpression field(QStringLiteral("(?<!\\{)\\{([^{}]*)\\}(?!\\})"));
    QSet<QString> result;
    auto it = field.globalMatch(text);
    while (it.hasNext()) {
        const QString inner = it.next().captured(1);
        qsizetype cut = inner.size();
        for (qsizetype k = 0; k < inner.size(); ++k)
            if (inner[k] == u':' || inner[k] == u'!') { cut = k; break; }
        result.insert(inner.left(cut));
    }
    return result;
}

ParsedCatalog parse_po_text(const QString& text, const QString& path) { return Reader(path).read(text); }

ParsedCatalog parse_po(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(path + QStringLiteral(": cannot be read: ") + file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so without this test a truncated catalogue
    // could pass as a complete one.
    if (file.error() != QFileDevice::NoError) fail(path + QStringLiteral(": read error: ") + file.errorString());
    file.close();
    // Stateless makes a sequence cut off at the end of the bytes an error, where a stateful
    // decoder would wait for more input.
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError means something only after
    // it.
    QString text = decode(bytes);
    if (decode.hasError()) fail(path + QStringLiteral(": not UTF-8"));
    return parse_po_text(text, path);
}

} // namespace detail
} // namespace veilmark::i18n
