/*
 * Pins the ffmpeg filter text that disguises or silences voices. build_filter turns a tone into
 * one chain, build_mute_filter turns time ranges into volume switches, and build_range_graph
 * combines both: it splits the track, runs the chain on the marked pieces and joins the pieces
 * again. Strings are compared literally, so a change to a number, an order or a decimal format
 * shows up here. An empty result means there is nothing to build, which covers unknown tones,
 * ranges that vanish and labels that are refused.
 */
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "render/voice.h"

namespace veilmark::voice {
namespace {

// Playing 48000 Hz samples at 0.8 of their rate lowers the pitch and stretches the sound;
// atempo=1.25, which is 1/0.8, restores the length. aeval replaces NaN, infinite and larger-than-4
// samples with 0 before the later filters see them. afftfilt keeps each bin's magnitude,
// hypot(re,im), and gives it a random phase. The commas inside single quotes belong to expressions
// and do not separate filters.
const QString LOWER_CHAIN = QStringLiteral(
    "aresample=48000,asetrate=48000*0.8,aresample=48000,atempo=1.250000,vibrato=f=3:d=0.05,aeval=exprs='if(isnan("
    "val(ch))+isinf(val(ch))+gt(abs(val(ch)),4),0,val(ch))':c=same,highpass=f=180,lowpass=f=3800,afftfilt=real='"
    "hypot(re,im)*cos((random(0)*2-1)*PI)':imag='hypot(re,im)*sin((random(1)*2-1)*PI)':win_size=1024:overlap=0.75,"
    "alimiter=limit=0.9");

TEST(VoiceFilter, LowerChainAsBuilt) { EXPECT_EQ(build_filter(QStringLiteral("lower")), LOWER_CHAIN); }

TEST(VoiceFilter, EveryToneRunsTheWholeChainWithItsOwnShift)
{
    // The tempo is the reciprocal of the rate factor, to six decimals: 1/0.7 gives 1.428571 and
    // 1/1.45 gives 0.689655. A new factor needs its matching tempo, or the voice drifts out of
    // step with the picture.
    const struct { const char* tone; const char* shift; } cases[] = {
        {"much_lower", "aresample=48000,asetrate=48000*0.7,aresample=48000,atempo=1.428571"},
        {"lower", "aresample=48000,asetrate=48000*0.8,aresample=48000,atempo=1.250000"},
        {"higher", "aresample=48000,asetrate=48000*1.25,aresample=48000,atempo=0.800000"},
        {"much_higher", "aresample=48000,asetrate=48000*1.45,aresample=48000,atempo=0.689655"},
    };
    for (const auto& c : cases) {
        const auto chain = build_filter(QString::fromLatin1(c.tone));
        ASSERT_TRUE(chain) << c.tone;
        EXPECT_TRUE(chain->startsWith(QLatin1String(c.shift))) << c.tone;
        EXPECT_TRUE(chain->endsWith(QLatin1String("alimiter=limit=0.9"))) << c.tone;
        EXPECT_TRUE(chain->contains(QLatin1String("afftfilt=real='hypot(re,im)*cos((random(0)"))) << c.tone;
        // Seven filters once the sanitiser's own commas inside its quotes are set aside.
        QString outside = *chain;
        // Must come before the quote replacement below, which would alter the sanitiser's quoted
        // expression and leave nothing for this search to match.
        outside.replace(QString::fromLatin1(detail::SANITISE), QStringLiteral("SANITISE"));
        outside.replace(QRegularExpression(QStringLiteral("'[^']*'")), QStringLiteral("Q"));
        const QStringList filters = outside.split(QLatin1Char(','));
        ASSERT_EQ(filters.size(), 10) << c.tone; // the shift itself is four filters
        EXPECT_EQ(filters.at(5), QStringLiteral("SANITISE")) << c.tone;
    }
}

TEST(VoiceFilter, NoToneOrUnknownTextBuildsNothing)
{
    // Tones match exactly, including case. Text that merely begins with a known tone is refused as
    // a whole, so the added volume filter cannot slip into the chain.
    for (const Tone& t : {Tone{}, Tone{QString()}, Tone{QStringLiteral("robot")}, Tone{QStringLiteral("Lower")},
                          Tone{QStringLiteral("lower,volume=0")}})
        EXPECT_FALSE(build_filter(t)) << t.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(MuteFilter, ShiftsClampsAndKeepsOrder)
{
    EXPECT_EQ(build_mute_filter({{2.0, 3.5}, {10, 12.25}}, 1.0),
              QStringLiteral("volume=enable='between(t,1.000,2.500)':volume=0,"
                             "volume=enable='between(t,9.000,11.250)':volume=0"));
    // 0.5 - 1.0 is negative and is clamped to 0.000, while the end becomes 1.000.
    EXPECT_EQ(build_mute_filter({{0.5, 2.0}}, 1.0), QStringLiteral("volume=enable='between(t,0.000,1.000)':volume=0"));
    EXPECT_EQ(build_mute_filter({{5, 6}, {1, 2}}),
              QStringLiteral("volume=enable='between(t,5.000,6.000)':volume=0,"
                             "volume=enable='between(t,1.000,2.000)':volume=0"));
    EXPECT_FALSE(build_mute_filter({}));
    // With the offset taken off, the ends are -0.5 and 0.0, so neither range has any length left.
    EXPECT_FALSE(build_mute_filter({{0.0, 0.5}, {0.2, 1.0}}, 1.0)); // all before the offset
    EXPECT_FALSE(build_mute_filter({{3, 3}, {4, 2}}));
}

TEST(RangeGraph, WorkedExampleAsBuilt)
{
    // Two stretches cut the track into five pieces: 0-2, 2-4.5, 4.5-10, 10-12.25 and 12.25 to the
    // end. The first stretch has no tone and takes the file's "lower". A treated piece is cut 0.3
    // s early (2.0 becomes 1.7) and loses that lead after the chain, then is held to its exact
    // length of 2.5 s so that later pieces stay in place; the fade-out starts at 2.5 - 0.015 =
    // 2.485. Silencing comes after concat, on the timeline of the joined track.
    const auto graph = build_range_graph(QStringLiteral("lower"), {{2.0, 4.5}, {10.0, 12.25, QStringLiteral("much_higher")}},
                                         {{6.0, 7.0}}, 0.0, QStringLiteral("1:a:0"), QStringLiteral("aout"));
    const QString higher = *build_filter(QStringLiteral("much_higher"));
    const QStringList lines{
        // One resample before the split keeps the graph working on trimmed inputs.
        QStringLiteral("[1:a:0]aresample=48000,asplit=5[s0][s1][s2][s3][s4]"),
        QStringLiteral("[s0]atrim=start=0.000000:end=2.000000,asetpts=PTS-STARTPTS[p0]"),
        QStringLiteral("[s1]atrim=start=1.700000:end=4.500000,asetpts=PTS-STARTPTS,") + LOWER_CHAIN +
            QStringLiteral(",atrim=start=0.300000,asetpts=PTS-STARTPTS,atrim=duration=2.500000,apad=whole_dur=2.500000,"
                           "afade=t=in:st=0:d=0.015,afade=t=out:st=2.485000:d=0.015[p1]"),
        QStringLiteral("[s2]atrim=start=4.500000:end=10.000000,asetpts=PTS-STARTPTS[p2]"),
        QStringLiteral("[s3]atrim=start=9.700000:end=12.250000,asetpts=PTS-STARTPTS,") + higher +
            QStringLiteral(",atrim=start=0.300000,asetpts=PTS-STARTPTS,atrim=duration=2.250000,apad=whole_dur=2.250000,"
                           "afade=t=in:st=0:d=0.015,afade=t=out:st=2.235000:d=0.015[p3]"),
        QStringLiteral("[s4]atrim=start=12.250000,asetpts=PTS-STARTPTS[p4]"),
        QStringLiteral("[p0][p1][p2][p3][p4]concat=n=5:v=0:a=1,volume=enable='between(t,6.000,7.000)':volume=0[aout]"),
    };
    EXPECT_EQ(graph, lines.join(QLatin1Char(';')));
}

TEST(RangeGraph, PiecesAtTheEdges)
{
    const QString lower = QStringLiteral("lower");
    // A stretch from the very start: no plain piece before it and no pre-roll.
    auto g = build_range_graph(lower, {{0.0, 1.0}});
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->startsWith(QLatin1String("[0:a]aresample=48000,asplit=2[s0][s1];[s0]atrim=start=0.000000:end=1.000000,")));
    EXPECT_TRUE(g->contains(QLatin1String("[s1]atrim=start=1.000000,asetpts=PTS-STARTPTS[p1]")));
    // Within the pre-roll of the start: the cut begins at 0 and the chain's output is trimmed by 0.1.
    g = build_range_graph(lower, {{0.1, 1.0}});
    EXPECT_TRUE(g->startsWith(QLatin1String("[0:a]aresample=48000,asplit=3")));
    EXPECT_TRUE(g->contains(QLatin1String("[s1]atrim=start=0.000000:end=1.000000,")));
    EXPECT_TRUE(g->contains(QLatin1String(",atrim=start=0.100000,asetpts")));
    // Touching stretches in two tones: two treated pieces in a row.
    g = build_range_graph({}, {{1.0, 2.0, lower}, {2.0, 3.0, QStringLiteral("higher")}});
    EXPECT_TRUE(g->startsWith(QLatin1String("[0:a]aresample=48000,asplit=4")));
    // The lead still reaches back 0.3 s, here into the stretch before it, because each piece is
    // cut from its own copy of the source.
    EXPECT_TRUE(g->contains(QLatin1String("[s2]atrim=start=1.700000:end=3.000000")));
    // Shorter than the fade: both fades span the whole piece.
    g = build_range_graph(lower, {{1.0, 1.01}});
    // 1.01 - 1.0 - 0.015 is below zero, so the start of the fade-out is clamped to 0.
    EXPECT_TRUE(g->contains(QLatin1String("afade=t=out:st=0.000000:d=0.015")));
}

TEST(RangeGraph, OffsetShiftsClampsAndDrops)
{
    // With an offset of 5, the first stretch ends before 0 and is dropped, and the second becomes
    // 0-1. That leaves two pieces, the treated one and the rest. The silenced range moves by the
    // same offset, to 0.5-2.0.
    const auto g = build_range_graph(QStringLiteral("lower"), {{1.0, 3.0}, {4.0, 6.0}}, {{5.5, 7.0}}, 5.0);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->startsWith(QLatin1String("[0:a]aresample=48000,asplit=2[s0][s1];[s0]atrim=start=0.000000:end=1.000000,")));
    EXPECT_TRUE(g->endsWith(QLatin1String("concat=n=2:v=0:a=1,volume=enable='between(t,0.500,2.000)':volume=0[aout]")));
    EXPECT_FALSE(build_range_graph(QStringLiteral("lower"), {{1.0, 3.0}}, {}, 5.0));
}

TEST(RangeGraph, NothingToDisguiseGivesNone)
{
    EXPECT_FALSE(build_range_graph(QStringLiteral("lower"), {}, {{1.0, 2.0}}));
    // A range to silence is not enough to get a graph: with no file tone, one stretch has no tone
    // and the other an unknown one, so nothing is disguised.
    EXPECT_FALSE(build_range_graph({}, {{1.0, 2.0}, {3.0, 4.0, QStringLiteral("robot")}}, {{1.0, 2.0}}));
    EXPECT_FALSE(build_range_graph(QStringLiteral("lower"), {{2.0, 1.0}}));
    // Without a file tone, stretches with their own tone still get the graph.
    EXPECT_TRUE(build_range_graph({}, {{1.0, 2.0, QStringLiteral("higher")}}));
}

TEST(RangeGraph, RefusesLabelsThatAreNotPlainSpecifiers)
{
    const std::vector<ToneStretch> one{{1.0, 2.0}};
    // This label would close its own bracket and open another pad, changing the structure of the
    // graph.
    EXPECT_FALSE(build_range_graph(QStringLiteral("lower"), one, {}, 0.0, QStringLiteral("0:a];[x")));
    EXPECT_FALSE(build_range_graph(QStringLiteral("lower"), one, {}, 0.0, QStringLiteral("0:a"), QStringLiteral("a b")));
    EXPECT_TRUE(build_range_graph(QStringLiteral("lower"), one, {}, 0.0, QStringLiteral("1:a:2"), QStringLiteral("out_1")));
}

TEST(WholeTrack, TolerancesAreInclusive)
{
    using detail::covers_whole;
    EXPECT_TRUE(covers_whole({{0.03, 5.0}, {5.04, 9.97}}, 10.0));
    EXPECT_FALSE(covers_whole({{0.06, 10.0}}, 10.0));
    EXPECT_FALSE(covers_whole({{0.0, 4.0}, {4.06, 10.0}}, 10.0));
    // Both edges sit exactly at 0.05. In doubles, 10.0 - 9.95 comes out slightly above 0.05, so
    // rewriting the comparison as a plain subtraction can break this case.
    EXPECT_TRUE(covers_whole({{0.05, 9.95}}, 10.0));
    EXPECT_TRUE(covers_whole({{0.0, 4.0}, {4.05, 10.0}}, 10.0));
}

} // namespace
} // namespace veilmark::voice
