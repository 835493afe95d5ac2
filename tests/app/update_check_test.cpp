/*
 * Checks the update code from version numbers to launching the installer: the release feed, the
 * download, cleanup of old downloads and the signature verdict. Network tests start a
 * LocalHttpsServer, route canned responses on it, and compare the returned value or the exact
 * CheckError text that failure_of extracts. Extra certificates, free space, the signature probe
 * and the installer starter are replaced through hooks in update_check::detail that outlive a
 * test, so the fixtures reset them in TearDown. Stored settings outlive a test too, so tests that
 * write keys remove them again. Table tests stream the row into the failure message, which
 * identifies a bad row while the others still run.
 */
#include "app/update_check.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/local_https_server.h"
#include "core/log.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

using update_check::CheckError;
using update_check::Release;
using Server = test::LocalHttpsServer;

// Trusts the test authority for the lifetime of a test, and forgets it afterwards.
class UpdateFeed : public ::testing::Test
{
protected:
    void SetUp() override { update_check::detail::set_extra_ca_certificates(test::test_certificates().ca()); }
    // An empty list withdraws the extra authority. The setting doesn't belong to the fixture
    // object, so later tests would otherwise inherit it.
    void TearDown() override { update_check::detail::set_extra_ca_certificates({}); }

    // The CheckError text of `call`, or a marker when it threw none.
    template <class F> static QString failure_of(F&& call)
    {
        // Only CheckError is caught. Another exception type passes through and fails the test, so
        // comparing the returned text also pins down the type.
        try {
            call();
        } catch (const CheckError& e) {
            return e.message();
        }
        // The marker matches no expected message, so a call that succeeds by mistake fails the
        // comparison as well.
        return QStringLiteral("(no CheckError)");
    }
};

TEST(UpdateVersions, ParseTable)
{
    // Two, three and four parts are accepted; one part and five are refused. Four digits with
    // leading zeros pass, 0002 becoming 2, while the five digits of 12345 do not. Blanks may
    // surround the text but not stand inside it, as in "2. 6".
    const struct
    {
        const char* text;
        std::optional<update_check::Version> parsed;
    } cases[] = {
        {"  2.6.0 ", update_check::Version{2, 6, 0}},
        {"2.10", update_check::Version{2, 10}},
        {"0002.0009.0001.0000", update_check::Version{2, 9, 1, 0}},
        {"2", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"2.12345", std::nullopt},
        {"2.6a", std::nullopt},
        {"v2.6", std::nullopt},
        {"2.6.0-beta", std::nullopt},
        {"2..6", std::nullopt},
        {"-2.6", std::nullopt},
        {"2. 6", std::nullopt},
        {"", std::nullopt},
        // Digits of other scripts are not version digits.
        {"\xd9\xa2.\xd9\xa6", std::nullopt},
    };
    // fromUtf8 is needed for the row with escaped bytes, which are UTF-8 and not Latin-1. A check
    // built on QChar::isDigit would accept its digits, so the parser has to test for ASCII digits.
    for (const auto& c : cases)
        EXPECT_EQ(update_check::parse_version(QString::fromUtf8(c.text)), c.parsed) << c.text;
}

