/*
 * Checks the cache that shares one inference session per engine and picture size, and the leases
 * that count which boxes hold a graphics card session. The cache only watches its sessions, so
 * they live as long as a caller, a box or the retired list holds them. Hooks replace the building
 * step where a test must count builds or choose the providers reported. The holder and retired
 * counts are shared by all boxes and compared with absolute numbers, so each test begins with its
 * own EngineEnv.
 */
#include <gtest/gtest.h>

#include "detection/engine_fakes.h"
#include "detection/inference_sessions.h"
#include "detection/onnx_runtime.h"

namespace veilmark::face_detector {
namespace {

using fakes::EngineEnv;
using fakes::FakeSession;

const QString GPU = QString::fromLatin1(ENGINE_GPU);
const QString CPU = QString::fromLatin1(ENGINE_CPU);

// The default providers suit a graphics card session; a test that wants a processor session passes
// its own list.
SessionPtr dummy(QStringList providers = fakes::dml_providers())
{
    return std::make_shared<FakeSession>(nullptr, std::move(providers));
}

TEST(InferenceSessions, SameEngineAndSizeShareOneLiveSession)
{
    EngineEnv env;
    int built = 0;
    detail::Hooks hooks;
    // Counts the build, then hands over to the real builder, so the output names and providers
    // checked below are those of a real session.
    hooks.make_session = [&](const QString& engine, cv::Size size, int device) {
        ++built;
        return detail::ort_session(engine, size, device);
    };
    detail::set_hooks(hooks);

    SessionPtr a = detail::session(CPU, cv::Size(640, 480));
    SessionPtr b = detail::session(CPU, cv::Size(640, 480));
    SessionPtr c = detail::session(CPU, cv::Size2d(640.0, 480.0));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(a->output_names().size(), 12u);
    EXPECT_EQ(a->providers().first(), QStringLiteral("CPUExecutionProvider"));

    // A weak pointer adds no holder, so it expires once a, b and c have all let go.
    std::weak_ptr<InferenceSession> weak = a;
    a.reset();
    b.reset();
    c.reset();
    EXPECT_TRUE(weak.expired()); // the cache keeps no session alive
    // The entry for this key has expired, so the same request builds again and the count goes from
    // 1 to 2.
    SessionPtr d = detail::session(CPU, cv::Size(640, 480));
    EXPECT_EQ(built, 2);
}

TEST(InferenceSessions, GraphicsCardSessionsUseTheProbedDeviceAndMustRunOnIt)
{
    EngineEnv env;
    std::vector<int> devices;
    // Captured by reference: changing this list later changes what the next session built reports.
    QStringList providers = fakes::dml_providers();
    detail::Hooks hooks;
    hooks.make_session = [&](const QString&, cv::Size, int device) {
        devices.push_back(device);
        return dummy(providers);
    };
    detail::set_hooks(hooks);

    SessionPtr first = detail::session(GPU, cv::Size(320, 240));
    detail::set_gpu_device(2);
    // A new size is needed here: first still holds the 320x240 session, so asking for that again
    // would build nothing and record no device.
    SessionPtr second = detail::session(GPU, cv::Size(640, 480));
    EXPECT_EQ(devices, (std::vector<int>{0, 2}));

    providers = {QStringLiteral("CPUExecutionProvider")};
    try {
        detail::session(GPU, cv::Size(800, 600));
        FAIL() << "a session on the wrong provider was handed out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DmlExecutionProvider did not start (got ['CPUExecutionProvider'])");
    }
    EXPECT_EQ(detail::cached_session(GPU, cv::Size(800, 600)), nullptr);
}

// No hook is set here, so the error comes from the default building step and must reach the caller
// unchanged.
TEST(InferenceSessions, BuildingFailuresPropagateAndStoreNothing)
{
    EngineEnv env;
    // This build of the runtime has no DirectML.
    EXPECT_THROW(detail::session(GPU, cv::Size(320, 240)), ort::Error);
    EXPECT_EQ(detail::cached_session(GPU, cv::Size(320, 240)), nullptr);

    fakes::TempProgram program(true, false, true);
    EXPECT_THROW(detail::session(CPU, cv::Size(320, 240)), ort::Error);
    EXPECT_EQ(detail::cached_session(CPU, cv::Size(320, 240)), nullptr);
}

TEST(InferenceSessions, LeaseCountsHoldersAndRetiresReplacedSessions)
{
    EngineEnv env;
    std::weak_ptr<InferenceSession> wa, wb, wc;
    {
        GpuBox box;
        SessionPtr a = dummy(), b = dummy();
        wa = a;
        wb = b;
        // Holders are boxes, not calls: leasing the same session to the same box twice still
        // counts 1.
        detail::lease(box, a);
        detail::lease(box, a);
        EXPECT_EQ(detail::gpu_holders(), 1);
        GpuBox empty;
        detail::lease(empty, nullptr);
        EXPECT_EQ(detail::gpu_holders(), 1);

        detail::lease(box, b); // a swap keeps the count and retires a
        EXPECT_EQ(detail::gpu_holders(), 1);
        EXPECT_EQ(detail::retired_count(), 1u);
        // The test's own reference must go first, or the session would stay alive whatever the
        // retired list did.
        a.reset();
        EXPECT_FALSE(wa.expired()); // kept by the retired list
        b.reset();
        detail::lease(box, nullptr); // the last holder lets go: everything retired goes
        EXPECT_EQ(detail::gpu_holders(), 0);
        EXPECT_EQ(detail::retired_count(), 0u);
        EXPECT_TRUE(wa.expired());
        EXPECT_TRUE(wb.expired());
    }
    {
        auto first = std::make_unique<GpuBox>();
        auto second = std::make_unique<GpuBox>();
        SessionPtr a = dummy(), b = dummy(), c = dummy();
        wa = a;
        wb = b;
        wc = c;
        detail::lease(*first, a);
        detail::lease(*second, b);
        EXPECT_EQ(detail::gpu_holders(), 2);
        detail::lease(*first, c);
        // The first swap retired a; this release retires c, because the second box still holds b.
        // That leaves 1 holder and 2 retired sessions.
        detail::lease(*first, nullptr);
        EXPECT_EQ(detail::gpu_holders(), 1);
        EXPECT_EQ(detail::retired_count(), 2u);
        a.reset();
        b.reset();
        c.reset();
        EXPECT_FALSE(wa.expired());
        EXPECT_FALSE(wc.expired());
        second.reset(); // destroying a box gives its session back
        EXPECT_EQ(detail::gpu_holders(), 0);
        EXPECT_TRUE(wa.expired());
        EXPECT_TRUE(wb.expired());
        EXPECT_TRUE(wc.expired());
    }
    {
        // A retired session still held elsewhere lives on after the count reaches 0.
        GpuBox box;
        SessionPtr a = dummy();
        detail::lease(box, a);
        detail::lease(box, nullptr);
        EXPECT_EQ(detail::gpu_holders(), 0);
        // Only the local pointer is left: both the box and the retired list have dropped theirs.
        EXPECT_EQ(a.use_count(), 1);
    }
}

TEST(InferenceSessions, ForgettingGraphicsCardSessionsKeepsProcessorOnes)
{
    EngineEnv env;
    detail::forget_gpu_sessions(); // nothing to forget: no error
    // Both stay held by the test, so a null lookup below means the entry was forgotten, not that
    // its session expired.
    SessionPtr g = dummy(), c = dummy({QStringLiteral("CPUExecutionProvider")});
    detail::store_session(GPU, cv::Size(320, 240), g);
    detail::store_session(CPU, cv::Size(320, 240), c);
    detail::forget_gpu_sessions();
    EXPECT_EQ(detail::cached_session(GPU, cv::Size(320, 240)), nullptr);
    EXPECT_EQ(detail::cached_session(CPU, cv::Size(320, 240)), c);
    EXPECT_EQ(g.use_count(), 1); // the session itself lives on in its holder
}

TEST(InferenceSessions, ModelPathsAreInTheProgramsModelsFolder)
{
    EngineEnv env;
    EXPECT_EQ(detail::model_path(QString::fromLatin1(YUNET_MODEL)),
              QDir(test::program_dir()).filePath(QStringLiteral("models/face_detection_yunet_2023mar.onnx")));
    // The order matters: the library in the program's own folder is tried before the bare name,
    // which leaves the search to the system.
    EXPECT_EQ(detail::runtime_candidates(),
              (QStringList{QDir(test::program_dir()).filePath(QStringLiteral("lib/libonnxruntime.so.1")),
                           QStringLiteral("libonnxruntime.so.1")}));
}

} // namespace
} // namespace veilmark::face_detector
