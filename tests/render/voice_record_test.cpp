/*
 * Pins the sentences that an export record uses for the voice disguise, and the clock format
 * inside them. describe words a single tone; describe_ranges adds which stretches were treated,
 * their share of the audio and whether the rest is still the original voice. The wording must not
 * claim more than was done, so the cases sit on the borders: small gaps, rounded shares, a missing
 * length and mixed tones. Expected lines are assembled from the constants below.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>

#include "render/voice.h"

namespace veilmark::voice {
namespace {

const Tone LOWER = QStringLiteral("lower");
const Tone HIGHER = QStringLiteral("higher");
const Tone MUCH_LOWER = QStringLiteral("much_lower");
// The wording without a pitch. It is used when several tones are in use, since no single pitch
// would then be true.
const QString APPLIED = QStringLiteral("applied (pitch and formants shifted, band-limited, phase randomised - not reversible)");
const QString LOWER_TEXT =
    QStringLiteral("applied (lower pitch, formants shifted, band-limited, phase randomised - not reversible)");
const QString REST = QStringLiteral("; the rest of the track is the original voice");

TEST(RecordWording, Verdicts)
{
    EXPECT_EQ(describe({}), QStringLiteral("not applied"));
    // An unknown tone reads the same as none, in line with build_filter, which builds nothing for
    // it.
    EXPECT_EQ(describe(QStringLiteral("robot")), QStringLiteral("not applied"));
    EXPECT_EQ(describe(QStringLiteral("much_higher")),
              QStringLiteral("applied (much higher pitch, formants shifted, band-limited, phase randomised - not reversible)"));
    EXPECT_EQ(describe(MUCH_LOWER),
              QStringLiteral("applied (much lower pitch, formants shifted, band-limited, phase randomised - not reversible)"));
    EXPECT_EQ(describe(HIGHER, false), APPLIED);
}

TEST(RecordWording, Lines)
{
    const struct
    {
        const char* what;
        // The tone for stretches that carry none. A stretch's own tone wins: mode "lower" with a
        // single "higher" stretch is worded as higher pitch.
        Tone mode;
        // Empty and reversed stretches are dropped first. If none remain but a mode is set, as
        // with {3, 3} and {5, 2}, the line describes the whole file as disguised.
        std::vector<ToneStretch> ranges;
        // Without a length, or with 0, the share is left out and the line never says "the whole
        // track".
        std::optional<double> total;
        // The share is the summed length over the total: 7.52 + 6.8 = 14.32 s of 150 s is 9.5 %,
        // written as 10%. Exactly 0.5 % goes down to 0. "The whole track" is decided by the gaps
        // and not by the share: 999.9 s of 1000 s rounds to 100%, yet its 0.1 s gap is over the
        // tolerance and the line still says "only". At most four stretches are named, with tones
        // only when these differ.
        QString line;
    } cases[] = {
        {"two stretches of one tone", LOWER, {{5.0, 12.52, LOWER}, {63.2, 70.0, LOWER}}, 150.0,
         LOWER_TEXT + QStringLiteral(" - only 2 stretches (0:05.00-0:12.52, 1:03.20-1:10.00), 10% of the audio") + REST},
        {"five stretches in two tones", MUCH_LOWER,
         {{2.0, 4.0, MUCH_LOWER}, {10.0, 12.52, HIGHER}, {40.0, 44.0, MUCH_LOWER}, {80.0, 82.0, HIGHER},
          {100.0, 104.0, HIGHER}},
         600.0,
         APPLIED + QStringLiteral(" - only 5 stretches (0:02.00-0:04.00 much lower, 0:10.00-0:12.52 higher, "
                                  "0:40.00-0:44.00 much lower, 1:20.00-1:22.00 higher, +1 more), 2% of the audio") +
             REST},
        {"whole track in three stretches", LOWER, {{0, 40, LOWER}, {40, 80, HIGHER}, {80, 120, LOWER}}, 120.0,
         APPLIED + QStringLiteral(" - the whole track, 3 stretches in different tones (0:00.00-0:40.00 lower, "
                                  "0:40.00-1:20.00 higher, 1:20.00-2:00.00 lower)")},
        {"no stretches, no tone", {}, {}, 10.0, QStringLiteral("not applied")},
        {"no stretches, a tone: the file disguised as a whole", LOWER, {{3, 3}, {5, 2}}, 10.0, LOWER_TEXT},
        {"one stretch over the whole track within the tolerance", LOWER, {{0.04, 119.96}}, 120.0,
         LOWER_TEXT + QStringLiteral(" - the whole track")},
        {"two same-tone stretches with a 0.04 s gap", LOWER, {{0, 60}, {60.04, 120}}, 120.0,
         LOWER_TEXT + QStringLiteral(" - the whole track")},
        {"a 0.1 s gap is more than the tolerance", LOWER, {{0, 500}, {500.1, 1000}}, 1000.0,
         LOWER_TEXT + QStringLiteral(" - only 2 stretches (0:00.00-8:20.00, 8:20.10-16:40.00), 100% of the audio") + REST},
        {"no length: no share and never the whole track", LOWER, {{0, 10}}, std::nullopt,
         LOWER_TEXT + QStringLiteral(" - only 1 stretch (0:00.00-0:10.00)") + REST},
        {"a length of 0 counts as none", LOWER, {{0, 10}}, 0.0,
         LOWER_TEXT + QStringLiteral(" - only 1 stretch (0:00.00-0:10.00)") + REST},
        {"exactly four stretches", LOWER, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}, 1000.0,
         LOWER_TEXT + QStringLiteral(" - only 4 stretches (0:00.00-0:01.00, 0:02.00-0:03.00, 0:04.00-0:05.00, "
                                     "0:06.00-0:07.00), 0% of the audio") + REST},
        {"touching, one tone: one stretch", LOWER, {{0, 5, LOWER}, {5, 10, LOWER}}, 1000.0,
         LOWER_TEXT + QStringLiteral(" - only 1 stretch (0:00.00-0:10.00), 1% of the audio") + REST},
        {"touching, two tones: two named", LOWER, {{0, 5, LOWER}, {5, 10, HIGHER}}, 1000.0,
         APPLIED + QStringLiteral(" - only 2 stretches (0:00.00-0:05.00 lower, 0:05.00-0:10.00 higher), 1% of the audio") +
             REST},
        {"a share of exactly 0.5 % reads 0", LOWER, {{0, 1}}, 200.0,
         LOWER_TEXT + QStringLiteral(" - only 1 stretch (0:00.00-0:01.00), 0% of the audio") + REST},
        {"a share of 0.6 % reads 1", LOWER, {{0, 1.2}}, 200.0,
         LOWER_TEXT + QStringLiteral(" - only 1 stretch (0:00.00-0:01.20), 1% of the audio") + REST},
        {"one tone in use names that tone", LOWER, {{0, 10, HIGHER}}, 100.0,
         QStringLiteral("applied (higher pitch, formants shifted, band-limited, phase randomised - not reversible)"
                        " - only 1 stretch (0:00.00-0:10.00), 10% of the audio") + REST},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_ranges(c.mode, c.ranges, c.total), c.line) << c.what;
}

TEST(RecordWording, FiveStretchesCountInFull)
{
    const auto line = describe_ranges(LOWER, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}, 100.0);
    EXPECT_TRUE(line.contains(QLatin1String(" - only 5 stretches (")));
    // The fifth stretch is folded into "+1 more", but its second still counts: 5 s of 100 s gives
    // 5%.
    EXPECT_TRUE(line.contains(QLatin1String("0:06.00-0:07.00, +1 more), 5% of the audio")));
}

TEST(RecordWording, ListedStretchWithoutToneIsALookupError)
{
    // There is no mode to fall back on, and the second stretch has no tone of its own. Throwing
    // keeps a record from being written with a stretch whose treatment is unknown.
    EXPECT_THROW(describe_ranges({}, {{0, 1, HIGHER}, {2, 3}}, 10.0), std::out_of_range);
}

TEST(RecordWording, Clock)
{
    EXPECT_EQ(detail::clock(0), QStringLiteral("0:00.00"));
    EXPECT_EQ(detail::clock(65.5), QStringLiteral("1:05.50"));
    // There is no hours field, so minutes run past 59: 3725.25 s is 62 * 60 + 5.25.
    EXPECT_EQ(detail::clock(3725.25), QStringLiteral("62:05.25"));
    EXPECT_EQ(detail::clock(-3), QStringLiteral("0:00.00"));
    // Rounded first, this is 6000 hundredths and so one full minute. Splitting off the minutes
    // first would print 0:60.00.
    EXPECT_EQ(detail::clock(59.996), QStringLiteral("1:00.00"));
    EXPECT_EQ(detail::clock(119.999), QStringLiteral("2:00.00"));
}

TEST(ExportRecordClock, RoundsToHundredthsBeforeSplittingMinutes)
{
    // 59.994 stays below the minute as 5999 hundredths, while 59.996 reaches it. Negative and NaN
    // times read as zero. 0.005 goes up to 0.01, unlike the share of the audio, where an exact
    // half percent goes down.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00.00"},      {75.5, "1:15.50"},   {3725.25, "62:05.25"}, {3600.5, "60:00.50"},
        {59.996, "1:00.00"},   {59.994, "0:59.99"}, {119.999, "2:00.00"},  {-3.0, "0:00.00"},
        {std::nan(""), "0:00.00"}, {0.005, "0:00.01"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(detail::clock(seconds), QString::fromLatin1(text)) << seconds;
}

} // namespace
} // namespace veilmark::voice
