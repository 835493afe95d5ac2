#pragma once

#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

// The update client without a window: the release feed, version numbers, the installer
// download, its signature check and its start. Everything here blocks; the main window calls
// it from worker threads.
namespace veilmark::update_check {

inline constexpr const char* OUTCOME_CURRENT = "current";
inline constexpr const char* OUTCOME_COVERED = "covered";

// Settings that replace the built-in values of the build.
inline constexpr const char* API_ROOT_KEY = "update/api_root";
inline constexpr const char* SIGNER_KEY = "update/expected_signer";
inline constexpr const char* ISSUER_KEY = "update/expected_issuer";
inline constexpr const char* THUMBPRINTS_KEY = "update/known_thumbprints";

// The HTTPS root of the release website's API (scheme, host and any leading path).
QString api_root();
// api_root() followed by "/api/release/latest".
QString latest_url();
// The publisher's code-signing certificate: its subject's common name, the beginning of its
// issuer's name, and thumbprints (40 upper-case hex digits) accepted on their own.
QString expected_signer();
QString expected_issuer();
QSet<QString> known_thumbprints();

// A failure of the update client that the user reads: one translated sentence.
class CheckError : public UserError
{
public:
    using UserError::UserError;
};

// One release as the feed names it.
struct Release
{
    QString version;                  // dotted, trimmed; always parses with parse_version
    std::optional<QString> build_date; // for display only
    QString url;                      // absolute address of the installer
    bool operator==(const Release&) const = default;
};

using Version = std::vector<int>;

// Two to four groups of one to four ASCII digits separated by single dots, blanks around
// allowed; none for anything else.
std::optional<Version> parse_version(const QString& text);
// True when `candidate` is strictly newer than `installed` (APP_VERSION when empty); false
// when either does not parse. Shorter versions count as padded with zeros.
bool is_newer(const QString& candidate, const QString& installed = {});

// Asks the feed at `url` for the newest release. Throws CheckError for every expected failure;
// an answer that is JSON but not an object throws std::runtime_error.
Release fetch_latest(const QString& url = latest_url(), double timeout_s = 15);

// The installer folder: "Veilmark-update" in the system's temporary folder. Creates nothing.
QString download_dir();
// Deletes the folder (default download_dir()) with its contents, as far as it can; a link is
// removed as a link and never followed. Never fails.
void clean_downloads(const QString& folder = {});

using Progress = std::function<void(qint64 done, std::optional<qint64> total)>;
using Cancelled = std::function<bool()>;

// Streams the release's installer into "VeilmarkSetup-<version>.exe" in `folder` (default
// download_dir(), made owner-only) through a ".part" file that never survives the call.
// Returns the installer's path. Throws CheckError with a sentence for the user; a folder that
// cannot be made or is not this user's own throws std::runtime_error.
QString download(const Release& release, const Progress& progress = {}, const Cancelled& cancelled = {},
                 const QString& folder = {}, double timeout_s = 15);

// What the signature check printed: at most the keys "status", "signer", "issuer", "thumbprint".
using SignatureFields = std::map<QString, QString>;

struct Verdict
{
    bool accepted = false;
    QString reason; // empty when accepted, else a lower-case clause for the user
};

// Reads the checking program's lines "key=value": trimmed lines, the key exactly one of the
// four, the first line of a key counts, values trimmed.
SignatureFields parse_signature_output(const QString& output);

// Decides from the fields alone. An empty expected signer or issuer accepts no certificate by
// name; a known thumbprint is accepted with the status "Valid" whatever the names.
Verdict judge_signature(const SignatureFields& fields, const QString& expected_signer,
                        const QString& expected_issuer, const QSet<QString>& known);
Verdict judge_signature(const SignatureFields& fields);

// Asks the system about the file's signature and judges it. Never throws: a missing file, a
// check that cannot run or an undecodable answer is a refusal.
Verdict verify_installer(const QString& path, const QString& expected_signer, const QString& expected_issuer,
                         const QSet<QString>& known);
Verdict verify_installer(const QString& path);

// Verifies the file again and starts it as a process of its own without waiting. Throws
// std::runtime_error when it is refused or cannot be started.
void launch_installer(const QString& path);

namespace detail {

inline constexpr qint64 CHUNK = 262144;
inline constexpr qint64 SPACE_MARGIN = 52428800;
inline constexpr double SIGNATURE_TIMEOUT_S = 60.0;
inline constexpr const char* INSTALLER_VARIABLE = "VM_INSTALLER";
extern const char* const SIGNATURE_SCRIPT;

// Test seams. Certificates trusted besides the system's; the signature question; the free
// space of a folder's volume; the program that starts an installer. Empty restores the default.
void set_extra_ca_certificates(const QList<QSslCertificate>& certificates);
using SignatureProbe = std::function<std::string(const QString& path)>;
void set_signature_probe(SignatureProbe probe);
using FreeSpace = std::function<qint64(const QString& folder)>;
void set_free_space(FreeSpace free_space);
using Starter = std::function<void(const QString& path)>;
void set_starter(Starter starter);

} // namespace detail
} // namespace veilmark::update_check
