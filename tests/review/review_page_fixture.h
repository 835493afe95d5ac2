#pragma once

#include <QImage>
#include <QSettings>

#include <memory>

#include "review/preview_fakes.h"
#include "review/review_player_probe.h"

// A review page for tests whose preview worker never answers by itself: the test hands the page
// the worker's answers.
namespace veilmark::review::test {

using P = ReviewPlayerProbe;

inline QImage filled(QColor color)
{
    QImage image(320, 240, QImage::Format_RGB888);
    image.fill(color);
    return image;
}

inline std::shared_ptr<AnalysisResult> clip(int frames = 100, double fps = 25.0, AnalysisResultArgs args = {})
{
    return std::make_shared<AnalysisResult>(fps, 320, 240, frames, FrameTracks(std::size_t(frames)), std::set<int>{},
                                            std::move(args));
}

// A page whose preview worker never answers by itself (its source holds every read), so that a
// test hands it the worker's answers. The source is let go before the page is released.
struct Page
{
    std::shared_ptr<SourceLog> log = std::make_shared<test::SourceLog>();
    std::unique_ptr<ReviewPlayer> page;
    explicit Page(std::shared_ptr<AnalysisResult> analysis, bool sound = false,
                  std::optional<ReviewState> state = std::nullopt, SourceAudioReader probe = {})
    {
        QSettings().setValue(QStringLiteral("review/play_audio"), sound);
        log->set_hold(true);
        auto source = log;
        PageServices services;
        services.make_renderer = [source](const QString& path, const AnalysisResult& a) {
            return std::make_unique<PreviewRenderer>(path, a,
                                                     fake_source_opener(source, a.frame_count, a.width, a.height),
                                                     CopyOpener{});
        };
        // No ffmpeg probe of a file that is not there, unless the test brings its own.
        services.read_source_audio = std::move(probe);
        page = std::make_unique<ReviewPlayer>(QStringLiteral("/media/clip.mp4"), std::move(analysis), std::move(state),
                                              QString(), std::nullopt, nullptr, std::move(services));
    }
    ~Page()
    {
        log->set_hold(false);
        page.reset();
    }
    ReviewPlayer& operator*() { return *page; }
    ReviewPlayer* operator->() { return page.get(); }
    // Answers the request on screen with a plain picture.
    void answer(QColor color = Qt::darkGray) { P::answer(*page, P::frame_idx(*page), filled(color)); }
};

} // namespace veilmark::review::test
