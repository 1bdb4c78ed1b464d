#include "apps/desktop/features/media_import/desktop_day_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_day_import_dialog.h"

#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/gopro_stand_in_camera.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runOnIdleVirtualTime;

const QDateTime kDayStart(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc());

SessionRecordingSummary dayOf(const QString &id, int fromDayMinutes)
{
    SessionRecordingSummary s;
    s.id = id;
    s.carName = QStringLiteral("Kart ") + id;
    s.startedAt = kDayStart.addSecs(fromDayMinutes * 60);
    s.stoppedAt = s.startedAt.addSecs(20 * 60);
    return s;
}

struct DayFixture {
    DayFixture()
    {
        EXPECT_TRUE(camera.listen());
        // One recording covering most of each session, each in two chapters.
        for (int i = 0; i < 3; ++i) {
            const QDateTime at = kDayStart.addSecs(i * 3600 + 30);
            const QString recording = QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0'));
            camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX01") + recording + QStringLiteral(".MP4"), 3000 + i,
                Json(at.toSecsSinceEpoch()), 570, Json(at.toSecsSinceEpoch()));
            camera.addPatternFile(QStringLiteral("100GOPRO"), QStringLiteral("GX02") + recording + QStringLiteral(".MP4"), 2000 + i,
                Json(at.addSecs(570).toSecsSinceEpoch()), 600);
        }
    }
    QList<SessionRecordingSummary> sessions() const
    {
        return {dayOf(QStringLiteral("s1"), 0), dayOf(QStringLiteral("s2"), 60), dayOf(QStringLiteral("s3"), 120)};
    }
    void scan()
    {
        auto running = day.scanDay(sessions(), DesktopImportSource::goProUsb);
        runOnIdleVirtualTime(std::move(running), time);
    }

    FakeTime time;
    QTemporaryDir root;
    FakePreferencesStore preferences;
    FileSessionVideoLinkStore links {root.path()};
    SupportFolderStorageUsageProvider storage {root.path()};
    DesktopFolderVolumeStorage volumes {
        preferences, time, [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
    testing::StandInGoProCamera camera {&time};
    ConfiguredGoProCameraScanner scanner {camera.baseUri()};
    GoProMediaImportService service {{&scanner, &links, &storage, &time, &time, {}}};
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {&links, &volumes, &storage,
        std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), &time}};
    DesktopDayImport day {queue, &service, &links};
};

