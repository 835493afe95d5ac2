#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "detection/network_io.h"

namespace veilmark::face_detector {
namespace {

// Raw outputs of a frame padded to pad_w x pad_h with every score at zero.
struct FakeOutputs
{
    Outputs out;
    int pad_w;

    FakeOutputs(int pad_w_, int pad_h) : pad_w(pad_w_)
    {
        for (int s : STRIDES) {
            const int a = (pad_h / s) * (pad_w / s);
            const auto make = [&](int k) {
                const int sizes[3] = {1, a, k};
                return cv::Mat(3, sizes, CV_32F, cv::Scalar(0));
            };
            out["cls_" + std::to_string(s)] = make(1);
            out["obj_" + std::to_string(s)] = make(1);
            out["bbox_" + std::to_string(s)] = make(4);
            out["kps_" + std::to_string(s)] = make(10);
        }
    }
    float* at(const char* prefix, int s, int anchor, int k)
    {
        cv::Mat& m = out[prefix + std::to_string(s)];
        return m.ptr<float>() + static_cast<size_t>(anchor) * static_cast<size_t>(m.size[2]) + k;
    }
    // One candidate: cls, obj, bbox (dx, dy, log w, log h), all landmarks at (l, l).
    void set(int s, int anchor, float cls, float obj, std::array<float, 4> bbox, float l = 0.5f)
    {
        *at("cls_", s, anchor, 0) = cls;
        *at("obj_", s, anchor, 0) = obj;
        for (int k = 0; k < 4; ++k) *at("bbox_", s, anchor, k) = bbox[static_cast<size_t>(k)];
        for (int k = 0; k < 10; ++k) *at("kps_", s, anchor, k) = l;
    }
};

TEST(NetworkInput, PadsTable)
{
    struct Case { cv::Size size; Pads pads; int pad_w; };
    const Case cases[] = {
        {{1920, 1080}, {0, 0, 0, 0, 0, 8, 0, 0}, 1920},
        {{640, 360}, {0, 0, 0, 0, 0, 24, 0, 0}, 640},
        {{316, 250}, {0, 0, 0, 0, 0, 6, 4, 0}, 320},
        {{32, 32}, {0, 0, 0, 0, 0, 0, 0, 0}, 32},
        {{33, 32}, {0, 0, 0, 0, 0, 0, 31, 0}, 64},
        {{1, 1}, {0, 0, 0, 0, 0, 31, 31, 0}, 32},
    };
    for (const Case& c : cases) {
        const auto [p, pad_w] = detail::pads(c.size);
        EXPECT_EQ(p, c.pads) << c.size;
        EXPECT_EQ(pad_w, c.pad_w) << c.size;
    }
}

// Each plane holds the frame's channel in its top-left corner and zeros elsewhere, also
// when the buffer is refilled by a smaller frame's region after a larger one.
TEST(NetworkInput, FeedHoldsTheFramesPlanesPaddedWithZeros)
{
    const auto expect_planes = [](const Feed& f, const cv::Mat& frame) {
        ASSERT_EQ(f.planes.size(), cv::Size(f.padded.width, 3 * f.padded.height));
        ASSERT_TRUE(f.planes.isContinuous());
        std::vector<cv::Mat> channels;
        cv::split(frame, channels);
        for (int c = 0; c < 3; ++c) {
            cv::Mat expected = cv::Mat::zeros(f.padded, CV_8UC1);
            channels[static_cast<size_t>(c)].copyTo(expected(cv::Rect({0, 0}, frame.size())));
            const cv::Mat plane = f.planes.rowRange(c * f.padded.height, (c + 1) * f.padded.height);
            EXPECT_EQ(cv::norm(plane, expected, cv::NORM_INF), 0) << "plane " << c << " of " << frame.size();
        }
        // ...from which the frame is had back, pixel for pixel.
        const cv::Mat back = detail::frame_of(f);
        ASSERT_EQ(back.size(), frame.size());
        ASSERT_EQ(back.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(back, frame, cv::NORM_INF), 0) << frame.size();
    };
    cv::Mat frame(250, 316, CV_8UC3);
    cv::randu(frame, 1, 256);
    Feed f;
    detail::fill_feed(f, frame);
    EXPECT_EQ(f.size, cv::Size(316, 250));
    EXPECT_EQ(f.padded, cv::Size(320, 256));
    expect_planes(f, frame);

    // The same size refills the same buffer.
    const uchar* buffer = f.planes.data;
    cv::randu(frame, 1, 256);
    detail::fill_feed(f, frame);
    EXPECT_EQ(f.planes.data, buffer);
    expect_planes(f, frame);

    // A region (not continuous) of another size gets a buffer of its own size.
    const cv::Mat region = frame(cv::Rect(10, 20, 33, 40));
    detail::fill_feed(f, region);
    EXPECT_EQ(f.padded, cv::Size(64, 64));
    expect_planes(f, region);

    EXPECT_THROW(detail::fill_feed(f, cv::Mat(10, 10, CV_8UC1)), std::invalid_argument);
    EXPECT_THROW(detail::fill_feed(f, cv::Mat(10, 10, CV_32FC3)), std::invalid_argument);
    EXPECT_THROW(detail::fill_feed(f, cv::Mat()), std::invalid_argument);
}

TEST(Decode, WorkedExample)
{
    FakeOutputs f(640, 640);
    f.set(16, 81, 0.81f, 1.2f, {0.5f, 0.25f, std::log(2.f), 0.f});
    const auto rows = detail::decode(f.out, 640, 0.5);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows, 1);
    ASSERT_EQ(rows->cols, 15);
    ASSERT_EQ(rows->type(), CV_32F);
    const float* r = rows->ptr<float>(0);
    EXPECT_FLOAT_EQ(r[0], 8);
    EXPECT_FLOAT_EQ(r[1], 28);
    EXPECT_FLOAT_EQ(r[2], 32);
    EXPECT_FLOAT_EQ(r[3], 16);
    for (int j = 0; j < 5; ++j) {
        EXPECT_FLOAT_EQ(r[4 + 2 * j], 24);
        EXPECT_FLOAT_EQ(r[5 + 2 * j], 40);
    }
    EXPECT_FLOAT_EQ(r[14], 0.9f);
}

TEST(Decode, ThresholdClippingAndEmptyStrides)
{
    FakeOutputs f(320, 256);
    EXPECT_FALSE(detail::decode(f.out, 320, 0.5).has_value()); // nothing passes

    f.set(8, 0, -0.5f, 1.f, {0, 0, 0, 0});     // negative cls counts as 0
    f.set(8, 1, 0.25f, 0.99f, {0, 0, 0, 0});   // score 0.497..., below 0.5
    EXPECT_FALSE(detail::decode(f.out, 320, 0.5).has_value());

    // A score exactly at the threshold passes the first test but not OpenCV's
    // suppression, which keeps only scores above it, as OpenCV's own detector does.
    f.set(32, 11, 0.25f, 1.f, {0, 0, 0, 0});
    EXPECT_FALSE(detail::decode(f.out, 320, 0.5).has_value());

    // Only stride 32 has a face; its anchor 11 sits in row 1, column 1 of a 10-column grid.
    f.set(32, 11, 0.2601f, 1.f, {0, 0, 0, 0});
    auto rows = detail::decode(f.out, 320, 0.5);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows, 1);
    const float* r = rows->ptr<float>(0);
    EXPECT_FLOAT_EQ(r[0], 32 - 16);
    EXPECT_FLOAT_EQ(r[1], 32 - 16);
    EXPECT_FLOAT_EQ(r[2], 32);
    EXPECT_FLOAT_EQ(r[14], 0.51f);
    EXPECT_FLOAT_EQ(r[4], (0.5f + 1) * 32);
}

