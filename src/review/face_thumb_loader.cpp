// Loading the face-list pictures of a review page on threads that may outlive it.
#include "review/face_thumb_loader.h"

#include <algorithm>
#include <thread>

#include "core/log.h"

namespace veilmark::review {

FirstSeen missing_pictures(const std::vector<int>& ids, const std::map<int, QPixmap>& have,
                           const FirstSeen& first_seen, const FirstSeen& picture_at)
{
    FirstSeen wanted;
    for (int id : ids) {
        if (have.count(id)) continue;
        const auto seen = first_seen.find(id);
        if (seen == first_seen.end()) continue;
        // A hand-drawn box is pictured where it starts, as it stands now (it may have been drawn
        // or moved since the scan).
        const auto at = id > 0 ? picture_at.find(id) : picture_at.end();
        wanted.emplace(id, at != picture_at.end() ? at->second : seen->second);
    }
    return wanted;
}

FaceThumbLoader::FaceThumbLoader(std::shared_ptr<const AnalysisResult> analysis, QString input_path,
                                 ThumbCaptureMaker make_capture, QObject* parent)
    : QObject(parent), analysis_(std::move(analysis)), input_path_(std::move(input_path)),
      make_capture_(std::move(make_capture))
{
}

FaceThumbLoader::~FaceThumbLoader() { close(); }

void FaceThumbLoader::start(FirstSeen wanted)
{
    if (!relay_) relay_ = std::make_shared<Relay>(this);
    ++running_;
    loads_->enter();
    // The thread holds nothing of the loader: its own copies, the cancel flag, the relay (closed
    // when the owner goes, after which its reports are dropped) and the count release waits on.
    std::thread([source = thumb_source(*analysis_, input_path_), wanted = std::move(wanted), cancel = cancel_,
                 relay = relay_, loads = loads_, make_capture = make_capture_] {
        try {
            load_thumbnails(
                source, wanted, cancel,
                [&](ThumbBatch batch) {
                    if (cancel->is_set()) return;
                    relay->post([batch = std::move(batch)](QObject* loader) {
                        Q_EMIT static_cast<FaceThumbLoader*>(loader)->batchLoaded(batch);
                    });
                },
                make_capture);
        } catch (const std::exception& e) {
            log::get("review_player").write(log::Level::Error, "thumbnail loader failed", e.what());
        }
        relay->post([](QObject* loader) { static_cast<FaceThumbLoader*>(loader)->on_load_done(); });
        loads->leave();
    }).detach();
}

void FaceThumbLoader::load_missing(const std::vector<int>& ids, const std::map<int, QPixmap>& have,
                                   const FirstSeen& first_seen, const FirstSeen& picture_at)
{
    // All the pieces in one load: one decoder, however many pieces a separation gives back.
    FirstSeen wanted = missing_pictures(ids, have, first_seen, picture_at);
    if (!wanted.empty()) start(std::move(wanted));
}

void FaceThumbLoader::on_load_done()
{
    running_ = std::max(0, running_ - 1);
    Q_EMIT finished();
}

void FaceThumbLoader::request_stop() { cancel_->set(); }

bool FaceThumbLoader::wait(double limit) { return loads_->wait_idle(limit); }

void FaceThumbLoader::close()
{
    if (relay_) relay_->close();
}

} // namespace veilmark::review
