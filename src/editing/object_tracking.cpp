/*
 * Follows one object through a video from a drawn box and queues a box for each frame it accepts.
 * track_forward drains a ForwardRun, whose next() opens the video on the first call and then runs
 * step() until something is queued. A step tracks a batch of frames forward, and comes_back
 * follows it backwards to the anchor, the last accepted position. A batch that fails is salvaged
 * in part, covered at the frame's edge, or bridged by rehook. Accepted boxes pass through the
 * SizeGuard. Tracker starts and updates share one process-wide lock, and random state is kept per
 * thread.
 */
#include "editing/object_tracking.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <span>
#include <stdexcept>

#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/pymath.h"
#include "detection/shot_cuts.h"
#include "media/frame_timing.h"
#include "platform/c_random.h"

namespace veilmark::object_tracking {

namespace {

const log::Logger& logger() { return log::get("object_tracking"); }

// A name as Python's repr writes a text: in single quotes unless it holds one and no double quote.
std::string quoted(const QString& name)
{
    // A name holding both kinds of quote stays in single quotes, and the loop below escapes the
    // single ones inside it.
    const bool use_double = name.contains(QLatin1Char('\'')) && !name.contains(QLatin1Char('"'));
    const QChar q = use_double ? QLatin1Char('"') : QLatin1Char('\'');
    QString body;
    for (const QChar c : name) {
        if (c == QLatin1Char('\\') || c == q) body += QLatin1Char('\\');
        body += c;
    }
    return (QString(q) + body + QString(q)).toStdString();
}

std::string cv_error_text(const cv::Exception& e)
{
    // Trailing line breaks and spaces are cut because the text is placed inside parentheses in a
    // log line.
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// True for an empty list, which is how an engine without model files counts as present.
bool all_present(const QStringList& files, const QString& dir)
{
    const QDir d(dir);
    for (const QString& f : files)
        if (!QFileInfo::exists(d.filePath(f))) return false;
    return true;
}

// Takes a directory it has no use for, so that it fits the same table column as the engines that
// load models.
cv::Ptr<cv::Tracker> make_mil(const QString&) { return cv::TrackerMIL::create(); }

cv::Ptr<cv::Tracker> make_vit(const QString& dir)
{
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 9)
    cv::TrackerVit::Params params;
    params.net = QDir(dir).filePath(QString::fromUtf8(detail::VIT_MODEL)).toStdString();
    return cv::TrackerVit::create(params);
#else
    // Raises a cv::Exception, which create_tracker_from catches and answers by trying the next
    // candidate.
    CV_Error(cv::Error::StsNotImplemented, "TrackerVit is not part of this OpenCV build (needs 4.9)");
#endif
}

cv::Ptr<cv::Tracker> make_nano(const QString& dir)
{
#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 7)
    cv::TrackerNano::Params params;
    params.backbone = QDir(dir).filePath(QString::fromUtf8(detail::NANO_BACKBONE)).toStdString();
    params.neckhead = QDir(dir).filePath(QString::fromUtf8(detail::NANO_HEAD)).toStdString();
    return cv::TrackerNano::create(params);
#else
    CV_Error(cv::Error::StsNotImplemented, "TrackerNano is not part of this OpenCV build (needs 4.7)");
#endif
}

// MIL draws from two random sources when a tracker starts: its features from the C library's
// rand(), whose state the whole process shares, and its samples from a copy of the calling
// thread's OpenCV generator. Each thread that starts trackers keeps both states of its own,
// which every forward run seeds afresh, and lends them to each start: so a run's boxes depend
// neither on what ran before it nor on a run beside it. Other code that calls rand() on another
// thread during a start (the sound library as it connects, the face network as it runs) still
// draws from the lent state.
struct TrackerRandom
{
    static constexpr unsigned SEED = 1; // the C library's own first seed
    platform::CRandState rand_state;
    cv::RNG rng;

