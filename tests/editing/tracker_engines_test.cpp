/*
 * Checks how a tracking engine is picked from the model files present, how failures end on the
 * built-in "mil" engine, and how OpenCV trackers are wrapped. The engine tests point the program
 * folder at a temporary one, fill it with dummy files and compare the captured log with the
 * expected warnings, since the log shows which engines were tried. The program folder is shared by
 * the whole process, so the fixture sets it back after each test. The wrapper tests need no
 * models: a canned OpenCV tracker records what it is given and answers from a script.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "editing/object_tracking.h"
#include "editing/scripted_tracker.h"
#include "support/test_env.h"

namespace veilmark {
namespace {

using namespace object_tracking;
using follow_test::CapturedLog;
using follow_test::LogLine;

// A program folder of the test's own whose models folder holds the given files.
class ModelsFolder : public testing::Test
{
protected:
    // Without this, later tests would look for models in a temporary folder that is deleted
    // together with the fixture.
    void TearDown() override { paths::set_program_dir(test::program_dir()); }

    void use(const QStringList& files, bool make_folder = true) { use_in(program_, files, make_folder); }

    // Takes the folder as an argument so that one test can go through several fresh ones. It
    // returns void because ASSERT_TRUE leaves the function with a plain return.
    static void use_in(const QTemporaryDir& program, const QStringList& files, bool make_folder)
    {
        paths::set_program_dir(program.path());
        if (!make_folder) return;
        QDir(program.path()).mkpath(QStringLiteral("models"));
        for (const QString& f : files) {
            QFile file(QDir(program.path()).filePath(QStringLiteral("models/") + f));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The content is no valid model on purpose: a file's presence makes its engine
            // available, and only building the tracker finds out that it cannot be loaded.
            file.write("not a network");
        }
    }

    QTemporaryDir program_;
};

const QString VIT = QString::fromUtf8(detail::VIT_MODEL);
const QString BACKBONE = QString::fromUtf8(detail::NANO_BACKBONE);
const QString HEAD = QString::fromUtf8(detail::NANO_HEAD);

LogLine warn(const std::string& m) { return {"WARNING", m}; }

TEST_F(ModelsFolder, AvailableEnginesFollowTheFilesPresent)
{
    struct Case
    {
        QStringList files;
        bool folder;
        QStringList expected;
    };
    // The lists are in order of preference. "nano" needs both of its files, so one of them alone
    // adds nothing, and "mil" needs none and closes each list.
    const std::vector<Case> cases{
        {{}, false, {"mil"}},
        {{}, true, {"mil"}},
        {{VIT}, true, {"vit", "mil"}},
        {{VIT, BACKBONE, HEAD}, true, {"vit", "nano", "mil"}},
        {{BACKBONE, HEAD}, true, {"nano", "mil"}},
        {{VIT, BACKBONE}, true, {"vit", "mil"}},
        {{HEAD}, true, {"mil"}},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps files of the previous one from making an engine
        // available.
        QTemporaryDir fresh;
        use_in(fresh, c.files, c.folder);
        EXPECT_EQ(available_engines(), c.expected) << c.files.join(',').toStdString();
    }
}

TEST_F(ModelsFolder, AutoWithoutModelsBuildsMilQuietly)
{
    use({});
    CapturedLog log;
    // Without a name the choice is automatic, and engines whose files are missing are passed over
    // without a warning. Asking for such an engine by name does log one.
    const auto tracker = create_tracker();
    EXPECT_EQ(tracker->name(), "mil");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ModelsFolder, RefusedVitModelIsSkippedForMilWithoutTheFallbackWarning)
{
    // A file OpenCV will not load (and, before OpenCV 4.9, an engine it does not have).
    use({VIT});
    CapturedLog log;
    const auto tracker = create_tracker(QStringLiteral("auto"));
    EXPECT_EQ(tracker->name(), "mil");
    const auto lines = log.lines();
    // Just one line: "mil" is reached as the next engine in the automatic order, which is not
    // reported as a fallback.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "WARNING");
    // rfind with position 0 tests for a prefix. The text in the brackets comes from OpenCV and is
    // not compared word for word.
    EXPECT_EQ(lines[0].message.rfind("tracker engine 'vit' failed to load (", 0), 0u) << lines[0].message;
    EXPECT_NE(lines[0].message.find("OpenCV"), std::string::npos) << "the OpenCV error text is quoted";
    EXPECT_EQ(lines[0].message.back(), ')');
}

TEST_F(ModelsFolder, AllRefusedNetworksEndOnMil)
{
    use({VIT, BACKBONE, HEAD});
    CapturedLog log;
    EXPECT_EQ(create_tracker()->name(), "mil");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message.rfind("tracker engine 'vit' failed to load (", 0), 0u);
    EXPECT_EQ(lines[1].message.rfind("tracker engine 'nano' failed to load (", 0), 0u);
}

TEST_F(ModelsFolder, NamedEngineMissingOrUnknownFallsBackToMil)
{
    // A named engine that cannot be used gives two warnings, first the reason and then the
    // fallback. Naming "mil" itself gives none.
    use({});
    {
        CapturedLog log;
        EXPECT_EQ(create_tracker(QStringLiteral("nano"))->name(), "mil");
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{warn("tracker engine 'nano' unavailable (missing model files)"),
                                                     warn("falling back to the MIL tracker")}));
    }
    {
        CapturedLog log;
        EXPECT_EQ(create_tracker(QStringLiteral("csrt"))->name(), "mil");
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{warn("unknown tracker engine 'csrt'"),
                                                     warn("falling back to the MIL tracker")}));
    }
    {
        CapturedLog log;
        EXPECT_EQ(create_tracker(QStringLiteral("mil"))->name(), "mil");
        EXPECT_TRUE(log.lines().empty());
    }
}

// An engine factory that always fails with an OpenCV exception, the kind that is logged and
// skipped.
cv::Ptr<cv::Tracker> refuse(const QString&)
{
    CV_Error(cv::Error::StsError, "cannot build");
}

TEST_F(ModelsFolder, NoBuildableEngineIsAnError)
{
    use({VIT, BACKBONE, HEAD});
    const QString dir = detail::models_dir();
    {
        // A table row holds the engine's name, its factory and the model files it needs. When
        // "mil" was asked for by name and fails, it is not tried a second time, hence the single
        // warning.
        const detail::EngineTable table{{QStringLiteral("mil"), refuse, {}}};
        CapturedLog log;
        // The inner handler checks the message and throws again, so that the outer macro still
        // sees the exception and its type.
        EXPECT_THROW(
            {
                try {
                    detail::create_tracker_from(table, dir, QStringLiteral("mil"));
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "No usable object tracker.");
                    throw;
                }
            },
            std::runtime_error);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message.rfind("tracker engine 'mil' failed to load (", 0), 0u);
        EXPECT_NE(lines[0].message.find("cannot build"), std::string::npos);
    }
    {
        // In automatic mode the fallback comes after the whole list has failed, so "mil" is tried
        // and reported twice before the error.
        const detail::EngineTable table{{QStringLiteral("vit"), refuse, {VIT}},
                                        {QStringLiteral("nano"), refuse, {BACKBONE, HEAD}},
                                        {QStringLiteral("mil"), refuse, {}}};
        CapturedLog log;
        EXPECT_THROW(detail::create_tracker_from(table, dir, QStringLiteral("auto")), std::runtime_error);
        std::vector<std::string> messages;
        // Cuts off the bracketed OpenCV text. A message without " (" stays whole, because find
        // then returns npos and substr takes everything.
        for (const auto& l : log.lines()) messages.push_back(l.message.substr(0, l.message.find(" (")));
        EXPECT_EQ(messages, (std::vector<std::string>{"tracker engine 'vit' failed to load",
                                                      "tracker engine 'nano' failed to load",
                                                      "tracker engine 'mil' failed to load",
                                                      "falling back to the MIL tracker",
                                                      "tracker engine 'mil' failed to load"}));
    }
}

TEST_F(ModelsFolder, OtherErrorsOfAFactoryReachTheCaller)
{
    use({});
    // Running out of memory is not a reason to try another engine, so it passes through without
    // being turned into a warning.
    const detail::EngineTable table{
        {QStringLiteral("mil"), [](const QString&) -> cv::Ptr<cv::Tracker> { throw std::bad_alloc(); }, {}}};
    EXPECT_THROW(detail::create_tracker_from(table, detail::models_dir(), QStringLiteral("mil")), std::bad_alloc);
}

TEST(BoxConversion, CornerBoxToRectangleRoundsHalvesToEven)
{
    struct Case
    {
        BoxF box;
        cv::Rect rect;
    };
    // Position and size are rounded separately, not the two corners. From 0.5 to 3.5 the width is
    // 3.0 and stays 3, while rounded corners 0 and 4 would give 4. Swapped corners are put in
    // order first, negative positions are kept, and a point gives an empty rectangle.
    const std::vector<Case> cases{
        {{10.5, 20.5, 30.5, 41.5}, {10, 20, 20, 21}},
        {{30.4, 40.6, 10.2, 20.1}, {10, 20, 20, 20}},
        {{0.5, 1.5, 3.5, 4.5}, {0, 2, 3, 3}},
        {{-3.0, -2.0, 5.0, 5.0}, {-3, -2, 8, 7}},
        {{7.0, 7.0, 7.0, 7.0}, {7, 7, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::xyxy_to_rect(c.box), c.rect);
    EXPECT_EQ(detail::rect_to_xyxy({10, 20, 30, 40}), BoxF(10.0, 20.0, 40.0, 60.0));
}

// An OpenCV tracker that answers what the test tells it to.
class CannedCvTracker : public cv::Tracker
{
public:
    // Shared by each tracker built from it, so the counts add up across rebuilds. The trackers
    // hold a reference, so the script has to outlive them.
    struct Script
    {
        bool ok = true;
        cv::Rect answer;
        std::vector<cv::Rect> inits;
        int built = 0;
    };
    explicit CannedCvTracker(Script& s) : s_(s) { ++s_.built; }
    void init(cv::InputArray, const cv::Rect& box) override { s_.inits.push_back(box); }
    bool update(cv::InputArray, cv::Rect& box) override
    {
        // The answer is written even when the result is false, which shows whether the wrapper
        // heeds the return value.
        box = s_.answer;
        return s_.ok;
    }

private:
    Script& s_;
};

TEST(Cv2Tracker, WrapsOpenCvInitAndUpdate)
{
    CannedCvTracker::Script script;
    int factory_calls = 0;
    auto factory = [&] {
        ++factory_calls;
        return cv::Ptr<cv::Tracker>(new CannedCvTracker(script));
    };
    // The wrapper receives the factory and also one tracker already built, which accounts for the
    // first factory call.
    detail::Cv2Tracker tracker(QStringLiteral("mil"), factory, factory());
    ASSERT_EQ(factory_calls, 1);
    const cv::Mat frame(20, 20, CV_8UC3, cv::Scalar::all(0));

    try {
        tracker.update(frame);
        ADD_FAILURE() << "update before start must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "update() before start()");
    }

    tracker.start(frame, BoxF(10.5, 20.5, 30.5, 41.5));
    EXPECT_EQ(factory_calls, 1) << "the first start uses the primed tracker";
    EXPECT_EQ(script.inits, (std::vector<cv::Rect>{{10, 20, 20, 21}}));

    struct Case
    {
        bool ok;
        cv::Rect answer;
        std::optional<BoxF> expected;
    };
    // A successful update still counts as lost when a side is under 2 pixels; 2 by 2 is the
    // smallest box that comes back.
    const std::vector<Case> cases{
        {true, {10, 20, 30, 40}, BoxF(10.0, 20.0, 40.0, 60.0)},
        {true, {5, 5, 1, 40}, std::nullopt},
        {true, {5, 5, 40, 1}, std::nullopt},
        {true, {5, 5, 2, 2}, BoxF(5.0, 5.0, 7.0, 7.0)},
        {false, {10, 20, 30, 40}, std::nullopt},
    };
    for (const Case& c : cases) {
        script.ok = c.ok;
        script.answer = c.answer;
        EXPECT_EQ(tracker.update(frame), c.expected) << c.answer;
    }

    // The primed tracker was used up by the first start, so from here on a start goes through the
    // factory.
    tracker.start(frame, BoxF(0, 0, 4, 4));
    EXPECT_EQ(factory_calls, 2) << "a later start builds a new OpenCV tracker";
    EXPECT_EQ(script.built, 2);
}

TEST(ObjectTrackerBase, StartAndUpdateAreNotImplemented)
{
    // The base class can be created, but it has no tracking of its own: both calls throw until a
    // derived class overrides them.
    ObjectTracker base;
    const cv::Mat frame(4, 4, CV_8UC3);
    EXPECT_EQ(base.name(), "base");
    EXPECT_THROW(base.start(frame, BoxF(0, 0, 1, 1)), std::logic_error);
    EXPECT_THROW(base.update(frame), std::logic_error);
}

} // namespace
} // namespace veilmark
