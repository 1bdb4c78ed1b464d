// The session video export dialog over the real export root: a recorded session with a linked
// ffmpeg clip is exported through the real engine and delivered into the chosen folder.

#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "apps/desktop/tests/features/export/video_export_frame_checks.h"
#include "apps/desktop/tests/features/export/video_export_session_fixture.h"

#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/video_overlay/data/asset_built_in_video_overlay_layout_catalog_source.h"
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

using testing::ffmpegForTests;
using testing::ffprobeMedia;
using testing::serveTask;
using testing::VideoExportSessionFixture;
using testing::VideoExportSessionSuite;

// Everything start-up hands the export root, over the recorded session.
struct ExportRootHost {
    // The inputs receive plain pointers to members of this host, so it must neither move nor go
    // away while the root is in use. The body runs after all members are built, which makes the
    // pointers valid when resolve uses them.
    explicit ExportRootHost(VideoExportSessionFixture &fixture)
        : fixture(fixture)
        , compositions(fixture.supportFolder())
    {
        DesktopVideoExport::Inputs inputs;
        inputs.cleanupGuard = &guard;
        inputs.codecStore = &codecs;
        inputs.compositionStore = &compositions;
        // An empty map means no clip is ever explained as unavailable.
        inputs.explainUnavailableFootage =
            [](QList<SessionVideoSegment>) -> QCoro::Task<QMap<QString, LinkedFootageUnavailability>> {
            co_return QMap<QString, LinkedFootageUnavailability>{};
        };
        inputs.overlayLayouts = &overlayLayouts;
        inputs.defaultLayouts = &defaults;
        // The session is captured by value, and the export root sees it as the only recorded
        // session.
        inputs.loadSessions = [session = fixture.session()]() -> QCoro::Task<QList<SessionRecordingSummary>> {
            co_return QList<SessionRecordingSummary>{session};
        };
        inputs.linkStore = &fixture.links();
        // Probing answers blank metadata, so nothing in this setup may depend on a size or length
        // obtained this way.
        inputs.probeVideo = [](QString) -> QCoro::Task<VideoFileMetadata> { co_return VideoFileMetadata{}; };
        inputs.playbackDataSource = &fixture.playback();
        inputs.exportService = &service;
        // The same settings object serves as settings and as the source of units, so both read
        // from one preferences store.
        inputs.settings = &settings;
        inputs.supportFolder = fixture.supportFolder();
        inputs.units = &settings;
        inputs.clock = &clock;
        inputs.timers = &timers;
        inputs.chaseFrameFolder = work.filePath(QStringLiteral("chase"));
        // The result can be null, which is why the test asserts on root before using it.
        root = DesktopVideoExport::resolve(std::move(inputs));
    }

    // The order of the members matters. The preferences come before the stores built on them, each
    // store before the repository that wraps it, and the folder, clock and timers before the
    // service that takes them.
    VideoExportSessionFixture &fixture;
    // Declared ahead of the service and the root, so the folder is removed only after both are
    // gone.
    QTemporaryDir work;
    FakePreferencesStore preferences;
    PreferencesSettingsRepository settings{preferences};
    PreferencesVideoExportCodecStore codecs{preferences};
    PreferencesVideoLayoutStore layoutStore{preferences};
    LocalVideoLayoutRepository layouts{layoutStore};
    AssetBuiltInVideoOverlayLayoutCatalogSource builtIns;
    VideoOverlayLayouts overlayLayouts {layouts, builtIns};
    DefaultVideoOverlayLayouts defaults;
    SessionVideoCleanupExportGuard guard;
    FileSessionVideoCompositionStore compositions;
    SystemClock clock;
    QtTimerService timers;
    // Renders go to an exports folder inside the temporary one; the test searches that folder
    // later for files left behind.
    FfmpegVideoExportService service{work.filePath(QStringLiteral("exports")), ffmpegForTests(), {clock, timers}};
    // Declared last and so destroyed first, while the members it points to still exist.
    std::unique_ptr<DesktopVideoExport> root;
};