TEST(Decode, SuppressionKeepsTheBetterOfOverlappingFacesHighestFirst)
{
    FakeOutputs f(640, 640);
    // Stride 8 (80 columns): two neighbouring cells with 64-pixel boxes overlap heavily;
    // a third face far away; a weaker one last in anchor order but not overlapping.
    const float big = std::log(8.f);
    f.set(8, 10 * 80 + 10, 0.64f, 1.f, {0, 0, big, big});   // score 0.8
    f.set(8, 10 * 80 + 11, 0.81f, 1.f, {0, 0, big, big});   // 0.9, overlaps the first
    f.set(8, 50 * 80 + 50, 0.49f, 1.f, {0, 0, big, big});   // 0.7, alone
    f.set(16, 2 * 40 + 30, 0.36f, 1.f, {0, 0, 0, 0});       // 0.6, alone
    const auto rows = detail::decode(f.out, 640, 0.5);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows, 3);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 14), 0.9f);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 0), 11 * 8 - 32);
    EXPECT_FLOAT_EQ(rows->at<float>(1, 14), 0.7f);
    EXPECT_FLOAT_EQ(rows->at<float>(2, 14), 0.6f);
}

TEST(Decode, TiesKeepTheEarlierCandidate)
{
    FakeOutputs f(640, 640);
    const float big = std::log(8.f);
    f.set(8, 10 * 80 + 10, 0.64f, 1.f, {0, 0, big, big});
    f.set(8, 10 * 80 + 11, 0.64f, 1.f, {0, 0, big, big});
    const auto rows = detail::decode(f.out, 640, 0.5);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows, 1);
    // OpenCV's suppression sorts stably by score, so the first in anchor order wins.
    EXPECT_FLOAT_EQ(rows->at<float>(0, 0), 10 * 8 - 32);
}

