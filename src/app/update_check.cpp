/*
 * Finds the newest release, fetches its installer and decides whether the system vouches for it,
 * blocking the calling thread throughout. A Release from fetch_latest goes to download, which
 * returns a path; verify_installer judges that path, and launch_installer judges it once more
 * before starting it. Download does not look at the signature, so a caller that skips
 * verify_installer holds an unjudged file. Both transfers run through Get, which turns Qt's
 * signals into plain waits. Expected names, thumbprints and the feed's root come from the settings
 * or the build's defaults, while the replaceable test hooks sit in one mutex-guarded Seams object.
 */
#include "app/update_check.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/version.h"
#include "platform/private_folder.h"
#include "platform/signature_probe.h"
#include "project/json_text.h"

namespace veilmark::update_check {

namespace detail {
// The path arrives in an environment variable instead of being spliced into the text, so quotes or
// blanks in it need no escaping, and -LiteralPath keeps brackets from acting as wildcards. The
// variable's name here must stay equal to INSTALLER_VARIABLE, and the printed keys equal to those
// parse_signature_output accepts. A file without a certificate yields the status line alone.
const char* const SIGNATURE_SCRIPT =
    "$s = Get-AuthenticodeSignature -LiteralPath $env:VM_INSTALLER; Write-Output ('status=' + $s.Status); "
    "$c = $s.SignerCertificate; if ($c) { $t = "
    "[System.Security.Cryptography.X509Certificates.X509NameType]::SimpleName; Write-Output ('signer=' + "
    "$c.GetNameInfo($t, $false)); Write-Output ('issuer=' + $c.GetNameInfo($t, $true)); Write-Output "
    "('thumbprint=' + $c.Thumbprint) }";
} // namespace detail

namespace {

const log::Logger& logger() { return log::get("update_check"); }

// The test seams, read by worker threads: guarded, and copied before use.
struct Seams
{
    QMutex mutex;
    QList<QSslCertificate> extra_ca;
    detail::SignatureProbe probe;
    detail::FreeSpace free_space;
    detail::Starter starter;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe, so workers may get here at the same time.
Seams& seams()
{
    static Seams s;
    return s;
}

// The returned copy is made before the lock is released. Callers then run the copied function with
// no lock held, so a slow probe does not block the setters, and a probe that calls a setter does
// not deadlock.
template <class T> T seam(T Seams::*member)
{
    QMutexLocker lock(&seams().mutex);
    return seams().*member;
}

QString setting(const char* key, const char* fallback)
{
    const SettingsStore store;
    return store.value(QLatin1String(key), QString::fromUtf8(fallback)).toString();
}

// The text form of a feed value, as the feed's own language writes it: strings unchanged;
// absent, null, false, zero and empty values empty; numbers in their shortest decimal text.
QString text_form(const json_text::Json* value)
{
    // A null pointer stands for an absent key, as member() returns it, so callers can chain the
    // two without a check of their own.
    if (value == nullptr || value->is_null()) return {};
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    if (value->is_boolean()) return value->get<bool>() ? QStringLiteral("True") : QString();
    if (value->is_number_integer()) {
        // Signed and unsigned values are read apart, because a number above the signed 64-bit
        // range would change its value if read as signed. So 12 gives "12" and 0 gives an empty
        // text.
        const auto n = value->is_number_unsigned() ? std::to_string(value->get<std::uint64_t>())
                                                   : std::to_string(value->get<std::int64_t>());
        return n == "0" ? QString() : QString::fromStdString(n);
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        return d == 0.0 ? QString() : QString::fromStdString(json_text::python_repr(d));
    }
    // Arrays and objects are what is left here: empty ones give an empty text, others their JSON
    // dump.
    if (value->empty()) return {};
    return QString::fromStdString(json_text::dump(*value));
}

// The pointer leads into `object` and is valid as long as that object lives unchanged.
const json_text::Json* member(const json_text::Json& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Cuts the feed's path off, so "root/api/release/latest" gives "root" and any leading path in the
// root stays. An address without that path is returned whole.
QString base_address(const QString& url)
{
    const qsizetype at = url.indexOf(QLatin1String("/api/release/latest"));
    return at < 0 ? url : url.left(at);
}

// Checked before a Get is built, so a plain or hostless address never causes a request. QUrl gives
// the scheme in lower case, which makes the exact comparison enough.
bool is_https(const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty(); }

// One HTTPS GET on the calling thread, driven by a local event loop. The server's chain and
// name are checked against the system's certificates (plus any a test added); redirects are
// followed unless they lead somewhere less safe; `timeout_s` bounds every wait for data.
class Get
{
public:
    // The request starts here, not at the first wait. Its signals are connected before control
    // returns to an event loop.
    Get(const QUrl& url, double timeout_s, bool accept_json)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        // Qt reads a timeout of zero as no timeout at all, hence the floor: 15 s gives 15000 ms,
        // while 0.0005 s would truncate to 0 and becomes 1 ms.
        request.setTransferTimeout(std::max(1, static_cast<int>(timeout_s * 1000)));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> extra = seam(&Seams::extra_ca);
        if (!extra.isEmpty()) tls.addCaCertificates(extra);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(tls);
        if (accept_json) request.setRawHeader("Accept", "application/json");
        reply_.reset(manager_.get(request));
        // Caps how much unread data Qt holds, so a large installer is not gathered in memory while
        // the disk is slower than the network.
        reply_->setReadBufferSize(detail::CHUNK);
        QObject::connect(reply_.get(), &QNetworkReply::metaDataChanged, &loop_, &QEventLoop::quit);
        QObject::connect(reply_.get(), &QNetworkReply::readyRead, &loop_, &QEventLoop::quit);
        QObject::connect(reply_.get(), &QNetworkReply::finished, &loop_, &QEventLoop::quit);
        QObject::connect(&tick_, &QTimer::timeout, &loop_, &QEventLoop::quit);
    }
    // Leaving early, by Cancel or by an error, stops a transfer that is still running. The abort
    // may emit finished, which is why the loop must still exist at this point.
    ~Get()
    {
        if (reply_ && !reply_->isFinished()) reply_->abort();
    }

    QNetworkReply& reply() { return *reply_; }

    // Runs the loop until the reply moves (headers, data, end) or `poll_ms` passes.
    void wait(int poll_ms = 0)
    {
        // A finished reply sends no further signals, so entering the loop now could block for
        // good.
        if (reply_->isFinished()) return;
        // Without a poll time the tick stays off, and the wait ends by a signal of the reply
        // alone. Callers must recheck their condition after each return, since any of the signals
        // ends the wait.
        if (poll_ms > 0) tick_.start(poll_ms);
        loop_.exec();
        tick_.stop();
    }

    // Waits for the final answer's status line and headers (or the end).
    void wait_for_headers()
    {
        while (!reply_->isFinished() && !has_final_status()) wait();
    }

    // The final HTTP status, or none when no answer came.
    std::optional<int> status() const
    {
        const QVariant code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid()) return std::nullopt;
        return code.toInt();
    }

private:
    bool has_final_status() const
    {
        const std::optional<int> code = status();
        // A 3xx status may belong to a redirect hop that is still being followed, so it does not
        // count as the answer. If the reply ends on one, wait_for_headers stops because the reply
        // is finished.
        return code && !(300 <= *code && *code < 400);
    }