class DesktopVideoExportDialogEndToEndTest : public VideoExportSessionSuite {
protected:
    // Deferred deletions are sent explicitly because processEvents alone does not reliably run
    // them outside a running event loop. Without that step, widgets replaced by a rebuild would
    // linger and still be found by name.
    static void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

TEST_F(DesktopVideoExportDialogEndToEndTest, ExportsTheChosenLapIntoTheChosenFolderThroughTheRealEngine)
{
    // The recorded session is shared by the suite, but the host is built per test, so preferences
    // and the working folder start out empty.
    ExportRootHost host(*s_fixture);
    ASSERT_TRUE(host.root);
    DesktopVideoExport &root = *host.root;
    const auto l10n = lookupAppLocalizations(AppLocale{"en", {}, {}});

    // The user picks a folder in the save panel; the panel answers the suggested name in it.
    QTemporaryDir chosenFolder;
    QStringList suggestions;
    DesktopVideoExportDialogServices services = root.dialogServices();
    // Just the panel is replaced. The choice still goes through chooseDesktopSaveDestination, so
    // the code between the dialog and the panel is exercised too.
    services.chooseSaveDestination = [&](QString title, QString suggested) -> QCoro::Task<std::optional<QString>> {
        // The panels live in this coroutine's frame and so stay valid while the choice below is
        // awaited.
        DesktopFilePanels panels;
        panels.saveFile = [&](QString, QString name) -> QCoro::Task<std::optional<QString>> {
            suggestions << name;
            co_return QDir(chosenFolder.path()).filePath(name);
        };
        auto choosing = chooseDesktopSaveDestination(panels, std::move(title), std::move(suggested));
        const std::optional<DesktopSaveDestination> chosen = co_await std::move(choosing);
        // A cancelled panel is passed on as no value, the same answer the view model treats as an
        // abandoned export.
        if (!chosen)
            co_return std::nullopt;
        co_return copyOf(chosen->path);
    };

    // The layout is fetched once, and the model's getter keeps returning that snapshot, so the
    // layout cannot change between the choice and the hand-over.
    const DesktopVideoExportLayoutSnapshot snapshot = serveTask(root.layoutSnapshotFor(s_fixture->session()));
    ASSERT_TRUE(snapshot.layout);
    auto model = std::make_shared<DesktopSessionExportViewModel>(
        root.sessionExportServices(), [layout = snapshot.layout] { return layout; }, s_fixture->session());

    std::optional<DesktopExportDeliveryEvent> delivered;
    // Subscribed before the dialog opens, so a delivery cannot happen unnoticed.
    const Subscription deliveries =
        root.delivery().outcomes().subscribe([&](const DesktopExportDeliveryEvent &event) { delivered = event; });

    DesktopVideoExportDialog dialog(*l10n, services, model);
    dialog.show();
    settle();
    auto *lap = dialog.findChild<QRadioButton *>(QStringLiteral("desktop-export-scope-lap-2"));
    ASSERT_NE(lap, nullptr);
    lap->click();
    settle();
    // the footage check of the new choice runs on the linked clip
    auto *exportButton = dialog.findChild<QPushButton *>(QStringLiteral("desktop-export-enqueue"));
    ASSERT_NE(exportButton, nullptr);
    // Both conditions are needed: a click on a disabled button does nothing, and the blocker read
    // next is only meaningful once the check has ended.
    ASSERT_TRUE(testing::waitUntil([&] { return !model->checking() && exportButton->isEnabled(); }, 60'000));
    EXPECT_FALSE(model->blocker());
    // the check rebuilt the choices: the rebuilt list is on screen, with the lap still chosen
    // later checks may rebuild them again, so the radio is looked up afresh each time
    const auto lapOnScreen = [&] {
        // Several radios can carry this name for a moment, since replaced ones live on until their
        // deferred deletion. A non-empty visible region singles out the one really on screen.
        const auto radios = dialog.findChildren<QRadioButton *>(QStringLiteral("desktop-export-scope-lap-2"));
        return std::any_of(radios.begin(), radios.end(),
                           [](QRadioButton *radio) { return !radio->visibleRegion().isEmpty() && radio->isChecked(); });
    };
    EXPECT_TRUE(testing::waitUntil(lapOnScreen, 5'000));
    exportButton->click();
    // The dialog closes by itself once the hand-over succeeds. Encoding goes on afterwards, so a
    // closed dialog does not yet mean a finished file.
    ASSERT_TRUE(testing::waitUntil([&] { return !dialog.isVisible(); }, 60'000));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // One suggestion means the panel was asked once; its name is needed below to find the
    // delivered file.
    ASSERT_EQ(suggestions.size(), 1);

    // real encodes on a busy machine: ctest's time-out is the real bound
    ASSERT_TRUE(testing::waitUntil([&] { return delivered.has_value(); }, 300'000));
    EXPECT_EQ(delivered->outcome, DesktopExportDeliveryOutcome::delivered);
    const QString file = QDir(chosenFolder.path()).filePath(suggestions.first());
    // Asserted because probing and the frame checks need a file with content.
    ASSERT_GT(QFileInfo(file).size(), 0) << file.toStdString();
    // moved, not copied: no rendered video is left in the exports folder
    QStringList leftovers;
    // The search covers subfolders, so a render left in a folder of its own is found as well.
    QDirIterator rendered(host.work.filePath(QStringLiteral("exports")), {QStringLiteral("*.mp4")}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (rendered.hasNext())
        leftovers << rendered.next();
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(QStringLiteral(", ")).toStdString();
    const testing::ProbedMedia probed = ffprobeMedia(file);
    testing::expectH264Picture(probed, testing::kClipWidth, testing::kClipHeight);
    // lap 2 with its 4 s lead-in, up to the end of the footage
    const qint64 lengthMs = testing::kClipEndMs - (testing::kFirstTimedLapMs + testing::kLapLengthMs - 4'000);
    // The lead-in moves the start 4'000 ms ahead of lap 2, which itself begins one lap length
    // after the first timed lap. The tolerance of 0.05 s is one and a half frames at 30 frames per
    // second.
    EXPECT_NEAR(probed.durationS, lengthMs / 1000.0, 0.05);
    // The frame count is exact and rounded down by the integer division: 10'000 ms would give 300
    // frames, and 10'010 ms as well.
    EXPECT_EQ(probed.frames, int(lengthMs * 30 / 1000));
    // The rev-light times that follow count from the start of the exported file, so the 4'000 ms
    // lead-in is added to each time within the lap.
    EXPECT_TRUE(probed.hasAudio);
    // the session's own layout drew the overlay: lap 2 revs 900 ms in
    testing::expectRevLights(file, host.work.path(), 4'000 + testing::kIdleIntoLapMs, 4'000 + testing::kRevvedIntoLapMs);
}

} // namespace
} // namespace quintrel
