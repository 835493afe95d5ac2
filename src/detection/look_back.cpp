#include "detection/look_back.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <opencv2/imgproc.hpp>

#include "core/pymath.h"

namespace veilmark::tracking {

namespace {

// The picture of `frame` under `box`, at `zoom`; empty when the box is not wholly inside.
cv::Mat patch(const cv::Mat& frame, const cv::Rect2d& box, double zoom)
{
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    const cv::Rect at(static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)),
                      static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
    if (at.width < 2 || at.height < 2 || (at & whole) != at) return {};
    cv::Mat out;
    cv::resize(frame(at), out,
               {std::max(2, static_cast<int>(std::lround(at.width * zoom))),
                std::max(2, static_cast<int>(std::lround(at.height * zoom)))},
               0, 0, cv::INTER_AREA);
    return out;
}

cv::Point2d centre_of(const cv::Rect2d& box) { return {box.x + box.width / 2, box.y + box.height / 2}; }

bool inside(const cv::Rect2d& box, cv::Size picture)
{
    return box.x >= 0 && box.y >= 0 && box.x + box.width <= picture.width && box.y + box.height <= picture.height;
}

} // namespace

LookBack::LookBack(int width, int height, double fps, int ahead)
{
    scale_ = width > LOOK_BACK_WIDTH ? static_cast<double>(LOOK_BACK_WIDTH) / width : 1.0;
    picture_ = {std::max(1, static_cast<int>(std::lround(width * scale_))),
                std::max(1, static_cast<int>(std::lround(height * scale_)))};
    window_ = static_cast<std::size_t>(
        std::clamp(static_cast<int>(std::lround(fps * LOOK_BACK_SECONDS)), 1, LOOK_BACK_MAX_FRAMES));
    set_ahead(ahead);
}

void LookBack::set_ahead(int ahead)
{
    capacity_ = std::max(capacity_, window_ + static_cast<std::size_t>(std::max(0, ahead)) + 1);
}

void LookBack::keep(const cv::Mat& frame)
{
    cv::Mat grey;
    if (frame.type() == CV_8UC3) cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.type() == CV_8UC1) grey = frame.clone();
    if (!grey.empty() && grey.size() != picture_) cv::resize(grey, grey, picture_, 0, 0, cv::INTER_LINEAR);
    if (frames_.size() == capacity_) frames_.pop_front();
    frames_.push_back(std::move(grey));
    ++next_;
}

const cv::Mat* LookBack::kept(std::size_t index) const
{
    const std::size_t oldest = next_ - frames_.size();
    if (index < oldest || index >= next_) return nullptr;
    const cv::Mat& frame = frames_[index - oldest];
    return frame.empty() ? nullptr : &frame;
}

const std::vector<LookBack::Noted>* LookBack::noted(std::size_t index) const
{
    if (index < noted_from_ || index >= noted_from_ + noted_.size()) return nullptr;
    return &noted_[index - noted_from_];
}

std::vector<LookBack::Noted>* LookBack::noted(std::size_t index)
{
    return const_cast<std::vector<Noted>*>(std::as_const(*this).noted(index));
}

void LookBack::note_tracks(std::size_t index, const std::vector<TrackEntry>& entries)
{
    if (noted_.empty()) noted_from_ = index;
    if (index < noted_from_ + noted_.size()) return;
    noted_.resize(index - noted_from_);
    std::vector<Noted>& boxes = noted_.emplace_back();
    for (const TrackEntry& e : entries)
        boxes.push_back({e.id, {e.box.x1 * scale_, e.box.y1 * scale_, (e.box.x2 - e.box.x1) * scale_,
                                (e.box.y2 - e.box.y1) * scale_}});
    while (noted_.size() > capacity_) {
        noted_.pop_front();
        ++noted_from_;
    }
}

// The state of one walk back from a detection: the pictures a place is compared with, where the
// face was last seen and how it moved there, and the path so far.
struct LookBack::Walk
{
    // A place the search took for the face.
    struct Seen
    {
        cv::Rect2d place;
        cv::Mat picture;
        double likeness; // to the detection's picture
    };

    Walk(const LookBack& back, const cv::Mat& start, const cv::Rect2d& found, int id)
        : back(back), id(id), zoom(std::min(1.0, LOOK_TEMPLATE_WIDTH / found.width)),
          size(std::max(found.width, found.height)), reach(LOOK_SEARCH * size),
          first_picture(patch(start, found, zoom)), last_picture(first_picture), last(found), path(found)
    {
    }

