/*
 * Answers the review's small table lookups: a pointer shape for a box handle, the cover types on
 * offer and the readable name of an audio codec. The cover and codec tables are built on the first
 * call and then shared by reference for the rest of the run, so labels keep the language in force
 * at that moment. Unknown names are not errors: they give the arrow cursor or no name.
 */
#include "review/review_settings.h"

#include "core/i18n.h"

namespace veilmark::review {

Qt::CursorShape handle_cursor(const QString& handle)
{
    // "tl" gives the falling diagonal cursor; an empty or unknown name matches nothing and ends at
    // the arrow.
    for (const auto& [name, cursor] : HANDLE_CURSORS)
        if (handle == QLatin1String(name))
            return cursor;
    return Qt::ArrowCursor;
}

const std::array<ShapeChoice, 4>& BLUR_SHAPES()
{
    static const std::array<ShapeChoice, 4> shapes{{
        {_("Rectangle"), QStringLiteral("rect")},
        {_("Oval"), QStringLiteral("ellipse")},
        {_("Eye strip"), QStringLiteral("eyes")},
        {_("Emoji"), QStringLiteral("sticker")},
    }};
    return shapes;
}

const std::vector<std::pair<QString, QString>>& AUDIO_CODEC_NAMES()
{
    static const std::vector<std::pair<QString, QString>> names{
        {QStringLiteral("aac"), QStringLiteral("AAC")},
        {QStringLiteral("mp3"), QStringLiteral("MP3")},
        {QStringLiteral("mp2"), QStringLiteral("MP2")},
        {QStringLiteral("ac3"), QStringLiteral("Dolby Digital")},
        {QStringLiteral("eac3"), QStringLiteral("Dolby Digital Plus")},
        {QStringLiteral("opus"), QStringLiteral("Opus")},
        {QStringLiteral("vorbis"), QStringLiteral("Vorbis")},
        {QStringLiteral("flac"), QStringLiteral("FLAC")},
        {QStringLiteral("alac"), QStringLiteral("ALAC")},
        {QStringLiteral("dts"), QStringLiteral("DTS")},
        {QStringLiteral("truehd"), QStringLiteral("Dolby TrueHD")},
        {QStringLiteral("wmav1"), QStringLiteral("WMA")},
        {QStringLiteral("wmav2"), QStringLiteral("WMA")},
        {QStringLiteral("wmapro"), QStringLiteral("WMA Pro")},
        {QStringLiteral("amr_nb"), QStringLiteral("AMR")},
        {QStringLiteral("amr_wb"), QStringLiteral("AMR-WB")},
    };
    return names;
}

std::optional<QString> audio_codec_name(const QString& codec)
{
    // The match is exact and case-sensitive: "wmav2" gives "WMA", while "WMAV2" gives none.
    for (const auto& [key, shown] : AUDIO_CODEC_NAMES())
        if (key == codec)
            return shown;
    return std::nullopt;
}

} // namespace veilmark::review
