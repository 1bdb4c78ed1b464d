/*
 * Finds which known track, and which of its layouts, a session was driven on. The GPS fixes are
 * reduced to a median point that selects nearby layouts, then replayed against each layout's
 * start/finish line to count forward crossings. Crossings, agreement with the source's lap count
 * and name similarity make up a score that ranks the candidates. How clearly the best one stands
 * out sets the confidence, and that decides whether it is selected.
 */
#include "quintrel_core/features/session_import/domain/track_candidates.h"

#include "quintrel_core/features/tracks/domain/split_line_crossing_detector.h"

#include <QtCore/QHash>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

namespace {

constexpr double kCandidateFixAccuracyMetres = 25;
constexpr double kCandidateMaxDistanceMetres = 3000;
constexpr double kCrossingBandMetres = 2;

double candidateRadians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

bool lapCountAgrees(int laps, std::optional<int> sourceLapCount)
{
    // An unknown source count agrees with anything. One lap of difference is tolerated, so 9 or 11
    // counted laps agree with 10.
    return !sourceLapCount || std::abs(laps - *sourceLapCount) <= 1;
}

} // namespace

QSet<QString> trackNameTokens(const QString &text)
{
    QString flat;
    bool inGap = false;
    // Everything outside a-z and 0-9 is a separator, accented letters included, and a run of
    // separators becomes one space. "North-Loop GP" flattens to "north loop gp" and yields north,
    // loop, grand, prix.
    for (const QChar c : text.toLower()) {
        const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (keep) {
            flat += c;
            inGap = false;
        } else if (!inGap) {
            flat += QLatin1Char(' ');
            inGap = true;
        }
    }
    // Both names being compared pass through here, so an abbreviation in one meets the full word
    // in the other.
    static const QHash<QString, QStringList> expansions{
        {QStringLiteral("gp"), {QStringLiteral("grand"), QStringLiteral("prix")}},
        {QStringLiteral("nat"), {QStringLiteral("national")}},
        {QStringLiteral("intl"), {QStringLiteral("international")}},
        {QStringLiteral("int"), {QStringLiteral("international")}},
    };
    QSet<QString> tokens;
    for (const auto &token : flat.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (const auto it = expansions.constFind(token); it != expansions.cend()) {
            for (const auto &added : *it)
                tokens.insert(added);
        } else {
            tokens.insert(token);
        }
    }
    return tokens;
}

double trackTokenJaccard(const QSet<QString> &a, const QSet<QString> &b)
{
    // Two empty sets would otherwise divide zero by zero below.
    if (a.isEmpty() || b.isEmpty())
        return 0;
    // intersect and unite change the set they are called on, hence the copies. {north, grand,
    // prix} against {north, national} shares 1 of 4 distinct tokens, giving 0.25.
    const qsizetype shared = QSet<QString>(a).intersect(b).size();
    if (shared == 0)
        return 0;
    return static_cast<double>(shared) / static_cast<double>(QSet<QString>(a).unite(b).size());
}

double trackNameSimilarity(const std::optional<QString> &name, const TestTrack &track)
{
    if (!name || name->trimmed().isEmpty())
        return 0;
    const QSet<QString> tokens = trackNameTokens(*name);
    // A name written without any Latin letters or digits leaves no tokens and so cannot support a
    // track.
    if (tokens.isEmpty())
        return 0;
    return std::max(trackTokenJaccard(tokens, trackNameTokens(track.name)),
                    trackTokenJaccard(tokens, trackNameTokens(track.displayName())));
}

namespace {

struct CandidateFix {
    double latitude;
    double longitude;
};

std::vector<CandidateFix> candidateFixesOf(const ImportSampleColumns &samples, bool checkAccuracy)
{
    std::vector<CandidateFix> fixes;
    fixes.reserve(static_cast<size_t>(samples.size()));
    const auto *latitudes = samples.column(&ParsedImportSample::latitude);
    const auto *longitudes = samples.column(&ParsedImportSample::longitude);
    const auto *accuracies = samples.column(&ParsedImportSample::horizontalAccuracyMetres);
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (!samples.hasGps(i))
            continue;
        // Fixes without an accuracy value pass. The negated comparison also rejects a NaN
        // accuracy, which a plain "greater than" would let through.
        if (checkAccuracy && accuracies && accuracies[i] && !(*accuracies[i] <= kCandidateFixAccuracyMetres))
            continue;
        fixes.push_back({*latitudes[i], *longitudes[i]});
    }
    return fixes;
}

// Needs at least one fix. Latitude and longitude are taken independently, so the point need not be
// a recorded fix, but a few stray positions barely move it. With an even count the upper middle is
// used: index 2 of 4.
TrackLocation medianOfFixes(const std::vector<CandidateFix> &fixes)
{
    // Only the middle element is wanted; the order of the rest does not matter. One row serves
    // the latitudes and then the longitudes.
    const auto middle = static_cast<std::ptrdiff_t>(fixes.size() / 2);
    std::vector<double> values;
    values.reserve(fixes.size());
    for (const auto &fix : fixes)
        values.push_back(fix.latitude);
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    const double latitude = values[size_t(middle)];
    values.clear();
    for (const auto &fix : fixes)
        values.push_back(fix.longitude);
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return {latitude, values[size_t(middle)]};
}

