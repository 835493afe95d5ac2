#include "render/decoder_colour.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <mutex>
#include <opencv2/core/utility.hpp>

#include "core/log.h"
#include "media/ffmpeg_run.h"
#include "media/frame_timing.h"
#include "media/source_capture.h"

namespace veilmark::renderer {
namespace {

const log::Logger& logger() { return log::get("renderer"); }

int clip8(int v) { return std::clamp(v, 0, 255); }

// ------------------------------------------------------------------ the measuring clip

// One 2x2 block of the measuring picture: its four luma values (row by row) and its chroma.
struct Block
{
    std::array<int, 4> y;
    int u;
    int v;
};

constexpr int LOW_Y = 20;   // a luma whose term sits just above black
constexpr int HIGH_Y = 230; // and one just below white
constexpr int BELOW_BLACK_Y = 10;
constexpr int VERIFY_BLOCKS = 256;

Block flat(int y, int u, int v) { return Block{{y, y, y, y}, u, v}; }

// The blocks, in order: the luma ramp on grey; each V over a dark and a light luma; the ramp
// again under the strongest reds, so that the terms beyond black and white are seen unclipped;
// each U over four lumas; then pictures of no pattern, by which the tables are checked.
std::vector<Block> measuring_blocks()
{
    std::vector<Block> blocks;
    for (int y = 0; y < 256; y += 4) blocks.push_back(Block{{y, y + 1, y + 2, y + 3}, 128, 128});
    for (int v = 0; v < 256; ++v) {
        blocks.push_back(flat(LOW_Y, 128, v));
        blocks.push_back(flat(HIGH_Y, 128, v));
    }
    for (int y = 0; y < 256; y += 4) {
        blocks.push_back(Block{{y, y + 1, y + 2, y + 3}, 128, 255});
        blocks.push_back(Block{{y, y + 1, y + 2, y + 3}, 128, 0});
    }
    for (int u = 0; u < 256; ++u)
        for (int y : {BELOW_BLACK_Y, LOW_Y, HIGH_Y, 255}) blocks.push_back(flat(y, u, 128));
    unsigned seed = 12345u;
    const auto next = [&seed](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<int>((seed >> 16) % static_cast<unsigned>(hi - lo + 1));
    };
    for (int i = 0; i < VERIFY_BLOCKS; ++i)
        blocks.push_back(Block{{next(16, 235), next(16, 235), next(16, 235), next(16, 235)}, next(16, 240), next(16, 240)});
    return blocks;
}

struct Layout
{
    int width = 0;
    int height = 0;
    int per_row = 0; // blocks in a row of blocks
    cv::Point at(std::size_t block) const
    {
        return {2 * static_cast<int>(block % per_row), 2 * static_cast<int>(block / per_row)};
    }
};

// The raw yuv420p picture of `blocks`, laid out row by row of blocks.
QByteArray measuring_picture(const std::vector<Block>& blocks, const Layout& l)
{
    const int cw = (l.width + 1) / 2;
    const int ch = (l.height + 1) / 2;
    QByteArray raw(l.width * l.height + 2 * cw * ch, char(128));
    std::fill(raw.begin(), raw.begin() + l.width * l.height, char(16));
    auto* y = reinterpret_cast<unsigned char*>(raw.data());
    unsigned char* u = y + l.width * l.height;
    unsigned char* v = u + cw * ch;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const cv::Point p = l.at(i);
        for (int j = 0; j < 4; ++j) y[(p.y + j / 2) * l.width + p.x + j % 2] = static_cast<unsigned char>(blocks[i].y[j]);
        u[(p.y / 2) * cw + p.x / 2] = static_cast<unsigned char>(blocks[i].u);
        v[(p.y / 2) * cw + p.x / 2] = static_cast<unsigned char>(blocks[i].v);
    }
    return raw;
}

// The picture as the decoder gives it back, through the reader every export uses.
std::optional<cv::Mat> decoded(const QByteArray& raw, const Layout& l)
{
    const QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("veilmark_colour_XXXXXX")));
    if (!dir.isValid()) return std::nullopt;
    const QString raw_path = dir.filePath(QStringLiteral("picture.yuv"));
    const QString clip_path = dir.filePath(QStringLiteral("picture.nut"));
    QFile file(raw_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(raw) != raw.size()) return std::nullopt;
    file.close();
    try {
        const auto out = detail::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                             QStringLiteral("yuv420p"), QStringLiteral("-s"),
                                             QStringLiteral("%1x%2").arg(l.width).arg(l.height), QStringLiteral("-i"),
                                             raw_path, QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                                             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip_path},
                                            30);
        if (out.returncode != 0) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    media::SourceCapture cap;
    cv::Mat frame;
    if (!frame_timing::open_video(cap, clip_path) || !cap.read(frame)) return std::nullopt;
    if (frame.cols != l.width || frame.rows != l.height || frame.type() != CV_8UC3) return std::nullopt;
    return frame;
}

