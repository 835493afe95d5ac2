/*
 * Lays covers on a 4:2:0 picture by way of BGR, since the blur code draws on BGR frames. For each
 * enabled entry cover_planes widens the reach to chroma blocks, decodes that area into the scratch
 * frame, keeps a snapshot, lets the blur draw, and encodes back what differs from the snapshot.
 * The planes are up to date after each cover, so a later overlapping cover starts from the earlier
 * one's result. evened stands apart: it pads an odd-sized picture.
 */
#include "render/plane_covers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veilmark::renderer {
namespace {

// Rounds to nearest before clamping; without the clamp the cast would wrap, 256 becoming 0.
std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

YuvMatrix yuv_matrix(const QString& name)
{
    if (name == QLatin1String("bt709")) return {0.2126, 0.0722};
    if (name == QLatin1String("bt2020nc") || name == QLatin1String("bt2020c")) return {0.2627, 0.0593};
    if (name == QLatin1String("smpte240m")) return {0.212, 0.087};
    if (name == QLatin1String("fcc")) return {0.30, 0.11};
    // smpte170m and bt470bg have no test above because these are their weights.
    return {0.299, 0.114};
}

namespace detail {

cv::Rect whole_blocks(const Box& box, cv::Size size)
{
    // Starts round down and ends round up to even: 3..7 becomes 2..8. The clamp comes last, so in
    // a picture 7 wide the end is 7 and the last block has a single column.
    const int x1 = std::clamp(box.x1 - box.x1 % 2, 0, size.width);
    const int y1 = std::clamp(box.y1 - box.y1 % 2, 0, size.height);
    const int x2 = std::clamp(box.x2 + box.x2 % 2, 0, size.width);
    const int y2 = std::clamp(box.y2 + box.y2 % 2, 0, size.height);
    if (x2 <= x1 || y2 <= y1) return {};
    return {x1, y1, x2 - x1, y2 - y1};
}

void planes_to_bgr(const media::Yuv420& picture, const cv::Rect& area, const YuvMatrix& m, cv::Mat& bgr)
{
    const double kg = 1.0 - m.kr - m.kb;
    const double rv = 2 * (1 - m.kr);
    const double bu = 2 * (1 - m.kb);
    // Green follows from the luma equation once red and blue are known. With kr 0.299 and kb 0.114
    // the four factors are rv 1.402, bu 1.772, gu 0.344 and gv 0.714.
    const double gu = bu * m.kb / kg;
    const double gv = rv * m.kr / kg;
    const cv::Mat y = picture.y();
    const cv::Mat u = picture.u();
    const cv::Mat v = picture.v();
    for (int r = area.y; r < area.y + area.height; ++r) {
        const std::uint8_t* yr = y.ptr<std::uint8_t>(r);
        const std::uint8_t* ur = u.ptr<std::uint8_t>(r / 2);
        const std::uint8_t* vr = v.ptr<std::uint8_t>(r / 2);
        cv::Vec3b* out = bgr.ptr<cv::Vec3b>(r);
        for (int x = area.x; x < area.x + area.width; ++x) {
            // Luma 16 maps to 0 and 235 to 255; samples beyond that range are cut off by byte_of.
            const double luma = (yr[x] - 16) * (255.0 / 219.0);
            const double pb = (ur[x / 2] - 128) * (255.0 / 224.0);
            const double pr = (vr[x / 2] - 128) * (255.0 / 224.0);
            out[x] = cv::Vec3b(byte_of(luma + bu * pb), byte_of(luma - gu * pb - gv * pr), byte_of(luma + rv * pr));
        }
    }
}

void bgr_to_planes(const cv::Mat& bgr, const cv::Mat& before, const cv::Rect& area, const YuvMatrix& m,
                   media::Yuv420& picture)
{
    const double kg = 1.0 - m.kr - m.kb;
    const double to_y = 219.0 / 255.0;
    const double to_u = 224.0 / 255.0 / (2 * (1 - m.kb));
    const double to_v = 224.0 / 255.0 / (2 * (1 - m.kr));
    cv::Mat y = picture.y();
    cv::Mat u = picture.u();
    cv::Mat v = picture.v();
    for (int by = area.y; by < area.y + area.height; by += 2) {
        for (int bx = area.x; bx < area.x + area.width; bx += 2) {
            const int rows = std::min(2, area.y + area.height - by);
            const int cols = std::min(2, area.x + area.width - bx);
            bool changed = false;
            // `bgr` is indexed by frame position, `before` from the corner of `area`, hence the
            // subtraction.
            for (int r = 0; r < rows && !changed; ++r)
                for (int c = 0; c < cols && !changed; ++c)
                    changed = bgr.at<cv::Vec3b>(by + r, bx + c) != before.at<cv::Vec3b>(by + r - area.y, bx + c - area.x);
            if (!changed) continue;
            double pb = 0;
            double pr = 0;
            // Chroma is shared by the block, so its unchanged pixels count in the mean too.
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    const cv::Vec3b& p = bgr.at<cv::Vec3b>(by + r, bx + c);
                    const double luma = m.kr * p[2] + kg * p[1] + m.kb * p[0];
                    pb += p[0] - luma;
                    pr += p[2] - luma;
                    // Rewriting an unchanged pixel could alter it: luma 240 decodes to 255 and
                    // would come back as 235.
                    if (p != before.at<cv::Vec3b>(by + r - area.y, bx + c - area.x))
                        y.at<std::uint8_t>(by + r, bx + c) = byte_of(16 + to_y * luma);
                }
            const int n = rows * cols;
            // Pure blue under the default weights has luma 29.07, so the difference 225.93 scales
            // to 112 and U becomes 240.
            u.at<std::uint8_t>(by / 2, bx / 2) = byte_of(128 + to_u * pb / n);
            v.at<std::uint8_t>(by / 2, bx / 2) = byte_of(128 + to_v * pr / n);
        }
    }
}

} // namespace detail

