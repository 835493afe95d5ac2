/*
 * Judges whether five landmarks sit like those of a face and tallies the verdicts per track. The
 * Box overloads turn their arguments into spans and hand over to the span versions, where the work
 * is done. Votes::offer runs check on one detection and updates the track's counters; as_dict
 * copies them into the map that suspect_ids reads. Input that can't be judged counts as plausible
 * throughout, so only a measured misfit speaks against a track.
 */
#include "detection/face_geometry.h"

#include <cmath>
#include <stdexcept>

#include "core/i18n.h"

namespace veilmark::face_geometry {

namespace {

bool in_band(double v, const std::pair<double, double>& band) { return band.first <= v && v <= band.second; }

Verdict implausible(const char* reason) { return {false, _(reason)}; }

std::array<double, 4> box_numbers(const Box& b)
{
    return {static_cast<double>(b.x1), static_cast<double>(b.y1), static_cast<double>(b.x2), static_cast<double>(b.y2)};
}

} // namespace

Verdict check(std::span<const double> box, std::span<const double> marks)
{
    // This comes before the size check, so an empty box or a short landmark list returns plausible
    // and never reaches the throw.
    if (box.empty() || marks.size() < 10) return {};
    if (box.size() < 4) throw std::invalid_argument("a box needs four numbers");

    const double x1 = box[0];
    const double y1 = box[1];
    const double x2 = box[2];
    const double y2 = box[3];
    const double width = x2 - x1;
    if (width <= 0 || y2 - y1 <= 0) return {};

    const double rex = marks[0], rey = marks[1], lex = marks[2], ley = marks[3];
    const double nx = marks[4], ny = marks[5];
    const double rmx = marks[6], rmy = marks[7], lmx = marks[8], lmy = marks[9];

    const double ax = lex - rex;
    const double ay = ley - rey;
    const double eye_span = std::sqrt(ax * ax + ay * ay);
    // The eye distance is the unit for everything below and a divisor, so nearly coinciding eyes
    // end the check here.
    if (eye_span <= 0.001) return {};

    if (!in_band(eye_span / width, EYE_SPAN_OF_BOX))
        return implausible(N_("the eyes are the wrong distance apart for this box"));

    // u runs from the right eye to the left, v is u turned a quarter, and the origin is midway
    // between the eyes. Measuring along these axes in eye spans makes the bands independent of
    // head tilt and face size. With eyes at (40, 50) and (60, 50), a nose at (50, 62) becomes (0,
    // 0.6).
    const double ux = ax / eye_span;
    const double uy = ay / eye_span;
    const double vx = -uy;
    const double vy = ux;
    const double cx = (rex + lex) / 2.0;
    const double cy = (rey + ley) / 2.0;
    const auto local = [&](double px, double py) {
        return std::pair<double, double>{((px - cx) * ux + (py - cy) * uy) / eye_span,
                                         ((px - cx) * vx + (py - cy) * vy) / eye_span};
    };

    const auto [nose_x, nose_y] = local(nx, ny);
    const auto [rm_x, rm_y] = local(rmx, rmy);
    const auto [lm_x, lm_y] = local(lmx, lmy);
    const double mouth_x = (rm_x + lm_x) / 2.0;
    const double mouth_y = (rm_y + lm_y) / 2.0;
    const double mouth_width = std::sqrt((lm_x - rm_x) * (lm_x - rm_x) + (lm_y - rm_y) * (lm_y - rm_y));

    if (!in_band(nose_y, NOSE_BELOW_EYES)) return implausible(N_("the nose isn't below the eyes"));
    if (!in_band(mouth_y, MOUTH_BELOW_EYES)) return implausible(N_("the mouth isn't below the eyes"));
    // With the nose at 0.7, a mouth at 0.65 passes and one at 0.55 fails.
    if (mouth_y < nose_y - ORDER_SLACK) return implausible(N_("the mouth is above the nose"));
    if (!in_band(mouth_width, MOUTH_WIDTH)) return implausible(N_("the mouth is the wrong width for the eyes"));
    if (std::abs(nose_x) > MAX_OFF_AXIS) return implausible(N_("the nose is off to one side"));
    if (std::abs(mouth_x) > MAX_OFF_AXIS) return implausible(N_("the mouth is off to one side"));
    return {};
}

Verdict check(const Box& box, const std::optional<Landmarks>& marks)
{
    const auto numbers = box_numbers(box);
    if (!marks) return check(numbers, std::span<const double>{});
    return check(numbers, *marks);
}

void Votes::offer(int track_id, std::span<const double> box, std::span<const double> marks)
{
    const Verdict verdict = check(box, marks);
    auto& pair = counts.try_emplace(track_id, std::array<int, 2>{0, 0}).first->second;
    // The total also grows for detections without usable landmarks, which lowers the implausible
    // share.
    pair[1] += 1;
    if (verdict.plausible) return;
    pair[0] += 1;
    // try_emplace leaves an existing entry alone, so the first reason stays.
    reasons.try_emplace(track_id, verdict.reason.value_or(QString()));
}

void Votes::offer(int track_id, const Box& box, const std::optional<Landmarks>& marks)
{
    const auto numbers = box_numbers(box);
    if (!marks) {
        offer(track_id, numbers, std::span<const double>{});
        return;
    }
    offer(track_id, numbers, *marks);
}

VoteMap Votes::as_dict() const
{
    VoteMap out;
    for (const auto& [id, pair] : counts) out.emplace(id, std::pair<int, int>{pair[0], pair[1]});
    return out;
}

std::set<int> suspect_ids(const VoteMap* votes, int min_detections)
{
    std::set<int> out;
    if (!votes) return out;
    for (const auto& [id, pair] : *votes) {
        const auto [implausible, total] = pair;
        if (total < min_detections) continue;
        // Four detections need 2.67, so three implausible ones. A total of one or less needs one
        // whole vote, so a track with no implausible detection is not marked even when
        // min_detections is 0.
        const double needed = total > 1 ? total * Votes::SUSPECT_RATIO : 1.0;
        if (implausible >= needed) out.insert(id);
    }
    return out;
}

std::set<int> suspect_ids(const VoteMap& votes, int min_detections) { return suspect_ids(&votes, min_detections); }

} // namespace veilmark::face_geometry
