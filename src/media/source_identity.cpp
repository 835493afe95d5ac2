/*
 * Recognises a file by its size, its time and a hash of sampled content. of() takes a stamp and
 * passes its size to digest_of, which hashes the blocks that block_starts places; fit() goes
 * through the same steps against a recorded identity and stops at the first that settles the
 * answer. A failure comes back as an empty optional or Fit::unreadable, and nothing is kept
 * between calls.
 */
#include "media/source_identity.h"

#include <QCryptographicHash>
#include <QFile>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace veilmark::media {

std::optional<FileStamp> file_stamp(const QString& path)
{
    // An embedded null would end the path early in a system call and so name another file.
    if (path.isEmpty() || path.contains(QChar(0))) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path p(path.toStdU16String());
    const std::filesystem::file_status status = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    // Only a regular file has a size to ask for; anything else is stamped with 0.
    const auto size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(p, ec) : 0;
    if (ec) return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    return FileStamp{static_cast<long long>(size), ns};
}

} // namespace veilmark::media

namespace veilmark::media::source_identity {

namespace {

// Where each sampled block starts, for a file of `size` bytes; one block from 0 covers a short
// file whole.
std::vector<long long> block_starts(long long size)
{
    const long long blocks = 2 + MIDDLE_BLOCKS;
    if (size <= blocks * BLOCK_BYTES) return {0};
    std::vector<long long> starts{0};
    // Each middle block is centred on a multiple of a fifth of the size: at 1000000 bytes the
    // first starts at 200000 - 32768 = 167232.
    for (int i = 1; i <= MIDDLE_BLOCKS; ++i) starts.push_back(size * i / (MIDDLE_BLOCKS + 1) - BLOCK_BYTES / 2);
    starts.push_back(size - BLOCK_BYTES);
    return starts;
}

std::optional<QString> digest_of(const QString& path, long long size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::vector<long long> starts = block_starts(size);
    const long long length = starts.size() == 1 ? size : BLOCK_BYTES;
    for (const long long start : starts) {
        if (!file.seek(start)) return std::nullopt;
        const QByteArray block = file.read(length);
        // A short read gives no digest, since a hash of fewer bytes would pass for other content.
        if (block.size() != length) return std::nullopt;
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

std::optional<SourceIdentity> of(const QString& path)
{
    const std::optional<media::FileStamp> stamp = media::file_stamp(path);
    if (!stamp) return std::nullopt;
    const std::optional<QString> digest = digest_of(path, stamp->size);
    if (!digest) return std::nullopt;
    return SourceIdentity{*stamp, *digest};
}

Fit fit(const SourceIdentity& recorded, const QString& path)
{
    const std::optional<media::FileStamp> stamp = media::file_stamp(path);
    if (!stamp) return Fit::unreadable;
    if (stamp->size != recorded.stamp.size) return Fit::changed;
    if (stamp->mtime_ns == recorded.stamp.mtime_ns) return Fit::same;
    // The sizes are equal here, so the blocks are sampled where the recorded ones were.
    const std::optional<QString> digest = digest_of(path, stamp->size);
    if (!digest) return Fit::unreadable;
    return *digest == recorded.digest ? Fit::same : Fit::changed;
}

} // namespace veilmark::media::source_identity