// A channel that reads neither 0 nor 255, so that it was not clipped.
std::optional<int> unclipped(int v)
{
    if (v <= 0 || v >= 255) return std::nullopt;
    return v;
}

// The chroma term in channel `ch` of the first of `pixels` (one chroma over several lumas, whose
// luma terms are `lumas`) that the clipping left alone.
template <std::size_t N>
std::optional<int> first_unclipped(const std::array<cv::Vec3b, N>& pixels, int ch, const std::array<int, N>& lumas)
{
    for (std::size_t i = 0; i < N; ++i)
        if (const auto v = unclipped(pixels[i][ch])) return *v - lumas[i];
    return std::nullopt;
}

// The tables read from the decoded picture; none where a reading that should fall inside the
// channel's range was clipped, or the pictures of no pattern do not decode as the tables say.
std::optional<DecoderColour> read_tables(const cv::Mat& d, const std::vector<Block>& blocks, const Layout& l)
{
    std::size_t next = 0;
    const auto take = [&](int j = 0) {
        const cv::Point p = l.at(next);
        return d.at<cv::Vec3b>(p.y + j / 2, p.x + j % 2);
    };
    DecoderColour c;
    std::array<std::optional<int>, 256> grey;
    for (int y = 0; y < 256; y += 4, ++next)
        for (int j = 0; j < 4; ++j) grey[y + j] = unclipped(take(j)[1]);
    if (!grey[LOW_Y] || !grey[HIGH_Y]) return std::nullopt;
    const int low = *grey[LOW_Y];
    const int high = *grey[HIGH_Y];
    // The two chroma terms of each U (each V): blue (red) and green, over the lumas `lumas`.
    const auto chroma_terms = [&](auto lumas, int ch, std::array<int, 256>& first, std::array<int, 256>& green) {
        for (int i = 0; i < 256; ++i) {
            std::array<cv::Vec3b, std::tuple_size_v<decltype(lumas)>> at;
            for (cv::Vec3b& p : at) {
                p = take();
                ++next;
            }
            const auto a = first_unclipped(at, ch, lumas);
            const auto g = first_unclipped(at, 1, lumas);
            if (!a || !g) return false;
            first[i] = *a;
            green[i] = *g;
        }
        return true;
    };
    if (!chroma_terms(std::array<int, 2>{low, high}, 2, c.vr, c.vg)) return std::nullopt;
    for (int y = 0; y < 256; y += 4, next += 2) {
        for (int j = 0; j < 4; ++j) {
            const cv::Point p = l.at(next);
            const cv::Point q = l.at(next + 1);
            if (grey[y + j]) {
                c.y[y + j] = *grey[y + j];
            } else if (const auto red = unclipped(d.at<cv::Vec3b>(p.y + j / 2, p.x + j % 2)[2])) {
                c.y[y + j] = *red - c.vr[255];
            } else if (const auto dim = unclipped(d.at<cv::Vec3b>(q.y + j / 2, q.x + j % 2)[2])) {
                c.y[y + j] = *dim - c.vr[0];
            } else {
                return std::nullopt;
            }
        }
    }
    if (!chroma_terms(std::array<int, 4>{c.y[BELOW_BLACK_Y], low, high, c.y[255]}, 0, c.ub, c.ug)) return std::nullopt;
    for (; next < blocks.size(); ++next) {
        const Block& b = blocks[next];
        for (int j = 0; j < 4; ++j)
            if (take(j) != c.decode(b.y[j], b.u, b.v)) return std::nullopt;
    }
    c.finish();
    return c;
}

