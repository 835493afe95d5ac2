#pragma once

#include <QString>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/event.h"
#include "detection/detection_size.h"
#include "detection/scale_passes.h"
#include "media/frame_timing.h"

// The work beside a video analysis' frame loop, which starts on the declared rate and without
// the small-faces pass: the measuring scan of the whole file, then the small-faces probe, each
// on a thread of its own, and what the loop found until both have settled, kept for a loop
// done over.
namespace veilmark::analyzer {

// How the frame loop goes on after it has heard from the work beside it. Go: as it is; More:
// in the lanes the probe held back; Again: its work is done over.
enum class LoopStep
{
    Go,
    More,
    Again
};

// The faces of a frame found by a loop that may be done over: the rows with or without the
// small-faces pass's, and what the large-faces passes found.
struct FoundFaces
{
    std::optional<FaceRows> rows;
    bool with_small = false;
    LargeLooks large;
};

class BesideLoop
{
public:
    // What the work beside the loop asks of the analysis it serves.
    class Run
    {
    public:
        // The scan has measured the file: takes what it measured.
        virtual void measured(media::frame_timing::Measurement scan) = 0;
        // Once measured: whether the frames handed in so far must be tracked again.
        virtual bool track_again() const = 0;
        // The probe's small-faces choice, made on the probe's thread; it ends early once
        // `stop` is set.
        virtual SmallFacesChoice probe(EventPtr stop) = 0;
        // The probe left the pass off: takes its samples, and says whether the loop now goes on
        // in the lanes the probe held back.
        virtual bool left_off(SmallFacesChoice& choice) = 0;

    protected:
        ~Run() = default;
    };

    // Starts the scan of `path` (`declared_fps` where its frame times tell none), which ends
    // early once `stop` is set. `probing`: the probe follows the scan; `keeper`, when set, keeps
    // the probe's samples as the scan grabs them.
    BesideLoop(Run& run, const QString& path, double declared_fps, EventPtr stop, bool probing,
               std::shared_ptr<SampleKeeper> keeper);
    // Cuts the scan and the probe short, and waits for them.
    ~BesideLoop();
    BesideLoop(const BesideLoop&) = delete;
    BesideLoop& operator=(const BesideLoop&) = delete;

    // Takes the scan's outcome once it is there, waiting for it; false when a stop cut it short,
    // which leaves nothing measured.
    bool take_scan();
    bool scanned() const { return scanned_; }
    // A scan that is running or not yet taken.
    bool scan_pending() const { return scan_.valid(); }
    // The frames the scan has grabbed so far, as its thread counts them.
    long grabbed() const { return grabbed_->load(); }

    // Takes the scan's and then the probe's outcome once they are there (waiting for them with
    // `wait`), `processed` frames into the loop. Again when the loop so far cannot stand: the
    // run says it must track the frames again for what the scan measured, or the probe switched
    // the small-faces pass on (see take_choice()). More when the probe left the pass off and
    // its memory and processors are free again for the lanes it held back.
    LoopStep settle(bool wait, long processed);

    // The probe is not waited for: it ends early.
    void stop_probe() { probe_stop_->set(); }
    // The probe has not given its verdict yet.
    bool probe_pending() const { return probe_pending_; }
    // The probe's samples as the scan keeps them, until the probe has looked at them.
    const SampleKeeper* keeper() const { return keeper_.get(); }
    // The choice of a probe that switched the pass on, once.
    std::optional<SmallFacesChoice> take_choice() { return std::exchange(choice_, std::nullopt); }

    // Whether the loop's faces of frame `index` are kept: while the scan and the probe have not
    // settled, for the frame after the last one kept.
    bool keeps(long index) const { return recording_ && index == static_cast<long>(found_.size()); }
    // Keeps the faces of the frame keeps() asked about.
    void record(FoundFaces found) { found_.push_back(std::move(found)); }
    // What a loop before found on frame `index`, or none.
    const FoundFaces* found(long index) const;
    long found_count() const { return static_cast<long>(found_.size()); }

private:
    // Settled: what the loop found so far stands.
    void settled();

    Run& run_;
    const bool probing_;
    std::shared_ptr<std::atomic<bool>> scan_cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> scan_cut_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<long>> grabbed_ = std::make_shared<std::atomic<long>>(0);
    std::future<media::frame_timing::Measurement> scan_;
    bool scanned_ = false;
    // What the scan measured: the rate and the frames.
    double measured_fps_ = 0.0;
    int measured_frames_ = 0;
    EventPtr probe_stop_ = std::make_shared<Event>();
    std::future<SmallFacesChoice> probe_;
    std::shared_ptr<SampleKeeper> keeper_;
    std::optional<SmallFacesChoice> choice_;
    bool probe_pending_;
    bool recording_ = true;
    std::vector<FoundFaces> found_;
};

} // namespace veilmark::analyzer
