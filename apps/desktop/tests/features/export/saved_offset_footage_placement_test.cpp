// Footage placed alike by the player, the lap workbench, the lap table's coverage and the
// export dialog's laps: a recording saved at a manual sync offset of -395 s, and one with no
// saved offset at all, moved by the phone clock lag its session's data carries.

#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/export/desktop_video_export_preflight.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"
#include "apps/desktop/features/lap_analysis/video/lap_video_entry.h"
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "apps/desktop/features/sessions/session_video_review_input.h"
#include "apps/desktop/tests/features/export/session_export_fakes.h"
#include "apps/desktop/tests/features/session_video/session_video_test_playback.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/session_playback/domain/session_footage_clock_lag.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::exportSummary;
using testing::exportTimedLap;

constexpr qint64 kSavedOffsetMs = -395'000;

// Two chapters whose files say 0-300 s and 300-600 s of the session, saved at -395 s: the
// player shows them from 395 s to 995 s.
QList<SessionVideoSegment> savedRecording()
{
    QList<SessionVideoSegment> chapters;
    for (int i = 0; i < 2; ++i) {
        SessionVideoSegment chapter;
        chapter.localPath = QStringLiteral("/footage/GX0%1.MP4").arg(i + 1);
        chapter.groupId = QStringLiteral("front");
        chapter.sourceId = QStringLiteral("front");
        chapter.chapterIndex = i + 1;
        chapter.sessionStartMs = i * 300'000;
        chapter.sessionEndMs = (i + 1) * 300'000;
        chapter.durationMs = 300'000;
        chapter.syncOffsetMs = kSavedOffsetMs;
        chapter.syncSource = SessionVideoSyncSources::manual.toString();
        chapters << chapter;
    }
    return chapters;
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

TEST(SavedSyncOffsetPlacement, WorkbenchLapTableAndExportDialogAgreeWithThePlayer)
{
    testing::LoggingTestScope logging;
    const QList<SessionVideoSegment> linked = savedRecording();
    // Lap 1 lies under the files' own span only, lap 7 under the footage as played only.
    const SessionLapSummary early = exportTimedLap(1, 100'000, 160'000);
    const SessionLapSummary late = exportTimedLap(7, 700'000, 760'000);
    SessionRecordingSummary session = exportSummary(1'000'000, {early, late});
    // Saving an offset writes it on the session as well as on the clips.
    session.videoTelemetryOffsetMs = kSavedOffsetMs;

    // The lap workbench, after a restart: the offset read back from the clips.
    QList<std::pair<SessionVideoSegment, QString>> playable;
    for (const SessionVideoSegment &chapter : linked)
        playable.append({chapter, chapter.localPath});
    const QList<SessionVideoClip> workbench = lapVideoClipsAsPlayed(sessionVideoClipsOf(playable), nullptr);
    EXPECT_FALSE(lapHasAnyFootage(workbench, early, 0));
    EXPECT_TRUE(lapHasAnyFootage(workbench, late, 0));

    // The lap table's camera marks.
    const std::vector<SessionVideoSegment> table = sessionVideoSegmentsAsPlayed(
        linked, [](const QString &) { return std::optional<qint64>(kSavedOffsetMs); }, 0);
    EXPECT_EQ(SessionReviewModel::coverageOf(early, table), SessionLapFootageCoverage::none);
    EXPECT_EQ(SessionReviewModel::coverageOf(late, table), SessionLapFootageCoverage::full);

    // The export dialog over the export's own footage check of the stored clips.
    DesktopVideoExportPreflight preflight(
        [linked](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
            const QList<SessionVideoSegment> copy = linked;
            co_return copy;
        },
        [](const QString &) { return true; },
        [](QList<SessionVideoSegment>) -> QCoro::Task<QMap<QString, LinkedFootageUnavailability>> {
            co_return QMap<QString, LinkedFootageUnavailability>{};
        });
    testing::FakeSessionExportServices fake;
    DesktopSessionExportServices services = fake.services();
    services.check = [&preflight](SessionRecordingSummary checked,
                         SessionVideoExportTarget target) -> QCoro::Task<DesktopExportFootageCheck> {
        auto checking = preflight.check(std::move(checked), std::move(target));
        const DesktopVideoExportPreflightResult result = co_await std::move(checking);
        co_return desktopExportFootageCheckOf(result);
    };
    const auto layout = testing::exportLayoutWithIntro(std::nullopt);
    auto model = std::make_shared<DesktopSessionExportViewModel>(services, [layout] { return layout; }, session);
    const auto l10n = lookupAppLocalizations(AppLocale{"en", {}, {}});
    DesktopVideoExportDialogServices dialogServices;
    dialogServices.fastExportAvailable = []() -> QCoro::Task<bool> { co_return false; };
    DesktopVideoExportDialog dialog(*l10n, dialogServices, model);
    dialog.show();
    settle();
    const auto blockedFor = [&](const SessionLapSummary &lap) {
        auto *row = dialog.findChild<QAbstractButton *>(QStringLiteral("desktop-export-scope-lap-%1").arg(lap.number));
        EXPECT_NE(row, nullptr) << lap.number;
        if (row)
            row->click();
        settle();
        return dialog.findChild<QLabel *>(QStringLiteral("desktop-export-blocked-text")) != nullptr;
    };
    EXPECT_TRUE(blockedFor(early));
    EXPECT_FALSE(blockedFor(late));
    EXPECT_FALSE(model->blocker().has_value());
}

TEST(SavedSyncOffsetPlacement, FootageWithoutASavedOffsetMovesByOneLagForThePlayerTheWorkbenchAndTheLapTable)
{
    // One chapter whose file says 0-60 s of the session, never synced; the session's data
    // carries a phone clock lag of 1.5 s that nothing remembered for the session this run.
    SessionVideoSegment chapter;
    chapter.localPath = QStringLiteral("/footage/PHONE.MP4");
    chapter.groupId = QStringLiteral("phone");
    chapter.sourceId = QStringLiteral("phone");
    chapter.sessionEndMs = 60'000;
    chapter.durationMs = 60'000;
    SessionPlaybackData::Inputs in;
    in.gpsSamples = withGpsDeliveryLag(testing::gpsOnlyPlayback()->gpsSamples(), 1'500);
    const SessionPlaybackDataPtr data = SessionPlaybackData::make(std::move(in));
    const SessionLapSummary first = exportTimedLap(1, 60'500, 120'000);
    const SessionRecordingSummary session = exportSummary(200'000, {first});
    ASSERT_EQ(sessionPhoneClockLagMs(session.id), 0);
    const qint64 lag = sessionFootageClockLagMs(data.get(), session.id);
    EXPECT_EQ(lag, 1'500);
    EXPECT_EQ(sessionFootageClockLagMs(nullptr, session.id), 0);

    // The player: the file's last second lies under lap 1.
    const SessionVideoTimelineMappingPlan player({SessionVideoTimelineEntry{chapter, {}, std::nullopt, 0}}, lag, 0, 0);
    EXPECT_TRUE(player.covers(first.startedAtMs));
    EXPECT_FALSE(player.covers(first.startedAtMs + 1'000));

    // The lap workbench finds footage for lap 1.
    const QList<SessionVideoClip> workbench = lapVideoClipsAsPlayed(sessionVideoClipsOf({{chapter, chapter.localPath}}), nullptr);
    EXPECT_TRUE(lapHasAnyFootage(workbench, first, lag));

    // The lap table's coverage reads the same second, not "Not covered".
    const std::vector<SessionVideoSegment> table
        = sessionVideoSegmentsAsPlayed({chapter}, [](const QString &) { return std::optional<qint64>(); }, lag);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.front().sessionStartMs, 1'500);
    EXPECT_EQ(table.front().sessionEndMs, 61'500);
    EXPECT_EQ(SessionReviewModel::coverageOf(first, table), SessionLapFootageCoverage::partial);
}

} // namespace
} // namespace quintrel