    // The order of these members matters: they are destroyed in reverse, so the reply goes before
    // the manager that made it and before the loop and timer its signals reach.
    QNetworkAccessManager manager_;
    QEventLoop loop_;
    QTimer tick_;
    std::unique_ptr<QNetworkReply> reply_;
};

// No status is not an error status; callers handle that case on their own. A reply that ended on a
// 3xx does count as one.
bool is_error_status(std::optional<int> code) { return code && !(200 <= *code && *code < 300); }

// Accepts plain digits alone: "12345" gives 12345, while an empty text, "-5", "12a" or a number
// too large for 64 bits gives none. A caller therefore never sees a negative size.
std::optional<qint64> announced_size(const QNetworkReply& reply)
{
    if (!reply.hasRawHeader("Content-Length")) return std::nullopt;
    const QByteArray text = reply.rawHeader("Content-Length");
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](char c) { return '0' <= c && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

qint64 free_space(const QString& folder)
{
    const detail::FreeSpace probe = seam(&Seams::free_space);
    if (probe) return probe(folder);
    QStorageInfo volume(folder);
    return volume.bytesAvailable();
}

CheckError unreadable() { return CheckError(_("The website's answer couldn't be read.")); }

CheckError save_failed(const QString& why)
{
    return CheckError(fill(_("The download couldn't be saved ({exc})."), {{"exc", why}}));
}

} // namespace

QString api_root() { return setting(API_ROOT_KEY, VEILMARK_UPDATE_API_ROOT); }
QString latest_url() { return api_root() + QStringLiteral("/api/release/latest"); }
QString expected_signer() { return setting(SIGNER_KEY, VEILMARK_UPDATE_SIGNER); }
QString expected_issuer() { return setting(ISSUER_KEY, VEILMARK_UPDATE_ISSUER); }

// Each entry is trimmed and turned to upper case, the form judge_signature compares with. The
// single text "ab12, cd34" becomes the set AB12, CD34; a setting with several items is not split
// any further.
QSet<QString> known_thumbprints()
{
    const SettingsStore store;
    const QVariant value = store.value(QLatin1String(THUMBPRINTS_KEY), QString::fromUtf8(VEILMARK_UPDATE_THUMBPRINTS));
    // A list setting, or one text with the thumbprints separated by commas or blanks.
    QStringList items = value.toStringList();
    if (items.size() == 1) items = items.front().split(QRegularExpression(QStringLiteral("[,\\s]+")));
    QSet<QString> known;
    for (const QString& item : items)
        if (!item.trimmed().isEmpty()) known.insert(item.trimmed().toUpper());
    return known;
}

std::optional<Version> parse_version(const QString& text)
{
    // \A and \z tie the pattern to the whole text, so "1.2.10" gives {1, 2, 10} while "1",
    // "1.2.3.4.5" and "12345.1" give none. At most four digits per group also means toInt cannot
    // overflow.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{1,4}(\\.[0-9]{1,4}){1,3}\\z"));
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch()) return std::nullopt;
    Version version;
    for (const QString& group : trimmed.split(QLatin1Char('.'))) version.push_back(group.toInt());
    return version;
}

bool is_newer(const QString& candidate, const QString& installed)
{
    std::optional<Version> a = parse_version(candidate);
    std::optional<Version> b = parse_version(installed.isEmpty() ? QString::fromUtf8(APP_VERSION) : installed);
    if (!a || !b) return false;
    // Equal lengths make the comparison go number by number: "1.2" becomes {1, 2, 0} and is not
    // newer than "1.2.0", and "1.10" beats "1.9" because 10 > 9.
    const size_t n = std::max(a->size(), b->size());
    a->resize(n, 0);
    b->resize(n, 0);
    return *a > *b;
}

// The installer's address is built from `url`, not from `target`, so the "from" query stays out of
// it.
Release fetch_latest(const QString& url, double timeout_s)
{
    const QUrl target(url + QStringLiteral("?from=") + QString::fromUtf8(APP_VERSION));
    const QString host = QUrl(url).host().isEmpty() ? url : QUrl(url).host();
    const CheckError unreachable(fill(_("Couldn't reach {host} - check the connection."), {{"host", host}}));
    if (!is_https(target)) throw unreachable;

    Get get(target, timeout_s, true);
    while (!get.reply().isFinished()) get.wait();
    // A redirect to a plain address is not followed: that address counts as unreachable.
    if (get.reply().error() == QNetworkReply::InsecureRedirectError) throw unreachable;
    // The insecure redirect has to be ruled out first, as its 3xx status would be reported here as
    // a website error. The status in turn goes before the network error, because Qt reports HTTP
    // failures as errors too and the user would lose the code.
    const std::optional<int> code = get.status();
    if (is_error_status(code))
        throw CheckError(fill(_("The website answered with an error ({code})."), {{"code", *code}}));
    if (get.reply().error() != QNetworkReply::NoError || !code) throw unreachable;

    const QByteArray body = get.reply().readAll();
    json_text::Json answer;
    try {
        answer = json_text::parse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    } catch (const json_text::ParseError&) {
        throw unreadable();
    }
    if (!answer.is_object()) throw std::runtime_error("the release feed answered with JSON that is not an object");

    const QString version = text_form(member(answer, "version")).trimmed();
    const QString path = text_form(member(answer, "download_path"));
    // The leading slash is required because the path is glued to the base as text: without it, the
    // feed's words could extend the host name instead of naming a path. A version that does not
    // parse is refused here, so later code can rely on its form.
    if (!parse_version(version) || !path.startsWith(QLatin1Char('/'))) throw unreadable();
    const QString date = text_form(member(answer, "build_date"));
    return Release{version, date.isEmpty() ? std::nullopt : std::optional<QString>(date), base_address(url) + path};
}

QString download_dir() { return QDir(QDir::tempPath()).filePath(QStringLiteral("Veilmark-update")); }

void clean_downloads(const QString& folder)
{
    const QString path = folder.isEmpty() ? download_dir() : folder;
    // The link test must come first, before any call that would look through the link at its
    // target.
    if (platform::is_link(path)) {
        QFile::remove(path); // the link itself, never what it points at
        return;
    }
    // Only this user's own folder is ever emptied; the listing does not follow links inside.
    if (!platform::is_own_folder(path)) return;
    // Counted before the removal, since nothing is left to count after it. The number covers files
    // directly in the folder and is logged only when the whole removal succeeded.
    const qsizetype left = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
    if (QDir(path).removeRecursively() && left > 0)
        logger().info("removed {} installer downloads that earlier runs left in {}", left, path);
}

// Moves the body in chunks from the reply to the ".part" file and gives it the final name only
// after size and flush are in order. Callbacks run on the calling thread, between chunks.
QString download(const Release& release, const Progress& progress, const Cancelled& cancelled,
                 const QString& folder_arg, double timeout_s)
{
    const QString folder = folder_arg.isEmpty() ? download_dir() : folder_arg;
    if (!platform::ensure_private_folder(folder))
        throw std::runtime_error("the download folder " + folder.toStdString() +
                                 " could not be made, or is not this user's own folder");
    // A parsed version holds nothing but digits and dots, so it cannot add a path separator to the
    // name.
    const QString installer = QDir(folder).filePath(QStringLiteral("VeilmarkSetup-") + release.version + QStringLiteral(".exe"));
    const QString partial = installer + QStringLiteral(".part");

    // Deletes the partial file on every way out, throws included; after a successful rename
    // nothing bears that name any more. It must be declared before `out`, so that the file is
    // closed by the time it is removed, as Windows refuses to delete an open one.
    struct RemovePartial
    {
        QString path;
        ~RemovePartial() { QFile::remove(path); }
    } remove_partial{partial};

    const CheckError interrupted(_("The download was interrupted - check the connection."));
    const QUrl url(release.url);
    if (!is_https(url)) throw interrupted;

    Get get(url, timeout_s, false);
    get.wait_for_headers();
    QNetworkReply& reply = get.reply();
    if (reply.error() == QNetworkReply::InsecureRedirectError) throw interrupted;
    const std::optional<int> code = get.status();
    if (is_error_status(code)) throw CheckError(fill(_("The download failed ({code})."), {{"code", *code}}));
    if (!code) throw interrupted;

    const std::optional<qint64> total = announced_size(reply);
    // Checked before the file is created. An announced size of 100000000 bytes needs 152428800
    // free; with no size, or zero, the test is skipped and a full disk shows up as a failed write.
    if (total && *total != 0 && free_space(folder) < *total + detail::SPACE_MARGIN)
        throw CheckError(_("Not enough free space to download the update."));

    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw save_failed(out.errorString());
    qint64 done = 0;
    QByteArray chunk;
    for (;;) {
        if (cancelled && cancelled()) throw CheckError(_("Download cancelled."));
        // Buffered data is drained before the reply's end or error is looked at, so bytes that
        // arrived just before the finish are still written.
        if (reply.bytesAvailable() == 0) {
            if (reply.isFinished()) {
                const QNetworkReply::NetworkError error = reply.error();
                // A connection closed by the server counts as the end of the data; if a size was
                // announced, the comparison after the loop catches a short file.
                if (error == QNetworkReply::NoError || error == QNetworkReply::RemoteHostClosedError) break;
                if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
                    throw interrupted;
                throw save_failed(reply.errorString());
            }
            // With a cancel callback the wait ends after 50 ms at the latest, so Cancel is noticed
            // even when the server sends nothing.
            get.wait(cancelled ? 50 : 0);
            continue;
        }
        chunk = reply.read(detail::CHUNK);
        if (out.write(chunk) != chunk.size()) throw save_failed(out.errorString());
        done += chunk.size();
        if (progress) progress(done, total);
    }
    // QFile buffers writes, so a full disk may show up only here. The result must be checked
    // before the file gets its final name.
    if (!out.flush()) throw save_failed(out.errorString());
    out.close();
    if (total && done != *total) throw CheckError(_("The download was incomplete."));

    // QFile::rename does not overwrite an existing file, so an older copy has to go first.
    QFile::remove(installer); // the same version, fetched earlier in this run
    if (!out.rename(installer)) throw save_failed(out.errorString());
    return installer;
}

SignatureFields parse_signature_output(const QString& output)
{
    SignatureFields fields;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        // Trimming also drops the carriage return of Windows line ends.
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = line.left(eq);
        if (key != QLatin1String("status") && key != QLatin1String("signer") && key != QLatin1String("issuer") &&
            key != QLatin1String("thumbprint"))
            continue;
        // The first line of a key stays, and the script prints the status first, so text in a
        // later certificate name cannot replace it. The split is at the first "=", so "signer=A=B"
        // gives "A=B".
        fields.try_emplace(key, line.mid(eq + 1).trimmed());
    }
    return fields;
}