    // Where the face would be on the next frame back, at its last motion.
    cv::Rect2d expected() const { return {last.x + motion.x, last.y + motion.y, last.width, last.height}; }

    // Search: the place on `frame` around `expected` most like both the picture of the frame
    // after and that of the detection (the first follows the face as its smear changes, the
    // second keeps the search from sliding off it), or none when no place there is the face.
    std::optional<Seen> search(const cv::Mat& frame, const cv::Rect2d& expected) const
    {
        const cv::Rect whole(0, 0, back.picture_.width, back.picture_.height);
        const cv::Rect search = cv::Rect(static_cast<int>(std::floor(expected.x - reach)),
                                         static_cast<int>(std::floor(expected.y - reach)),
                                         static_cast<int>(std::ceil(expected.width + 2 * reach)),
                                         static_cast<int>(std::ceil(expected.height + 2 * reach))) &
                                whole;
        cv::Mat area;
        if (search.width >= last.width && search.height >= last.height)
            cv::resize(frame(search), area,
                       {static_cast<int>(std::lround(search.width * zoom)), static_cast<int>(std::lround(search.height * zoom))},
                       0, 0, cv::INTER_AREA);
        if (area.cols < last_picture.cols || area.rows < last_picture.rows) return std::nullopt;
        cv::Mat to_last, to_first;
        cv::matchTemplate(area, last_picture, to_last, cv::TM_CCOEFF_NORMED);
        cv::matchTemplate(area, first_picture, to_first, cv::TM_CCOEFF_NORMED);
        cv::Point at;
        cv::minMaxLoc(to_last + to_first, nullptr, nullptr, nullptr, &at);
        Seen seen{{search.x + at.x / zoom, search.y + at.y / zoom, last.width, last.height}, {}, to_first.at<float>(at)};
        seen.picture = patch(frame, seen.place, zoom);
        // A place far off the way is not the face going on. On the first step, with no motion
        // known yet, that is further than the search reaches; after it, further along either
        // axis than a face turned back at the picture's edge lands (twice its motion) by more
        // than LOOK_MAX_JUMP of its size.
        const cv::Point2d off = centre_of(seen.place) - centre_of(expected);
        const bool jumped =
            path.steps() > 0 ? std::abs(off.x) > 2 * std::abs(motion.x) + LOOK_MAX_JUMP * seen.place.width ||
                                   std::abs(off.y) > 2 * std::abs(motion.y) + LOOK_MAX_JUMP * seen.place.height
                             : cv::norm(off) > reach;
        const double like_last = to_last.at<float>(at);
        // Found again beyond another head only by a close likeness to the detection.
        const bool lost = seen.picture.empty() || jumped || like_last < LOOK_MIN_LIKENESS ||
                          seen.likeness < (path.hidden() > 0 ? LOOK_FOUND_AGAIN_LIKENESS : LOOK_MIN_FIRST_LIKENESS);
        if (lost) return std::nullopt;
        return seen;
    }

    // The face seen on the next frame back.
    void step_to(Seen seen)
    {
        path.push(seen.place, seen.likeness);
        motion = {seen.place.x - last.x, seen.place.y - last.y};
        last = seen.place;
        last_picture = std::move(seen.picture);
    }

    // Carry behind: lost at `expected` on `frame`, the face goes on as it moved while that is
    // behind another head, for LOOK_HIDDEN_FRAMES at most. False when it is not carried on.
    bool carry_behind(std::size_t frame, const cv::Rect2d& expected)
    {
        if (path.hidden() >= static_cast<std::size_t>(LOOK_HIDDEN_FRAMES) || path.steps() == 0 ||
            !inside(expected, back.picture_) || !behind_head(frame, expected))
            return false;
        path.push(expected, std::nullopt);
        last = expected;
        return true;
    }

