/*
 * Turns extension lists, path lists and durations into the strings that dialogs and pages show.
 * The two filters are each built once, at their first request, and handed out by reference
 * afterwards, so a later change of language does not reach them; the detail builders make a new
 * string at each call.
 */
#include "ui/common.h"

#include <QDir>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "core/fill.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pymath.h"

namespace veilmark {

namespace detail {

QString pattern(const QStringList& extensions)
{
    QStringList patterns;
    for (const QString& ext : extensions) patterns << QLatin1Char('*') + ext;
    return patterns.join(QLatin1Char(' '));
}

QString build_media_filter()
{
    return fill(_("Videos and images ({all_media});;Videos ({videos});;Images ({images});;All Files (*)"),
                {{"all_media", pattern(MEDIA_EXTENSIONS)},
                 {"videos", pattern(VIDEO_EXTENSIONS)},
                 {"images", pattern(media::IMAGE_EXTENSIONS)}});
}

QString build_project_filter()
{
    return fill(_("Veilmark project (*{extension});;All Files (*)"), {{"extension", PROJECT_EXTENSION}});
}

} // namespace detail

const QString& MEDIA_FILE_FILTER()
{
    static const QString filter = detail::build_media_filter();
    return filter;
}

const QString& PROJECT_FILE_FILTER()
{
    static const QString filter = detail::build_project_filter();
    return filter;
}

QString ASSETS_DIR() { return paths::program_dir() + QDir::separator() + QStringLiteral("assets"); }

QString media_count(const QStringList& paths)
{
    // Whatever is_image does not accept counts as a video, whatever its extension.
    const int images = static_cast<int>(std::count_if(paths.begin(), paths.end(), media::is_image));
    const int videos = static_cast<int>(paths.size()) - images;
    const QString of_videos = fill(ngettext("{n} video", "{n} videos", videos), {{"n", videos}});
    const QString of_images = fill(ngettext("{n} image", "{n} images", images), {{"n", images}});
    // An empty list also returns here, as a count of 0 videos.
    if (images == 0) return of_videos;
    if (videos == 0) return of_images;
    return fill(_("{videos} and {images}"), {{"videos", of_videos}, {"images", of_images}});
}

QString tip(const QString& text, int max_width)
{
    // The width is filled in before the text is joined on, so a "%1" inside the text stays as it
    // is.
    return QStringLiteral("<div style=\"max-width:%1px;\">").arg(max_width) + text + QStringLiteral("</div>");
}

QLabel* subtitle_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    return label;
}

QString fmt_seconds(double secs)
{
    // Rounding comes before the split into units, so 59.6 gives "1:00" and not "0:60". NaN and
    // infinity count as 0, as do negative durations.
    long long total = std::isfinite(secs) ? pymath::round_int(secs) : 0;
    if (total < 0) total = 0;
    const long long s = total % 60;
    const long long minutes = total / 60;
    // 3725 seconds are 62 minutes and 5 seconds, and the 62 split again into 1 and 2: "1:02:05".
    if (total >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(minutes / 60)
            .arg(minutes % 60, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace veilmark
