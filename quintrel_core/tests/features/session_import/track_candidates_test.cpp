/*
 * Checks how the GPS fixes of a log are matched to known tracks, from counting passes over a start
 * line to scoring, grading and preselecting a candidate. The helpers place lines and fixes in
 * metres around one shared point, so expected counts and distances can be read off their
 * arguments. Whole laps are built from the same offsets and resolved with or without an expected
 * lap count and a track name.
 */
#include "quintrel_core/features/session_import/domain/track_candidates.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

constexpr double kCandLat = 50.0;
constexpr double kCandLon = 8.0;
constexpr double kMetresPerDegree = 111320.0;

// Only the line moves with the offset, which sets how far the track lies from fixes around the
// shared point. The line faces north and is 20 m wide.
TestTrack candidateTrack(const QString &id, std::optional<QString> layout, bool isDefault, double northOffsetMetres = 0,
                         const QString &name = QStringLiteral("Testring"))
{
    TestTrack track;
    track.id = id;
    track.name = name;
    track.layoutId = layout;
    track.layoutName = layout;
    track.isDefault = isDefault;
    track.startFinishLine = TrackStartFinishLine{kCandLat + northOffsetMetres / kMetresPerDegree, kCandLon, 0, 20};
    return track;
}

// Fixes along the meridian through the line, at these offsets north of it (metres).
QList<ParsedImportSample> candidateFixes(const QList<double> &northMetres, double eastMetres = 0)
{
    QList<ParsedImportSample> samples;
    qint64 t = 0;
    for (const double north : northMetres) {
        ParsedImportSample s;
        s.elapsedMs = t += 100;
        s.latitude = kCandLat + north / kMetresPerDegree;
        // A degree of longitude shrinks with the cosine of the latitude. Without that factor 11 m
        // east would come out as about 7 m, inside the line's half width of 10 m.
        s.longitude = kCandLon + eastMetres / (kMetresPerDegree * std::cos(kCandLat * M_PI / 180));
        samples.append(s);
    }
    return samples;
}

// n forward passes: from 50 m behind to 50 m ahead, then back round out of sight of the line.
QList<double> passes(int n)
{
    // The step from -3 to 3 is the forward crossing. The jump from 800 back to -50 crosses
    // southwards and must not count, so n passes give n crossings but only n - 1 complete laps.
    QList<double> north;
    for (int i = 0; i < n; ++i)
        north << -50 << -3 << 3 << 50 << 400 << 800;
    return north;
}

TEST(TrackCandidatesTest, CountsOnlyForwardPassesWithinTheLine)
{
    const TrackStartFinishLine line{kCandLat, kCandLon, 0, 20};
    EXPECT_EQ(countForwardCrossingsForTesting(candidateFixes({-3, 3}), line), 1);
    // Changing sides is not enough: fixes that stay within 1.9 m of the line count as no pass.
    EXPECT_EQ(countForwardCrossingsForTesting(candidateFixes({-1.9, 1.9, -1.5, 1.5}), line), 0);
    EXPECT_EQ(countForwardCrossingsForTesting(candidateFixes({3, -3}), line), 0);
    EXPECT_EQ(countForwardCrossingsForTesting(candidateFixes({-3, 3}, 9), line), 1);
    EXPECT_EQ(countForwardCrossingsForTesting(candidateFixes({-3, 3}, 11), line), 0);
    EXPECT_EQ(countForwardCrossingsForTesting(candidateFixes(passes(3)), line), 3);
}