// ------------------------------------------------------------------ the way back

// For each value from NEAR_LOW to NEAR_HIGH, the index whose table entry lies nearest.
std::vector<std::uint8_t> nearest_index(const std::array<int, 256>& table)
{
    std::vector<std::uint8_t> out(DecoderColour::NEAR_HIGH - DecoderColour::NEAR_LOW + 1);
    for (int t = DecoderColour::NEAR_LOW; t <= DecoderColour::NEAR_HIGH; ++t) {
        int best = 0;
        for (int i = 1; i < 256; ++i)
            if (std::abs(table[i] - t) < std::abs(table[best] - t)) best = i;
        out[t - DecoderColour::NEAR_LOW] = static_cast<std::uint8_t>(best);
    }
    return out;
}

// a / B rounded to the nearest whole number, halves away from zero; B > 0. Where B is a power
// of two the callers shift instead.
template <long B>
int div_round_by(long a)
{
    return static_cast<int>(a >= 0 ? (a + B / 2) / B : -((-a + B / 2 - 1) / B));
}

bool clipped(int v) { return v == 0 || v == 255; }

// The luma weights of blue, green and red, in 1024ths.
constexpr int WB = 117;
constexpr int WG = 601;
constexpr int WR = 306;

// The index whose term lies nearest to a value, with that term and the index's green term:
// the U with its blue and green, or the V with its red and green.
struct Term
{
    int index;
    int first;
    int green;
};

} // namespace

// The nearest U and V of each value from NEAR_LOW to NEAR_HIGH, with their terms.
struct detail::NearestTerms
{
    std::vector<Term> blue;
    // For the short way of a full block, which reads them without clamping: the red terms and the
    // lumas over every value it can look up, from `red_low` and `luma_low` (each entry the one
    // of its value clamped into NEAR_LOW..NEAR_HIGH).
    std::vector<Term> red;
    std::vector<std::uint8_t> luma;
    int red_low = 0;
    int luma_low = 0;

    explicit NearestTerms(const DecoderColour& c)
    {
        static constexpr int low = DecoderColour::NEAR_LOW;
        static constexpr int high = DecoderColour::NEAR_HIGH;
        const auto clamped = [](int v) { return std::clamp(v, low, high) - low; };
        for (int i = 0; i <= high - low; ++i) {
            const int u = c.ub_near[i];
            blue.push_back({u, c.ub[u], c.ug[u]});
        }
        // A full block's red less blue lies in -1020..1020; its pixels' weighted sums in 0..261120.
        const auto [ub_min, ub_max] = std::minmax_element(c.ub.begin(), c.ub.end());
        red_low = std::min(low, (-1020 + 4 * *ub_min + 2) >> 2);
        const int red_high = std::max(high, (1020 + 4 * *ub_max + 2) >> 2);
        for (int i = red_low; i <= red_high; ++i) {
            const int v = c.vr_near[clamped(i)];
            red.push_back({v, c.vr[v], c.vg[v]});
        }
        // The chroma's share of a pixel's weighted sum: that of its U plus that of its V, less 512.
        std::array<int, 256> by_u{}, by_v{};
        for (int i = 0; i < 256; ++i) {
            by_u[i] = WB * c.ub[i] + WG * c.ug[i];
            by_v[i] = WG * c.vg[i] + WR * c.vr[i];
        }
        const auto [u_min, u_max] = std::minmax_element(by_u.begin(), by_u.end());
        const auto [v_min, v_max] = std::minmax_element(by_v.begin(), by_v.end());
        const int k_min = *u_min + *v_min - 512;
        const int k_max = *u_max + *v_max - 512;
        luma_low = std::min(low, (0 - k_max) >> 10);
        const int luma_high = std::max(high, (1024 * 255 - k_min) >> 10);
        for (int i = luma_low; i <= luma_high; ++i) luma.push_back(c.y_near[clamped(i)]);
    }
};

