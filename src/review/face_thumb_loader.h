#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>

#include <map>
#include <memory>
#include <vector>

#include "core/event.h"
#include "detection/analysis_result.h"
#include "review/face_thumbs.h"
#include "ui/relay.h"

// The face-list pictures of one review page, loaded off the GUI thread. The loader owns the
// cancel flag every load watches, the count of loads its owner's release waits on, the relay
// the loads report through and the capture maker they decode with; the pictures themselves go
// to whoever listens to batchLoaded.
namespace veilmark::review {

struct ReviewPlayerProbe; // tests only

// Where each of `ids` is pictured that has a first appearance and no picture in `have`: a
// detected face at its first real detection (`picture_at`, when the scan found one), a
// hand-drawn box where it first stands.
FirstSeen missing_pictures(const std::vector<int>& ids, const std::map<int, QPixmap>& have,
                           const FirstSeen& first_seen, const FirstSeen& picture_at);

class FaceThumbLoader : public QObject
{
    Q_OBJECT
public:
    // Each load copies what it reads of `analysis` as it starts; `make_capture` empty: the video
    // file itself is opened.
    FaceThumbLoader(std::shared_ptr<const AnalysisResult> analysis, QString input_path,
                    ThumbCaptureMaker make_capture, QObject* parent = nullptr);
    ~FaceThumbLoader() override;

    // Loads the pictures of the wanted faces on a thread of its own that holds only its own copies
    // of what it reads; its batches and its end come back through the loader's relay.
    void start(FirstSeen wanted);
    // One load for every face of missing_pictures() (the pieces of a separation), none when
    // every one has its picture.
    void load_missing(const std::vector<int>& ids, const std::map<int, QPixmap>& have, const FirstSeen& first_seen,
                      const FirstSeen& picture_at);
    // No load started here is still to report its end.
    bool idle() const { return running_ == 0; }

    // Tells every load to deliver nothing more; they close their files as soon as they can.
    void request_stop();
    // Waits up to `limit` seconds for every load to end; true when they all have.
    bool wait(double limit);
    // Reports still on their way are dropped from now on. Safe to repeat.
    void close();

Q_SIGNALS:
    // Pictures of one batch, by track id, on the GUI thread.
    void batchLoaded(std::map<int, QImage> batch);
    // One load has ended, whatever it delivered; idle() already counts it.
    void finished();

private:
    friend struct ReviewPlayerProbe;

    void on_load_done();

    std::shared_ptr<const AnalysisResult> analysis_;
    QString input_path_;
    EventPtr cancel_ = std::make_shared<Event>();
    int running_ = 0;
    RelayPtr relay_;
    std::shared_ptr<ThumbLoads> loads_ = std::make_shared<ThumbLoads>();
    ThumbCaptureMaker make_capture_;
};

} // namespace veilmark::review