TEST(DesktopDayImport, ScansTheCameraOnceAndImportsEveryTickedSessionInOneJob)
{
    DayFixture f;
    f.scan();
    ASSERT_TRUE(f.day.dayBatch());
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::ready);
    EXPECT_EQ(f.day.dayBatch()->checkedCount(), 3);
    EXPECT_EQ(f.camera.countOf("/gopro/media/list"), 2); // the probe and one listing

    f.day.setDaySessionChecked(QStringLiteral("s3"), false);
    std::vector<DesktopImportOutcome> outcomes;
    auto listening = f.queue.outcomes().subscribe([&](const DesktopImportOutcome &o) { outcomes.push_back(o); });
    QStringList handedOn;
    auto importing = f.day.importDay([&](const SessionRecordingSummary &s, const QSet<QString> &before) {
        EXPECT_TRUE(before.isEmpty());
        handedOn.append(s.id);
    });
    runOnIdleVirtualTime(std::move(importing), f.time);
    EXPECT_EQ(f.day.dayBatch()->status, SessionVideoBatchStatus::complete);
    EXPECT_EQ(handedOn, QStringList({QStringLiteral("s1"), QStringLiteral("s2")}));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].activity.kind, DesktopImportActivityKind::day);
    EXPECT_EQ(outcomes[0].importedCount, 2);
    for (const char *id : {"s1", "s2"}) {
        const QByteArray links = [&] {
            QFile file(f.root.path() + QStringLiteral("/sessions/%1/video_links.json").arg(QString::fromLatin1(id)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        EXPECT_TRUE(links.contains("GX01")) << id;
        EXPECT_TRUE(links.contains("GX02")) << id;
    }
    EXPECT_FALSE(QFile::exists(f.root.path() + QStringLiteral("/sessions/s3/video_links.json")));
    EXPECT_TRUE(f.day.canStartDay());
}

TEST(DesktopDayImport, AFailedSessionLetsTheRunGoOnAndTheOutcomeKeepsItsFailedCount)
{
    DayFixture f;
    f.scan();
    f.camera.faults.faultyName = QStringLiteral("GX020002.MP4");
    f.camera.faults.downloadStatus = 404;
    std::vector<DesktopImportOutcome> outcomes;
    auto listening = f.queue.outcomes().subscribe([&](const DesktopImportOutcome &o) { outcomes.push_back(o); });
    auto importing = f.day.importDay({});
    runOnIdleVirtualTime(std::move(importing), f.time);
    const auto &batch = *f.day.dayBatch();
    EXPECT_EQ(batch.status, SessionVideoBatchStatus::complete);
    EXPECT_EQ(batch.entries[0].result, SessionVideoBatchEntryResult::imported);
    EXPECT_EQ(batch.entries[1].result, SessionVideoBatchEntryResult::failed);
    EXPECT_EQ(batch.entries[2].result, SessionVideoBatchEntryResult::imported);
    EXPECT_EQ(f.day.dayErrorFor(QStringLiteral("s2")), DesktopImportError::unexpected);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, DesktopImportOutcomeKind::completed);
    EXPECT_EQ(outcomes[0].importedCount, 2);
    EXPECT_EQ(outcomes[0].failedCount, 1);
    // The failed session keeps its choice, so a second run imports what is left.
    EXPECT_EQ(batch.pendingImports().size(), 1);
}

TEST(DesktopDayImport, ACameraScanWithoutACameraFailsWithItsErrorAndNoSessionsLeaveTheDayUntouched)
{
    DayFixture f;
    NullGoProCameraScanner nothing;
    GoProMediaImportService blind {{&nothing, &f.links, &f.storage, &f.time, &f.time, {}}};
    DesktopDayImport day {f.queue, &blind, &f.links};
    runOnIdleVirtualTime(day.scanDay({}, DesktopImportSource::goProUsb), f.time);
    EXPECT_FALSE(day.dayBatch());
    runOnIdleVirtualTime(day.scanDay(f.sessions(), DesktopImportSource::goProUsb), f.time);
    ASSERT_TRUE(day.dayBatch());
    EXPECT_EQ(day.dayBatch()->status, SessionVideoBatchStatus::failed);
    EXPECT_EQ(day.dayError(), DesktopImportError::cameraNotFound);
    EXPECT_FALSE(day.canScanDay(DesktopImportSource::folder));
}

TEST(DesktopDayImportDialog, ListsTheDaysSessionsRightToLeftInArabic)
{
    DayFixture f;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"ar"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    f.scan();
    DesktopDayImportDialog dialog(f.day, localization, nullptr);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("desktop-day-import-dialog"));
    for (const char *id : {"s1", "s2", "s3"}) {
        auto *row = dialog.findChild<QWidget *>(QStringLiteral("desktop-day-import-row-") + QString::fromLatin1(id));
        ASSERT_NE(row, nullptr) << id;
        auto *check = dialog.findChild<QCheckBox *>(QStringLiteral("desktop-day-import-check-") + QString::fromLatin1(id));
        ASSERT_NE(check, nullptr);
        EXPECT_TRUE(check->isChecked());
        QStringList texts;
        for (QLabel *label : row->findChildren<QLabel *>())
            texts.append(label->text());
        EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("الجلسة"))) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("GX01"))) << id;
    }
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("desktop-day-import-status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), localization.l10n().goProVideoImportSessionsSelected(3) + QStringLiteral(" · ")
            + localization.l10n().videoImportVideosToImport(3));
    // Unticking a session goes to the plan and the dialog draws it again.
    dialog.findChild<QCheckBox *>(QStringLiteral("desktop-day-import-check-s2"))->click();
    EXPECT_EQ(f.day.dayBatch()->checkedCount(), 2);
    auto *start = dialog.findChild<QPushButton *>(QStringLiteral("desktop-day-import-start"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), localization.l10n().goProVideoImportImportAction(2));
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

} // namespace
} // namespace quintrel
