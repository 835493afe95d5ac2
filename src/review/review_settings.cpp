#include "review/review_settings.h"

#include "core/i18n.h"
#include "render/blur.h"
#include "render/stickers.h"
#include "render/voice.h"

#include <algorithm>

namespace veilmark::review {

namespace {

const QString SHAPE_KEY = QStringLiteral("review/default_shape");
const QString VOICE_TONE_KEY = QStringLiteral("review/voice_tone");
const QString SINGLE_MARGIN_KEY = QStringLiteral("review/margin");

QVariant converted(const QVariant& stored, const QVariant& fallback)
{
    switch (fallback.typeId()) {
    case QMetaType::QString:
        return stored.toString();
    case QMetaType::Int: {
        bool ok = false;
        const int v = stored.toInt(&ok);
        return ok ? QVariant(v) : fallback;
    }
    case QMetaType::Double: {
        bool ok = false;
        const double v = stored.toDouble(&ok);
        return ok ? QVariant(v) : fallback;
    }
    case QMetaType::Bool: {
        // An INI store hands booleans back as the texts "true" and "false".
        if (stored.typeId() == QMetaType::QString) {
            const QString text = stored.toString().trimmed().toLower();
            if (text == QLatin1String("true") || text == QLatin1String("1"))
                return true;
            if (text == QLatin1String("false") || text == QLatin1String("0"))
                return false;
            return fallback;
        }
        return stored.toBool();
    }
    default:
        return stored;
    }
}

} // namespace

const std::vector<ReviewDefault>& REVIEW_DEFAULTS()
{
    static const std::vector<ReviewDefault> table = [] {
        std::vector<ReviewDefault> t{
            {QStringLiteral("review/default_shape"), QStringLiteral("ellipse")},
            {QStringLiteral("review/blur_strength"), 100},
            {QStringLiteral("review/cover"), stickers::DEFAULT_COVER},
            {QStringLiteral("review/play_audio"), false},
            {QStringLiteral("review/voice_tone"), QStringLiteral("lower")},
        };
        for (const char* shape : blur::MARGIN_SHAPES)
            t.push_back({margin_key(QString::fromLatin1(shape)), blur::DEFAULT_MARGIN});
        t.push_back({SINGLE_MARGIN_KEY, blur::DEFAULT_MARGIN});
        return t;
    }();
    return table;
}

QVariant review_default(const QString& key)
{
    for (const auto& entry : REVIEW_DEFAULTS())
        if (entry.key == key)
            return entry.value;
    return {};
}

QVariant read_setting(const QSettings& settings, const QString& key)
{
    const QVariant fallback = review_default(key);
    if (!fallback.isValid())
        return {};
    if (!settings.contains(key))
        return fallback;
    return converted(settings.value(key), fallback);
}

QString margin_key(const QString& shape) { return QStringLiteral("review/margin_") + shape; }

ShapeMargins read_margins(QSettings& settings)
{
    const double single = read_setting(settings, SINGLE_MARGIN_KEY).toDouble();
    ShapeMargins margins;
    for (const char* name : blur::MARGIN_SHAPES) {
        const QString key = margin_key(QString::fromLatin1(name));
        const double value =
            settings.contains(key) ? converted(settings.value(key), single).toDouble() : single;
        margins.emplace_back(QString::fromLatin1(name), value);
    }
    for (const auto& [shape, value] : margins) {
        const QString key = margin_key(shape);
        if (!settings.contains(key))
            settings.setValue(key, value);
    }
    return margins;
}

void write_margin(QSettings& settings, const QString& shape, double value)
{
    settings.setValue(margin_key(shape), value);
    if (shape == QLatin1String("rect"))
        settings.setValue(SINGLE_MARGIN_KEY, value);
}

bool is_shape(const QString& shape)
{
    return std::any_of(blur::MARGIN_SHAPES.begin(), blur::MARGIN_SHAPES.end(),
                       [&](const char* s) { return shape == QLatin1String(s); });
}

QString read_default_shape(const QSettings& settings)
{
    const QString shape = read_setting(settings, SHAPE_KEY).toString();
    return is_shape(shape) ? shape : review_default(SHAPE_KEY).toString();
}

namespace {
bool is_tone(const QString& tone)
{
    return std::any_of(voice::MODES.begin(), voice::MODES.end(),
                       [&](const char* m) { return tone == QLatin1String(m); });
}
} // namespace

QString read_voice_tone(const QSettings& settings)
{
    const QString tone = read_setting(settings, VOICE_TONE_KEY).toString();
    return is_tone(tone) ? tone : QString::fromLatin1(voice::MODES[1]);
}

void write_voice_tone(QSettings& settings, const QString& tone)
{
    if (is_tone(tone))
        settings.setValue(VOICE_TONE_KEY, tone);
}

Qt::CursorShape handle_cursor(const QString& handle)
{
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
    for (const auto& [key, shown] : AUDIO_CODEC_NAMES())
        if (key == codec)
            return shown;
    return std::nullopt;
}

} // namespace veilmark::review
