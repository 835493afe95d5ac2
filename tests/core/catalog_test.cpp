/*
 * Runs parse_po over small PO files written to a temporary directory, and calls the helpers
 * unquote and names directly. cases() supplies the bytes of each file with the result expected of
 * it. The test loop writes a case out, parses it, and then either demands a CatalogError or
 * compares singular entries, plural entries and the header. Entries are looked up by key, so a
 * case proves something only about the keys it lists, and extra entries go unnoticed.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "core/catalog.h"

namespace veilmark::i18n {
namespace {

using detail::names;
using detail::parse_po;
using detail::unquote;

QString q(const char* s) { return QString::fromUtf8(s); }
// Builds the key of a message that has a context. "Output" under "record file" is therefore a
// different entry from plain "Output", and the context case checks that the plain key stays
// absent.
QString ctx(const char* context, const char* message) { return q(context) + CONTEXT_SEPARATOR + q(message); }

struct PluralLookup
{
    const char* singular;
    const char* plural;
    std::vector<const char*> forms;  // empty: the entry must be absent
};

struct Case
{
    const char* name;
    // Held as raw bytes, not as a QString, because some cases need invalid UTF-8, a byte order
    // mark or bare CR line ends.
    std::string po;  // bytes of the file
    bool fails = false;
    const char* failure = nullptr;  // text the failure must contain
    std::map<QString, std::optional<const char*>> singular = {};  // nullopt: absent
    std::vector<PluralLookup> plural = {};
    // With nullopt the header is not checked at all, while "" demands that the parsed header is
    // empty.
    std::optional<const char*> header = std::nullopt;
};

// The blank line at the end closes the header entry, so the text a case appends starts an entry of
// its own.
const char* HEADER =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";

// Several cases fix how long a fuzzy mark lasts: the last flags line before an entry decides, a
// blank line clears the mark, and it ends with the entry it belongs to. A fuzzy header is still
// used. Plural entries stand or fall as a whole: "{count} Dateien" drops both forms because the
// message has no such placeholder, one empty form beside a filled one is kept, and an entry with
// only empty forms is dropped.
std::vector<Case> cases()
{
    // A std::string is needed here, since two character pointers cannot be joined with +.
    const std::string h = HEADER;
    // Plural forms sort by numeric index and gaps close up: indexes 10, 2 and 0 give the list
    // zero, two, ten. A plain comment inside a field does not end it, so "Long" and "er" join to
    // "Longer", but a flags line closes the entry and a continuation after it fails. When msgstr
    // is repeated the last one counts, which gives "d" for B.
    return {
        {"plain entries and header", h + "msgid \"Open\"\nmsgstr \"Öffnen\"\n",
         false, nullptr, {{q("Open"), "Öffnen"}}, {},
         "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n != 1);\n"},
        {"no header", "msgid \"Open\"\nmsgstr \"Apri\"\n", false, nullptr, {{q("Open"), "Apri"}}, {}, ""},
        {"fuzzy header still counts",
         "#, fuzzy\nmsgid \"\"\nmsgstr \"plural=(n > 1);\\n\"\n\nmsgid \"A\"\nmsgstr \"B\"\n",
         false, nullptr, {{q("A"), "B"}}, {}, "plural=(n > 1);\n"},
        {"fuzzy among other flags is dropped",
         h + "#, python-format, fuzzy\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n", false, nullptr,
         {{q("Open"), std::nullopt}}},
        {"last of two flags lines decides",
         h + "#, fuzzy\n#, c-format\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n", false, nullptr, {{q("Open"), "Öffnen"}}},
        {"entry after a fuzzy one without blank line is stored",
         h + "#, fuzzy\nmsgid \"A\"\nmsgstr \"a\"\nmsgid \"B\"\nmsgstr \"b\"\n", false, nullptr,
         {{q("A"), std::nullopt}, {q("B"), "b"}}},
        {"blank line cancels a fuzzy mark", h + "#, fuzzy\n\nmsgid \"Open\"\nmsgstr \"Öffnen\"\n", false, nullptr,
         {{q("Open"), "Öffnen"}}},
        {"empty translation is dropped", h + "msgid \"Open\"\nmsgstr \"\"\n", false, nullptr,
         {{q("Open"), std::nullopt}}},
        {"missing placeholder is a mismatch",
         h + "msgid \"Delete {name}?\"\nmsgstr \"Löschen?\"\n\nmsgid \"Keep {name}?\"\nmsgstr \"{name} behalten?\"\n",
         false, nullptr, {{q("Delete {name}?"), std::nullopt}, {q("Keep {name}?"), "{name} behalten?"}}},
        {"misspelt placeholder and format specs",
         h + "msgid \"{n:.1f} s\"\nmsgstr \"{m:.1f} s\"\n\nmsgid \"{a} {b!r}\"\nmsgstr \"{b:>3} {a} {a}\"\n"
             "msgid \"{{x}}\"\nmsgstr \"{{y}}\"\n",
         false, nullptr, {{q("{n:.1f} s"), std::nullopt}, {q("{a} {b!r}"), "{b:>3} {a} {a}"}, {q("{{x}}"), "{{y}}"}}},
        {"plural forms",
         h + "msgid \"{n} frame\"\nmsgid_plural \"{n} frames\"\nmsgstr[0] \"ein Bild\"\nmsgstr[1] \"{n} Bilder\"\n\n"
             "msgid \"{n} file\"\nmsgid_plural \"{n} files\"\nmsgstr[0] \"eine Datei\"\nmsgstr[1] \"{count} Dateien\"\n\n"
             "msgid \"{n} face\"\nmsgid_plural \"{n} faces\"\nmsgstr[0] \"ein Gesicht\"\nmsgstr[1] \"\"\n\n"
             "msgid \"{n} row\"\nmsgid_plural \"{n} rows\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n",
         false, nullptr, {},
         {{"{n} frame", "{n} frames", {"ein Bild", "{n} Bilder"}},
          {"{n} file", "{n} files", {}},
          {"{n} face", "{n} faces", {"ein Gesicht", ""}},
          {"{n} row", "{n} rows", {}}}},
        {"plural forms ordered by number",
         h + "msgid \"x\"\nmsgid_plural \"xs\"\nmsgstr[10] \"ten\"\nmsgstr[2] \"two\"\nmsgstr[0] \"zero\"\n",
         false, nullptr, {}, {{"x", "xs", {"zero", "two", "ten"}}}},
        {"bad plural form number", h + "msgid \"x\"\nmsgid_plural \"xs\"\nmsgstr[one] \"a\"\n", true},
        {"context", h + "msgctxt \"record file\"\nmsgid \"Output\"\nmsgstr \"Ausgabedatei\"\n", false, nullptr,
         {{ctx("record file", "Output"), "Ausgabedatei"}, {q("Output"), std::nullopt}}},
        {"no blank lines, translation before message, comment inside a field",
         h + "msgid \"A\"\nmsgstr \"a\"\nmsgid \"Long\"\n# note\n\"er\"\nmsgstr \"Länger\"\n\nmsgstr \"b\"\nmsgid \"B\"\n"
             "msgstr \"c\"\nmsgstr \"d\"\nmsgid \"C\"\n",
         false, nullptr, {{q("A"), "a"}, {q("B"), "d"}, {q("Longer"), "Länger"}, {q("C"), std::nullopt}}},
        {"continuation lines and adjacent literals",
         h + "msgid \"abc\"\nmsgstr \"a\"\n\"b\"\n  \"c\"  \n\nmsgid \"ab\"\nmsgstr \"a\" 'b'\n", false, nullptr,
         {{q("abc"), "abc"}, {q("ab"), "ab"}}},
        {"continuation as the first line", "\"x\"\nmsgid \"A\"\nmsgstr \"a\"\n", true,
         ": continuation without a field"},
        {"continuation after a blank line", h + "msgid \"A\"\nmsgstr \"a\"\n\n\"more\"\n", true,
         ": continuation without a field"},
        {"continuation after a flags line closed the entry", h + "msgid \"A\"\nmsgstr \"a\"\n#, fuzzy\n\"more\"\n",
         true, ": continuation without a field"},
        {"tab between keyword and value", h + "msgid\t\"A\"\nmsgstr \"a\"\n", true},
        {"trailing comment after a value", h + "msgid \"A\" # why\nmsgstr \"a\"\n", true},
        {"unterminated literal", h + "msgid \"A\nmsgstr \"a\"\n", true},
        {"number as value", h + "msgid 12\nmsgstr \"a\"\n", true},
        {"truncated escape", h + "msgid \"A\\x4\"\nmsgstr \"a\"\n", true},
        {"BOM before a comment fails", "\xEF\xBB\xBF# comment\n" + h + "msgid \"A\"\nmsgstr \"a\"\n", true},
        {"BOM before the header drops it",
         "\xEF\xBB\xBFmsgid \"\"\nmsgstr \"plural=(n > 1);\"\n\nmsgid \"A\"\nmsgstr \"a\"\n", false, nullptr,
         {{q("A"), "a"}}, {}, ""},
        {"invalid UTF-8", h + "msgid \"A\"\nmsgstr \"\xC3\x28\"\n", true},
        {"truncated UTF-8 at the end", h + "msgid \"A\"\nmsgstr \"a\"\n#\xE2\x82", true},
        {"later entry wins", h + "msgid \"A\"\nmsgstr \"one\"\n\nmsgid \"A\"\nmsgstr \"two\"\n", false, nullptr,
         {{q("A"), "two"}}},
        {"CR LF, CR and other line breaks",
         "msgid \"A\"\r\nmsgstr \"a\"\r\n\r\nmsgid \"B\"\rmsgstr \"b\"\r\rmsgid \"C\"\xE2\x80\xA8msgstr \"c\"\n",
         false, nullptr, {{q("A"), "a"}, {q("B"), "b"}, {q("C"), "c"}}},
        {"obsolete entries are comments", h + "#~ msgid \"Old\"\n#~ msgstr \"Alt\"\nmsgid \"A\"\nmsgstr \"a\"\n",
         false, nullptr, {{q("Old"), std::nullopt}, {q("A"), "a"}}},
        {"empty file", "", false, nullptr, {}, {}, ""},
    };
}

TEST(Catalog, FilesReadAsTheyShould)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int index = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file, and the path is kept because failure messages are expected
        // to begin with it.
        const QString path = dir.filePath(QStringLiteral("case%1.po").arg(index++));
        QFile file(path);
        // Opened without the Text flag so that line ends are written exactly as the case gives
        // them.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.po.data(), static_cast<qint64>(c.po.size()));
        // Closing flushes the buffered bytes, which must be on disk before parse_po opens the same
        // path.
        file.close();
        if (c.fails) {
            try {
                parse_po(path);
                // Reached only if parse_po returned normally, so a malformed file that is read
                // without complaint fails the test.
                ADD_FAILURE() << "read without failing";
            } catch (const CatalogError& e) {
                if (c.failure) {
                    // The whole message is compared: it must be the path followed directly by the
                    // case's text.
                    EXPECT_EQ(std::string(e.what()), path.toStdString() + c.failure);
                }
            }
            continue;
        }
        ParsedCatalog parsed;
        try {
            parsed = parse_po(path);
        } catch (const CatalogError& e) {
            ADD_FAILURE() << "failed: " << e.what();
            // Moves on to the next case, because parsed holds nothing worth comparing after a
            // failure.
            continue;
        }
        for (const auto& [key, expected] : c.singular) {
            // Absence is tested with contains(), since value() returns a default string for a
            // missing key and that compares equal to an empty translation.
            if (expected)
                EXPECT_EQ(parsed.catalog.singular.value(key), q(*expected)) << key.toStdString();
            else
                EXPECT_FALSE(parsed.catalog.singular.contains(key)) << key.toStdString();
        }
        for (const PluralLookup& p : c.plural) {
            // Plural entries are keyed by singular and plural text together.
            const auto key = qMakePair(q(p.singular), q(p.plural));
            if (p.forms.empty()) {
                EXPECT_FALSE(parsed.catalog.plural.contains(key)) << p.singular;
                continue;
            }
            QStringList forms;
            for (const char* f : p.forms) forms << q(f);
            EXPECT_EQ(parsed.catalog.plural.value(key), forms) << p.singular;
        }
        if (c.header) {
            EXPECT_EQ(parsed.header, q(*c.header));
        }
    }
}

TEST(Catalog, MissingFileFails)
{
    QTemporaryDir dir;
    // A file that cannot be opened raises the same exception type as a malformed one, so callers
    // can handle both in one place.
    EXPECT_THROW(parse_po(dir.filePath(QStringLiteral("none.po"))), CatalogError);
}

TEST(Catalog, UnquoteEscapes)
{
    // Raw literals keep the backslashes, so unquote sees the characters as they would stand in a
    // PO file.
    EXPECT_EQ(unquote(q(R"("a\"b\\c\n\t")")), q("a\"b\\c\n\t"));
    EXPECT_EQ(unquote(q(R"('it\'s')")), q("it's"));
    // Octal 101 is 64 + 1 = 65, "A", and hex 42 is 4 * 16 + 2 = 66, "B". The eight-digit form
    // yields a character that takes two UTF-16 units in a QString.
    EXPECT_EQ(unquote(q(R"("\101\x42\u00e9\U0001F600")")), q("AB\u00e9\U0001F600"));
    // The expected value is built from a QChar because q() would stop reading at the zero byte.
    EXPECT_EQ(unquote(q(R"("\0")")), QString(QChar(0)));
    // Unknown escapes keep their backslash; 8 is not an octal digit, so \8 is one of them.
    EXPECT_EQ(unquote(q(R"("\q\8")")), q(R"(\q\8)"));
    EXPECT_EQ(unquote(q(R"("a"  "b"	'c')")), q("abc"));
    // Blank input is an error, not an empty string. 0x11FFFF lies above the last Unicode code
    // point, 0x10FFFF, and in the case ending in a backslash and a quote the escape uses up the
    // closing quote.
    for (const char* bad : {"", "   ", "a", "\"a", "\"a\" b", "\"\\x4\"", "\"\\u12\"", "\"\\U0011FFFF\"", "12",
                            "\"a\\\"", "\"a\"\"", "u\"a\""})
        EXPECT_THROW(unquote(q(bad)), CatalogError) << bad;
}

TEST(Catalog, PlaceholderNames)
{
    using Names = QSet<QString>;
    // Conversions and format specs are cut off, so {name!r:>10} counts as "name". An unnamed field
    // counts as the empty name.
    EXPECT_EQ(names(q("{count:d} of {name!r:>10} {} {0}")), (Names{q("count"), q("name"), q(""), q("0")}));
    // Doubled braces are literal text, and a field with another nested in its spec contributes
    // neither x nor w.
    EXPECT_EQ(names(q("{{literal}} and {x:{w}} and {{")), Names{});
    EXPECT_EQ(names(q("{a}{b}")), (Names{q("a"), q("b")}));
    EXPECT_EQ(names(q("no fields")), Names{});
}

} // namespace
} // namespace veilmark::i18n