TEST(TrackCandidatesTest, DistanceAccuracyAndTooFewFixes)
{
    const std::vector<TestTrack> near{candidateTrack("t", std::nullopt, true, 2990)};
    const std::vector<TestTrack> far{candidateTrack("t", std::nullopt, true, 3200)};
    // Centred on the shared point, so the origin expected below is exactly that point.
    const auto fixes = candidateFixes({-1, 0, 1});
    EXPECT_EQ(resolveTrackCandidates(near, fixes, std::nullopt, std::nullopt).candidates.size(), 1);
    // Nothing within reach still says where the log lies, for the picker's nearest-first list.
    const TrackMatchResult none = resolveTrackCandidates(far, fixes, std::nullopt, std::nullopt);
    EXPECT_TRUE(none.candidates.isEmpty());
    EXPECT_EQ(none.origin, (TrackLocation{kCandLat, kCandLon}));
    // A single fix is too few even for an origin.
    const TrackMatchResult single = resolveTrackCandidates(near, candidateFixes({0}), std::nullopt, std::nullopt);
    EXPECT_TRUE(single.candidates.isEmpty());
    EXPECT_FALSE(single.origin);
    // Same positions as before, so only the 30 m accuracy can cost the candidate.
    auto vague = fixes;
    for (auto &s : vague)
        s.horizontalAccuracyMetres = 30;
    EXPECT_TRUE(resolveTrackCandidates(near, vague, std::nullopt, std::nullopt).candidates.isEmpty());

    // Never on the line: low grade, no preselection.
    const auto low = resolveTrackCandidates(near, fixes, std::nullopt, QStringLiteral("Testring"));
    ASSERT_EQ(low.candidates.size(), 1);
    // No crossing earns 0.15 of the 0.75 lap share, and the full name match adds 0.25, giving
    // 0.3625.
    EXPECT_DOUBLE_EQ(low.candidates[0].score, 0.15 * 0.75 + 0.25);
    EXPECT_EQ(low.confidence, TrackMatchConfidence::low);
    EXPECT_FALSE(low.selected);
}

TEST(TrackCandidatesTest, LapCountGradesAndDefaultLayoutOrder)
{
    // Both layouts share one line and so tie on laps. The default is listed second to show that it
    // is moved to the front.
    const std::vector<TestTrack> layouts{candidateTrack("t", QStringLiteral("Short"), false),
                                         candidateTrack("t", QStringLiteral("Long"), true)};
    const auto fixes13 = candidateFixes(passes(13));
    const auto off = resolveTrackCandidates(layouts, fixes13, 10, std::nullopt);
    ASSERT_EQ(off.candidates.size(), 2);
    // 13 passes make 12 laps, two more than the expected 10, which lowers the lap grade to 0.7.
    // Without a name the other 0.25 stays unearned, so the score is 0.525.
    EXPECT_DOUBLE_EQ(off.candidates[0].score, 0.7 * 0.75);
    EXPECT_EQ(off.candidates[0].laps, 12);
    EXPECT_EQ(off.candidates[0].track.layoutId, "Long");
    EXPECT_EQ(off.confidence, TrackMatchConfidence::medium);
    ASSERT_TRUE(off.selected);

    // 12 passes make 11 laps; being one off the expected 10 still earns the full lap share.
    const auto agrees = resolveTrackCandidates(layouts, candidateFixes(passes(12)), 10, std::nullopt);
    EXPECT_DOUBLE_EQ(agrees.candidates[0].score, 0.75);
    // Two layouts of one track, no name and no margin: believable only as medium.
    EXPECT_EQ(agrees.confidence, TrackMatchConfidence::medium);
    const auto named = resolveTrackCandidates(layouts, candidateFixes(passes(12)), 10, QStringLiteral("Testring Long"));
    EXPECT_EQ(named.confidence, TrackMatchConfidence::high);
    EXPECT_EQ(named.selected->track.layoutId, "Long");
}

TEST(TrackCandidatesTest, NameSimilarityTokens)
{
    TestTrack spa = candidateTrack("spa", QStringLiteral("Grand Prix"), true, 0, QStringLiteral("Spa"));
    EXPECT_DOUBLE_EQ(trackNameSimilarity(QStringLiteral("Spa GP"), spa), 1.0);
    EXPECT_DOUBLE_EQ(trackNameSimilarity(QStringLiteral("  "), spa), 0.0);
    EXPECT_DOUBLE_EQ(trackNameSimilarity(std::nullopt, spa), 0.0);
    // The tokenizer splits at the umlaut, hence two pieces, and expands the short form at the end.
    EXPECT_EQ(trackNameTokens(QString::fromUtf8("Nürburgring Nat")),
              (QSet<QString>{"n", "rburgring", "national"}));
    EXPECT_DOUBLE_EQ(trackTokenJaccard({"a", "b"}, {"b", "c"}), 1.0 / 3);
}

} // namespace
} // namespace quintrel