namespace {

// The tables as the conversion reads them, by plain pointers that it keeps in registers (the
// planes it writes cannot change them); the nearest entries by value, clamped into NEAR_LOW to
// NEAR_HIGH, or, for the short way, as they are.
struct Tables
{
    const int* ub;
    const int* ug;
    const int* vg;
    const int* vr;
    const Term* blue;
    const Term* any_red;      // from any value the short way looks up
    const std::uint8_t* luma; // as well

    explicit Tables(const DecoderColour& c)
        : ub(c.ub.data()), ug(c.ug.data()), vg(c.vg.data()), vr(c.vr.data()), blue(c.nearest->blue.data()),
          any_red(c.nearest->red.data() - c.nearest->red_low),
          luma(c.nearest->luma.data() - c.nearest->luma_low)
    {
    }
    static int clamped(int v) { return std::clamp(v, DecoderColour::NEAR_LOW, DecoderColour::NEAR_HIGH); }
    int y_near(int v) const { return luma[clamped(v)]; }
    const Term& by_blue(int v) const { return blue[clamped(v) - DecoderColour::NEAR_LOW]; }
    const Term& by_red(int v) const { return any_red[clamped(v)]; }
};

// a / (`Used` x `unit`) rounded as div_round_by rounds it, by a shift where the divisor is a power of two.
template <int Used, int Unit>
int share(int a)
{
    if constexpr (Used == 3) return div_round_by<3L * Unit>(a);
    else if constexpr (Unit == 1 && Used == 1) return a;
    else return (a + Used * Unit / 2) >> std::countr_zero(static_cast<unsigned>(Used * Unit));
}

// The U and V of a block of `Used` pixels whose blue terms (in 1024ths of a channel) add up to
// `blue` and whose red and green less blue add up to `rb` and `gb`: the chroma whose terms
// explain the differences between the block's channels best, searched near the one its blue
// alone suggests.
template <int Used>
struct Search
{
    int rb;
    int gb;
    Tables t;

