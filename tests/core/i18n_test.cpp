/*
 * Tests message lookup in gettext-style .po catalogues: which languages are offered, how a saved
 * choice and the system's languages resolve to one code, and what the lookups return once a code
 * is installed. The fixture points the program folder at a temporary one; a test writes catalogues
 * into its locale folder, installs a code and compares strings. The installed language is state of
 * the whole process, so the fixture resets it before and after its tests, along with the program
 * folder, the language variable and the stored setting.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "core/i18n.h"
#include "core/paths.h"
#include "support/test_env.h"

namespace veilmark::i18n {
namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Holds one entry for each lookup case: plain, fuzzy, empty, bound to a context, and two plurals,
// the second with no text at index 0. The rule n != 1 gives index 0 for a count of 1 and index 1
// for other counts.
const char* DE_PO =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
    "\n"
    "msgid \"Open\"\nmsgstr \"Öffnen\"\n\n"
    "#, fuzzy\nmsgid \"Close\"\nmsgstr \"Schließen\"\n\n"
    "msgid \"Save\"\nmsgstr \"\"\n\n"
    "msgid \"Output\"\nmsgstr \"Ausgabe\"\n\n"
    "msgctxt \"setup page\"\nmsgid \"Folder\"\nmsgstr \"Ordner\"\n\n"
    "msgid \"{n} frame\"\nmsgid_plural \"{n} frames\"\nmsgstr[0] \"ein Bild\"\nmsgstr[1] \"{n} Bilder\"\n\n"
    "msgid \"{n} face\"\nmsgid_plural \"{n} faces\"\nmsgstr[0] \"\"\nmsgstr[1] \"{n} Gesichter\"\n";

// The rule has three forms: 1 gives index 0, 3 gives 1 and 5 gives 2. The row entry stops at index
// 1, so a count of 5 asks for a form it lacks.
const char* PL_PO =
    "msgid \"\"\n"
    "msgstr \"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n"
    "\n"
    "msgid \"{n} file\"\nmsgid_plural \"{n} files\"\n"
    "msgstr[0] \"{n} plik\"\nmsgstr[1] \"{n} pliki\"\nmsgstr[2] \"{n} plików\"\n\n"
    "msgid \"{n} row\"\nmsgid_plural \"{n} rows\"\nmsgstr[0] \"{n} wiersz\"\nmsgstr[1] \"{n} wiersze\"\n";

// A program folder of its own with a "locale" folder the test fills.
class I18n : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(dir_.isValid());
        paths::set_program_dir(dir_.path());
        detail::reset();
    }
    // Runs even when an assertion ended the test early, so a test may set the variable or store a
    // setting without cleaning up itself.
    void TearDown() override
    {
        detail::reset();
        // Hands the program folder back while dir_ still exists; the temporary folder is deleted
        // later, with the fixture object.
        paths::set_program_dir(test::program_dir());
        qunsetenv(LANG_ENV);
        QSettings settings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
        settings.remove(QLatin1String(SETTINGS_KEY));
    }
    // WriteOnly truncates, so writing a name again replaces the catalogue. The file is flushed and
    // closed when f goes out of scope, before the caller goes on to read it. The folder is made
    // here, so a test that writes nothing runs without one.
    void write(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(locale());
        QFile f(QDir(locale()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString locale() const { return dir_.filePath(QStringLiteral("locale")); }

    QTemporaryDir dir_;
};

// English needs no file: it is offered and current even without a locale folder, and lookups
// return their own arguments. A count of 0 takes the plural.
TEST_F(I18n, NoLocaleFolderMeansEnglish)
{
    EXPECT_EQ(available(), QStringList{q("en")});
    EXPECT_EQ(resolve(q("de"), {q("de-DE")}), q("en"));
    install(q("de"));
    EXPECT_EQ(current(), q("en"));
    EXPECT_EQ(_("Open"), q("Open"));
    EXPECT_EQ(ngettext("{n} frame", "{n} frames", 0), q("{n} frames"));
}

// Three of the eight files add a code. The extension must be lower case, the name must be a plain
// code, and en.po adds no second "en". English leads the list and the rest follow in order.
TEST_F(I18n, AvailableListsLowerCaseCatalogues)
{
    for (const char* name : {"it.po", "de.po", "en.po", "notes.txt", "fr.PO", "pt_BR.po", "x y.po", ".po"})
        write(q(name), "");
    EXPECT_EQ(available(), (QStringList{q("en"), q("de"), q("it"), q("pt_BR")}));
}

// An empty file is enough for a code to count as present. A saved choice wins if it has a
// catalogue or is "en" or "pseudo"; otherwise the system's languages are tried in order, then
// English.
TEST_F(I18n, Resolution)
{
    struct Case { const char* saved; QStringList system; const char* expected; };
    write(q("it.po"), "");
    write(q("pl.po"), "");
    write(q("pt.po"), "");
    // In the second row sv-SE has no catalogue, so the search moves on to pl-PL, whose language
    // part matches pl.po. System tags match whatever their case or separator: PT-br finds pt.
    const Case cases[] = {
        {"", {q("it-IT"), q("en-US")}, "it"},
        {"", {q("sv-SE"), q("pl-PL")}, "pl"},
        {"", {q("sv-SE")}, "en"},
        {"", {}, "en"},
        {"system", {q("pl-PL")}, "pl"},
        {"pseudo", {q("it-IT")}, "pseudo"},
        {"en", {q("it-IT")}, "en"},
        {"pl", {q("it-IT")}, "pl"},
        {"de", {q("it-IT")}, "it"},       // saved code without a catalogue
        {"PL", {q("sv")}, "en"},          // codes compare exactly
        {"", {q("pt_BR")}, "pt"},
        {"", {q("PT-br")}, "pt"},
        {"../pl", {q("sv")}, "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve(q(c.saved), c.system), q(c.expected)) << c.saved << " " << c.system.join(',').toStdString();
    EXPECT_EQ(system_language({}), q("en"));
    // The same saved "pl" resolved to itself in the table; with its file gone it falls to the
    // system's "it", so the folder is looked at anew on each call here.
    QFile::remove(QDir(locale()).filePath(q("pl.po")));
    EXPECT_EQ(resolve(q("pl"), {q("it")}), q("it"));
}

TEST_F(I18n, SavedChoiceFromEnvironmentThenSettings)
{
    write(q("it.po"), "");
    write(q("de.po"), "");
    QSettings settings(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
    EXPECT_EQ(saved_choice(), QString());
    settings.setValue(QLatin1String(SETTINGS_KEY), q("de"));
    settings.sync();
    EXPECT_EQ(saved_choice(), q("de"));
    // An empty variable counts as unset, so the stored "de" still shows through.
    qputenv(LANG_ENV, "");
    EXPECT_EQ(saved_choice(), q("de"));
    qputenv(LANG_ENV, "it");
    EXPECT_EQ(saved_choice(), q("it"));
    // A variable that names no catalogue falls to the system's languages, never to the setting.
    qputenv(LANG_ENV, "sv");
    // The setting still holds "de" and de.po exists, so a wrong fall back to the setting would
    // show up as "de" here.
    EXPECT_EQ(resolve(saved_choice(), {q("it-IT")}), q("it"));
    EXPECT_EQ(resolve(saved_choice(), {}), q("en"));
}

// The outside catalogue is well formed and translates "Open", so a code that reached it would show
// up as a changed string.
TEST_F(I18n, UnsafeCodesNameNoFile)
{
    // A catalogue outside the locale folder must never be reached through a code.
    QFile outside(dir_.filePath(q("evil.po")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("msgid \"Open\"\nmsgstr \"pwned\"\n");
    // Closed by hand because the object lives to the end of the test, and buffered bytes must be
    // on disk before the lookups run.
    outside.close();
    // With a real de.po present, near misses such as "de.po" or "de" plus a newline have something
    // to hit if the check were loose.
    write(q("de.po"), DE_PO);
    for (const char* code : {"../evil", "/tmp/evil", "de/../../evil", "de.po", "d e", "de\n", "dé"}) {
        EXPECT_FALSE(is_safe_code(q(code))) << code;
        install(q(code));
        EXPECT_EQ(current(), q("en")) << code;
        EXPECT_EQ(translate_in(q(code), q("Open")), q("Open")) << code;
    }
    EXPECT_EQ(_("Open"), q("Open"));
    // Underscore and hyphen have to stay allowed, since region and script codes are spelt with
    // them.
    EXPECT_TRUE(is_safe_code(q("pt_BR")));
    EXPECT_TRUE(is_safe_code(q("sr-Latn")));
}

// An entry without a usable translation gives back the English argument, while the rest of the
// catalogue stays in use.
TEST_F(I18n, InstalledCatalogueTranslates)
{
    write(q("de.po"), DE_PO);
    install(q("de"));
    EXPECT_EQ(current(), q("de"));
    EXPECT_EQ(_("Open"), q("Öffnen"));
    EXPECT_EQ(_("Close"), q("Close"));    // fuzzy
    EXPECT_EQ(_("Save"), q("Save"));      // empty
    EXPECT_EQ(_("Missing"), q("Missing"));
    EXPECT_EQ(pgettext("setup page", "Folder"), q("Ordner"));
    EXPECT_EQ(pgettext("record file", "Output"), q("Output"));  // only a context-free translation exists
    // The reverse of the case above: "Folder" is translated under the context "setup page" alone,
    // so a lookup without context must miss it.
    EXPECT_EQ(_("Folder"), q("Folder"));
    EXPECT_EQ(ngettext("{n} frame", "{n} frames", 1), q("ein Bild"));
    EXPECT_EQ(ngettext("{n} frame", "{n} frames", 0), q("{n} Bilder"));
    EXPECT_EQ(ngettext("{n} frame", "{n} frames", 5), q("{n} Bilder"));
    EXPECT_EQ(ngettext("{n} face", "{n} faces", 1), q("{n} face"));    // empty form: English singular
    EXPECT_EQ(ngettext("{n} face", "{n} faces", 2), q("{n} Gesichter"));
    EXPECT_EQ(ngettext("{n} dog", "{n} dogs", 2), q("{n} dogs"));
    EXPECT_EQ(N_("Blur"), std::string("Blur"));
}

// For 22 the rule sees 22 % 10 = 2, within 2 to 4, and 22 % 100 = 22, which is at least 20, so it
// gives index 1 like 3 does.
TEST_F(I18n, PluralRuleOfTheCatalogue)
{
    write(q("pl.po"), PL_PO);
    install(q("pl"));
    ASSERT_EQ(current(), q("pl"));
    EXPECT_EQ(ngettext("{n} file", "{n} files", 1), q("{n} plik"));
    EXPECT_EQ(ngettext("{n} file", "{n} files", 3), q("{n} pliki"));
    EXPECT_EQ(ngettext("{n} file", "{n} files", 5), q("{n} plików"));
    EXPECT_EQ(ngettext("{n} file", "{n} files", 22), q("{n} pliki"));
    // Index beyond the forms: English, never another translated form.
    EXPECT_EQ(ngettext("{n} row", "{n} rows", 5), q("{n} rows"));
}

// The first two headers yield no rule, so the translated forms are picked the English way. The
// third parses but has no result for any count, so the English text itself comes back.
TEST_F(I18n, HeaderWithoutUsableRuleUsesEnglishChoice)
{
    for (const char* rule : {"", "Plural-Forms: nplurals=2; plural=n*2;\\n", "plural=n%0;"}) {
        // The rule holds a backslash and an n as two characters, the way a .po file spells a line
        // end; a real newline would split the quoted string.
        const QByteArray po = QByteArray("msgid \"\"\nmsgstr \"") + rule +
                              "\"\n\nmsgid \"{n} file\"\nmsgid_plural \"{n} files\"\n"
                              "msgstr[0] \"one\"\nmsgstr[1] \"many\"\n";
        // Each pass rewrites xx.po and installs the same code again, so install has to read the
        // file afresh or the last header would go unnoticed.
        write(q("xx.po"), po);
        install(q("xx"));
        ASSERT_EQ(current(), q("xx")) << rule;
        if (QByteArray(rule).contains("n%0")) {
            EXPECT_EQ(ngettext("{n} file", "{n} files", 1), q("{n} file"));
            EXPECT_EQ(ngettext("{n} file", "{n} files", 4), q("{n} files"));
        } else {
            EXPECT_EQ(ngettext("{n} file", "{n} files", 1), q("one")) << rule;
            EXPECT_EQ(ngettext("{n} file", "{n} files", 0), q("many")) << rule;
        }
    }
}

// One fault refuses the whole catalogue, even with a complete entry ahead of it: text after a
// closing quote in de.po, and in fr.po the byte 0xff, which cannot occur in UTF-8.
TEST_F(I18n, BrokenCatalogueLeavesEnglish)
{
    write(q("de.po"), "msgid \"Open\"\nmsgstr \"Öffnen\"\n\"stray\" x\n");
    write(q("fr.po"), "msgid \"Open\"\nmsgstr \"Ouvrir\xff\"\n");
    install(q("de"));
    EXPECT_EQ(current(), q("en"));
    install(q("fr"));
    EXPECT_EQ(current(), q("en"));
    EXPECT_EQ(_("Open"), q("Open"));
}

// Pseudo mode needs no catalogue. The English form is picked by count first and decorated
// afterwards, and a context makes no difference to the result.
TEST_F(I18n, PseudoMode)
{
    install(q("pseudo"));
    EXPECT_EQ(current(), q("pseudo"));
    EXPECT_EQ(_("Open"), q("[Öpéñ~]"));
    EXPECT_EQ(ngettext("{n} frame", "{n} frames", 3), q("[{n} fràméš~~~~]"));
    EXPECT_EQ(ngettext("{n} frame", "{n} frames", 1), q("[{n} fràmé~~~]"));
    EXPECT_EQ(pgettext("any", "Open"), q("[Öpéñ~]"));
    // A later install starts from English again.
    install(q("en"));
    EXPECT_EQ(_("Open"), q("Open"));
}

// Results are kept per code, misses included: the rewritten it.po goes unnoticed, and nl.po stays
// unseen because the first lookup came before the file. None of this touches the installed
// language.
TEST_F(I18n, TranslateInReadsEachFileOnce)
{
    write(q("it.po"), "msgid \"Restart\"\nmsgstr \"Riavvia\"\n");
    EXPECT_EQ(translate_in(q("it"), q("Restart")), q("Riavvia"));
    write(q("it.po"), "msgid \"Restart\"\nmsgstr \"Cambiato\"\n");
    EXPECT_EQ(translate_in(q("it"), q("Restart")), q("Riavvia"));
    EXPECT_EQ(translate_in(q("nl"), q("Restart")), q("Restart"));
    write(q("nl.po"), "msgid \"Restart\"\nmsgstr \"Herstarten\"\n");
    EXPECT_EQ(translate_in(q("nl"), q("Restart")), q("Restart"));
    EXPECT_EQ(translate_in(q("pseudo"), q("Restart")), q("Restart"));
    EXPECT_EQ(current(), q("en"));
}

TEST(I18nNames, NativeNames)
{
    EXPECT_EQ(native_name(q("pl")), q("Polski"));
    EXPECT_EQ(native_name(q("fr")), q("Français"));
    // A code without a known native name is shown as the code itself.
    EXPECT_EQ(native_name(q("sv")), q("sv"));
}

} // namespace
} // namespace veilmark::i18n