// The order of the tests is the rule: status first, so that a known thumbprint cannot rescue a bad
// signature; then the thumbprint, which skips both names; then signer and issuer, which must both
// match.
Verdict judge_signature(const SignatureFields& fields, const QString& expected_signer_name,
                        const QString& expected_issuer_name, const QSet<QString>& known)
{
    const auto field = [&](const char* key) {
        const auto it = fields.find(QLatin1String(key));
        return it == fields.end() ? QString() : it->second;
    };
    const QString status = field("status");
    if (status != QLatin1String("Valid"))
        return {false, fill(_("the installer's signature is not valid ({status})"),
                            {{"status", status.isEmpty() ? _("no answer") : status}})};
    const QString thumbprint = field("thumbprint").trimmed().toUpper();
    // The set is searched as it is, so `known` must hold upper-case entries, as
    // known_thumbprints() delivers them.
    if (!thumbprint.isEmpty() && known.contains(thumbprint)) return {true, {}};
    const QString signer = field("signer").trimmed();
    const QString issuer = field("issuer").trimmed();
    // An unset expected name matches nobody: an empty signer or any issuer would pass otherwise.
    if (expected_signer_name.isEmpty() || signer != expected_signer_name)
        return {false, fill(_("the installer is signed by someone else ({name})"),
                            {{"name", signer.isEmpty() ? _("unknown") : signer}})};
    // The signer must match exactly, but the issuer by its beginning: an expected "Example CA"
    // also accepts "Example CA 2". Both comparisons respect case.
    if (!expected_issuer_name.isEmpty() && issuer.startsWith(expected_issuer_name)) return {true, {}};
    return {false, fill(_("the installer's certificate was issued by someone else ({name})"),
                        {{"name", issuer.isEmpty() ? _("unknown") : issuer}})};
}