    TrackerRandom() { reseed(); }
    void reseed();
};

// Held through every start and update: MIL's classifier updates through buffers that all its
// trackers share, and a start lends its thread's state to rand(), which no other start may share.
std::mutex& tracker_lock()
{
    static std::mutex lock;
    return lock;
}

TrackerRandom& thread_random()
{
    // Built on a thread's first use, which runs reseed() and so takes the tracker lock: a first
    // call must not come from code that already holds it.
    thread_local TrackerRandom random;
    return random;
}

void TrackerRandom::reseed()
{
    // A default-made cv::RNG starts from a constant state, so reseeding gives the same sequence
    // each time.
    rng = cv::RNG();
    std::lock_guard guard(tracker_lock());
    rand_state.reseed(SEED);
}

// Holds the tracker lock and puts the thread's tracker state in place of rand()'s and the
// OpenCV generator's for its lifetime, then gives back both and keeps what was drawn.
class LentRandom
{
public:
    explicit LentRandom(TrackerRandom& own)
        : guard_(tracker_lock()), own_(own), thread_rng_(cv::theRNG()), process_state_(own.rand_state.lend())
    {
        cv::theRNG() = own_.rng;
    }
    ~LentRandom()
    {
        platform::CRandState::give_back(process_state_);
        // Saved before the next line overwrites it, so that the next start on this thread goes on
        // from where this one stopped drawing.
        own_.rng = cv::theRNG();
        cv::theRNG() = thread_rng_;
    }
    // A copy would give the borrowed states back a second time.
    LentRandom(const LentRandom&) = delete;
    LentRandom& operator=(const LentRandom&) = delete;

private:
    // Declared first, so the lock is taken before the states are swapped. Members are destroyed
    // after the destructor's body, in reverse order, so it is let go only once both states are
    // back.
    std::lock_guard<std::mutex> guard_;
    TrackerRandom& own_;
    cv::RNG thread_rng_;
    char* process_state_;
};

std::unique_ptr<ObjectTracker> make_with(const TrackerMaker& make_tracker, const QString& engine)
{
    // An empty maker selects the built-in engines; otherwise the maker alone decides what the
    // engine name means.
    return make_tracker ? make_tracker(engine) : create_tracker(engine);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Engines

void ObjectTracker::start(const cv::Mat&, const BoxF&) { throw std::logic_error(""); }
// The base class tracks nothing: start and update both throw std::logic_error unless an engine
// overrides them.
std::optional<BoxF> ObjectTracker::update(const cv::Mat&) { throw std::logic_error(""); }

namespace detail {

const EngineTable& engines()
{
    // The row order is the order of preference under "auto". The last row lists no model files, so
    // it passes the file check whatever the directory holds.
    static const EngineTable table{
        {QStringLiteral("vit"), make_vit, {QString::fromUtf8(VIT_MODEL)}},
        {QStringLiteral("nano"), make_nano, {QString::fromUtf8(NANO_BACKBONE), QString::fromUtf8(NANO_HEAD)}},
        {QStringLiteral("mil"), make_mil, {}},
    };
    return table;
}

QString models_dir() { return paths::beside_program(QStringLiteral("models")); }

// Checks for the files only and keeps the table's order; a listed engine can still fail when it is
// built.
QStringList available_engines_in(const EngineTable& table, const QString& dir)
{
    QStringList names;
    for (const Engine& e : table)
        if (all_present(e.models, dir)) names << e.name;
    return names;
}

// Tries the candidates in order and returns the first that builds. An unknown name, missing files
// or a failed build is logged and passed over, and when nothing is left MIL is tried by name
// before giving up.
std::unique_ptr<ObjectTracker> create_tracker_from(const EngineTable& table, const QString& dir,
                                                   const QString& engine)
{
    const QStringList candidates =
        engine == QLatin1String("auto") ? available_engines_in(table, dir) : QStringList{engine};
    for (const QString& name : candidates) {
        const auto row = std::find_if(table.begin(), table.end(), [&](const Engine& e) { return e.name == name; });
        if (row == table.end()) {
            logger().warning("unknown tracker engine {}", quoted(name));
            continue;
        }
        if (!all_present(row->models, dir)) {
            logger().warning("tracker engine {} unavailable (missing model files)", quoted(name));
            continue;
        }
        // Holds copies of the row's function and the directory, so the tracker can build a new
        // instance at a later start without the table.
        Cv2Tracker::Factory factory = [f = row->factory, dir] { return f(dir); };
        cv::Ptr<cv::Tracker> built;
        try {
            // Built here and not at the first start, so that a model that does not load shows up
            // while another candidate can still be tried. The instance is handed on below and not
            // wasted.
            built = factory();
        } catch (const cv::Exception& e) {
            logger().warning("tracker engine {} failed to load ({})", quoted(name), cv_error_text(e));
            continue;
        }
        if (!built) {
            logger().warning("tracker engine {} failed to load ({})", quoted(name), "no tracker built");
            continue;
        }
        return std::make_unique<Cv2Tracker>(name, std::move(factory), std::move(built));
    }
    // The recursion goes one level deep at most: the second call asks for "mil" and ends in the
    // throw below if that fails too.
    if (engine != QLatin1String("mil")) {
        logger().warning("falling back to the MIL tracker");
        return create_tracker_from(table, dir, QStringLiteral("mil"));
    }
    throw std::runtime_error(_("No usable object tracker.").toStdString());
}

// Width and height are rounded from the differences, not from rounded corners. The box (10.4,
// 20.6, 50.2, 80.9) becomes x = 10, y = 21, width 40 (from 39.8) and height 60 (from 60.3).
// Swapped corners give the same result.
cv::Rect xyxy_to_rect(const BoxF& b)
{
    return cv::Rect(static_cast<int>(pymath::round_int(std::min(b.x1, b.x2))),
                    static_cast<int>(pymath::round_int(std::min(b.y1, b.y2))),
                    static_cast<int>(pymath::round_int(std::abs(b.x2 - b.x1))),
                    static_cast<int>(pymath::round_int(std::abs(b.y2 - b.y1))));
}

BoxF rect_to_xyxy(const cv::Rect& r)
{
    // Widened to double before adding, so the sum cannot overflow an int.
    return BoxF(r.x, r.y, static_cast<double>(r.x) + r.width, static_cast<double>(r.y) + r.height);
}

Cv2Tracker::Cv2Tracker(QString name, Factory factory, cv::Ptr<cv::Tracker> primed)
    : name_(std::move(name)), factory_(std::move(factory)), primed_(std::move(primed))
{
}

void Cv2Tracker::start(const cv::Mat& frame, const BoxF& box)
{
    // The instance built while choosing the engine serves the first start. Later starts get a new
    // one from the factory, so nothing learnt in an earlier run carries over.
    cv::Ptr<cv::Tracker> t = primed_ ? primed_ : factory_();
    primed_.reset();
    impl_ = t;
    // thread_random() is evaluated before the constructor takes the lock. That order matters,
    // since a thread's first call locks the same non-recursive mutex in reseed().
    const LentRandom lent(thread_random());
    impl_->init(frame, xyxy_to_rect(box));
}

std::optional<BoxF> Cv2Tracker::update(const cv::Mat& frame)
{
    if (!impl_) throw std::runtime_error("update() before start()");
    cv::Rect rect;
    {
        // The lock alone is enough here, because the random draws are made when a tracker starts.
        const std::lock_guard guard(tracker_lock());
        if (!impl_->update(frame, rect)) return std::nullopt;
    }
    // A box under 2 pixels on either side counts as a lost object.
    if (rect.width < 2 || rect.height < 2) return std::nullopt;
    return rect_to_xyxy(rect);
}

} // namespace detail

QStringList available_engines() { return detail::available_engines_in(detail::engines(), detail::models_dir()); }

std::unique_ptr<ObjectTracker> create_tracker(const QString& engine)
{
    return detail::create_tracker_from(detail::engines(), detail::models_dir(), engine);
}

// ---------------------------------------------------------------------------------------------
// Size guard

namespace detail {

// The drawn size serves twice: as the target for calibrating the first answer, and as the previous
// size that limits how far that answer may shrink.
SizeGuard::SizeGuard(const BoxF& drawn_box)
    : drawn_(std::abs(drawn_box.x2 - drawn_box.x1), std::abs(drawn_box.y2 - drawn_box.y1)), prev_(drawn_)
{
}

BoxF SizeGuard::apply(const BoxF& box)
{
    const double w = box.x2 - box.x1;
    const double h = box.y2 - box.y1;
    // Set once, from the first answer, for width and height apart. A box drawn 100 wide and
    // answered 80 wide gives 100 / 80 = 1.25, if the cap allows it. The factor is never below 1,
    // so a larger answer is not scaled down, and the inner max keeps a zero size from dividing.
    if (!scale_) {
        const auto factor = [](double drawn, double got) {
            return std::min(MAX_SIZE_CALIBRATION, std::max(1.0, drawn / std::max(1.0, got)));
        };
        scale_ = std::make_pair(factor(drawn_.first, w), factor(drawn_.second, h));
    }
    // Only shrinking is limited, measured against the size last returned; growth passes at once.
    const double nw = std::max(w * scale_->first, prev_.first * (1.0 - MAX_SHRINK_PER_FRAME));
    const double nh = std::max(h * scale_->second, prev_.second * (1.0 - MAX_SHRINK_PER_FRAME));
    prev_ = {nw, nh};
    // The new size is laid round the answer's own centre, so the box can reach past the frame's
    // edge; it is not clamped here.
    const double cx = (box.x1 + box.x2) / 2.0;
    const double cy = (box.y1 + box.y2) / 2.0;
    return BoxF(cx - nw / 2, cy - nh / 2, cx + nw / 2, cy + nh / 2);
}

// ---------------------------------------------------------------------------------------------
// Return check and re-hooking

std::pair<double, double> centre_offset(const BoxF& box, const BoxF& ref)
{
    // At least one pixel, so that a flat reference box does not divide by zero.
    const double w = std::max(1.0, std::abs(ref.x2 - ref.x1));
    const double h = std::max(1.0, std::abs(ref.y2 - ref.y1));
    // Offsets are shares of the reference's size: against a box from x = 100 to 200, one from 120
    // to 220 is off by (340 - 300) / 2 / 100 = 0.2.
    const double dx = ((box.x1 + box.x2) - (ref.x1 + ref.x2)) / 2.0 / w;
    const double dy = ((box.y1 + box.y2) - (ref.y1 + ref.y2)) / 2.0 / h;
    return {dx, dy};
}

double centre_error(const BoxF& box, const BoxF& ref)
{
    const auto [dx, dy] = centre_offset(box, ref);
    return std::sqrt(dx * dx + dy * dy);
}

BoxF union_box(const BoxF& a, const BoxF& b)
{
    return BoxF(std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2));
}

// Starts a new tracker on the run's last box and follows the frames in reverse down to the anchor
// frame. For an anchor at 10 and a run of 11 to 13, it starts on 13, updates on 12 and 11, and is
// judged by where it lands on 10. Of the run's boxes only the last is used.
bool comes_back(const QString& engine, const cv::Mat& anchor_frame, const BoxF& anchor_box,
                const std::vector<RunFrame>& run, bool first, bool through_gaps, const TrackerMaker& make_tracker)
{
    if (run.empty() || !run.back().box) throw std::invalid_argument("comes_back needs a run ending on a box");
    std::unique_ptr<ObjectTracker> back = make_with(make_tracker, engine);
    back->start(run.back().frame, *run.back().box);
    for (auto it = std::next(run.rbegin()); it != run.rend(); ++it) {
        // With through_gaps a miss on the way is allowed, and only the answer on the anchor frame
        // decides.
        if (!back->update(it->frame) && !through_gaps) return false;
    }
    const std::optional<BoxF> landed = back->update(anchor_frame);
    if (!landed) return false;
    // Against the drawn box the two axes are tested separately; against a later anchor their
    // combined distance is tested.
    if (first) {
        const auto [dx, dy] = centre_offset(*landed, anchor_box);
        return std::abs(dx) <= FIRST_RETURN_ERROR && std::abs(dy) <= FIRST_RETURN_ERROR;
    }
    return centre_error(*landed, anchor_box) <= MAX_RETURN_ERROR;
}

std::optional<Rehooked> rehook(const QString& engine, const cv::Mat& anchor_frame, const BoxF& anchor_box,
                               const FrameAfter& frame_after, bool first, const TrackerMaker& make_tracker)
{
    // k counts frames after the anchor. A longer gap is tried only when the shorter one gave no
    // answer, moved too far or failed the return check.
    for (int k = REHOOK_STEP; k <= REHOOK_SPAN; k += REHOOK_STEP) {
        const cv::Mat frame = frame_after(k);
        // An empty frame means nothing more can be read, so larger gaps are pointless too.
        if (frame.empty()) return std::nullopt;
        // A new tracker for each gap, started on the anchor again, so that a failed attempt leaves
        // no trace in the next.
        std::unique_ptr<ObjectTracker> t = make_with(make_tracker, engine);
        t->start(anchor_frame, anchor_box);
        const std::optional<BoxF> answer = t->update(frame);
        // Written as a negated <= so that an error that is not a number is rejected as well.
        if (!answer || !(centre_error(*answer, anchor_box) <= REHOOK_MAX_SHIFT)) continue;
        std::vector<RunFrame> run;
        run.reserve(static_cast<size_t>(k));
        // The frames in between carry no box: the return check needs just their images, and is
        // told to pass over gaps.
        for (int j = 1; j < k; ++j) run.push_back({j, std::nullopt, frame_after(j)});
        run.push_back({k, answer, frame});
        if (comes_back(engine, anchor_frame, anchor_box, run, first, true, make_tracker))
            return Rehooked{k, *answer, std::move(t)};
    }
    return std::nullopt;
}

int progress_percent(int idx, int start_frame, int total)
{
    // From start 100 with a total of 50, frame 124 gives (124 - 100 + 1) / 50 * 100 = 50. The
    // total must not be 0; track_forward passes at least 1.
    const double share = static_cast<double>(idx - start_frame + 1) / static_cast<double>(total) * 100.0;
    return std::min(100, static_cast<int>(pymath::trunc_int(share)));
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Forward run

namespace {

// Leaves the capture so that its next read decodes source frame `frame_idx`.
void seek_capture(cv::VideoCapture& cap, int frame_idx, const FrameTimes& frame_times, const QString& source)
{
    std::span<const double> times;
    if (frame_times) times = std::span<const double>(frame_times->data(), frame_times->size());
    media::frame_timing::position_cap_at_frame(cap, frame_idx, times, source);
}

} // namespace

// The working state of one run: open() once, step() until done, with finish() ending it from
// wherever it stands. Items in ready outlast finish() and are still handed out by next().
struct ForwardRun::State
{
    // Arguments.
    QString video_path;
    int start_frame = 0;
    BoxF box;
    // Exclusive, and lowered to the cut's frame when one is found.
    int end_frame = 0;
    QString engine;
    EventPtr stop_event;
    FrameTimes frame_times;
    // Added to an analysis index to get the frame number in the source video; used for seeking
    // only.
    int source_offset = 0;
    TrackerMaker make_tracker;

    // The run.
    media::SourceCapture cap;
    bool opened = false;
    bool done = false;
    std::unique_ptr<ObjectTracker> tracker;
    std::optional<detail::SizeGuard> guard;
    // The anchor is the last accepted position: its index, its image and the tracker's own box
    // there, before any size correction.
    int anchor_idx = 0;
    BoxF anchor_box;
    cv::Mat anchor_frame;
    // True while the anchor is still the drawn box, which selects the per-axis test in comes_back.
    bool first = true;
    int idx = 0;
    std::deque<TrackedFrame> ready;
    // An error that ended the run; raised once the items before it have been taken.
    std::exception_ptr pending;

    // Counts attempts, including a read that returns nothing.
    int reads = 0;
    std::vector<int> seek_log;

    // The hard cuts on the frames read, in frame order: the run ends at the first one, so that
    // the box never follows something else into the next shot.
    analyzer::CutFinder cuts;
    // Highest analysis index already judged for a cut.
    int cuts_seen = -1;
    std::optional<int> cut_at;

    bool stopped() const { return stop_event && stop_event->is_set(); }

    cv::Mat read()
    {
        ++reads;
        // A new Mat for each read: batches and the anchor hold on to earlier frames, which reading
        // into one shared Mat could overwrite.
        cv::Mat frame;
        if (!cap.read(frame) || frame.empty()) return {};
        return frame;
    }

    void position(int analysis_idx)
    {
        seek_log.push_back(source_offset + analysis_idx);
        seek_capture(cap, source_offset + analysis_idx, frame_times, video_path);
    }

    void finish()
    {
        done = true;
        if (cap.isOpened()) cap.release();
    }

    void hand_out(int i, const BoxF& b, const cv::Mat& frame) { ready.push_back({i, b, frame}); }

    // Whether the frame read for analysis index `i` begins a new shot; the run then ends before
    // it. A frame read again after a seek back has been judged already.
    bool begins_shot(int i, const cv::Mat& frame)
    {
        if (i <= cuts_seen) return false;
        // After a jump the finder's last frame is no longer the neighbour of this one, so it
        // starts afresh.
        if (i != cuts_seen + 1) cuts = analyzer::CutFinder{};
        cuts_seen = i;
        if (!cuts.next(frame)) return false;
        logger().info("the shot changes at frame {}: the run ends there", i);
        cut_at = i;
        // Judged frames are not judged again, so after a seek back this lowered end is what stops
        // the run before the cut.
        end_frame = std::min(end_frame, i);
        return true;
    }

    void open()
    {
        // Set before anything can fail, so that a failed opening is not tried again.
        opened = true;
        thread_random().reseed();
        if (!media::frame_timing::open_video(cap, video_path) || !cap.isOpened())
            throw std::runtime_error(_("Unable to open the input video.").toStdString());
        position(start_frame);
        cv::Mat frame = read();
        // An unreadable start frame ends the run without an item and without an error.
        if (frame.empty()) {
            finish();
            return;
        }
        // Gives the cut finder the frame that the next one is compared with.
        begins_shot(start_frame, frame);
        tracker = make_with(make_tracker, engine);
        tracker->start(frame, box);
        guard.emplace(box);
        // The drawn box goes out exactly as given, past the size guard.
        hand_out(start_frame, box, frame);
        anchor_idx = start_frame;
        anchor_box = box;
        anchor_frame = frame;
        first = true;
        idx = start_frame + 1;
    }

    void set_anchor(const detail::RunFrame& f)
    {
        anchor_idx = f.index;
        anchor_box = *f.box;
        anchor_frame = f.frame;
        first = false;
    }

    // One pass of the batch loop: reads and checks a batch, then hands it out, salvages it or
    // re-hooks.
    void step()
    {
        const std::string name = tracker->name().toStdString();
        std::vector<detail::RunFrame> run;
        bool ended = false;
        bool lost = false;
        cv::Mat lost_frame;
        // Collects answered frames until the batch is full, the range, video or shot ends, or the
        // tracker loses the object. idx moves on only after an answer, so a lost frame is not part
        // of the run.
        while (static_cast<int>(run.size()) < VERIFY_EVERY) {
            if (idx >= end_frame || stopped()) {
                ended = true;
                break;
            }
            cv::Mat frame = read();
            if (frame.empty() || begins_shot(idx, frame)) {
                ended = true;
                break;
            }
            const std::optional<BoxF> answer = tracker->update(frame);
            if (!answer) {
                logger().info("tracker {} lost the object at frame {}", name, idx);
                lost = true;
                lost_frame = frame;
                break;
            }
            run.push_back({idx, answer, frame});
            ++idx;
        }
        // A stop drops the batch, since its boxes have not been checked.
        if (stopped()) {
            finish();
            return;
        }

        const bool vouched =
            !run.empty() && detail::comes_back(tracker->name(), anchor_frame, anchor_box, run, first, false,
                                               make_tracker);
        if (vouched) {
            for (const auto& f : run) hand_out(f.index, guard->apply(*f.box), f.frame);
            set_anchor(run.back());
            // A full batch that passed needs nothing more: the same tracker carries on in the next
            // step.
            if (!lost && !ended) return;
        } else if (!run.empty()) {
            logger().info("tracker {} left the object between frames {} and {}", name, run.front().index,
                          run.back().index);
            const int size = static_cast<int>(run.size());
            // Tries the first half, then the first quarter: of 15 frames, 7 and then 3. A single
            // frame gives 0 both times and is passed over.
            for (const int n : {size / 2, size / 4}) {
                if (n < 1) continue;
                const std::vector<detail::RunFrame> part(run.begin(), run.begin() + n);
                if (!detail::comes_back(tracker->name(), anchor_frame, anchor_box, part, first, false, make_tracker))
                    continue;
                for (const auto& f : part) hand_out(f.index, guard->apply(*f.box), f.frame);
                logger().info("tracker {} kept frames {}-{} of that batch", name, part.front().index,
                              part.back().index);
                set_anchor(part.back());
                // What remains begins at the frame right after the new anchor, which rehook_after
                // depends on.
                run.erase(run.begin(), run.begin() + n);
                break;
            }
            // At most half the run was erased, so a last frame still exists.
            const detail::RunFrame& last = run.back();
            const double fw = last.frame.cols;
            const double fh = last.frame.rows;
            const BoxF& b = *last.box;
            // A box within a pixel of the border is taken as an object leaving the picture. Each
            // remaining frame then gets a box covering the anchor and the tracker's answer, and
            // the run ends.
            if (b.x1 <= 1 || b.y1 <= 1 || b.x2 >= fw - 1 || b.y2 >= fh - 1) {
                logger().info("tracker {}: object leaving the frame at {}, covering both positions", name,
                              last.index);
                for (const auto& f : run) hand_out(f.index, guard->apply(detail::union_box(anchor_box, *f.box)), f.frame);
                finish();
                return;
            }
        }
        // An ended run that was not vouched for goes on to re-hooking, which can still work with
        // the frames already read.
        if (ended && vouched) {
            finish();
            return;
        }
        rehook_after(vouched ? std::vector<detail::RunFrame>{} : run, lost ? lost_frame : cv::Mat());
    }

    void rehook_after(const std::vector<detail::RunFrame>& left, const cv::Mat& lost_frame)
    {
        // ahead[j - 1] is the frame j places after the anchor: first the unaccepted batch, then
        // the lost frame, then whatever is read on demand.
        std::vector<cv::Mat> ahead;
        ahead.reserve(REHOOK_SPAN);
        for (const auto& f : left) ahead.push_back(f.frame);
        if (!lost_frame.empty()) ahead.push_back(lost_frame);

        const detail::FrameAfter frame_after = [this, &ahead](int k) -> cv::Mat {
            while (static_cast<int>(ahead.size()) < k) {
                // With the anchor at 40 and 3 frames held, the next one read is 40 + 3 + 1 = 44.
                const int index = anchor_idx + static_cast<int>(ahead.size()) + 1;
                if (index >= end_frame || stopped()) return {};
                cv::Mat frame = read();
                if (frame.empty() || begins_shot(index, frame)) return {};
                ahead.push_back(frame);
            }
            return ahead[static_cast<size_t>(k - 1)];
        };
        std::optional<detail::Rehooked> hooked =
            detail::rehook(tracker->name(), anchor_frame, anchor_box, frame_after, first, make_tracker);
        // Without a hook the unaccepted frames are not handed out, so the items end at the anchor.
        if (!hooked || stopped()) {
            finish();
            return;
        }
        const int k = hooked->k;
        const BoxF raw = hooked->box;
        tracker = std::move(hooked->tracker);

        const double cx = (raw.x1 + raw.x2) / 2.0;
        const double cy = (raw.y1 + raw.y2) / 2.0;
        // The larger of both sizes, round the new centre: an answer 60 wide after an anchor 80
        // wide gives a box 80 wide.
        const double w = std::max(raw.x2 - raw.x1, anchor_box.x2 - anchor_box.x1);
        const double h = std::max(raw.y2 - raw.y1, anchor_box.y2 - anchor_box.y1);
        const BoxF found(cx - w / 2.0, cy - h / 2.0, cx + w / 2.0, cy + h / 2.0);
        logger().info("tracker {} picked the object up again at frame {}", tracker->name(), anchor_idx + k);

        // Where the object was in the skipped frames is unknown, so they get a box covering both
        // ends of the gap.
        const BoxF cover = detail::union_box(anchor_box, found);
        for (int j = 1; j < k; ++j) hand_out(anchor_idx + j, guard->apply(cover), ahead[static_cast<size_t>(j - 1)]);
        hand_out(anchor_idx + k, guard->apply(found), ahead[static_cast<size_t>(k - 1)]);

        // The anchor takes the tracker's own box, not the enlarged one, since later return checks
        // compare tracker answers with it.
        set_anchor({anchor_idx + k, raw, ahead[static_cast<size_t>(k - 1)]});
        idx = anchor_idx + 1;
        // Frames past the hook were read while searching, and the tracker has not seen them. With
        // the anchor at 40, k = 5 and 12 frames ahead, the capture stands at 53 and goes back to
        // 46.
        if (static_cast<int>(ahead.size()) > k) position(idx);
    }
};

ForwardRun::ForwardRun(QString video_path, int start_frame, BoxF box, int end_frame, QString engine,
                       EventPtr stop_event, FrameTimes frame_times, int source_offset, TrackerMaker make_tracker)
    : s_(std::make_unique<State>())
{
    // Arguments are only stored here; the video is opened by the first next().
    s_->video_path = std::move(video_path);
    s_->start_frame = start_frame;
    s_->box = box;
    s_->end_frame = end_frame;
    s_->engine = std::move(engine);
    s_->stop_event = std::move(stop_event);
    s_->frame_times = std::move(frame_times);
    s_->source_offset = source_offset;
    s_->make_tracker = std::move(make_tracker);
}

ForwardRun::~ForwardRun()
{
    // A run that was moved from holds no state to finish.
    if (s_) s_->finish();
}

ForwardRun::ForwardRun(ForwardRun&&) noexcept = default;

std::optional<TrackedFrame> ForwardRun::next()
{
    State& s = *s_;
    try {
        if (s.ready.empty() && !s.done) {
            if (!s.opened) s.open();
            while (s.ready.empty() && !s.done) s.step();
        }
    } catch (...) {
        s.finish();
        // Kept and not thrown at once, because the failing step may already have queued accepted
        // boxes.
        s.pending = std::current_exception();
    }
    if (s.ready.empty()) {
        // The exchange empties the slot, so the error is raised once and later calls return
        // nothing.
        if (s.pending) std::rethrow_exception(std::exchange(s.pending, nullptr));
        return std::nullopt;
    }
    TrackedFrame item = std::move(s.ready.front());
    s.ready.pop_front();
    return item;
}

// Drops untaken items and any waiting error, so that next() returns nothing from here on, even on
// a run that was not yet opened.
void ForwardRun::close()
{
    s_->ready.clear();
    s_->pending = nullptr;
    s_->finish();
    s_->opened = true;
}

int ForwardRun::frames_read() const { return s_->reads; }
std::optional<int> ForwardRun::cut_at() const { return s_->cut_at; }
const std::vector<int>& ForwardRun::seeks() const { return s_->seek_log; }

ForwardRun iter_track_forward(const QString& video_path, int start_frame, const BoxF& box, int end_frame,
                              const QString& engine, EventPtr stop_event, FrameTimes frame_times, int source_offset,
                              TrackerMaker make_tracker)
{
    return ForwardRun(video_path, start_frame, box, end_frame, engine, std::move(stop_event),
                      std::move(frame_times), source_offset, std::move(make_tracker));
}

std::map<int, BoxF> track_forward(const QString& video_path, int start_frame, const BoxF& box, int end_frame,
                                  const QString& engine, const std::function<void(int)>& progress_callback,
                                  EventPtr stop_event, FrameTimes frame_times, int source_offset,
                                  TrackerMaker make_tracker)
{
    // At least 1, because the progress share is divided by it.
    const int total = std::max(1, end_frame - start_frame);
    std::map<int, BoxF> found;
    ForwardRun run = iter_track_forward(video_path, start_frame, box, end_frame, engine, std::move(stop_event),
                                        std::move(frame_times), source_offset, std::move(make_tracker));
    // An error thrown by next() leaves this function too, and the boxes gathered so far are lost
    // with it.
    while (std::optional<TrackedFrame> item = run.next()) {
        found[item->index] = item->box;
        if (progress_callback) progress_callback(detail::progress_percent(item->index, start_frame, total));
    }
    // Reported for a run that ended early as well, whether by a stop, a cut or a lost object.
    if (progress_callback) progress_callback(100);
    return found;
}

} // namespace veilmark::object_tracking
