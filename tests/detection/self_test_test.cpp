/*
 * Tests the check that compares a candidate inference session with a reference one on a generated
 * picture. The tests build up in steps: the picture itself, then the comparison of two lists of
 * output matrices, then whole runs with sessions. An empty optional means agreement, and a string
 * names the first output that differs and by how much.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "detection/engine_fakes.h"
#include "detection/self_test.h"

namespace veilmark::face_detector {
namespace {

using fakes::EngineEnv;
using fakes::FakeSession;

TEST(SelfTest, PatternIsTheSameOnEveryCallAndHasStructure)
{
    const cv::Mat a = detail::test_pattern();
    const cv::Mat b = detail::test_pattern();
    ASSERT_EQ(a.type(), CV_8UC3);
    EXPECT_EQ(a.rows, 250);
    EXPECT_EQ(a.cols, 316);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    cv::Scalar mean, stddev;
    cv::meanStdDev(a, mean, stddev);
    for (int c = 0; c < 3; ++c) EXPECT_GT(stddev[c], 30.0) << "channel " << c << " is nearly flat";
}

// Each call builds separate matrices filled with 0.5, one per name, so a case can change its own
// in place without touching the expected values.
std::vector<cv::Mat> outputs(const std::vector<std::string>& names)
{
    std::vector<cv::Mat> out;
    for (size_t i = 0; i < names.size(); ++i) out.emplace_back(1, 100, CV_32F, cv::Scalar(0.5));
    return out;
}

TEST(SelfTest, ComparisonTolerancesOrderAndNonFiniteValues)
{
    const std::vector<std::string> names{"cls_8", "obj_8", "bbox_8", "kps_8"};
    const auto expected = outputs(names);
    // `output` indexes the names, `shift` is added to that whole matrix, and a non-zero `special`
    // replaces one element. A null `reason` means the difference must be tolerated: 0.002 passes
    // for kps_8 but is reported for obj_8, so the tolerance depends on the output.
    struct Case { size_t output; float shift; float special; const char* reason; };
    const Case cases[] = {
        {0, 0.f, 0.f, nullptr},
        {1, 0.002f, 0.f, "obj_8 differs by 2.00e-03"},
        {3, 0.002f, 0.f, nullptr},
        {0, 0.0009f, 0.f, nullptr},
        {2, 0.0123f, 0.f, "bbox_8 differs by 1.23e-02"},
        {3, 0.f, NAN, "kps_8 differs by nan"},
        {0, 0.f, INFINITY, "cls_8 differs by inf"},
    };
    for (const Case& c : cases) {
        auto got = outputs(names);
        got[c.output] += c.shift;
        // NaN compares unequal to 0, so it gets past this condition and is written just as
        // infinity is.
        if (c.special != 0.f) got[c.output].at<float>(0, 42) = c.special;
        const auto reason = detail::compare_outputs(names, expected, got);
        if (c.reason) {
            ASSERT_TRUE(reason.has_value()) << c.reason;
            EXPECT_EQ(reason->toStdString(), c.reason);
        } else {
            EXPECT_FALSE(reason.has_value()) << reason->toStdString();
        }
    }
    // Two outputs beyond their tolerance: the first in the listed order is named.
    auto got = outputs(names);
    got[3] += 0.5f;
    got[1] += 0.5f;
    EXPECT_EQ(detail::compare_outputs(names, expected, got)->toStdString(), "obj_8 differs by 5.00e-01");
    // A NaN in the expected values fails as well.
    auto nan_expected = outputs(names);
    nan_expected[0].at<float>(0, 0) = NAN;
    EXPECT_EQ(detail::compare_outputs(names, nan_expected, outputs(names))->toStdString(), "cls_8 differs by nan");
}

TEST(SelfTest, RunsBothSessionsOnThePattern)
{
    EngineEnv env;
    const QString cpu = QString::fromLatin1(ENGINE_CPU);
    SessionPtr reference = detail::ort_session(cpu, TEST_SIZE, 0);
    FakeSession same(detail::ort_session(cpu, TEST_SIZE, 0), fakes::dml_providers());
    EXPECT_FALSE(detail::self_test(same, *reference).has_value());

    FakeSession shifted(detail::ort_session(cpu, TEST_SIZE, 0), fakes::dml_providers());
    shifted.perturb = "obj_16";
    shifted.shift = 0.002f;
    const auto reason = detail::self_test(shifted, *reference);
    ASSERT_TRUE(reason.has_value());
    // Only the leading digits are compared, since adding 0.002 to real float outputs rounds.
    EXPECT_TRUE(reason->startsWith(QStringLiteral("obj_16 differs by 2.0"))) << reason->toStdString();

    FakeSession failing(detail::ort_session(cpu, TEST_SIZE, 0), fakes::dml_providers());
    failing.fail_on = 1;
    // A failing run reaches the caller as an exception, not as a returned reason.
    EXPECT_THROW(detail::self_test(failing, *reference), std::runtime_error);
}

} // namespace
} // namespace veilmark::face_detector
