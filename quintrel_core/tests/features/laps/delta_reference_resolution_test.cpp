/*
 * Checks how a delta reference lap is chosen from a selection kind, an optional lap carried over
 * from an earlier session and the best lap of the current one. Small builders make laps, point
 * profiles and session summaries, and the tests pass these to the key functions, to
 * resolveDeltaReference and to selectCarriedOverDeltaReference. The latter searches candidate
 * sessions for a lap, while resolving weighs a lap already found against the session best. The
 * cases concentrate on ties, on missing inputs and on laps that must not take part.
 */
#include "quintrel_core/features/laps/domain/delta_reference_resolution.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using std::chrono::milliseconds;

// The end time is derived from start and duration, so a negative duration gives a lap that ends
// before it starts: 1000 and -5 make an end of 995.
SessionLapSummary resolutionLap(int number, qint64 startMs, qint64 durationMs, SessionLapType type = SessionLapType::timed)
{
    SessionLapSummary s;
    s.number = number;
    s.startedAtMs = startMs;
    s.endedAtMs = startMs + durationMs;
    s.durationMs = durationMs;
    s.type = type;
    return s;
}

// Points lie 10 m and one second apart and carry no coordinates. Callers vary only the count,
// because a profile of a single point has no stretch to interpolate over.
LapDeltaReferenceLapPtr profileOf(int points)
{
    auto p = std::make_shared<LapDeltaReferenceLap>();
    for (int i = 0; i < points; ++i)
        p->points.push_back({i * 10.0, milliseconds(i * 1000), std::nullopt, std::nullopt});
    p->startsAtLapStart = p->reachesLapEnd = true;
    return p;
}

// The track is the same for sessions built here, so only the car and the layout can set two of
// them apart by place or vehicle.
SessionRecordingSummaryPtr session(const char *id, QDateTime startedAt, std::vector<SessionLapSummary> laps = {},
                                   const char *car = "car", const char *layout = "gp")
{
    auto s = std::make_shared<SessionRecordingSummary>();
    s->id = QString::fromLatin1(id);
    s->carId = QString::fromLatin1(car);
    s->trackId = QStringLiteral("venue");
    s->layoutId = QString::fromLatin1(layout);
    s->startedAt = startedAt;
    s->stoppedAt = startedAt.addSecs(3600);
    s->laps = QList<SessionLapSummary>(laps.begin(), laps.end());
    return s;
}

TEST(DeltaReferenceSelection, KeysJsonAndEquality)
{
    const DeltaReferenceSelection today{DeltaReferenceKind::todayBest};
    EXPECT_EQ(today.toJson().dump(), R"({"kind":"todayBest"})");
    // The kind alone is set here, and the unset fields still leave their separators in the key, so
    // a value cannot slide into a neighbouring position.
    EXPECT_EQ(today.cacheKey(), u"todayBest:::::::");
    EXPECT_EQ(today.toString(), u"DeltaReferenceSelection(todayBest:::::::)");
    EXPECT_EQ(today, (DeltaReferenceSelection{DeltaReferenceKind::todayBest}));
    EXPECT_EQ(qHash(today), qHash(DeltaReferenceSelection{DeltaReferenceKind::todayBest}));
    EXPECT_FALSE(today == kSessionBestSelection);

    // A duration of -5 ms shows that the two readings differ: the key keeps the raw end time 995,
    // while duration() is held at zero.
    CarriedOverDeltaReference carried{session("s1", QDateTime::currentDateTimeUtc()), resolutionLap(3, 1000, -5), nullptr};
    EXPECT_EQ(carried.referenceKey(), u":s1:3:1000:995");
    EXPECT_EQ(carried.duration(), milliseconds(0));
    // The reference was built with a null profile, and withProfile gives back one that has it
    // filled in.
    EXPECT_TRUE(carried.withProfile(profileOf(2)).profile);
}

