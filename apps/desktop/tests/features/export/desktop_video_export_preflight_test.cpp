#include "apps/desktop/features/export/desktop_video_export_preflight.h"

#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_core/tests/features/video_export/day_optimal_fixtures.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using testing::exportPlayback;
using testing::exportRecording;
using testing::exportSummary;
using testing::exportTimedLap;
using testing::findLogEntry;
using testing::logField;
using testing::runTask;

QList<SessionVideoSegment> listOf(const std::vector<SessionVideoSegment> &clips)
{
    return QList<SessionVideoSegment>(clips.begin(), clips.end());
}

// Five chapters of one recording covering 0 to 100 s of session time.
std::vector<SessionVideoSegment> fiveChapters()
{
    std::vector<testing::ExportChapterSpan> spans;
    for (int i = 0; i < 5; ++i)
        spans.push_back({QStringLiteral("/footage/GX0%1.MP4").arg(i + 1), i * 20'000LL, (i + 1) * 20'000LL});
    return exportRecording(QStringLiteral("group-a"), QStringLiteral("front"), spans);
}

struct PreflightRig {
    QList<SessionVideoSegment> linked;
    QSet<QString> onDisk;
    int loads = 0;
    int explains = 0;
    std::function<QMap<QString, LinkedFootageUnavailability>(const QList<SessionVideoSegment> &)> explain;

    DesktopVideoExportPreflight preflight()
    {
        return DesktopVideoExportPreflight(
            [this](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
                ++loads;
                const QList<SessionVideoSegment> copy = linked; // co_return of a member would move it
                co_return copy;
            },
            [this](const QString &path) { return onDisk.contains(path); },
            [this](QList<SessionVideoSegment> clips) -> QCoro::Task<QMap<QString, LinkedFootageUnavailability>> {
                ++explains;
                co_return explain(clips);
            });
    }
};

TEST(DesktopVideoExportPreflight, NoLinkedFootageBlocksEveryTarget)
{
    testing::LoggingTestScope logs;
    PreflightRig rig;
    const auto preflight = rig.preflight();
    const auto lap = exportTimedLap(1, 10'000, 70'000);
    const auto session = exportSummary(100'000, {lap});
    const QList<SessionVideoExportTarget> targets{
        SessionVideoExportTarget::wholeSession(true, session.laps), SessionVideoExportTarget::lap(lap),
        SessionVideoExportTarget::optimalLap({{.telemetryStartMs = 10'000, .telemetryEndMs = 70'000, .lapNumber = 1}},
                                             4000, 4000)};
    for (const auto &target : targets) {
        const auto result = runTask(preflight.check(session, target));
        EXPECT_EQ(result.blocker, DesktopVideoExportBlocker::noLinkedFootage);
        EXPECT_TRUE(result.missingSources.isEmpty());
    }
    EXPECT_EQ(rig.loads, 3);
    const auto entry = findLogEntry(logs.entries(), QStringLiteral("Export preflight blocked: no linked footage"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "session"), "session-1");
    EXPECT_EQ(logField(*entry, "target"), "wholeVideo");

    // clips given with the playback data are taken as they are: the store is not asked
    rig.linked = listOf(fiveChapters());
    rig.loads = 0;
    const auto given =
        runTask(preflight.check(session, targets[0], {.playbackData = exportPlayback({})}));
    EXPECT_EQ(given.blocker, DesktopVideoExportBlocker::noLinkedFootage);
    EXPECT_EQ(rig.loads, 0);
}

TEST(DesktopVideoExportPreflight, MissingFilesAreListedInClipOrder)
{
    testing::LoggingTestScope logs;
    PreflightRig rig;
    rig.linked = listOf(fiveChapters());
    for (const auto &clip : rig.linked)
        rig.onDisk.insert(clip.localPath);
    rig.onDisk.remove(rig.linked[3].localPath);
    rig.onDisk.remove(rig.linked[1].localPath);
    const auto session = exportSummary(100'000);

    const auto result =
        runTask(rig.preflight().check(session, SessionVideoExportTarget::wholeSession(true, session.laps)));
    EXPECT_EQ(result.blocker, DesktopVideoExportBlocker::sourceFileMissing);
    EXPECT_EQ(result.failureReason, std::nullopt);
    EXPECT_EQ(result.missingSources, (QList<SessionVideoSegment>{rig.linked[1], rig.linked[3]}));
    const auto entry = findLogEntry(logs.entries(), QStringLiteral("Export preflight blocked: linked footage is not on disk."));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "missing_files"), 2);
}