void cover_planes(media::Yuv420& picture, const std::vector<TrackEntry>& entries,
                  const TrackSettingsMap& track_settings, int blur_strength, const blur::Margin& margin,
                  const std::optional<CoverKey>& default_cover, const YuvMatrix& matrix, cv::Mat& scratch)
{
    const cv::Size size(picture.width, picture.height);
    const std::vector<EntryCover> covers = enabled_covers(entries, track_settings, default_cover);
    if (covers.empty()) return;
    // Reallocates only when the size or type differs. Pixels outside the current area are left
    // over from earlier work, so the reach has to take in whatever the blur reads or writes.
    scratch.create(size, CV_8UC3);
    cv::Mat before;
    for (const EntryCover& c : covers) {
        const TrackEntry& t = *c.entry;
        const Box reach =
            blur::reach(t.box, t.eyes, c.settings.shape, margin, size.width, size.height, c.cover, t.sbox);
        const cv::Rect area = detail::whole_blocks(reach, size);
        if (area.empty()) continue;
        detail::planes_to_bgr(picture, area, matrix, scratch);
        // A deep copy, because the blur draws into scratch itself.
        scratch(area).copyTo(before);
        blur::apply_blur(scratch, t.box, t.eyes, c.settings.shape, blur_strength, margin, size.width, size.height,
                         c.cover, t.sbox);
        detail::bgr_to_planes(scratch, before, area, matrix, picture);
    }
}

// The result refers to one of the two arguments, so both must outlive its use; `out` is left alone
// for an even picture.
const media::Yuv420& evened(const media::Yuv420& picture, media::Yuv420& out)
{
    const int w = picture.width + picture.width % 2;
    const int h = picture.height + picture.height % 2;
    if (w == picture.width && h == picture.height) return picture;
    out.create(w, h);
    const cv::Mat from = picture.y();
    cv::Mat to = out.y();
    cv::copyMakeBorder(from, to, 0, h - picture.height, 0, w - picture.width, cv::BORDER_REPLICATE);
    // U and V follow the luma without a gap and are copied together. A 7x5 picture becomes 8x6:
    // its two 4x3 planes, 24 bytes, move from offset 35 to offset 48.
    const std::size_t chroma = static_cast<std::size_t>(picture.chroma_width()) * picture.chroma_height();
    std::memcpy(out.bytes.data + static_cast<std::size_t>(w) * h,
                picture.bytes.data + static_cast<std::size_t>(picture.width) * picture.height, 2 * chroma);
    return out;
}

} // namespace veilmark::renderer
