/*
 * Reads and writes the review page's remembered choices, with one table of keys and defaults
 * behind all of it. A read through value() finds the default first, returns it when the store
 * lacks the key, and otherwise converts the stored value to the default's type. Conversion can't
 * tell whether a text names a real shape or tone, so those two readers check that themselves.
 * Writers go straight to the store, and only the tone is checked on the way in. Margins take a
 * path of their own, since they fall back on each other and are filled in on first read.
 */
#include "review/review_preferences.h"

#include "render/blur.h"
#include "render/stickers.h"
#include "render/voice.h"

#include <algorithm>

namespace veilmark::review {

namespace {

// These are the names in the user's settings store. Changing one makes values saved under the old
// name read as defaults.
const QString SHAPE_KEY = QStringLiteral("review/default_shape");
const QString STRENGTH_KEY = QStringLiteral("review/blur_strength");
const QString COVER_KEY = QStringLiteral("review/cover");
const QString PLAY_AUDIO_KEY = QStringLiteral("review/play_audio");
const QString VOICE_TONE_KEY = QStringLiteral("review/voice_tone");
const QString SINGLE_MARGIN_KEY = QStringLiteral("review/margin");

// "review/margin_" + shape.
QString margin_key(const QString& shape) { return QStringLiteral("review/margin_") + shape; }

// The fallback's type picks the conversion, and its value is returned when that fails: with a
// default of 100, a stored "abc" reads as 100. Ranges are not checked, so "250" comes back as 250.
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
            // Read by hand because QVariant turns nearly every non-empty text into true. Here "
            // TRUE " is true, and "yes" gives the default.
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

bool is_tone(const QString& tone)
{
    return std::any_of(voice::MODES.begin(), voice::MODES.end(),
                       [&](const char* m) { return tone == QLatin1String(m); });
}

} // namespace

// Built on the first call and kept for the whole run, so the returned reference stays valid.
const std::vector<ReviewDefault>& REVIEW_DEFAULTS()
{
    static const std::vector<ReviewDefault> table = [] {
        // The type of each value matters as much as the value: 100 is an int, so the strength is
        // read as an int. Writing it as text would change how stored strengths are converted.
        std::vector<ReviewDefault> t{
            {SHAPE_KEY, QStringLiteral("ellipse")},
            {STRENGTH_KEY, 100},
            {COVER_KEY, stickers::DEFAULT_COVER},
            {PLAY_AUDIO_KEY, false},
            {VOICE_TONE_KEY, QStringLiteral("lower")},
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

bool is_shape(const QString& shape)
{
    return std::any_of(blur::MARGIN_SHAPES.begin(), blur::MARGIN_SHAPES.end(),
                       [&](const char* s) { return shape == QLatin1String(s); });
}

QVariant ReviewPreferences::value(const QString& key) const
{
    const QVariant fallback = review_default(key);
    // No default means the key is not in the table. The store is then not consulted, even if it
    // holds something under that name.
    if (!fallback.isValid())
        return {};
    if (!store_->contains(key))
        return fallback;
    return converted(store_->value(key), fallback);
}

QString ReviewPreferences::default_shape() const
{
    const QString shape = value(SHAPE_KEY).toString();
    // A stored "circle" converts to text without trouble but is no shape, so the table's default
    // is used.
    return is_shape(shape) ? shape : review_default(SHAPE_KEY).toString();
}

void ReviewPreferences::set_default_shape(const QString& shape) { store_->setValue(SHAPE_KEY, shape); }

int ReviewPreferences::blur_strength() const { return value(STRENGTH_KEY).toInt(); }

void ReviewPreferences::set_blur_strength(int strength) { store_->setValue(STRENGTH_KEY, strength); }

CoverKey ReviewPreferences::cover() const { return value(COVER_KEY).toString(); }

void ReviewPreferences::set_cover(const CoverKey& key) { store_->setValue(COVER_KEY, key); }

bool ReviewPreferences::play_audio() const { return value(PLAY_AUDIO_KEY).toBool(); }

void ReviewPreferences::set_play_audio(bool on) { store_->setValue(PLAY_AUDIO_KEY, on); }

QString ReviewPreferences::voice_tone() const
{
    const QString tone = value(VOICE_TONE_KEY).toString();
    // The fallback is taken by position and not from the table, so it depends on the order of
    // voice::MODES.
    return is_tone(tone) ? tone : QString::fromLatin1(voice::MODES[1]);
}

void ReviewPreferences::set_voice_tone(const QString& tone)
{
    if (is_tone(tone))
        store_->setValue(VOICE_TONE_KEY, tone);
}

// Not const, because a first read also writes. All values are worked out before any is stored.
ShapeMargins ReviewPreferences::margins()
{
    const double single = value(SINGLE_MARGIN_KEY).toDouble();
    ShapeMargins margins;
    for (const char* name : blur::MARGIN_SHAPES) {
        const QString key = margin_key(QString::fromLatin1(name));
        // With a single margin of 0.3 and no key for "eyes", that shape reads as 0.3. A malformed
        // shape value also gives 0.3, but is left in the store, since its key exists.
        const double v = store_->contains(key) ? converted(store_->value(key), single).toDouble() : single;
        margins.emplace_back(QString::fromLatin1(name), v);
    }
    for (const auto& [shape, v] : margins) {
        const QString key = margin_key(shape);
        if (!store_->contains(key))
            store_->setValue(key, v);
    }
    return margins;
}

void ReviewPreferences::set_margin(const QString& shape, double value)
{
    store_->setValue(margin_key(shape), value);
    // The single margin moves with the rectangle's, so a shape that still has no key of its own
    // takes the rectangle's latest margin.
    if (shape == QLatin1String("rect"))
        store_->setValue(SINGLE_MARGIN_KEY, value);
}

void ReviewPreferences::restore_defaults()
{
    // This writes the margin of every shape too, so margins() finds all its keys present
    // afterwards and fills in nothing.
    for (const ReviewDefault& d : REVIEW_DEFAULTS()) store_->setValue(d.key, d.value);
    store_->sync();
}

} // namespace veilmark::review