TEST(UpdateVersions, NewerTable)
{
    const struct
    {
        const char* candidate;
        const char* installed;
        bool newer;
    } cases[] = {
        {"2.10", "2.9.1", true},        {"2.9.1", "2.9.1.0", false}, {"2.9.1.0", "2.9.1", false},
        {"2.9.1.1", "2.9.1", true},     {"2.9.1", "2.9.1", false},   {"2.9", "2.9.1", false},
        {"3.0", "not a version", false}, {"junk", "2.9.1", false},    {"2.9.2", "", true},
        {"2.9.1", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_check::is_newer(QString::fromUtf8(c.candidate), QString::fromUtf8(c.installed)), c.newer)
            << c.candidate << " against " << c.installed;
}

TEST(UpdateSettings, BuiltInDefaultsNameNothingRealAndSettingsReplaceThem)
{
    EXPECT_TRUE(update_check::api_root().startsWith(QLatin1String("https://")));
    // The .invalid domain is reserved and doesn't resolve, so an installation without a configured
    // address can't contact a real host.
    EXPECT_TRUE(QUrl(update_check::api_root()).host().endsWith(QLatin1String(".invalid")));
    EXPECT_EQ(update_check::latest_url(), update_check::api_root() + QStringLiteral("/api/release/latest"));
    // The two names select the store that update_check reads; with other names the values below
    // would have no effect.
    QSettings store(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
    // The base has a path of its own, /v, which must survive. The feed path is appended to it;
    // resolving "/api/release/latest" as a URL reference would replace /v instead.
    store.setValue(QLatin1String(update_check::API_ROOT_KEY), QStringLiteral("https://feed.example.invalid/v"));
    store.setValue(QLatin1String(update_check::THUMBPRINTS_KEY), QStringLiteral("ab12, CD34"));
    EXPECT_EQ(update_check::latest_url(), QStringLiteral("https://feed.example.invalid/v/api/release/latest"));
    // The list is split at the comma, trimmed and put in upper case, so "ab12, CD34" yields AB12
    // and CD34. Known thumbprints can then be compared without regard to how they were typed.
    EXPECT_EQ(update_check::known_thumbprints(), (QSet<QString>{QStringLiteral("AB12"), QStringLiteral("CD34")}));
    // QSettings is persistent, so keys left here would redirect later tests and even later runs.
    // The checks above use EXPECT, which lets a failing test still reach this point.
    store.remove(QLatin1String(update_check::API_ROOT_KEY));
    store.remove(QLatin1String(update_check::THUMBPRINTS_KEY));
}

TEST_F(UpdateFeed, TrustedServerAnswersWithTheRelease)
{
    Server server(test::test_certificates().good);
    server.route("/api/release/latest", {200, R"({"version": "2.10", "download_path": "/files/VeilmarkSetup.exe"})"});
    const Release r = update_check::fetch_latest(server.root() + QStringLiteral("/api/release/latest"));
    EXPECT_EQ(r.version, QStringLiteral("2.10"));
    EXPECT_EQ(r.build_date, std::nullopt);
    // The feed names only a path; the address of the server that answered is put in front of it.
    EXPECT_EQ(r.url, server.root() + QStringLiteral("/files/VeilmarkSetup.exe"));
    const auto seen = server.requests();
    // An ASSERT, because the lines below index the first element and must not run on an empty
    // list.
    ASSERT_EQ(seen.size(), 1u);
    // The running version travels in the query as "from". The route was registered without a
    // query, so the server matches on the path alone.
    EXPECT_EQ(seen[0].target, QByteArray("/api/release/latest?from=2.9.1"));
    EXPECT_EQ(seen[0].headers.value("accept"), QByteArray("application/json"));
}

TEST_F(UpdateFeed, AnswerTable)
{
    Server server(test::test_certificates().good);
    const QString unreadable = QStringLiteral("The website's answer couldn't be read.");
    // A version may be a JSON number, but its literal text has to be kept: 3.0 is accepted as
    // "3.0" while 3 is refused for having one part, a difference that is lost once the number
    // becomes a double. The download path must be a string starting with a slash, unknown keys are
    // ignored, and an empty build date counts as none.
    const struct
    {
        // Raw bytes rather than text: the last row carries \xff, which is not valid UTF-8 and must
        // make the whole answer unreadable. That row is an ordinary literal because a raw string
        // would not interpret the escape.
        const char* body;
        const char* version;    // expected, when accepted
        const char* build_date; // expected, when accepted ("" for none)
    } cases[] = {
        {R"({"version": 2.9, "download_path": "/a"})", "2.9", ""},
        {R"({"version": 3.0, "download_path": "/a"})", "3.0", ""},
        {R"({"version": " 2.11 ", "download_path": "/a", "build_date": "2026-01-02", "x": 1})", "2.11", "2026-01-02"},
        {R"({"version": "2.11", "download_path": "/a", "build_date": ""})", "2.11", ""},
        {R"({"version": 3, "download_path": "/a"})", nullptr, nullptr},
        {R"({"version": "2.11", "download_path": "a"})", nullptr, nullptr},
        {R"({"version": "2.11", "download_path": ["/a"]})", nullptr, nullptr},
        {R"({"download_path": "/a"})", nullptr, nullptr},
        {R"({"version": "2.11-rc1", "download_path": "/a"})", nullptr, nullptr},
        {"<html>not json</html>", nullptr, nullptr},
        {"{\"version\": \"2.11\", \"download_path\": \"/\xff\"}", nullptr, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A path of its own for each row, /case0, /case1 and so on, keeps the routes apart and
        // also exercises a base that isn't the server root.
        const QByteArray path = "/case" + QByteArray::number(n++);
        server.route(path + "/api/release/latest", {200, c.body});
        const QString url = server.root() + QString::fromLatin1(path) + QStringLiteral("/api/release/latest");
        // A null version marks a row that must be refused. It is handled first because the plain
        // fetch below would throw out of the loop, and the null pointers are no expected texts.
        if (c.version == nullptr) {
            EXPECT_EQ(failure_of([&] { update_check::fetch_latest(url); }), unreadable) << c.body;
            continue;
        }
        const Release r = update_check::fetch_latest(url);
        EXPECT_EQ(r.version, QString::fromUtf8(c.version)) << c.body;
        // A missing date becomes a null QString, which compares equal to the empty text the table
        // uses for "none".
        EXPECT_EQ(r.build_date.value_or(QString()), QString::fromUtf8(c.build_date)) << c.body;
        // The feed suffix is cut off and the rest is the base: a feed at /case0/api/release/latest
        // with the download path "/a" gives /case0/a, not /a.
        EXPECT_EQ(r.url, server.root() + QString::fromLatin1(path) + QStringLiteral("/a")) << c.body;
    }
}

TEST_F(UpdateFeed, JsonThatIsNotAnObjectIsAnUnexpectedFailure)
{
    Server server(test::test_certificates().good);
    server.route("/api/release/latest", {200, R"(["2.10"])"});
    const QString url = server.root() + QStringLiteral("/api/release/latest");
    // The inner catch keeps a CheckError from satisfying EXPECT_THROW through a common base class.
    // The distinction matters to callers: the dialog shows a CheckError's text as it is, but wraps
    // other failures in a "The check failed" sentence.
    EXPECT_THROW(
        {
            try {
                update_check::fetch_latest(url);
            } catch (const CheckError&) {
                ADD_FAILURE() << "a CheckError";
            }
        },
        std::runtime_error);
}

TEST_F(UpdateFeed, AddressWithoutTheFeedPathIsTheBase)
{
    Server server(test::test_certificates().good);
    server.route("/feed", {200, R"({"version": "2.10", "download_path": "/setup.exe"})"});
    // This address doesn't end in the feed suffix, so nothing is cut off and "/setup.exe" lands
    // below /feed instead of at the server root.
    EXPECT_EQ(update_check::fetch_latest(server.root() + QStringLiteral("/feed")).url,
              server.root() + QStringLiteral("/feed/setup.exe"));
}

TEST_F(UpdateFeed, FailuresTable)
{
    const auto& certs = test::test_certificates();
    // The message names only the host, without port or path, and is the same for each way of not
    // getting a trusted answer.
    const QString unreachable = QStringLiteral("Couldn't reach 127.0.0.1 - check the connection.");
    // The two certificate rows serve status 200 and a well-formed release, so nothing but the
    // rejected certificate can make them fail. In the status rows the body is just as good, which
    // shows that the status is judged before the content.
    const struct
    {
        const char* what;
        const test::CertFiles* identity;
        int status;
        QString expected;
    } cases[] = {
        {"untrusted certificate", &certs.untrusted, 200, unreachable},
        {"certificate for another name", &certs.wrong_name, 200, unreachable},
        {"not found", &certs.good, 404, QStringLiteral("The website answered with an error (404).")},
        {"server error", &certs.good, 503, QStringLiteral("The website answered with an error (503).")},
    };
    for (const auto& c : cases) {
        // The certificate is handed over at construction, so each row needs a server of its own.
        Server server(*c.identity);
        server.route("/api/release/latest", {c.status, R"({"version": "2.10", "download_path": "/a"})"});
        EXPECT_EQ(failure_of([&] { update_check::fetch_latest(server.root() + QStringLiteral("/api/release/latest")); }),
                  c.expected)
            << c.what;
    }
}

TEST_F(UpdateFeed, PlainHttpNeverConnects)
{
    Server server(test::test_certificates().good);
    QString url = server.root() + QStringLiteral("/api/release/latest");
    // Only the scheme changes. Host and port still belong to a listening server, so a closed port
    // can't be the reason for the failure.
    url.replace(QLatin1String("https://"), QLatin1String("http://"));
    EXPECT_EQ(failure_of([&] { update_check::fetch_latest(url); }),
              QStringLiteral("Couldn't reach 127.0.0.1 - check the connection."));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateFeed, RedirectsAreFollowedOnlyToHttps)
{
    Server server(test::test_certificates().good);
    Server::Response moved{302};
    moved.location = (server.root() + QStringLiteral("/moved/api/release/latest")).toUtf8();
    server.route("/api/release/latest", moved);
    server.route("/moved/api/release/latest", {200, R"({"version": "2.10", "download_path": "/a"})"});
    EXPECT_EQ(update_check::fetch_latest(server.root() + QStringLiteral("/api/release/latest")).version,
              QStringLiteral("2.10"));
    // The list grows over the server's lifetime. The redirect and its target make two requests
    // here; the second fetch below adds just the one that receives the new redirect.
    EXPECT_EQ(server.requests().size(), 2u);

    Server::Response downgraded{302};
    // mid(5) drops the five letters of "https" and keeps "://" and the rest, so the target differs
    // from the working one in its scheme alone.
    downgraded.location = "http" + moved.location.mid(5);
    server.route("/api/release/latest", downgraded);
    const QString message = failure_of([&] { update_check::fetch_latest(server.root() + QStringLiteral("/api/release/latest")); });
    EXPECT_EQ(message, QStringLiteral("Couldn't reach 127.0.0.1 - check the connection."));
    EXPECT_EQ(server.requests().size(), 3u); // the plain address was never asked
}

TEST_F(UpdateFeed, StalledFeedTimesOut)
{
    Server server(test::test_certificates().good);
    // The server sends the start of a body without announcing a length and then falls silent.
    // Connection and certificate are fine, so the 0.3 s limit passed below is what ends the call.
    server.route("/api/release/latest", {200, "{\"version\"", Server::NO_LENGTH, Server::End::Stall});
    EXPECT_EQ(failure_of([&] { update_check::fetch_latest(server.root() + QStringLiteral("/api/release/latest"), 0.3); }),
              QStringLiteral("Couldn't reach 127.0.0.1 - check the connection."));
}

// Downloads into a fresh folder; every test checks that no partial file is left.
class UpdateDownload : public UpdateFeed
{
protected:
    void TearDown() override
    {
        update_check::detail::set_free_space({});
        // Overriding TearDown hides the base version, so it has to be called for the test
        // authority to be withdrawn.
        UpdateFeed::TearDown();
    }

    // Hidden files are included so that a partial file with a leading dot would be found too.
    // Directories are not listed, and a folder that doesn't exist gives an empty list.
    QStringList left_in_folder() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }
    // Only the path is formed here. The folder doesn't exist at first, so download() has to create
    // it.
    QString folder() const { return dir_.filePath(QStringLiteral("Veilmark-update")); }
    Release release_at(const QByteArray& path) const
    {
        return Release{QStringLiteral("2.10"), std::nullopt, server_.root() + QString::fromLatin1(path)};
    }

    QTemporaryDir dir_;
    Server server_{test::test_certificates().good};
};

TEST_F(UpdateDownload, StreamsTheInstallerWithProgress)
{
    // Three full chunks and a remainder of 17 bytes: the transfer needs several reads, and the
    // last one can't be a full chunk.
    QByteArray body(3 * update_check::detail::CHUNK + 17, 'x');
    // One differing byte near the start makes the content comparison notice misplaced data, which
    // a body of equal bytes would hide.
    body[5] = 'y';
    server_.route("/setup.exe", {200, body});
    std::vector<std::pair<qint64, std::optional<qint64>>> seen;
    const QString path = update_check::download(
        release_at("/setup.exe"), [&](qint64 done, std::optional<qint64> total) { seen.emplace_back(done, total); }, {},
        folder());
    EXPECT_EQ(path, QDir(folder()).filePath(QStringLiteral("VeilmarkSetup-2.10.exe")));
    EXPECT_EQ(test::read_file(path), body);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(qint64(body.size()), std::optional<qint64>(body.size())));
    // Progress must rise strictly, so a report without new bytes is an error.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1].first, seen[i].first);
    // No step between two reports may exceed one chunk. The first is measured from zero; for the
    // others, &s - 1 is the previous element, which is valid because a vector is contiguous and
    // the front is excluded.
    for (const auto& s : seen) EXPECT_LE(s.first - (&s == &seen.front() ? 0 : (&s - 1)->first), update_check::detail::CHUNK);
    EXPECT_EQ(left_in_folder(), QStringList{QStringLiteral("VeilmarkSetup-2.10.exe")});
    // The folder must not be readable by group or others; masking leaves the owner's bits out of
    // the comparison.
    EXPECT_EQ(QFile(folder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // The same version again replaces the first file.
    server_.route("/setup.exe", {200, "second"});
    // Both callbacks are empty here, for progress and for cancelling, so download() has to work
    // without them.
    EXPECT_EQ(test::read_file(update_check::download(release_at("/setup.exe"), {}, {}, folder())), QByteArray("second"));
}

TEST_F(UpdateDownload, UnannouncedSizeIsReportedAsNone)
{
    server_.route("/setup.exe", {200, QByteArray(1000, 'z'), Server::NO_LENGTH});
    // Starts at zero so that the nullopt expected at the end can only have come from a report.
    std::optional<qint64> last_total = 0;
    qint64 last_done = 0;
    const QString path = update_check::download(
        release_at("/setup.exe"),
        [&](qint64 done, std::optional<qint64> total) {
            last_done = done;
            last_total = total;
        },
        {}, folder());
    EXPECT_EQ(test::read_file(path).size(), 1000);
    EXPECT_EQ(last_done, 1000);
    EXPECT_EQ(last_total, std::nullopt);
}

TEST_F(UpdateDownload, FailuresLeaveNoFile)
{
    // The third value of a response is the announced length. "short body" sends 500 of 1000
    // announced bytes, so a connection that closes early must not pass for a finished download.
    const struct
    {
        const char* what;
        Server::Response response;
        // The stall row uses 0.3 s because it has to wait the limit out; the others end by
        // themselves long before 15 s.
        double timeout_s;
        const char* expected; // the message, or its beginning when it ends with "("
    } cases[] = {
        {"short body", {200, QByteArray(500, 'a'), 1000}, 15, "The download was incomplete."},
        // QtNetwork reports a reset connection exactly like an early close.
        {"reset", {200, QByteArray(4000, 'a'), 100000, Server::End::Reset}, 15, "The download was incomplete."},
        {"corrupted stream", {200, QByteArray(4000, 'a'), 100000, Server::End::Corrupt}, 15,
         "The download couldn't be saved ("},
        {"not found", {404, "missing"}, 15, "The download failed (404)."},
        {"stall", {200, QByteArray(10, 'a'), 1000, Server::End::Stall}, 0.3,
         "The download was interrupted - check the connection."},
    };
    for (const auto& c : cases) {
        server_.route("/setup.exe", c.response);
        const QString message = failure_of([&] { update_check::download(release_at("/setup.exe"), {}, {}, folder(), c.timeout_s); });
        const QString expected = QString::fromUtf8(c.expected);
        // The table doesn't fix the detail in the parentheses, so only the sentence around it is
        // compared.
        if (expected.endsWith(QLatin1Char('(')))
            EXPECT_TRUE(message.startsWith(expected) && message.endsWith(QLatin1String(")."))) << c.what << ": " << message.toStdString();
        else
            EXPECT_EQ(message, expected) << c.what;
        // Checked within the loop because the rows share one folder; a leftover would otherwise be
        // blamed on the wrong row.
        EXPECT_TRUE(left_in_folder().isEmpty()) << c.what;
    }
}

TEST_F(UpdateDownload, InstallerThatCannotTakeItsNameIsNotSaved)
{
    // A directory that isn't empty occupies the installer's final name. The body arrives complete
    // and only the last step, giving the file its name, can fail.
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/VeilmarkSetup-2.10.exe/inside")));
    server_.route("/setup.exe", {200, "complete"});
    const QString message = failure_of([&] { update_check::download(release_at("/setup.exe"), {}, {}, folder()); });
    EXPECT_EQ(message, QStringLiteral("The download couldn't be saved (Destination file exists)."));
    // The blocking directory isn't counted, since only files are listed; a partial file left after
    // the failed rename would be.
    EXPECT_TRUE(left_in_folder().isEmpty());
}

TEST_F(UpdateDownload, UntrustedOrPlainServerIsAnInterruption)
{
    Server::Response downgraded{302};
    // As in the feed test, the five letters of "https" are cut off, giving a plain address on the
    // same host and port.
    downgraded.location = "http" + (server_.root() + QStringLiteral("/setup.exe")).toUtf8().mid(5);
    server_.route("/old.exe", downgraded);
    EXPECT_EQ(failure_of([&] { update_check::download(release_at("/old.exe"), {}, {}, folder()); }),
              QStringLiteral("The download was interrupted - check the connection."));

    // A second server, because the fixture's own one has the trusted certificate.
    Server stranger(test::test_certificates().untrusted);
    stranger.route("/setup.exe", {200, "x"});
    const QString interrupted = QStringLiteral("The download was interrupted - check the connection.");
    Release r{QStringLiteral("2.10"), std::nullopt, stranger.root() + QStringLiteral("/setup.exe")};
    EXPECT_EQ(failure_of([&] { update_check::download(r, {}, {}, folder()); }), interrupted);
    // The same address without TLS from the start, with no redirect involved. All three cases
    // share one message.
    r.url.replace(QLatin1String("https://"), QLatin1String("http://"));
    EXPECT_EQ(failure_of([&] { update_check::download(r, {}, {}, folder()); }), interrupted);
    EXPECT_TRUE(left_in_folder().isEmpty());
}

TEST_F(UpdateDownload, CancelBeforeTheFirstReadReadsNothing)
{
    // The whole body is available at once, so zero reports show that the cancel check is asked
    // before the first chunk is taken.
    server_.route("/setup.exe", {200, QByteArray(1000, 'a')});
    int reports = 0;
    EXPECT_EQ(failure_of([&] {
                  update_check::download(release_at("/setup.exe"), [&](qint64, std::optional<qint64>) { ++reports; },
                                         [] { return true; }, folder());
              }),
              QStringLiteral("Download cancelled."));
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(left_in_folder().isEmpty());
}

TEST_F(UpdateDownload, CancelDuringAStallEndsWithoutWaitingForTheTimeout)
{
    // Ten bytes arrive and the other 990 never do. Cancelling becomes true only after the first
    // report, so the cancel check must be asked again while no data is coming in.
    server_.route("/setup.exe", {200, QByteArray(10, 'a'), 1000, Server::End::Stall});
    int reports = 0;
    EXPECT_EQ(failure_of([&] {
                  update_check::download(release_at("/setup.exe"), [&](qint64, std::optional<qint64>) { ++reports; },
                                         [&] { return reports > 0; }, folder(), 15);
              }),
              QStringLiteral("Download cancelled."));
    EXPECT_TRUE(left_in_folder().isEmpty());
}

TEST_F(UpdateDownload, TooLittleSpaceCreatesNoFile)
{
    update_check::detail::set_free_space([](const QString&) { return qint64(60'000'000); });
    // The body is a single byte, but 140,000,000 are announced against 60,000,000 free. The
    // refusal has to come from the announced length, before a file is created.
    server_.route("/setup.exe", {200, "x", 140'000'000, Server::End::Stall});
    EXPECT_EQ(failure_of([&] { update_check::download(release_at("/setup.exe"), {}, {}, folder()); }),
              QStringLiteral("Not enough free space to download the update."));
    EXPECT_TRUE(left_in_folder().isEmpty());
    // An announced size of zero is not checked.
    server_.route("/setup.exe", {200, ""});
    EXPECT_EQ(test::read_file(update_check::download(release_at("/setup.exe"), {}, {}, folder())), QByteArray());
}

TEST_F(UpdateDownload, FolderMustBeThisUsersOwn)
{
    const QString target = dir_.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    // The link leads to a directory that this user owns and may write to, so the link itself is
    // the ground for the refusal.
    ASSERT_TRUE(QFile::link(target, folder()));
    server_.route("/setup.exe", {200, "x"});
    EXPECT_THROW(update_check::download(release_at("/setup.exe"), {}, {}, folder()), std::runtime_error);
    // Still empty, so nothing was written through the link before the exception.
    EXPECT_TRUE(QDir(target).isEmpty());
}

TEST(UpdateCleanup, RemovesTheFolderAndOnlyUnlinksALink)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Veilmark-update"));
    update_check::clean_downloads(folder); // missing: nothing happens

    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    QFile f(folder + QStringLiteral("/VeilmarkSetup-2.10.exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // This directory lies outside the folder and is reached only through links. Its file
    // disappears if the cleanup follows one.
    const QString kept = dir.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(kept));
    QFile k(kept + QStringLiteral("/precious"));
    ASSERT_TRUE(k.open(QIODevice::WriteOnly));
    k.close();
    ASSERT_TRUE(QFile::link(kept, folder + QStringLiteral("/inner/link")));
    {
        log::Capture capture(log::Level::Info);
        update_check::clean_downloads(folder);
        // The count covers the installer file alone, not the inner directory or the link in it.
        // Capturing ends with the block, so the later cleanup isn't recorded.
        EXPECT_EQ(capture.messages("update_check"),
                  std::vector<std::string>{"INFO update_check: removed 1 installer downloads that earlier runs left in " +
                                           folder.toStdString()});
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/precious")));

    // Now the folder itself is a link, and only that link may go.
    ASSERT_TRUE(QFile::link(kept, folder));
    update_check::clean_downloads(folder);
    // Asks about the entry itself; QFileInfo::exists would follow a link to its target.
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/precious")));

    EXPECT_EQ(update_check::download_dir(), QDir(QDir::tempPath()).filePath(QStringLiteral("Veilmark-update")));
}

TEST(UpdateSignature, ParserAndJudgeOnCheckerOutputs)
{
    const QString signer = QStringLiteral("Veilmark Publisher");
    const QString issuer = QStringLiteral("Test Code Signing CA");
    const QSet<QString> known{QStringLiteral("00112233445566778899AABBCCDDEEFF00112233")};
    // The thumbprint is not a known one, so this output must be accepted by its names. The issuer
    // has the suffix " R2" beyond the expected name, so the issuer comparison can't demand full
    // equality.
    const char* const full = "status=Valid\r\nsigner=Veilmark Publisher\r\nissuer=Test Code Signing CA R2\r\n"
                             "thumbprint=FFFF\r\n";
    // The status is judged first and must be exactly "Valid". A known thumbprint then suffices
    // whatever the names are; otherwise the signer must match, in case as well, and after it the
    // issuer.
    const struct
    {
        // The parser skips lines it doesn't know, trims values and keeps the first of repeated
        // keys, so a later status=Valid can't override NotSigned. A blank before the equals sign
        // makes it a different key, which reads as no answer.
        const char* output;
        const char* reason; // empty: accepted
    } cases[] = {
        {"", "the installer's signature is not valid (no answer)"},
        {"status=NotSigned\r\n", "the installer's signature is not valid (NotSigned)"},
        {"status=HashMismatch\r\nsigner=Veilmark Publisher\r\n", "the installer's signature is not valid (HashMismatch)"},
        {"status=valid\r\nthumbprint=00112233445566778899AABBCCDDEEFF00112233\r\n",
         "the installer's signature is not valid (valid)"},
        {"status = Valid\r\n", "the installer's signature is not valid (no answer)"},
        {"status=NotSigned\nstatus=Valid\n", "the installer's signature is not valid (NotSigned)"},
        {"noise\nstatus=Valid\nsigner=Someone Else\nthumbprint= 00112233445566778899aabbccddeeff00112233 \n", ""},
        {full, ""},
        {"status=Valid\nsigner=Someone Else\nissuer=Test Code Signing CA\nthumbprint=FFFF\n",
         "the installer is signed by someone else (Someone Else)"},
        {"status=Valid\n", "the installer is signed by someone else (unknown)"},
        {"status=Valid\nsigner=Veilmark Publisher\nissuer=Other CA\n",
         "the installer's certificate was issued by someone else (Other CA)"},
        {"status=Valid\nsigner=Veilmark Publisher\n", "the installer's certificate was issued by someone else (unknown)"},
        {"status=Valid\nsigner=veilmark publisher\nissuer=Test Code Signing CA\n",
         "the installer is signed by someone else (veilmark publisher)"},
    };
    for (const auto& c : cases) {
        const auto verdict =
            update_check::judge_signature(update_check::parse_signature_output(QString::fromUtf8(c.output)), signer, issuer, known);
        EXPECT_EQ(verdict.accepted, *c.reason == '\0') << c.output;
        EXPECT_EQ(verdict.reason, QString::fromUtf8(c.reason)) << c.output;
    }

    // Unset expected names accept no certificate by name, not even one without names.
    const auto fields = update_check::parse_signature_output(QString::fromUtf8(full));
    // No thumbprints are known in these calls, so names are the only way to be accepted. Unset
    // names need an explicit refusal, since an empty text equals a missing one and is the
    // beginning of any other.
    EXPECT_FALSE(update_check::judge_signature(fields, {}, issuer, {}).accepted);
    EXPECT_FALSE(update_check::judge_signature(fields, signer, {}, {}).accepted);
    EXPECT_FALSE(update_check::judge_signature(update_check::parse_signature_output(QStringLiteral("status=Valid")), {}, {}, {})
                     .accepted);
}

class UpdateInstaller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Blanks and brackets in the name let the tests notice if the path is altered on its way
        // to the probe or the starter.
        path_ = dir_.filePath(QStringLiteral("Setup [1] copy.exe"));
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed by its destructor at the end of SetUp, which writes the bytes out
        // before a test uses them.
        f.write("MZ");
    }
    void TearDown() override
    {
        // Probe and starter in these tests capture local variables by reference, so they must not
        // remain set once a test has returned.
        update_check::detail::set_signature_probe({});
        update_check::detail::set_starter({});
    }
    QTemporaryDir dir_;
    QString path_;
};

TEST_F(UpdateInstaller, ThisSystemCannotCheckSoItRefuses)
{
    // No probe is set, so the system's own check is asked. Being unable to check counts as a
    // refusal, not as a pass.
    const auto verdict = update_check::verify_installer(path_);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_TRUE(verdict.reason.startsWith(QLatin1String("the signature couldn't be checked ("))) << verdict.reason.toStdString();
    // The missing file is noticed before the signature check; otherwise the reason would be the
    // same as above.
    EXPECT_EQ(update_check::verify_installer(dir_.filePath(QStringLiteral("gone.exe"))).reason,
              QStringLiteral("the downloaded file is missing"));
}

TEST_F(UpdateInstaller, AnswersOfTheCheckerAreJudged)
{
    const QSet<QString> known{QStringLiteral("ABCD")};
    QString asked;
    update_check::detail::set_signature_probe([&](const QString& p) {
        asked = p;
        return std::string("status=Valid\r\nthumbprint=abcd\r\n");
    });
    log::Capture capture(log::Level::Info);
    // Neither expected name appears in the answer, so acceptance rests on the thumbprint, lower
    // case in the answer and upper case in the known set.
    EXPECT_TRUE(update_check::verify_installer(path_, QStringLiteral("x"), QStringLiteral("y"), known).accepted);
    EXPECT_EQ(asked, path_);
    // Missing names are logged as None, and the thumbprint is logged as it was received, not in
    // upper case.
    EXPECT_EQ(capture.messages("update_check"),
              std::vector<std::string>{"INFO update_check: installer signature: None, issued by None (abcd)"});

    // The invalid byte makes the whole answer unusable. It is not dropped or replaced, which could
    // have left a readable status behind.
    update_check::detail::set_signature_probe([](const QString&) { return std::string("status=Valid\xff\n"); });
    EXPECT_TRUE(update_check::verify_installer(path_, {}, {}, known).reason.startsWith(
        QLatin1String("the signature couldn't be checked (")));
}

TEST_F(UpdateInstaller, LaunchJudgesTheFileAgain)
{
    QStringList started;
    update_check::detail::set_starter([&](const QString& p) { started << p; });
    // Without a probe the verdict is a refusal, so launching throws, and the empty list confirms
    // that the starter wasn't reached.
    EXPECT_THROW(update_check::launch_installer(path_), std::runtime_error);
    EXPECT_TRUE(started.isEmpty());

    QSettings store(QStringLiteral("Veilmark"), QStringLiteral("Veilmark"));
    // launch_installer takes only a path, so the accepted thumbprints have to come from the
    // settings.
    store.setValue(QLatin1String(update_check::THUMBPRINTS_KEY), QStringLiteral("ABCD"));
    update_check::detail::set_signature_probe([](const QString&) { return std::string("status=Valid\nthumbprint=ABCD\n"); });
    update_check::launch_installer(path_);
    store.remove(QLatin1String(update_check::THUMBPRINTS_KEY));
    // Exactly one start, with the unchanged path.
    EXPECT_EQ(started, QStringList{path_});
}

} // namespace
} // namespace veilmark