    // In step: the path's last LOOK_IN_STEP_FRAMES steps, up to `frame`, moved as another head
    // near it did, on that head's box or off the detection's picture: the path follows that head.
    bool in_step(std::size_t frame) const
    {
        const std::vector<cv::Rect2d>& places = path.places();
        const std::vector<double>& likeness = path.likeness();
        if (places.size() <= static_cast<std::size_t>(LOOK_IN_STEP_FRAMES)) return false;
        const cv::Rect2d& now = places.back();
        const cv::Rect2d& then = places[places.size() - 1 - LOOK_IN_STEP_FRAMES];
        const bool like_the_face = std::all_of(likeness.end() - LOOK_IN_STEP_FRAMES, likeness.end(),
                                               [](double l) { return l >= LOOK_IN_STEP_LIKENESS; });
        const std::vector<Noted> before = other_heads(frame + LOOK_IN_STEP_FRAMES);
        for (const Noted& other : other_heads(frame)) {
            const auto was = std::find_if(before.begin(), before.end(), [&](const Noted& n) { return n.id == other.id; });
            if (was == before.end()) continue;
            const double shared = (now & other.box).area() / now.area();
            // A box over the same picture moves with it by nature (a track on this face); a
            // neighbour clear of the path's box moves with it as a group does, and only a
            // picture unlike the face's says the path has left the face for it.
            if (shared >= LOOK_SAME_PICTURE || (shared < LOOK_ON_HEAD && like_the_face)) continue;
            const cv::Point2d own = centre_of(now) - centre_of(then);
            const cv::Point2d its = centre_of(other.box) - centre_of(was->box);
            const double apart = cv::norm(centre_of(now) - centre_of(other.box));
            if (cv::norm(its) >= LOOK_IN_STEP_MOTION * size && cv::norm(own - its) <= LOOK_IN_STEP_TOLERANCE * size &&
                apart <= LOOK_IN_STEP_NEAR * size)
                return true;
        }
        return false;
    }

    // The boxes of the tracks other than the one followed noted on `frame`.
    std::vector<Noted> other_heads(std::size_t frame) const
    {
        std::vector<Noted> heads;
        if (const std::vector<Noted>* boxes = back.noted(frame))
            for (const Noted& n : *boxes)
                if (n.id != id) heads.push_back(n);
        return heads;
    }

    bool behind_head(std::size_t frame, const cv::Rect2d& at) const
    {
        const cv::Point2d centre = centre_of(at);
        for (const Noted& other : other_heads(frame)) {
            const double mx = other.box.width * LOOK_HEAD_MARGIN;
            const double my = other.box.height * LOOK_HEAD_MARGIN;
            if (cv::Rect2d(other.box.x - mx, other.box.y - my, other.box.width + 2 * mx, other.box.height + 2 * my)
                    .contains(centre))
                return true;
        }
        return false;
    }

    const LookBack& back;
    const int id;
    const double zoom;
    const double size;
    const double reach;
    const cv::Mat first_picture;
    cv::Mat last_picture;
    cv::Rect2d last;
    cv::Point2d motion{0.0, 0.0};
    LookPath path;
};

FrontSighting LookBack::follow(std::size_t index, const Box& box, std::size_t first, int id)
{
    FrontSighting sighting;
    const cv::Mat* start = kept(index);
    if (!start || index <= first) return sighting;
    const cv::Rect2d found(box.x1 * scale_, box.y1 * scale_, (box.x2 - box.x1) * scale_, (box.y2 - box.y1) * scale_);
    if (found.width < 2 || found.height < 2) return sighting;
    Walk walk(*this, *start, found, id);
    if (walk.first_picture.empty()) return sighting;

    // The last steps of the path that do not hold after all.
    std::size_t undone = 0;
    for (std::size_t i = index; i-- > first;) {
        const cv::Mat* frame = kept(i);
        if (!frame) break;
        const cv::Rect2d expected = walk.expected();
        if (std::optional<Walk::Seen> seen = walk.search(*frame, expected)) {
            walk.step_to(std::move(*seen));
            if (!walk.in_step(i)) continue;
            // Riding along with another head: not the face, at least over those steps.
            undone = LOOK_IN_STEP_FRAMES;
            break;
        }
        if (walk.carry_behind(i, expected)) continue;
        // Lost where the face would have been partly out of the picture: it has left it.
        // Hidden and not found again, it is given up where it went behind.
        sighting.left_picture = walk.path.hidden() == 0 && !inside(expected, picture_);
        undone = walk.path.hidden();
        break;
    }

    const auto to_pixel = [this](double v) { return static_cast<int>(pymath::round_int(v / scale_)); };
    const std::vector<cv::Rect2d>& places = walk.path.places();
    for (std::size_t k = 1; k + undone <= walk.path.steps(); ++k) {
        const cv::Rect2d& place = places[k];
        sighting.boxes.push_back({to_pixel(place.x), to_pixel(place.y), to_pixel(place.x + place.width),
                                  to_pixel(place.y + place.height)});
        if (id > 0)
            if (std::vector<Noted>* boxes = noted(index - k)) boxes->push_back({id, place});
    }
    return sighting;
}

} // namespace veilmark::tracking
