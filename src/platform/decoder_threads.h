#pragma once

namespace veilmark::platform {

// While one lives, a video decoder opened on the same thread gets `threads` threads. OpenCV's
// ffmpeg reader gives every decoder a thread per processor online in the machine, whatever
// share of them the process may run on, and each decoder thread holds pictures of its own
// (about 7 MB a thread at 1920x1080). Scopes nest; `threads` below 1 leaves the reader's own
// choice. Decoders opened on other threads meanwhile are not touched.
class DecoderThreads
{
public:
    explicit DecoderThreads(int threads);
    ~DecoderThreads();
    DecoderThreads(const DecoderThreads&) = delete;
    DecoderThreads& operator=(const DecoderThreads&) = delete;

private:
    int before_;
};

} // namespace veilmark::platform