TEST(Decode, OnlyTheBestTopKEnterTheSuppression)
{
    FakeOutputs f(640, 640);
    // 6400 stride-8 anchors, each a small box in its own cell, all passing, scores
    // rising with the anchor index.
    const int n = 6400;
    const float small = std::log(0.5f);
    for (int i = 0; i < n; ++i) {
        const float score = 0.5f + 0.49f * static_cast<float>(i) / n;
        f.set(8, i, score * score, 1.f, {0.5f, 0.5f, small, small});
    }
    const auto rows = detail::decode(f.out, 640, 0.5);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows, TOP_K);
    // The 1400 weakest are gone; the best comes first.
    float lowest = 1;
    for (int r = 0; r < rows->rows; ++r) lowest = std::min(lowest, rows->at<float>(r, 14));
    EXPECT_GT(lowest, 0.5f + 0.49f * 1399.f / n);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 0), (79 + 0.5f) * 8 - 2);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 1), (79 + 0.5f) * 8 - 2);
}

TEST(Decode, NegativePositionsStayAndNonFiniteCandidatesAreDropped)
{
    FakeOutputs f(640, 640);
    // Anchor 0 centred on the corner: x = y = -4, the landmarks at -1.6.
    f.set(8, 0, 1.f, 1.f, {0, 0, 0, 0}, -0.2f);
    f.set(8, 100, 1.f, 1.f, {NAN, 0, 0, 0});           // not a number: dropped
    f.set(8, 200, 1.f, 1.f, {0, 0, 200.f, 0});          // exp overflows: dropped
    f.set(8, 300, 1.f, 1.f, {0, 0, 0, 0}, INFINITY);    // infinite landmark: dropped
    f.set(16, 5, NAN, 1.f, {0, 0, 0, 0});               // undefined score: fails the threshold
    const auto rows = detail::decode(f.out, 640, 0.5);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->rows, 1);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 0), -4.f);
    EXPECT_FLOAT_EQ(rows->at<float>(0, 4), -1.6f);
    for (int c = 0; c < 15; ++c) EXPECT_TRUE(std::isfinite(rows->at<float>(0, c)));
}

TEST(Decode, MissingOrMisshapenOutputsRaise)
{
    FakeOutputs f(320, 320);
    Outputs missing = f.out;
    missing.erase("kps_16");
    EXPECT_THROW(detail::decode(missing, 320, 0.5), std::runtime_error);
    Outputs wrong = f.out;
    wrong["bbox_8"] = cv::Mat(1, 7, CV_32F, cv::Scalar(0));
    EXPECT_THROW(detail::decode(wrong, 320, 0.5), std::runtime_error);
    EXPECT_THROW(detail::decode(f.out, 0, 0.5), std::invalid_argument);
}

TEST(Tiles, ShareOutTheFrameWithTheNetworksViewAroundEveryAnchor)
{
    struct Case
    {
        cv::Size size;
        long long limit;
        size_t tiles; // 0: runs at once
    };
    const Case cases[] = {
        {{3840, 2160}, LARGEST_RUN, 0},    // a 4K frame runs at once
        {{4096, 3072}, LARGEST_RUN, 0},    // exactly at the limit
        {{4100, 3072}, LARGEST_RUN, 2},    // just over it
        {{12000, 9000}, LARGEST_RUN, 12},  // the largest photographs
        {{6000, 4500}, LARGEST_RUN, 3},
        {{20000, 700}, LARGEST_RUN, 2},    // a panorama
        {{1600, 1200}, 1024 * 832, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height);
        const auto [p, pad_w] = detail::pads(c.size);
        const int pad_h = c.size.height + static_cast<int>(p[5]);
        const std::vector<detail::Tile> tiles = detail::tiles(c.size, c.limit);
        ASSERT_EQ(tiles.size(), c.tiles);
        if (tiles.empty()) continue;
        // Every anchor corner (a multiple of 8) of the padded frame is owned by exactly one tile.
        cv::Mat owners(pad_h / 8, pad_w / 8, CV_32S, cv::Scalar(0));
        for (const detail::Tile& t : tiles) {
            EXPECT_EQ(t.size, tiles.front().size);
            EXPECT_EQ(t.size.width % 32, 0);
            EXPECT_EQ(t.size.height % 32, 0);
            EXPECT_LE(static_cast<long long>(t.size.area()), c.limit);
            EXPECT_EQ(t.origin.x % 32, 0);
            EXPECT_EQ(t.origin.y % 32, 0);
            const cv::Rect placed(t.origin, t.size);
            EXPECT_EQ(placed & cv::Rect(0, 0, pad_w, pad_h), placed) << "inside the padded frame";
            EXPECT_EQ(t.pixels, placed & cv::Rect({0, 0}, c.size));
            // The network's view around each owned anchor lies in the tile, or the tile meets
            // the frame's edge on that side, as the whole frame's run does.
            if (t.owned.empty()) continue;
            EXPECT_TRUE(t.origin.x == 0 || t.owned.x - t.origin.x >= TILE_MARGIN);
            EXPECT_TRUE(t.origin.y == 0 || t.owned.y - t.origin.y >= TILE_MARGIN);
            EXPECT_TRUE(placed.br().x == pad_w || placed.br().x - t.owned.br().x >= TILE_MARGIN);
            EXPECT_TRUE(placed.br().y == pad_h || placed.br().y - t.owned.br().y >= TILE_MARGIN);
            owners(cv::Rect(t.owned.x / 8, t.owned.y / 8, t.owned.width / 8, t.owned.height / 8)) += 1;
        }
        double least = 0, most = 0;
        cv::minMaxLoc(owners, &least, &most);
        EXPECT_EQ(least, 1);
        EXPECT_EQ(most, 1);
    }
    // A tile no wider than two margins owns nothing.
    EXPECT_THROW(detail::tiles({4000, 4000}, 4LL * TILE_MARGIN * TILE_MARGIN), std::invalid_argument)
        << "no tile holds the view";
}