    // The search past the first guess `first`, whose V is `v` and whose error `err` is not 0: every
    // step is tried (past an error of 0 none can replace it), so that it takes no branches.
    [[gnu::noinline]] std::pair<int, int> around(int first, int v, int err) const
    {
        int best_u = first;
        int best_v = v;
        int best = err;
        for (const int step : {-1, 1, -2, 2, -3, 3}) {
            const int u = std::clamp(first + step, 0, 255);
            const int ub = t.ub[u];
            const Term& red = t.by_red(share<Used, 1>(rb + ub * Used));
            const int err_here = std::abs(rb - (red.first - ub) * Used) + std::abs(gb - (t.ug[u] + red.green - ub) * Used);
            const bool better = err_here < best;
            best = better ? err_here : best;
            best_u = better ? u : best_u;
            best_v = better ? red.index : best_v;
        }
        return {best_u, best_v};
    }
};

// The first guess of a block's chroma, from its blue alone, and the V that goes with it.
template <int Used>
std::pair<const Term&, const Term&> first_guess(int blue, int rb, Tables t)
{
    const Term& u = t.by_blue(share<Used, 1024>(blue));
    return {u, t.by_red(share<Used, 1>(rb + u.first * Used))};
}

template <int Used>
int guess_error(const Term& u, const Term& v, int rb, int gb)
{
    return std::abs(rb - (v.first - u.first) * Used) + std::abs(gb - (u.green + v.green - u.first) * Used);
}

template <int Used>
std::pair<int, int> chroma_of_sums(int blue, int rb, int gb, Tables t)
{
    const auto [u, v] = first_guess<Used>(blue, rb, t);
    const int err = guess_error<Used>(u, v, rb, gb);
    // Most often the decoder's own block, which nothing explains better.
    if (err == 0) return {u.index, v.index};
    return Search<Used>{rb, gb, t}.around(u.index, v.index, err);
}

std::pair<int, int> chroma_of_sums(int blue, int rb, int gb, int used, Tables t)
{
    switch (used) {
    case 1: return chroma_of_sums<1>(blue, rb, gb, t);
    case 2: return chroma_of_sums<2>(blue, rb, gb, t);
    case 3: return chroma_of_sums<3>(blue, rb, gb, t);
    default: return chroma_of_sums<4>(blue, rb, gb, t);
    }
}

// A pixel's luma sum in 1024ths.
int weighted(const std::uint8_t* p) { return WB * p[0] + WG * p[1] + WR * p[2]; }

// Whether any channel of the pixel is 0 or 255.
bool clips(const std::uint8_t* p)
{
    const auto at_end = [](std::uint8_t v) { return static_cast<std::uint8_t>(v + 1) < 2; };
    return at_end(p[0]) | at_end(p[1]) | at_end(p[2]);
}

// The luma of one pixel whose clipped channels are the bits of `Clipped` (blue 1, green 2, red
// 4), from its terms under the block's chroma: from the channels that were not clipped, or from
// all where all were.
template <unsigned Clipped>
int clipped_luma(const int (&terms)[3], Tables t)
{
    constexpr int weights[3] = {WB, WG, WR};
    constexpr long weight = (Clipped & 1 ? 0 : WB) + (Clipped & 2 ? 0 : WG) + (Clipped & 4 ? 0 : WR);
    long sum = 0;
    for (int ch = 0; ch < 3; ++ch)
        if (weight == 0 || !(Clipped & (1u << ch))) sum += weights[ch] * terms[ch];
    return t.y_near(div_round_by<weight == 0 ? 1024 : weight>(sum));
}

// The luma of one pixel under the block's chroma, from the channels that were not clipped.
int pixel_luma(const std::uint8_t* p, int u, int v, Tables t)
{
    const int terms[3] = {p[0] - t.ub[u], p[1] - t.ug[u] - t.vg[v], p[2] - t.vr[v]};
    const unsigned mask = (clipped(p[0]) ? 1u : 0u) | (clipped(p[1]) ? 2u : 0u) | (clipped(p[2]) ? 4u : 0u);
    switch (mask) {
    case 0: return t.y_near((WB * terms[0] + WG * terms[1] + WR * terms[2] + 512) >> 10);
    case 1: return clipped_luma<1>(terms, t);
    case 2: return clipped_luma<2>(terms, t);
    case 3: return clipped_luma<3>(terms, t);
    case 4: return clipped_luma<4>(terms, t);
    case 5: return clipped_luma<5>(terms, t);
    case 6: return clipped_luma<6>(terms, t);
    default: return clipped_luma<7>(terms, t);
    }
}

// One block of `n` pixels `px` (a block at the last column or row has fewer than 4), whose
// lumas go to `to`. Clipped pixels say little of their chroma, as long as others say more.
void any_block(const std::uint8_t* const* px, std::uint8_t* const* to, int n, std::uint8_t* u_to,
               std::uint8_t* v_to, Tables t)
{
    int blue = 0, rb = 0, gb = 0;
    int used = 0;
    for (int pass = 0; pass < 2 && used == 0; ++pass) {
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* p = px[i];
            if (pass == 0 && clips(p)) continue;
            blue += 1024 * p[0] - weighted(p);
            rb += p[2] - p[0];
            gb += p[1] - p[0];
            ++used;
        }
    }
    const auto [u, v] = chroma_of_sums(blue, rb, gb, used, t);
    *u_to = static_cast<std::uint8_t>(u);
    *v_to = static_cast<std::uint8_t>(v);
    for (int i = 0; i < n; ++i) *to[i] = static_cast<std::uint8_t>(pixel_luma(px[i], u, v, t));
}

// The six bytes of two neighbouring pixels as a word (its two high bytes 0).
std::uint64_t pair_word(const std::uint8_t* p)
{
    // Read as four bytes and two, straight into registers: six bytes copied into a word in memory
    // and read back as eight cost the processor a stall on every block.
    std::uint32_t low = 0;
    std::uint16_t high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + 4, 2);
    return low | static_cast<std::uint64_t>(high) << 32;
}

// Whether any channel of two neighbouring pixels, as pair_word gives them, is 0 or 255: whether
// the word or its complement holds a byte of zero (the two spare bytes are set to neither).
bool pair_clips(std::uint64_t word)
{
    word |= 0x0101000000000000ULL;
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    return (((word - ones) & ~word) | ((~word - ones) & word)) & highs;
}

