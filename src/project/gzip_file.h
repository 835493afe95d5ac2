#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Whole files in gzip form (deflate inside a gzip header and trailer).
namespace veilmark::gzip_file {

inline constexpr int LEVEL = 6;

// The file cannot be opened or read, is no gzip stream, or its stream is damaged, cut
// short or too large; what() is an English description.
class ReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The file cannot be created or written; what() is an English description.
class WriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Sees the first piece of a file's content (at most 64 KiB, maybe less) before more is
// decompressed; it may raise to stop the read there.
using StartCheck = std::function<void(std::string_view start)>;

// The decompressed content of the file at path. Concatenated gzip members are read one
// after another; an empty file gives empty content. More than max_bytes of content is
// refused before it is all held in memory. `check_start`, when given, is called once with
// the first piece of content, so a file can be refused by its first bytes.
std::string read(const QString& path, std::size_t max_bytes, const StartCheck& check_start = {});

// Writes one gzip stream into a file that it creates or empties. Data is compressed as it
// arrives; finish() writes the trailer and closes the file. A writer destroyed before
// finish() closes the file as it is (the caller removes it).
class Writer
{
public:
    explicit Writer(const QString& path, int level = LEVEL);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(const char* data, std::size_t size);
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace veilmark::gzip_file