// The outputs of a tile, cut from the outputs of the whole padded frame.
Outputs cut(const FakeOutputs& whole, const detail::Tile& t)
{
    Outputs out;
    for (int s : STRIDES) {
        const int cols = whole.pad_w / s;
        const int tile_cols = t.size.width / s;
        const int tile_rows = t.size.height / s;
        for (const char* prefix : {"cls_", "obj_", "bbox_", "kps_"}) {
            const cv::Mat& m = whole.out.at(prefix + std::to_string(s));
            const int k = m.size[2];
            const int sizes[3] = {1, tile_rows * tile_cols, k};
            cv::Mat part(3, sizes, CV_32F);
            for (int r = 0; r < tile_rows; ++r)
                for (int c = 0; c < tile_cols; ++c) {
                    const int from = (t.origin.y / s + r) * cols + t.origin.x / s + c;
                    std::copy_n(m.ptr<float>() + static_cast<size_t>(from) * k, k,
                                part.ptr<float>() + static_cast<size_t>(r * tile_cols + c) * k);
                }
            out[prefix + std::to_string(s)] = part;
        }
    }
    return out;
}

TEST(Decode, TheTilesOfAFrameGiveItsFaces)
{
    // A frame of 1600x1200 in four tiles, with faces on every stride: in the middle of a
    // tile, where two and four tiles overlap, on the frame's edges, and overlapping faces
    // that the suppression must settle the same way.
    const cv::Size size(1600, 1200);
    const int pad_h = 1216;
    FakeOutputs f(1600, pad_h);
    struct Face
    {
        int stride, x, y;
        float score;
    };
    const Face faces[] = {{8, 200, 200, 0.9f},  {8, 800, 600, 0.8f},  {8, 808, 600, 0.85f}, {16, 784, 160, 0.7f},
                          {16, 1584, 1200, 0.95f}, {32, 800, 608, 0.75f}, {32, 0, 1184, 0.6f},  {8, 1592, 0, 0.99f},
                          {16, 640, 640, 0.9f}, {32, 960, 576, 0.65f}};
    for (const Face& face : faces)
        f.set(face.stride, (face.y / face.stride) * (1600 / face.stride) + face.x / face.stride, face.score, face.score,
              {0.25f, 0.5f, 1.0f, 1.2f});
    const std::vector<detail::Tile> tiles = detail::tiles(size, 1024 * 832);
    ASSERT_EQ(tiles.size(), 4u);
    detail::Candidates candidates;
    // In another order than the frame's: the faces come out as one pass gives them.
    for (auto t = tiles.rbegin(); t != tiles.rend(); ++t)
        detail::collect(cut(f, *t), t->size.width, 0.5, candidates, &*t, f.pad_w);
    const std::optional<FaceRows> tiled = detail::faces_of(candidates, 0.5);
    const std::optional<FaceRows> whole = detail::decode(f.out, f.pad_w, 0.5);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(tiled.has_value());
    ASSERT_EQ(tiled->rows, whole->rows);
    EXPECT_EQ(cv::norm(*tiled, *whole, cv::NORM_INF), 0.0);
}

} // namespace
} // namespace veilmark::face_detector
