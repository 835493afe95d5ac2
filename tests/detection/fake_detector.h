#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/analysis_common.h"
#include "support/test_videos.h"

// Scripted face detectors for the analysis tests: every detector made by a FakeEngine
// answers through the engine's script and records what it was made for and shown.
namespace veilmark::test {

// One row of FaceRows: the box, a plausible face's landmarks inside it, and the score.
inline cv::Mat face_row(float x, float y, float w, float h, float score)
{
    cv::Mat row(1, 15, CV_32F);
    float* r = row.ptr<float>();
    const float v[15] = {x,
                         y,
                         w,
                         h,
                         x + 0.3f * w,  // right eye (on the image's left)
                         y + 0.4f * h,
                         x + 0.7f * w,  // left eye
                         y + 0.4f * h,
                         x + 0.5f * w,  // nose tip
                         y + 0.6f * h,
                         x + 0.35f * w, // right mouth corner
                         y + 0.8f * h,
                         x + 0.65f * w, // left mouth corner
                         y + 0.8f * h,
                         score};
    std::copy(v, v + 15, r);
    return row;
}

inline cv::Mat face_rows(std::initializer_list<cv::Mat> rows)
{
    cv::Mat out(0, 15, CV_32F);
    for (const cv::Mat& r : rows) out.push_back(r);
    return out;
}

// The frame number an indexed test video carries, read at the video's own size.
inline std::optional<int> index_at(const cv::Mat& image, cv::Size video_size)
{
    if (image.size() == video_size) return read_frame_index(image);
    cv::Mat back;
    cv::resize(image, back, video_size, 0, 0, cv::INTER_AREA);
    return read_frame_index(back);
}

class FakeEngine
{
public:
    struct Made
    {
        cv::Size size;
        double threshold = 0.0;
        bool use_gpu = true;
        bool optional = false;
        int alive_before = 0;  // detectors of this engine alive when it was made
    };
    struct Call
    {
        int detector = 0;  // index into made
        cv::Size image;
        std::optional<int> index;  // the frame number of an indexed test video, when set
    };
    using Script = std::function<std::optional<FaceRows>(const cv::Mat& image, const Made& made)>;

    struct State
    {
        Script script;
        std::vector<Made> made;
        std::vector<Call> calls;
        int alive = 0;
        int most_alive = 0;
        QString engine = QStringLiteral("cpu");
        // Which detectors step down after their first frame.
        std::function<bool(const Made&)> falls_back;
        // When set, the frame numbers of the calls are read at this size.
        std::optional<cv::Size> indexed;
        // Each release_memory(): the detector (index into made) and how many calls came before.
        std::vector<std::pair<int, size_t>> releases;
        // Detectors are made and used on several threads at once (lanes, the probe): every
        // record above is written under this lock, and the script runs outside it.
        std::mutex lock;
    };

    explicit FakeEngine(Script script = {}) : state_(std::make_shared<State>())
    {
        state_->script = std::move(script);
    }

    State& state() { return *state_; }
    const std::vector<Made>& made() const { return state_->made; }
    const std::vector<Call>& calls() const { return state_->calls; }

    // The frame numbers shown to the detectors made as (not) optional.
    std::vector<int> indices(bool optional) const
    {
        std::vector<int> out;
        for (const Call& c : state_->calls)
            if (state_->made[c.detector].optional == optional && c.index) out.push_back(*c.index);
        return out;
    }

    analyzer::DetectorFactory factory() const
    {
        std::shared_ptr<State> state = state_;
        return [state](cv::Size size, double threshold, bool use_gpu, bool optional) -> analyzer::DetectorPtr {
            int index = 0;
            {
                std::lock_guard guard(state->lock);
                state->made.push_back({size, threshold, use_gpu, optional, state->alive});
                index = static_cast<int>(state->made.size()) - 1;
            }
            return std::make_unique<Detector>(state, index);
        };
    }

private:
    class Detector final : public analyzer::Detector
    {
    public:
        Detector(std::shared_ptr<State> state, int index) : state_(std::move(state)), index_(index)
        {
            std::lock_guard guard(state_->lock);
            state_->most_alive = std::max(state_->most_alive, ++state_->alive);
        }
        ~Detector() override
        {
            std::lock_guard guard(state_->lock);
            --state_->alive;
        }

        std::optional<FaceRows> detect(const cv::Mat& image) override
        {
            Made made;
            Script script;
            {
                std::lock_guard guard(state_->lock);
                made = state_->made[index_];
                Call call{index_, image.size(), std::nullopt};
                if (state_->indexed) call.index = index_at(image, *state_->indexed);
                state_->calls.push_back(call);
                if (state_->falls_back && state_->falls_back(made)) fell_back_ = true;
                script = state_->script;
            }
            if (!script) return std::nullopt;
            return script(image, made);
        }
        QString engine() const override { return fell_back_ ? QStringLiteral("opencv") : state_->engine; }
        bool fell_back() const override { return fell_back_; }
        void release_memory() override
        {
            std::lock_guard guard(state_->lock);
            state_->releases.emplace_back(index_, state_->calls.size());
        }

    private:
        std::shared_ptr<State> state_;
        int index_;
        bool fell_back_ = false;
    };

    std::shared_ptr<State> state_;
};

} // namespace veilmark::test