// The last full block of a row that took the long way (clipped, or searched for), and what came
// of it: a run of blocks alike (a flat colour, black bars, a white sky) takes it once.
struct LastBlock
{
    std::uint64_t top = ~0ULL; // no pair of pixels reads so
    std::uint64_t bottom = ~0ULL;
    std::uint8_t luma[4]{};
    std::uint8_t u = 0;
    std::uint8_t v = 0;

    bool same(std::uint64_t t, std::uint64_t b) const { return t == top && b == bottom; }
    void put(std::uint8_t* luma0, std::uint8_t* luma1, std::uint8_t* u_to, std::uint8_t* v_to) const
    {
        luma0[0] = luma[0];
        luma0[1] = luma[1];
        luma1[0] = luma[2];
        luma1[1] = luma[3];
        *u_to = u;
        *v_to = v;
    }
    void take(std::uint64_t t, std::uint64_t b, const std::uint8_t* luma0, const std::uint8_t* luma1,
              std::uint8_t u_from, std::uint8_t v_from)
    {
        top = t;
        bottom = b;
        luma[0] = luma0[0];
        luma[1] = luma0[1];
        luma[2] = luma1[0];
        luma[3] = luma1[1];
        u = u_from;
        v = v_from;
    }
};

// The blocks of one row of blocks. With `Short`, a full block of no clipped channel (most blocks
// of a picture) takes a short way through the same arithmetic: each pixel's luma is its weighted
// sum less the chroma's, looked up; without, every block takes the general way.
template <bool Short>
void block_row(const cv::Mat& bgr, int by, Tables t, std::uint8_t* y_plane, std::uint8_t* u_plane,
               std::uint8_t* v_plane)
{
    const int w = bgr.cols;
    const int cw = (w + 1) / 2;
    const int y0 = 2 * by;
    const bool pair = y0 + 1 < bgr.rows;
    const auto* row0 = bgr.ptr<std::uint8_t>(y0);
    const auto* row1 = pair ? bgr.ptr<std::uint8_t>(y0 + 1) : row0;
    std::uint8_t* luma0 = y_plane + static_cast<std::size_t>(y0) * w;
    std::uint8_t* luma1 = luma0 + w;
    std::uint8_t* u_row = u_plane + static_cast<std::size_t>(by) * cw;
    std::uint8_t* v_row = v_plane + static_cast<std::size_t>(by) * cw;
    LastBlock last;
    for (int bx = 0; bx < cw; ++bx) {
        const int x0 = 2 * bx;
        const std::uint8_t* p = row0 + 3 * x0;
        const std::uint8_t* q = row1 + 3 * x0;
        if (!pair || x0 + 1 == w) {
            // The last column of an odd width, or the last row of an odd height.
            const bool wide = x0 + 1 < w;
            const std::uint8_t* px[4] = {p, wide ? p + 3 : q, q, q + 3};
            std::uint8_t* to[4] = {luma0 + x0, wide ? luma0 + x0 + 1 : luma1 + x0, luma1 + x0, luma1 + x0 + 1};
            any_block(px, to, (pair ? 2 : 1) * (wide ? 2 : 1), u_row + bx, v_row + bx, t);
            continue;
        }
        if constexpr (!Short) {
            const std::uint8_t* px[4] = {p, p + 3, q, q + 3};
            std::uint8_t* to[4] = {luma0 + x0, luma0 + x0 + 1, luma1 + x0, luma1 + x0 + 1};
            any_block(px, to, 4, u_row + bx, v_row + bx, t);
            continue;
        }
        const std::uint64_t top = pair_word(p);
        const std::uint64_t bottom = pair_word(q);
        if (pair_clips(top) | pair_clips(bottom)) {
            if (last.same(top, bottom)) {
                last.put(luma0 + x0, luma1 + x0, u_row + bx, v_row + bx);
                continue;
            }
            const std::uint8_t* px[4] = {p, p + 3, q, q + 3};
            std::uint8_t* to[4] = {luma0 + x0, luma0 + x0 + 1, luma1 + x0, luma1 + x0 + 1};
            any_block(px, to, 4, u_row + bx, v_row + bx, t);
            last.take(top, bottom, luma0 + x0, luma1 + x0, u_row[bx], v_row[bx]);
            continue;
        }
        const int s0 = weighted(p);
        const int s1 = weighted(p + 3);
        const int s2 = weighted(q);
        const int s3 = weighted(q + 3);
        const int sb = p[0] + p[3] + q[0] + q[3];
        const int rb = p[2] + p[5] + q[2] + q[5] - sb;
        const int gb = p[1] + p[4] + q[1] + q[4] - sb;
        // The first guess as first_guess makes it, but read without clamping: a full block's blue
        // share lies in -226..226, and the tables span what the rest can come to.
        const Term& first_u = t.blue[((1024 * sb - (s0 + s1 + s2 + s3) + 2048) >> 12) - DecoderColour::NEAR_LOW];
        const Term& first_v = t.any_red[(rb + 4 * first_u.first + 2) >> 2];
        const int err = guess_error<4>(first_u, first_v, rb, gb);
        int u = first_u.index;
        int v = first_v.index;
        int k = WB * first_u.first + WG * (first_u.green + first_v.green) + WR * first_v.first - 512;
        const bool searched = err != 0;
        if (searched) [[unlikely]] {
            if (last.same(top, bottom)) {
                last.put(luma0 + x0, luma1 + x0, u_row + bx, v_row + bx);
                continue;
            }
            std::tie(u, v) = Search<4>{rb, gb, t}.around(u, v, err);
            k = WB * t.ub[u] + WG * (t.ug[u] + t.vg[v]) + WR * t.vr[v] - 512;
        }
        u_row[bx] = static_cast<std::uint8_t>(u);
        v_row[bx] = static_cast<std::uint8_t>(v);
        luma0[x0] = t.luma[(s0 - k) >> 10];
        luma0[x0 + 1] = t.luma[(s1 - k) >> 10];
        luma1[x0] = t.luma[(s2 - k) >> 10];
        luma1[x0 + 1] = t.luma[(s3 - k) >> 10];
        if (searched) last.take(top, bottom, luma0 + x0, luma1 + x0, u_row[bx], v_row[bx]);
    }
}