Verdict judge_signature(const SignatureFields& fields)
{
    return judge_signature(fields, expected_signer(), expected_issuer(), known_thumbprints());
}

Verdict verify_installer(const QString& path, const QString& expected_signer_name,
                         const QString& expected_issuer_name, const QSet<QString>& known)
{
    if (!QFileInfo(path).isFile()) return {false, _("the downloaded file is missing")};
    const auto cannot_check = [](const QString& why) {
        return Verdict{false, fill(_("the signature couldn't be checked ({exc})"), {{"exc", why}})};
    };
    std::string answer;
    try {
        const detail::SignatureProbe probe = seam(&Seams::probe);
        answer = probe ? probe(path)
                       : platform::run_signature_probe(path, QString::fromUtf8(detail::SIGNATURE_SCRIPT),
                                                       detail::INSTALLER_VARIABLE, detail::SIGNATURE_TIMEOUT_S);
    } catch (const std::exception& e) {
        return cannot_check(QString::fromUtf8(e.what()));
    }
    // Stateless makes a character cut off at the end an error instead of holding it back for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArrayView(answer.data(), static_cast<qsizetype>(answer.size())));
    // Must follow the line above: the decoding takes place while the QString is being made, and
    // the error flag is not set before that.
    if (utf8.hasError()) return cannot_check(QStringLiteral("the answer is not UTF-8 text"));

    const SignatureFields fields = parse_signature_output(text);
    Verdict verdict = judge_signature(fields, expected_signer_name, expected_issuer_name, known);
    if (verdict.accepted) {
        const auto shown = [&](const char* key) {
            const auto it = fields.find(QLatin1String(key));
            return it == fields.end() ? QStringLiteral("None") : it->second;
        };
        logger().info("installer signature: {}, issued by {} ({})", shown("signer"), shown("issuer"),
                      shown("thumbprint"));
    }
    return verdict;
}

