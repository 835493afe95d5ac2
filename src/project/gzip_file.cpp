/*
 * Reads and writes gzip files through zlib in pieces of at most 64 KiB. The reader keeps unread
 * compressed bytes at the front of one buffer, which carries over from one gzip member to the
 * next, and checks the size limit before it keeps each decompressed piece. The writer sends its
 * input through one deflate stream, and `pump` moves whatever that stream puts out into the file.
 * Calls to `write` come first and `finish` last, since only `finish` ends the stream and reports
 * late file errors.
 */
#include "project/gzip_file.h"

#include <QFile>
#include <QFileInfo>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace veilmark::gzip_file {

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// Prefers zlib's own message and falls back to a text for the code, since zlib leaves `msg` null
// for some errors.
std::string zlib_text(const z_stream& z, int code)
{
    if (z.msg) return z.msg;
    switch (code) {
    case Z_DATA_ERROR: return "damaged compressed data";
    case Z_MEM_ERROR: return "out of memory";
    case Z_BUF_ERROR: return "compressed data cut short";
    default: return "decompression failed (" + std::to_string(code) + ")";
    }
}

} // namespace

std::string read(const QString& path, std::size_t max_bytes, const StartCheck& check_start)
{
    const QFileInfo info(path);
    if (info.isDir()) throw ReadError(utf8(path) + " is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ReadError(utf8(file.errorString()));

    // The file is read piece by piece, so a large file that is no project (a video picked
    // by mistake) is refused at its first bytes and never held in memory whole.
    std::vector<unsigned char> in(64 * 1024);
    std::size_t have = 0; // unread bytes at the front of in
    bool at_end = false;
    // Called only when fewer than two bytes are left, so there is room to read into and a result
    // of 0 means the end of the file, not a full buffer.
    const auto refill = [&] {
        if (at_end) return;
        const qint64 n = file.read(reinterpret_cast<char*>(in.data() + have), qint64(in.size() - have));
        if (n < 0) throw ReadError(utf8(file.errorString()));
        if (n == 0) at_end = true;
        have += std::size_t(n);
    };
    // Drops `n` used bytes and moves the rest to the front, where `refill` and `inflate` expect
    // them; the ranges may overlap, hence memmove.
    const auto consume = [&](std::size_t n) {
        std::memmove(in.data(), in.data() + n, have - n);
        have -= n;
    };

    std::string out;
    for (bool first = true;; first = false) {
        if (!first) {
            // Zero bytes may pad the end of a file after a member.
            for (;;) {
                // Padding may be longer than the buffer, so zeros are dropped and more is read
                // until another byte or the end turns up.
                std::size_t zeros = 0;
                while (zeros < have && in[zeros] == 0) ++zeros;
                consume(zeros);
                if (have > 0 || at_end) break;
                refill();
            }
        }
        while (have < 2 && !at_end) refill();
        // No bytes left at a member boundary is the normal end, and for an empty file it comes on
        // the first turn.
        if (have == 0) break;
        if (have < 2 || in[0] != 0x1f || in[1] != 0x8b) throw ReadError("not a gzip file (no gzip header)");

        z_stream z{};
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer, and check the
        // trailer's checksum.
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw ReadError("the decompressor cannot start");
        int code = Z_OK;
        char chunk[64 * 1024];
        do {
            if (have == 0) refill();
            z.next_in = in.data();
            z.avail_in = uInt(have);
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            code = inflate(&z, Z_NO_FLUSH);
            // What `inflate` left unread stays in the buffer; after the end of a stream it is
            // padding or the next member.
            consume(have - z.avail_in);
            if (code != Z_OK && code != Z_STREAM_END) {
                const std::string why = code == Z_BUF_ERROR && have == 0 && at_end
                                            ? std::string("the compressed file ended before the end of its stream")
                                            : zlib_text(z, code);
                inflateEnd(&z);
                throw ReadError(why);
            }
            const std::size_t produced = sizeof chunk - z.avail_out;
            // Checked before appending, so `out` never exceeds the limit: with 90 bytes held and a
            // limit of 100, a piece of 10 passes and one of 11 is refused.
            if (out.size() + produced > max_bytes) {
                inflateEnd(&z);
                throw ReadError("the content is larger than " + std::to_string(max_bytes) + " bytes");
            }
            out.append(chunk, produced);
            // The sizes are equal only for the first piece that is not empty, so the check runs
            // once even when there are several members.
            if (check_start && out.size() == produced && produced > 0) {
                try {
                    check_start(out);
                } catch (...) {
                    // A z_stream frees nothing by itself, so it is ended before the caller's
                    // exception travels on.
                    inflateEnd(&z);
                    throw;
                }
            }
            // Room left in `chunk` means that zlib holds no more output, so without input the
            // stream can't reach its end. A full chunk gets another turn.
            if (code == Z_OK && have == 0 && at_end && z.avail_out != 0) {
                inflateEnd(&z);
                throw ReadError("the compressed file ended before the end of its stream");
            }
        } while (code != Z_STREAM_END);
        inflateEnd(&z);
    }
    return out;
}

struct Writer::Impl
{
    QFile file;
    z_stream z{};
    bool deflating = false;
    bool finished = false;
    QString path;

    // Runs deflate until it leaves room in the chunk, which means that the input is used up; with
    // Z_FINISH it goes on until the trailer is out.
    void pump(int flush)
    {
        char chunk[64 * 1024];
        int code = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(chunk);
            z.avail_out = sizeof chunk;
            code = deflate(&z, flush);
            // Z_BUF_ERROR is let through: it only says that there was nothing left to do, as after
            // output that exactly filled the last chunk.
            if (code == Z_STREAM_ERROR) throw WriteError("compression failed");
            const qint64 produced = qint64(sizeof chunk - z.avail_out);
            if (produced > 0 && file.write(chunk, produced) != produced)
                throw WriteError("could not write " + utf8(path) + ": " + utf8(file.errorString()));
        } while (z.avail_out == 0 || (flush == Z_FINISH && code != Z_STREAM_END));
    }
};