// The source's pixel format, and what its listing's parentheses after it state.
const QRegularExpression& video_format()
{
    static const QRegularExpression re(QStringLiteral("^[^,(]+(?:\\([^)]*\\))?[^,]*,\\s*([a-z0-9_]+)(?:\\(([^)]*)\\))?"));
    return re;
}

} // namespace

cv::Vec3b DecoderColour::decode(int luma, int u, int v) const
{
    return {static_cast<uchar>(clip8(y[luma] + ub[u])), static_cast<uchar>(clip8(y[luma] + ug[u] + vg[v])),
            static_cast<uchar>(clip8(y[luma] + vr[v]))};
}

void DecoderColour::finish()
{
    y_near = nearest_index(y);
    ub_near = nearest_index(ub);
    vr_near = nearest_index(vr);
    nearest = std::make_shared<const detail::NearestTerms>(*this);
}

QStringList PipeColour::tag_args() const
{
    QStringList args{QStringLiteral("-colorspace"), matrix, QStringLiteral("-color_range"), QStringLiteral("tv")};
    if (primaries) args << QStringLiteral("-color_primaries") << *primaries;
    if (transfer) args << QStringLiteral("-color_trc") << *transfer;
    return args;
}

SourceColour source_colour_in(const std::optional<QString>& listing)
{
    SourceColour out;
    const auto lines = detail::stream_lines_in(listing);
    if (!lines) return out;
    const QStringList video = detail::streams_of_kind(*lines, u"Video");
    if (video.isEmpty()) return out;
    const auto line = detail::read_stream_line(video.front());
    if (!line) return out;
    const QRegularExpressionMatch m = video_format().match(line->description);
    if (!m.hasMatch()) return out;
    const QString format = m.captured(1);
    QString range;
    QStringList description;
    for (const QString& part : m.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = part.trimmed();
        if (word == QLatin1String("tv") || word == QLatin1String("pc"))
            range = word;
        else if (word.contains(QLatin1Char('/')) || description.isEmpty())
            description = word.split(QLatin1Char('/'));
    }
    // One name stands for all three; "progressive" and the like are no colour names.
    static const QRegularExpression colour_name(QStringLiteral("^(bt|smpte|iec|arib|fcc|gbr|ycgco|linear|log|gamma|film|chroma|ictcp|unknown)"));
    if (!description.isEmpty() && colour_name.match(description.front()).hasMatch()) {
        if (description.size() == 1) description = {description[0], description[0], description[0]};
        const auto named = [](const QString& n) { return n == QLatin1String("unknown") || n.isEmpty() ? std::optional<QString>() : std::optional<QString>(n); };
        if (description.size() == 3) {
            out.matrix = named(description[0]);
            out.primaries = named(description[1]);
            out.transfer = named(description[2]);
        }
    }
    out.limited_yuv420p = format == QLatin1String("yuv420p") && range != QLatin1String("pc");
    static const QRegularExpression rgb_format(QStringLiteral("^((a|0|x2)?(rgb|bgr)|gbr|pal8)"));
    out.rgb = rgb_format.match(format).hasMatch();
    return out;
}