TEST(DeltaReferenceResolution, PicksCarriedOverOrSessionBestByKind)
{
    const auto current = session("now", QDateTime::currentDateTimeUtc());
    const auto earlier = session("then", QDateTime::currentDateTimeUtc().addDays(-1));
    // Runs one resolution and reduces it to a lap number, so that a table row can name its winner:
    // 7 is the carried-over lap, 2 the session best and -1 no reference.
    const auto resolve = [&](DeltaReferenceKind kind, std::optional<qint64> carriedMs, std::optional<qint64> bestMs,
                             int carriedPoints = 3) {
        std::optional<CarriedOverDeltaReference> carried;
        if (carriedMs)
            carried = CarriedOverDeltaReference{earlier, resolutionLap(7, 0, *carriedMs), profileOf(carriedPoints)};
        DeltaReferenceInputs inputs;
        inputs.selection = DeltaReferenceSelection{kind};
        if (bestMs) {
            inputs.sessionBestLap = resolutionLap(2, 100000, *bestMs);
            // The profile is handed over as a callable and not as a value, so an input can offer a
            // session best without having built its points.
            inputs.sessionBestProfile = [] { return profileOf(3); };
        }
        // This is a plain pointer into the local optional, which therefore has to outlive the
        // resolve call below.
        inputs.carriedOver = carried ? &*carried : nullptr;
        inputs.session = current;
        const auto resolved = resolveDeltaReference(inputs);
        return resolved ? resolved->lap.number : -1;
    };
    // The todayBest and allTimeBest rows compare times, and a carried-over lap must be strictly
    // faster: 80900 beats 81000, but 81000 does not. The leaderboard lap wins at 90000 against
    // 81000, so it is not judged by time. A one-point friend lap is passed over even at 70000,
    // leaving the session best or nothing.
    struct Case {
        const char *what;
        DeltaReferenceKind kind;
        std::optional<qint64> carried, best;
        int carriedPoints;
        int expectedLap; // 7 carried over, 2 session best, -1 none
    } cases[] = {
        {"today equal", DeltaReferenceKind::todayBest, 81000, 81000, 3, 2},
        {"today faster", DeltaReferenceKind::todayBest, 80900, 81000, 3, 7},
        {"today no lap yet", DeltaReferenceKind::todayBest, 81000, std::nullopt, 3, 7},
        {"all time slower", DeltaReferenceKind::allTimeBest, 82000, 81000, 3, 2},
        {"friend lap one point", DeltaReferenceKind::friendLap, 70000, 81000, 1, 2},
        {"friend lap one point no best", DeltaReferenceKind::friendLap, 70000, std::nullopt, 1, -1},
        {"leaderboard slower", DeltaReferenceKind::leaderboardLap, 90000, 81000, 3, 7},
        {"optimal", DeltaReferenceKind::optimal, 70000, 81000, 3, 2},
        {"session best", DeltaReferenceKind::sessionBest, 70000, 81000, 3, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolve(c.kind, c.carried, c.best, c.carriedPoints), c.expectedLap) << c.what;

    // With no carried-over lap, a request for todayBest ends at the session best. The result
    // reports the selection that was really used, not the one asked for, and points at the current
    // session.
    DeltaReferenceInputs inputs;
    inputs.selection = DeltaReferenceSelection{DeltaReferenceKind::todayBest};
    inputs.sessionBestLap = resolutionLap(2, 0, 81000);
    inputs.sessionBestProfile = [] { return profileOf(3); };
    inputs.session = current;
    const auto inSession = resolveDeltaReference(inputs);
    ASSERT_TRUE(inSession);
    EXPECT_EQ(inSession->selection, kSessionBestSelection);
    EXPECT_EQ(inSession->session, current);
}

TEST(DeltaReferenceResolution, ACarriedOverKeyKeepsTheSessionIdAsItIs)
{
    // Ids that look like QString::arg placeholders would be altered if the key were filled in by
    // chained arg() calls, since a later value would replace the %1 inside the id.
    for (const char *id : {"then", "day%2-%1", "%4"}) {
        const CarriedOverDeltaReference carried {
            session(id, QDateTime::currentDateTimeUtc()), resolutionLap(7, 1000, 81000), profileOf(3)};
        EXPECT_EQ(carried.referenceKey(), u':' + QString::fromUtf8(id) + QStringLiteral(":7:1000:82000")) << id;
    }
}

TEST(DeltaReferenceResolution, SelectsTheBestEarlierLapOnTheSameLayout)
{
    const QDate today(2026, 6, 10);
    // Session starts are local times too, while the search receives now in UTC, so a track day has
    // to be judged by the local calendar day.
    const QDateTime now(today, QTime(9, 0)); // local readings, no recorded offset
    // Gives the winner as session id and lap number, such as morning#2, or an empty string when no
    // lap qualifies.
    const auto pick = [&](std::vector<SessionRecordingSummaryPtr> candidates, DeltaReferenceScope scope,
                          bool sameCar = false) {
        const auto chosen = selectCarriedOverDeltaReference(QStringLiteral("car"), QStringLiteral("now"),
                                                            QStringLiteral("gp"), sameCar, candidates, scope,
                                                            now.toUTC(), QStringLiteral("venue"));
        return chosen ? chosen->session->id + u'#' + QString::number(chosen->lap.number) : QString();
    };
    // The two laps differ by one second, so a correct answer must name the lap as well as the
    // session.
    const auto morning = session("morning", QDateTime(today, QTime(8, 0)), {resolutionLap(1, 0, 62000), resolutionLap(2, 62000, 61000)});
    const auto tie = session("tie", QDateTime(today, QTime(8, 30)), {resolutionLap(4, 0, 61000)});
    const auto yesterday = session("late", QDateTime(today.addDays(-1), QTime(23, 30)), {resolutionLap(1, 0, 50000)});
    // This session starts at the very moment of now, and its 40000 lap would win if it counted as
    // earlier.
    const auto same = session("same", now, {resolutionLap(1, 0, 40000)});
    // It carries the id of the current session, which rules it out although it started two hours
    // before.
    const auto self = session("now", QDateTime(today, QTime(7, 0)), {resolutionLap(1, 0, 40000)});
    const auto otherCar = session("van", QDateTime(today, QTime(7, 0)), {resolutionLap(1, 0, 45000)}, "van");
    const auto otherLayout = session("club", QDateTime(today, QTime(7, 0)), {resolutionLap(1, 0, 30000)}, "car", "club");
    const auto outOnly = session("out", QDateTime(today, QTime(7, 0)), {resolutionLap(0, 0, 10000, SessionLapType::out)});

    // The 61000 of morning ties with the later session and stays ahead. The faster laps are ruled
    // out by day, start time, id, layout or lap type.
    EXPECT_EQ(pick({morning, tie, yesterday, same, self, otherLayout, outOnly}, DeltaReferenceScope::trackDay),
              u"morning#2");
    EXPECT_EQ(pick({morning, yesterday}, DeltaReferenceScope::allTime), u"late#1");
    // A different car is accepted unless sameCar is set, so the 45000 lap of the van wins here and
    // drops out in the next check.
    EXPECT_EQ(pick({otherCar, morning}, DeltaReferenceScope::trackDay), u"van#1");
    EXPECT_EQ(pick({otherCar, morning}, DeltaReferenceScope::trackDay, true), u"morning#2");
    EXPECT_EQ(pick({same, self, outOnly}, DeltaReferenceScope::allTime), QString());

    // A zero duration is no lap time, the out lap of 10 ms is not timed, and of the two laps at
    // 5000 the first one is kept.
    EXPECT_EQ(bestTimedLapIn({resolutionLap(1, 0, 0), resolutionLap(2, 0, 5000), resolutionLap(3, 0, 5000), resolutionLap(0, 0, 10, SessionLapType::out)})->number, 2);
    EXPECT_FALSE(bestTimedLapIn({resolutionLap(1, 0, 0)}));
    EXPECT_TRUE(carriedOverReferenceOutranks(milliseconds(5), std::nullopt));
    EXPECT_FALSE(carriedOverReferenceOutranks(milliseconds(5), milliseconds(5)));
}

} // namespace
} // namespace quintrel