TEST(DesktopVideoExportPreflight, FootageThatMissesTheTargetNamesTheTimelineReason)
{
    testing::LoggingTestScope logs;
    PreflightRig rig;
    // footage from 0 to 60 s; the only timed lap runs from 100 to 160 s
    rig.linked = listOf(exportRecording(QStringLiteral("group-a"), QStringLiteral("front"),
                                        {{QStringLiteral("/footage/A.MP4"), 0, 60'000}}));
    rig.onDisk.insert(QStringLiteral("/footage/A.MP4"));
    const auto covered = exportTimedLap(1, 10'000, 50'000);
    const auto outside = exportTimedLap(2, 100'000, 160'000);
    const auto session = exportSummary(200'000, {outside});
    const auto preflight = rig.preflight();

    const auto lapResult = runTask(preflight.check(session, SessionVideoExportTarget::lap(outside)));
    EXPECT_EQ(lapResult.blocker, DesktopVideoExportBlocker::targetNotCovered);
    EXPECT_EQ(lapResult.failureReason, SessionVideoExportFailureReason::lapVideoUnavailable);
    EXPECT_TRUE(lapResult.missingSources.isEmpty());
    const auto entry = findLogEntry(logs.entries(), QStringLiteral("Export preflight blocked: footage does not cover"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "reason"), "lapVideoUnavailable");
    EXPECT_EQ(logField(*entry, "target"), "lap");

    const auto trimmed = SessionVideoExportTarget::wholeSession(false, session.laps);
    const auto trimmedResult = runTask(preflight.check(session, trimmed));
    EXPECT_EQ(trimmedResult.blocker, DesktopVideoExportBlocker::targetNotCovered);
    EXPECT_TRUE(trimmedResult.timedLapsUnfilmed(trimmed));
    EXPECT_FALSE(trimmedResult.timedLapsUnfilmed(SessionVideoExportTarget::lap(outside)));
    EXPECT_FALSE(trimmedResult.timedLapsUnfilmed(SessionVideoExportTarget::wholeSession(true, session.laps)));

    const auto clear = runTask(preflight.check(session, SessionVideoExportTarget::lap(covered)));
    EXPECT_EQ(clear, DesktopVideoExportPreflightResult{});
    EXPECT_TRUE(clear.isClear());
}

// The laps the dialog marks are those a lap's own check would refuse, all from one load.
TEST(DesktopVideoExportPreflight, LapsNotCoveredAreThoseALapsCheckRefuses)
{
    PreflightRig rig;
    rig.linked = listOf(exportRecording(QStringLiteral("group-a"), QStringLiteral("front"),
                                        {{QStringLiteral("/footage/A.MP4"), 0, 60'000}}));
    rig.onDisk.insert(QStringLiteral("/footage/A.MP4"));
    const auto inside = exportTimedLap(1, 10'000, 50'000);
    const auto across = exportTimedLap(2, 50'000, 110'000);
    auto inLap = exportTimedLap(3, 110'000, 160'000);
    inLap.type = SessionLapType::inLap;
    const auto session = exportSummary(200'000, {inside, across, inLap});
    const auto preflight = rig.preflight();

    const DesktopRefusedLaps found = runTask(preflight.lapsNotCovered(session));
    const QList<SessionLapSummary> &uncovered = found.refused;
    EXPECT_EQ(rig.loads, 1);
    for (const SessionLapSummary &lap : session.laps) {
        const bool refused = runTask(preflight.check(session, SessionVideoExportTarget::lap(lap))).blocker.has_value();
        EXPECT_EQ(uncovered.contains(lap), refused) << lap.number;
    }
    EXPECT_TRUE(uncovered.contains(inLap));
    EXPECT_FALSE(uncovered.contains(inside));
    // The lap the footage ends inside is refused too, and reads as partly covered, as the
    // session inspector reads it; the lap it never reaches does not.
    EXPECT_TRUE(uncovered.contains(across));
    EXPECT_EQ(found.partlyCovered, QList<SessionLapSummary> {across});

    rig.linked.clear();
    EXPECT_EQ(runTask(preflight.lapsNotCovered(session)), DesktopRefusedLaps {});
}

TEST(DesktopVideoExportPreflight, FailuresOfTheClipLoaderReachTheCaller)
{
    testing::LoggingTestScope logs;
    const DesktopVideoExportPreflight preflight(
        [](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
            throw std::runtime_error("sidecar unreadable");
            co_return {};
        },
        {}, {});
    const auto session = exportSummary(100'000);
    EXPECT_THROW(runTask(preflight.check(session, SessionVideoExportTarget::wholeSession(true, session.laps))),
                 std::runtime_error);
}

TEST(DesktopVideoExportPreflight, MissingSourcesAreExplainedByTheirLeadingReason)
{
    testing::LoggingTestScope logs;
    PreflightRig rig;
    const auto clips = listOf(fiveChapters());
    const DesktopVideoExportPreflightResult missing{DesktopVideoExportBlocker::sourceFileMissing, std::nullopt,
                                                    {clips[0], clips[2]}};
    rig.explain = [](const QList<SessionVideoSegment> &) {
        return QMap<QString, LinkedFootageUnavailability>{
            {QStringLiteral("a"), {LinkedFootageUnavailableReason::volumeMissing, QStringLiteral("CARD")}},
            {QStringLiteral("b"), {LinkedFootageUnavailableReason::permissionDenied, std::nullopt}},
            {QStringLiteral("c"), {LinkedFootageUnavailableReason::volumeMissing, QStringLiteral("CARD")}}};
    };
    const auto preflight = rig.preflight();
    const auto leading = runTask(preflight.explainMissingSources(missing));
    ASSERT_TRUE(leading);
    EXPECT_EQ(leading->reason, LinkedFootageUnavailableReason::permissionDenied);
    const auto entry = findLogEntry(logs.entries(), QStringLiteral("Export preflight classified missing source footage."));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fields->dump(),
              R"({"missing_files":2,"leading":"permissionDenied","volumeMissing":2,"fileMissing":0,"permissionDenied":1})");

    // nothing to explain: the explainer is not asked
    const DesktopVideoExportPreflightResult uncovered{DesktopVideoExportBlocker::targetNotCovered,
                                                      SessionVideoExportFailureReason::lapVideoUnavailable, {}};
    EXPECT_EQ(runTask(preflight.explainMissingSources(uncovered)), std::nullopt);
    EXPECT_EQ(rig.explains, 1);

    rig.explain = [](const QList<SessionVideoSegment> &) -> QMap<QString, LinkedFootageUnavailability> {
        throw std::logic_error("probe timed out");
    };
    EXPECT_EQ(runTask(preflight.explainMissingSources(missing)), std::nullopt);
    const auto warning = findLogEntry(logs.entries(), QStringLiteral("Export preflight could not classify"));
    ASSERT_TRUE(warning);
    EXPECT_EQ(logField(*warning, "errorType"), "logic_error");
}

DesktopVideoExportPreflight dayPreflight(QStringList &tested, QSet<QString> onDisk)
{
    return DesktopVideoExportPreflight(
        [](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> { co_return {}; },
        [&tested, onDisk](const QString &path) {
            tested.append(path);
            return onDisk.contains(path);
        },
        {});
}

TEST(DesktopVideoExportPreflight, DayOptimalIssuesBlockWithoutTestingFiles)
{
    testing::LoggingTestScope logs;
    QStringList tested;
    const auto preflight = dayPreflight(tested, {});
    const auto anchor = exportSummary(100'000);
    using I = DayOptimalVideoExportIssue;
    using B = DesktopVideoExportBlocker;
    struct Case {
        std::optional<I> issue;
        B blocker;
    };
    const Case cases[] = {{I::planUnavailable, B::optimalLapUnavailable},
                          {I::analysisUnavailable, B::optimalLapUnavailable},
                          {I::footageUnavailable, B::targetNotCovered},
                          {I::sourceVideoMissing, B::sourceFileMissing},
                          {std::nullopt, B::optimalLapUnavailable}};
    for (const auto &c : cases) {
        DayOptimalVideoExportPreparation preparation;
        preparation.issue = c.issue;
        const auto result = preflight.checkDayOptimal(anchor, preparation);
        EXPECT_EQ(result, (DesktopVideoExportPreflightResult{c.blocker, std::nullopt, {}}));
    }
    EXPECT_TRUE(tested.isEmpty());
    const auto entries = logs.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().message, "Day-optimal export preflight blocked.");
    EXPECT_EQ(logField(entries.back(), "issue"), "none");
}

TEST(DesktopVideoExportPreflight, DayOptimalMissingPathListsEveryClipThatUsesIt)
{
    testing::LoggingTestScope logs;
    QStringList tested;
    DayOptimalVideoExportPreparation preparation;
    // the same recording is linked to two sessions; s1's later chapter is not cut
    preparation.sessions = testing::dayOptimalSessions(
        {{"s1", 120'000, {{"/v/shared.mp4", 0, 60'000}, {"/v/s1-late.mp4", 60'000, 120'000}}},
         {"s2", 120'000, {{"/v/shared.mp4", 0, 120'000}}}});
    preparation.plan = OptimalLapVideoPlan::fromSections(
        {testing::dayOptimalSection(1, "s1", 2, 10'000, 20'000), testing::dayOptimalSection(2, "s2", 3, 30'000, 40'000)});
    const auto anchor = exportSummary(100'000);

    const auto result = dayPreflight(tested, {}).checkDayOptimal(anchor, preparation);
    EXPECT_EQ(tested, QStringList{"/v/shared.mp4"});
    EXPECT_EQ(result.blocker, DesktopVideoExportBlocker::sourceFileMissing);
    ASSERT_EQ(result.missingSources.size(), 2);
    EXPECT_EQ(result.missingSources[0], preparation.sessions.find("s1")->playbackData->videoSegments()[0]);
    EXPECT_EQ(result.missingSources[1], preparation.sessions.find("s2")->playbackData->videoSegments()[0]);
    const auto entry = findLogEntry(logs.entries(), QStringLiteral("Day-optimal export preflight blocked: linked footage"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "missing_files"), 1);
    EXPECT_EQ(logField(*entry, "contributors"), 2);

    tested.clear();
    EXPECT_TRUE(dayPreflight(tested, {"/v/shared.mp4"}).checkDayOptimal(anchor, preparation).isClear());

    // a contributor that is not loaded: the cuts do not resolve
    preparation.plan = OptimalLapVideoPlan::fromSections({testing::dayOptimalSection(1, "gone", 2, 10'000, 20'000)});
    const auto unresolved = dayPreflight(tested, {"/v/shared.mp4"}).checkDayOptimal(anchor, preparation);
    EXPECT_EQ(unresolved, (DesktopVideoExportPreflightResult{DesktopVideoExportBlocker::targetNotCovered,
                                                             SessionVideoExportFailureReason::lapVideoUnavailable, {}}));
}

TEST(LinkedFootageUnavailability, LeadingReasonOfSeveralClips)
{
    using R = LinkedFootageUnavailableReason;
    const LinkedFootageUnavailability cardA{R::volumeMissing, QStringLiteral("A")};
    const LinkedFootageUnavailability cardB{R::volumeMissing, QStringLiteral("B")};
    const LinkedFootageUnavailability gone{R::fileMissing, std::nullopt};
    const LinkedFootageUnavailability denied{R::permissionDenied, std::nullopt};
    struct Case {
        QList<LinkedFootageUnavailability> given;
        std::optional<LinkedFootageUnavailability> leading;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{cardA, gone, denied}, denied},
        {{cardA, gone}, gone},
        {{cardA, cardA}, cardA},
        {{cardA, cardB}, LinkedFootageUnavailability{R::volumeMissing, std::nullopt}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LinkedFootageUnavailability::leading(c.given), c.leading);
}

} // namespace
} // namespace quintrel