QString assumed_matrix(cv::Size size)
{
    return size.width >= 1280 || size.height > 576 ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
}

PipeColour pipe_colour_for(const SourceColour& source, cv::Size stored)
{
    PipeColour out;
    if (!source.rgb) out.matrix = source.matrix.value_or(assumed_matrix(stored));
    out.primaries = source.primaries;
    out.transfer = source.transfer;
    if (!source.limited_yuv420p) return out;
    // Only what was measured is kept: a measurement that failed (ffmpeg timed out, the temporary
    // folder was full) is made again by the next export.
    static std::mutex lock;
    static std::map<int, std::shared_ptr<const DecoderColour>> measured;
    const std::lock_guard hold(lock);
    auto it = measured.find(stored.width);
    if (it == measured.end()) {
        std::optional<DecoderColour> c = detail::measure_decoder_colour(stored.width);
        if (!c) {
            logger().warning("the decoder's colours at width {} could not be measured; ffmpeg converts the frames",
                             stored.width);
            return out;
        }
        it = measured.emplace(stored.width, std::make_shared<const DecoderColour>(*c)).first;
    }
    out.decoder = it->second;
    return out;
}

namespace {

template <bool Short>
void convert(const cv::Mat& bgr, const DecoderColour& c, std::vector<std::uint8_t>& out)
{
    CV_Assert(bgr.type() == CV_8UC3 && c.nearest);
    const int w = bgr.cols;
    const int h = bgr.rows;
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    out.resize(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch);
    std::uint8_t* y_plane = out.data();
    std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(w) * h;
    std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(cw) * ch;
    const Tables t(c);
    // Stripes of 16 block rows: enough of them to even out rows that cost more than others (the
    // searched and clipped ones), few enough that handing them out costs little.
    cv::parallel_for_(
        cv::Range(0, ch),
        [&](const cv::Range& rows) {
            for (int by = rows.start; by < rows.end; ++by) block_row<Short>(bgr, by, t, y_plane, u_plane, v_plane);
        },
        std::max(1, ch / 16));
}

} // namespace

void to_yuv420(const cv::Mat& bgr, const DecoderColour& c, std::vector<std::uint8_t>& out)
{
    convert<true>(bgr, c, out);
}

namespace detail {

void to_yuv420_the_general_way(const cv::Mat& bgr, const DecoderColour& c, std::vector<std::uint8_t>& out)
{
    convert<false>(bgr, c, out);
}

std::optional<DecoderColour> measure_decoder_colour(int width)
{
    if (width < 16) return std::nullopt;
    const std::vector<Block> blocks = measuring_blocks();
    Layout l;
    l.width = width;
    l.per_row = width / 2;
    l.height = 2 * static_cast<int>((blocks.size() + l.per_row - 1) / l.per_row);
    const std::optional<cv::Mat> d = decoded(measuring_picture(blocks, l), l);
    if (!d) return std::nullopt;
    return read_tables(*d, blocks, l);
}

} // namespace detail
} // namespace veilmark::renderer
