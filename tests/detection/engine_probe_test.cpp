/*
 * Drives probe() down its ladder of engines (graphics card, processor session, OpenCV) and
 * compares the EngineInfo it settles on and the lines it logs. Some tests load the real runtime, a
 * cut-down program folder or a junk library; others put a fake card behind the engine's hooks and
 * give it one fault at a time. The loaded runtime, the hooks, the card's device number, its broken
 * flag and the settled answers are shared by the whole process, so each case builds an EngineEnv
 * before it changes anything. A log capture has to be open before the first probe, because a
 * cached answer writes no line.
 */
#include <gtest/gtest.h>

#include "detection/engine_fakes.h"
#include "detection/engine_probe.h"
#include "detection/self_test.h"

namespace veilmark::face_detector {
namespace {

using fakes::EngineEnv;
using fakes::TempProgram;

const QString PROCESSOR = QStringLiteral("processor");

EngineInfo info(const char* engine, const QString& device, const char* note, bool problem)
{
    return {QString::fromLatin1(engine), device, QString::fromUtf8(note), problem};
}

// Text for failure messages only. The flag adds its own part when set, so two results that differ
// in nothing else still print differently.
std::string print(const EngineInfo& i)
{
    return (i.engine + QStringLiteral(" / ") + i.device + QStringLiteral(" / ") + i.note +
            (i.problem ? QStringLiteral(" / problem") : QString()))
        .toStdString();
}

TEST(EngineProbe, ThisBuildRunsOnTheProcessor)
{
    EngineEnv env;
    auto capture = std::make_unique<log::Capture>(log::Level::Info);
    // The two settings are settled and cached apart, so the first two calls each do the work and
    // the third takes the answer of the second.
    const EngineInfo without = probe(false);
    const EngineInfo with = probe(true);
    const EngineInfo again = probe(true);
    const std::string log = fakes::log_text(*capture);
        capture.reset();
    EXPECT_EQ(without, info(ENGINE_CPU, PROCESSOR, "", false)) << print(without);
    EXPECT_EQ(with, info(ENGINE_CPU, PROCESSOR, "GPU not supported by this build, using the processor", false))
        << print(with);
    EXPECT_EQ(again, with);
    // One line per settled result; the cached answer logs nothing.
    EXPECT_NE(log.find("face_detector: face detection engine: cpu (processor)\n"), std::string::npos) << log;
    // The search above ends in a newline right after "(processor)", so it can match only the line
    // without a note; this one finds the line that carries it.
    EXPECT_NE(log.find("face detection engine: cpu (processor) - GPU not supported by this build"), std::string::npos);
    size_t lines = 0;
    // Each search starts one past the last hit, so a line is counted once. Had the third probe
    // settled the engine anew, the count would be 3.
    for (size_t p = log.find("face detection engine:"); p != std::string::npos; p = log.find("face detection engine:", p + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
}

// Taking away either the runtime or the frame network moves the answer to OpenCV for both
// settings, and the note tells the two causes apart. Neither counts as a problem.
TEST(EngineProbe, LadderInAProgramFolderWithPartsMissing)
{
    struct Case { bool runtime; bool frame_model; EngineInfo without_gpu; EngineInfo with_gpu; const char* log; };
    const Case cases[] = {
        {false, true, info(ENGINE_OPENCV, PROCESSOR, "", false),
         info(ENGINE_OPENCV, PROCESSOR, "GPU not available: the detection runtime did not load", false),
         "WARNING face_detector: ONNX Runtime unavailable, using OpenCV: "},
        {true, false, info(ENGINE_OPENCV, PROCESSOR, "", false),
         info(ENGINE_OPENCV, PROCESSOR, "GPU not available: the detection runtime did not start", false),
         "ERROR   face_detector: ONNX Runtime CPU session failed, using OpenCV\n"},
        {true, true, info(ENGINE_CPU, PROCESSOR, "", false),
         info(ENGINE_CPU, PROCESSOR, "GPU not supported by this build, using the processor", false), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "runtime " << c.runtime << ", frame network " << c.frame_model);
        // Must be declared before the TempProgram: destruction runs in reverse, so the temporary
        // folder goes first and then this points the program folder back at the build and reloads
        // the real runtime.
        EngineEnv env;
        TempProgram program(c.runtime, c.frame_model, true);
        // Making the TempProgram only switches the folder. Without this call the runtime loaded
        // earlier would stay in use and the row with no library would not fail.
        program.load_runtime();
        EXPECT_EQ(detail::ort_import_error().has_value(), !c.runtime);
        auto capture = std::make_unique<log::Capture>(log::Level::Info);
        const EngineInfo without = probe(false);
        const EngineInfo with = probe(true);
        const std::string log = fakes::log_text(*capture);
        capture.reset();
        EXPECT_EQ(without, c.without_gpu) << print(without);
        EXPECT_EQ(with, c.with_gpu) << print(with);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        if (!c.runtime) {
            // The failed load's own text, naming the file looked for.
            EXPECT_NE(log.find(program.path().toStdString() + "/lib/libonnxruntime.so.1"), std::string::npos) << log;
            EXPECT_NE(log.find("No such file"), std::string::npos) << log;
        }
    }
}

// Unlike a missing library, the file here exists and can be opened, so the loader itself has to
// turn it down.
TEST(EngineProbe, UnloadableLibraryIsReportedWithTheLoadersText)
{
    EngineEnv env;
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("libonnxruntime.so.1")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    // QFile buffers what is written; closing puts the text on disk before the loader reads the
    // file.
    junk.close();
    detail::load_runtime({junk.fileName()});
    ASSERT_TRUE(detail::ort_import_error().has_value());
    EXPECT_TRUE(detail::ort_import_error()->contains(junk.fileName())) << detail::ort_import_error()->toStdString();
    EXPECT_EQ(probe(false).engine, QStringLiteral("opencv"));
}

TEST(EngineProbe, GraphicsCardPassingItsSelfTestIsUsed)
{
    EngineEnv env;
    auto card = env.fake_card();
    const EngineInfo first = probe(true);
    EXPECT_EQ(first, info(ENGINE_GPU, QStringLiteral("Fake Card"), "", false)) << print(first);
    // EngineEnv set the device to 0, so 1 shows that the probe stored the number of the adapter it
    // found.
    EXPECT_EQ(detail::gpu_device(), 1);
    EXPECT_EQ(card->device_ids, std::vector<int>{1});
    EXPECT_EQ(card->gpu->runs, 1);
    EXPECT_EQ(detail::gpu_holders(), 0); // the probe's box was emptied

    // Cached; the card-less setting is settled apart and never touches the card.
    EXPECT_EQ(probe(true), first);
    EXPECT_EQ(probe(false), info(ENGINE_CPU, PROCESSOR, "", false));
    EXPECT_EQ(card->gpu->built, 1);

    // After reset the whole ladder runs again, self-test included.
    reset_gpu();
    EXPECT_EQ(probe(true), first);
    // The counters belong to the card, not to the engine, so reset_gpu leaves them alone: one run
    // from the first self-test plus one from the second.
    EXPECT_EQ(card->gpu->runs, 2);
}

// Every row ends on the processor. The problem flag is set only when a card was found and then
// failed to start or gave different results; having no usable card at all is an ordinary outcome.
TEST(EngineProbe, GraphicsCardFailuresStepDownToTheProcessor)
{
    struct Case
    {
        const char* what;
        std::function<void(fakes::Card&)> arrange;
        EngineInfo expected;
        const char* log;
    };
    // The fake card runs the real network on the processor, so adding 0.05 to each kps_32 value
    // shows up as a difference of 5.00e-02. The last row turns one value of cls_8 into NaN. NaN
    // compares false with any limit, so a plain "greater than" check would let it pass; the row
    // makes sure it counts as a difference.
    const Case cases[] = {
        {"no DirectML", [](fakes::Card& c) { c.present = false; },
         info(ENGINE_CPU, PROCESSOR, "GPU not supported by this build, using the processor", false), ""},
        {"enumeration raises", [](fakes::Card& c) { c.enumeration_throws = true; },
         info(ENGINE_CPU, PROCESSOR, "No suitable graphics card found, using the processor", false),
         "ERROR   face_detector: graphics card enumeration failed\ndxgi failed (fake)"},
        {"session does not start", [](fakes::Card& c) { c.refuse_all = true; },
         info(ENGINE_CPU, PROCESSOR, "The graphics card (Fake Card) did not start, so the processor is used instead",
              true),
         "ERROR   face_detector: DirectML session failed on Fake Card\nnot enough memory on the card (fake)"},
        {"self-test run raises", [](fakes::Card& c) { c.gpu_fail_on = 1; },
         info(ENGINE_CPU, PROCESSOR, "The graphics card (Fake Card) did not start, so the processor is used instead",
              true),
         "DirectML session failed on Fake Card"},
        {"self-test differs", [](fakes::Card& c) { c.gpu_perturb = "kps_32"; c.gpu_shift = 0.05f; },
         info(ENGINE_CPU, PROCESSOR,
              "The graphics card (Fake Card) gave different results in its self-test, so the processor is used instead",
              true),
         "WARNING face_detector: GPU Fake Card failed the self-test: kps_32 differs by 5.00e-02"},
        {"self-test NaN", [](fakes::Card& c) { c.gpu_perturb = "cls_8"; c.gpu_nan_at = 7; },
         info(ENGINE_CPU, PROCESSOR,
              "The graphics card (Fake Card) gave different results in its self-test, so the processor is used instead",
              true),
         "failed the self-test: cls_8 differs by nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineEnv env;
        auto card = env.fake_card();
        // Has to come before the probe: a fake session copies its settings from the card when it
        // is made, and later changes do not reach it.
        c.arrange(*card);
        auto capture = std::make_unique<log::Capture>(log::Level::Info);
        const EngineInfo got = probe(true);
        const std::string log = fakes::log_text(*capture);
        capture.reset();
        EXPECT_EQ(got, c.expected) << print(got);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(detail::gpu_holders(), 0);
        EXPECT_FALSE(detail::gpu_broken()); // the probe never marks the card broken
        // The adapter's number is 1, so 0 shows that a card which was turned down leaves no device
        // selected.
        EXPECT_EQ(detail::gpu_device(), 0);
        // The stepped-down answer stays until reset.
        card->present = true;
        // With these cleared the card of the first three rows would now work, so an unchanged
        // answer there can only be the settled one.
        card->refuse_all = false;
        card->enumeration_throws = false;
        EXPECT_EQ(probe(true), got);
    }
}

TEST(EngineProbe, BrokenCardIsNotOfferedAgainUntilReset)
{
    EngineEnv env;
    // The returned pointer can be dropped because the hooks hold their own shared copies of the
    // card.
    env.fake_card();
    ASSERT_EQ(probe(true).engine, QStringLiteral("gpu"));
    const EngineInfo without = probe(false);
    detail::set_gpu_broken(true);
    const EngineInfo broken = info(
        ENGINE_CPU, PROCESSOR, "The graphics card stopped working during an analysis, so the processor is used instead",
        true);
    // The card was already settled as the answer for this setting, so the broken flag has to win
    // over the cached result.
    EXPECT_EQ(probe(true), broken);
    EXPECT_EQ(probe(true), broken);
    EXPECT_EQ(probe(false), without);
    reset_gpu();
    EXPECT_FALSE(detail::gpu_broken());
    EXPECT_EQ(probe(true).engine, QStringLiteral("gpu"));
}

} // namespace
} // namespace veilmark::face_detector
