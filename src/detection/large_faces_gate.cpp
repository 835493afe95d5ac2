#include "detection/large_faces_gate.h"

#include <algorithm>

namespace veilmark::analyzer {

bool near_band_edge(const std::optional<FaceRows>& rows)
{
    if (!rows) return false;
    for (int i = 0; i < rows->rows; ++i)
        if (rows->at<float>(i, 2) >= LARGE_FACES_NEAR) return true;
    return false;
}

bool looks_anyway(long index, bool shot_begins)
{
    return shot_begins || index % LARGE_FACES_EVERY == 0;
}

LargeFacesGate::LargeFacesGate(int hold) : hold_(std::max(hold, LARGE_FACES_HOLD)) {}

void LargeFacesGate::tell(long index, bool near)
{
    {
        std::lock_guard lock(mutex_);
        if (index < through_) return;
        const auto at = static_cast<std::size_t>(index - through_);
        if (ahead_.size() <= at) ahead_.resize(at + 1);
        ahead_[at] = near;
        while (!ahead_.empty() && ahead_.front()) {
            if (*ahead_.front()) near_.push_back(through_);
            ahead_.pop_front();
            ++through_;
        }
        // A frame still to ask is at most a few frames behind the last told: those asked for
        // by the lanes in hand, far fewer than KEEP.
        while (!near_.empty() && near_.front() < through_ - hold_ - KEEP) near_.pop_front();
    }
    told_.notify_all();
}

bool LargeFacesGate::held_before(long index)
{
    std::unique_lock lock(mutex_);
    told_.wait(lock, [&] { return closed_ || through_ >= index; });
    // Only the frames before it count, whatever the lanes after it told already.
    return std::any_of(near_.begin(), near_.end(), [&](long n) { return n < index && index - n <= hold_; });
}

void LargeFacesGate::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    told_.notify_all();
}

} // namespace veilmark::analyzer