Writer::Writer(const QString& path, int level) : d_(std::make_unique<Impl>())
{
    d_->path = path;
    d_->file.setFileName(path);
    if (!d_->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw WriteError("could not create " + utf8(path) + ": " + utf8(d_->file.errorString()));
    if (deflateInit2(&d_->z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw WriteError("the compressor cannot start");
    d_->deflating = true;
}

// `deflating` tells whether zlib's memory is still held, so it is not freed again after a
// completed `finish`.
Writer::~Writer()
{
    if (d_->deflating) deflateEnd(&d_->z);
    if (d_->file.isOpen()) d_->file.close();
}

void Writer::write(const char* data, std::size_t size)
{
    while (size > 0) {
        // zlib counts input in a 32-bit uInt, so large data goes in parts of at most 1 GiB: 2.5
        // GiB becomes 1, 1 and 0.5.
        const auto part = uInt(std::min<std::size_t>(size, 1u << 30));
        d_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        d_->z.avail_in = part;
        d_->pump(Z_NO_FLUSH);
        data += part;
        size -= part;
    }
}

void Writer::finish()
{
    if (d_->finished) return;
    d_->z.next_in = nullptr;
    d_->z.avail_in = 0;
    d_->pump(Z_FINISH);
    deflateEnd(&d_->z);
    d_->deflating = false;
    // Buffered bytes may fail to reach the file as late as the flush or the close, so both are
    // checked before the writer counts as finished.
    if (!d_->file.flush())
        throw WriteError("could not write " + utf8(d_->path) + ": " + utf8(d_->file.errorString()));
    d_->file.close();
    if (d_->file.error() != QFileDevice::NoError)
        throw WriteError("could not write " + utf8(d_->path) + ": " + utf8(d_->file.errorString()));
    d_->finished = true;
}

} // namespace veilmark::gzip_file