// Works in metres on a flat plane centred on the line, with a degree of longitude shrunk by the
// cosine of the latitude. "Along" is the distance past the line in its bearing and "lateral" the
// offset to the right of it; for a bearing of 0 they are simply north and east.
int forwardCrossingsOf(const std::vector<CandidateFix> &fixes, const TrackStartFinishLine &line)
{
    const double h = candidateRadians(line.bearingDegrees);
    const double cosLat = std::cos(candidateRadians(line.latitude));
    const double sinH = std::sin(h);
    const double cosH = std::cos(h);
    const double sinH90 = std::sin(h + std::numbers::pi / 2);
    const double cosH90 = std::cos(h + std::numbers::pi / 2);
    int crossings = 0;
    std::optional<double> prevAlong;
    double prevLateral = 0;
    bool prevBehind = false;
    for (const auto &fix : fixes) {
        const double east = 111320.0 * cosLat * (fix.longitude - line.longitude);
        const double north = 111320.0 * (fix.latitude - line.latitude);
        const double along = east * sinH + north * cosH;
        const double lateral = east * sinH90 + north * cosH90;
        // Fixes within 2 m of the line are skipped without becoming the previous fix, so jitter on
        // the line cannot count twice: -5, 1, -1, 1, 5 is one crossing, judged between -5 and 5.
        if (std::isnan(along) || std::abs(along) <= kCrossingBandMetres)
            continue;
        const bool behind = along < 0;
        // Only a change from behind to ahead counts; driving over the line backwards does not.
        if (prevAlong && prevBehind && !behind) {
            const double f = splitLineCrossingFraction(along, *prevAlong);
            // The offset is interpolated to where the line is met. From 4 m to 8 m with f = 0.5 it
            // is 6 m, which counts only if the line is at least 12 m wide.
            const double lateralAtCrossing = prevLateral + (lateral - prevLateral) * f;
            if (std::abs(lateralAtCrossing) <= line.widthMetres / 2)
                ++crossings;
        }
        prevAlong = along;
        prevLateral = lateral;
        prevBehind = behind;
    }
    return crossings;
}

} // namespace

int countForwardCrossingsForTesting(const ImportSampleColumns &fixes, const TrackStartFinishLine &line)
{
    return forwardCrossingsOf(candidateFixesOf(fixes, false), line);
}

TrackMatchResult resolveTrackCandidates(const std::vector<TestTrack> &tracks, const ImportSampleColumns &samples,
                                        std::optional<int> sourceLapCount, const std::optional<QString> &trackName)
{
    const std::vector<CandidateFix> fixes = candidateFixesOf(samples, true);
    // A crossing needs two fixes, so with fewer the result is empty and has no origin either.
    if (fixes.size() < 2)
        return {};
    const TrackLocation origin = medianOfFixes(fixes);
    QList<TrackMatchCandidate> candidates;
    QHash<QString, int> layoutsPerTrack;
    for (const auto &ranked : rankTracksByProximity(tracks, origin)) {
        if (!ranked.track.startFinishLine || !ranked.distanceMetres || *ranked.distanceMetres > kCandidateMaxDistanceMetres)
            continue;
        TrackMatchCandidate candidate;
        candidate.track = ranked.track;
        candidate.distanceMetres = *ranked.distanceMetres;
        candidates.append(candidate);
        // Counts only layouts that passed the filter above, so a track with several layouts can
        // still count as having one.
        ++layoutsPerTrack[ranked.track.id];
    }
    if (candidates.isEmpty()) {
        TrackMatchResult none;
        none.origin = origin;
        return none;
    }
    for (auto &candidate : candidates) {
        candidate.crossings = forwardCrossingsOf(fixes, *candidate.track.startFinishLine);
        // The first crossing starts a lap and each later one completes one: 6 crossings are 5
        // laps.
        candidate.laps = std::max(0, candidate.crossings - 1);
        // A layout whose line is never crossed scores at most 0.75 * 0.15 + 0.25 = 0.3625, while a
        // crossed one gets at least 0.75 * 0.7 = 0.525. A matching name therefore cannot lift an
        // uncrossed layout above a crossed one.
        double crossingScore = 0.15;
        if (candidate.crossings >= 1)
            crossingScore = lapCountAgrees(candidate.laps, sourceLapCount) ? 1.0 : 0.7;
        candidate.nameSimilarity = trackNameSimilarity(trackName, candidate.track);
        candidate.score = 0.75 * crossingScore + 0.25 * candidate.nameSimilarity;
    }
    // Equal scores prefer the default layout, then the nearer one; beyond that the proximity
    // ranking's order stands.
    std::stable_sort(candidates.begin(), candidates.end(), [](const TrackMatchCandidate &a, const TrackMatchCandidate &b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (a.track.isDefault != b.track.isDefault)
            return a.track.isDefault;
        return a.distanceMetres < b.distanceMetres;
    });
    const auto &best = candidates.first();
    // A lone candidate has no rival, so its margin is set to pass the test below.
    const double margin = candidates.size() > 1 ? best.score - candidates[1].score : 1.0;
    TrackMatchConfidence confidence = TrackMatchConfidence::low;
    if (best.crossings >= 1) {
        // Any one of three signs is enough: a similar name, no other layout of this track in
        // range, or a clear lead over the runner-up. The 1e-9 absorbs rounding, since 0.85 - 0.55
        // comes out slightly under 0.3.
        const bool believable = best.nameSimilarity >= 0.6 || layoutsPerTrack.value(best.track.id) == 1 || margin >= 0.3 - 1e-9;
        confidence = lapCountAgrees(best.laps, sourceLapCount) && believable ? TrackMatchConfidence::high
                                                                            : TrackMatchConfidence::medium;
    }
    TrackMatchResult result;
    result.candidates = candidates;
    result.confidence = confidence;
    result.origin = origin;
    // Low confidence means that no candidate's line was crossed. Nothing is selected then, but the
    // ranked candidates are still returned.
    if (confidence != TrackMatchConfidence::low)
        result.selected = best;
    return result;
}

} // namespace quintrel