Verdict verify_installer(const QString& path)
{
    return verify_installer(path, expected_signer(), expected_issuer(), known_thumbprints());
}

// Uses the names and thumbprints configured at this moment. A refusal throws before either way of
// starting is reached.
void launch_installer(const QString& path)
{
    // The file waited in a shared temporary folder since it was judged: judge it again.
    const Verdict verdict = verify_installer(path);
    if (!verdict.accepted) throw std::runtime_error("the installer was refused: " + verdict.reason.toStdString());
    const detail::Starter starter = seam(&Seams::starter);
    if (starter)
        starter(path);
    else
        platform::start_detached(path);
}

namespace detail {

// Affects requests built from now on; a running Get keeps the list it copied in its constructor.
void set_extra_ca_certificates(const QList<QSslCertificate>& certificates)
{
    QMutexLocker lock(&seams().mutex);
    seams().extra_ca = certificates;
}

void set_signature_probe(SignatureProbe probe)
{
    QMutexLocker lock(&seams().mutex);
    seams().probe = std::move(probe);
}

void set_free_space(FreeSpace free_space_fn)
{
    QMutexLocker lock(&seams().mutex);
    seams().free_space = std::move(free_space_fn);
}

void set_starter(Starter starter)
{
    QMutexLocker lock(&seams().mutex);
    seams().starter = std::move(starter);
}

} // namespace detail
} // namespace veilmark::update_check
