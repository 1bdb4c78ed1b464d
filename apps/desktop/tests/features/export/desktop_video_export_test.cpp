#include "apps/desktop/features/export/desktop_video_export.h"

#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/features/settings/presentation/desktop_video_export_codec_section.h"
#include "apps/desktop/widgets/video_export_labels.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/features/video_export/data/file_video_export_queue_store.h"
#include "quintrel_core/features/video_export/domain/video_export_queue_entry.h"
#include "quintrel_core/features/video_export/presentation/video_export_queue_coordinator.h"
#include "quintrel_core/features/video_export/presentation/video_export_request_builder.h"
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"
#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"
#include "quintrel_core/tests/support/gps_only_streams.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/video_overlay_labels.h"
#include "quintrel_overlay/features/chase_map/data/desktop_chase_frame_prerenderer.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_export_service.h"
#include "quintrel_overlay/tests/features/video_export/ffmpeg_test_clips.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Jobs the test sets; capabilities answer or fail as told.
class RootExportService final : public SessionVideoExportService {
public:
    SessionVideoExportJobList jobs;
    SessionVideoExportCapabilities capabilities;
    bool capabilitiesFail = false;
    BroadcastStream<SessionVideoExportJobList> stream;

    // Hand-overs wait here for ever: the program is closed before any export gets going.
    bool holdHandOvers = false;
    int handOvers = 0;
    SharedPromise<> never;

    QCoro::Task<SessionVideoExportJobSnapshot> enqueueVideoExportJob(
        SessionVideoExportJobRequest, std::function<void(const SessionVideoExportProgress &)>) override
    {
        ++handOvers;
        if (holdHandOvers)
            co_await never.future();
        throw std::runtime_error("no render in these tests");
    }
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> cancelVideoExportJob(QString) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> pauseVideoExportJob(QString) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<SessionVideoExportJobSnapshot>> resumeVideoExportJob(QString) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<> clearVideoExportJob(QString) override { co_return; }
    QCoro::Task<SessionVideoExportJobList> listVideoExportJobs() override { co_return SessionVideoExportJobList(jobs); }
    QCoro::Task<SessionVideoExportCapabilities> videoExportCapabilities() override
    {
        if (capabilitiesFail)
            throw std::out_of_range("capabilities unreadable");
        const SessionVideoExportCapabilities copy = capabilities;
        co_return copy;
    }
    Subscription watchVideoExportJobs(std::function<void(const SessionVideoExportJobList &)> listener) override
    {
        listener(jobs);
        return stream.subscribe(std::move(listener));
    }
};

class RootPlayback final : public testing::GpsOnlyStreams<SessionPlaybackDataSource> {
public:
    QMap<QString, GpsSampleList> gps; // by session id; none: no samples
    std::function<void(const QString &sessionId)> loading;
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override
    {
        if (loading)
            loading(session.id);
        const GpsSampleList rows = gps.value(session.id);
        co_return rows;
    }
    std::optional<QString> findVideoFilePath(const SessionRecordingSummary &) override { return std::nullopt; }
};

class RootUnits final : public UnitPreferences {
public:
    QCoro::Task<SpeedUnit> loadSpeedUnit() override { co_return SpeedUnit::kmh; }
    QCoro::Task<PressureUnit> loadPressureUnit() override { co_return PressureUnit::kpa; }
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override { co_return TemperatureUnit::celsius; }
};

class RootBuiltInLayouts final : public BuiltInVideoOverlayLayoutCatalogSource {
public:
    QList<BuiltInVideoOverlayLayout> layouts;
    QList<BuiltInVideoOverlayLayout> load() const override { return layouts; }
};

BuiltInVideoOverlayLayout rootBuiltIn(
    const QString &slug, VideoOverlayLayoutOrientation orientation, std::optional<QString> documentId = std::nullopt)
{
    BuiltInVideoOverlayLayout entry;
    entry.slug = slug;
    entry.orientation = orientation;
    entry.layout = SessionVideoLayoutDocument(documentId.value_or(BuiltInVideoOverlayLayout::idFor(slug)));
    entry.layout.orientation = orientation;
    entry.layout.mainCameraSourceId = QStringLiteral("built-in");
    return entry;
}

class DesktopVideoExportTest : public ::testing::Test {
protected:
    DesktopVideoExport::Inputs inputs(bool withService = true, bool withPlayback = true)
    {
        DesktopVideoExport::Inputs in;
        in.chasePrerenderer = prerenderer;
        in.cleanupGuard = &guard;
        in.codecStore = &codecs;
        in.compositionStore = &compositions;
        in.explainUnavailableFootage = desktopUnavailableFootageExplainer();
        in.overlayLayouts = &overlayLayouts;
        in.defaultLayouts = &defaults;
        in.loadSessions = [this]() -> QCoro::Task<QList<SessionRecordingSummary>> {
            const QList<SessionRecordingSummary> copy = sessions;
            co_return copy;
        };
        in.linkStore = &links;
        in.playbackDataSource = withPlayback ? &playback : nullptr;
        in.exportService = withService ? &service : nullptr;
        in.settings = &settings;
        in.supportFolder = support.path();
        in.units = &units;
        in.clock = &time;
        in.timers = &time;
        in.chaseFrameFolder = support.filePath(QStringLiteral("chase"));
        in.trackCatalog = &catalog;
        return in;
    }
    // Kept to the end of the test: queue saves and preparations still run after their call.
    DesktopVideoExport *resolved()
    {
        m_roots.push_back(DesktopVideoExport::resolve(inputs()));
        DesktopVideoExport *root = m_roots.back().get();
        auto restoring = [](DesktopVideoExport *r) -> QCoro::Task<> {
            const SharedFuture<> restored = r->coordinator().rehydration();
            co_await restored;
        };
        runTask(restoring(root), &time);
        return root;
    }
    // Lets queued work end before the roots go: preparations run on workers, saves on the loop.
    void TearDown() override
    {
        for (auto &job : service.jobs)
            job.state = SessionVideoExportJobState::cancelled;
        service.stream.publish(service.jobs);
        for (const auto &root : m_roots) {
            EXPECT_TRUE(waitUntil([&] {
                time.flush();
                return !root->coordinator().hasActiveWork();
            }));
        }
        for (int turn = 0; turn < 5; ++turn)
            time.flush();
        m_roots.clear();
    }
    // Two timed sessions of one day on a track with sector split lines, no footage linked.
    void timedDayOnTheLoop()
    {
        TestTrack track;
        track.id = QStringLiteral("loop");
        track.name = QStringLiteral("Loop");
        catalog.replaceTracks({track});
        const LoopSession morning({{70, 70, 70, 70}, {75, 66, 70, 70}, {70, 70, 74, 66}});
        const LoopSession afternoon({{72, 68, 70, 70}, {70, 70, 70, 72}});
        const auto daySession = [&](const char *id, const LoopSession &loop, int hour) {
            SessionRecordingSummary s = exportSummary(loop.laps.back().endedAtMs);
            s.id = QString::fromUtf8(id);
            s.carId = QStringLiteral("car");
            s.trackId = QStringLiteral("loop");
            s.startedAt = QDateTime(QDate(2026, 5, 1), QTime(hour, 0), Qt::UTC);
            s.stoppedAt = s.startedAt.addMSecs(loop.laps.back().endedAtMs);
            s.laps = QList<SessionLapSummary>(loop.laps.begin(), loop.laps.end());
            playback.gps.insert(s.id, GpsSampleList::ofTable(loop.gps));
            return s;
        };
        sessions = {daySession("morning", morning, 10), daySession("afternoon", afternoon, 14)};
    }
    // Each session filmed whole by its own camera, in a plain colour of its own (ffmpeg makes the clips).
    void filmEachSessionWhole(const QHash<QString, QString> &colours)
    {
        for (const SessionRecordingSummary &session : sessions) {
            const qint64 lengthMs = session.startedAt.msecsTo(session.stoppedAt);
            const QString path = support.filePath("footage/" + session.id + ".mp4");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(makeColorClip(path, colours.value(session.id, QStringLiteral("red")), 320, 180, lengthMs));
            SessionVideoSegment clip;
            clip.localPath = path;
            clip.groupId = session.id + "-camera";
            clip.sessionEndMs = lengthMs;
            clip.durationMs = lengthMs;
            clip.syncOffsetMs = 0;
            clip.syncSource = SessionVideoSyncSources::manual.toString();
            clip.format = VideoMediaFormat{};
            clip.format->displayWidth = 320;
            clip.format->displayHeight = 180;
            runTask(links.saveSegmentsUnchecked(session, {clip}));
        }
    }
    VideoExportRequestDescriptor descriptor() const
    {
        VideoExportRequestDescriptor d;
        d.sessionId = QStringLiteral("session-1");
        d.metadata.sessionId = d.sessionId;
        d.metadata.sourceAssignmentKey = QStringLiteral("session-1|whole");
        d.layoutPayload = encodeVideoLayoutDocument(SessionVideoLayoutDocument(QStringLiteral("layout-1")));
        return d;
    }

    LoggingTestScope logs;
    FakeTime time;
    QTemporaryDir support;
    ChaseFramePrerenderer *prerenderer = nullptr;
    SessionVideoCleanupExportGuard guard;
    FakePreferencesStore preferences;
    PreferencesSettingsRepository settings {preferences};
    PreferencesVideoExportCodecStore codecs {preferences};
    PreferencesVideoLayoutStore layoutStore {preferences};
    LocalVideoLayoutRepository layouts {layoutStore};
    RootBuiltInLayouts builtIns;
    VideoOverlayLayouts overlayLayouts {layouts, builtIns};
    DefaultVideoOverlayLayouts defaults;
    FileSessionVideoCompositionStore compositions {support.path()};
    FileSessionVideoLinkStore links {support.path()};
    QList<SessionRecordingSummary> sessions {exportSummary(60'000)};
    RuntimeTrackCatalog catalog;
    RootPlayback playback;
    RootExportService service;
    RootUnits units;
    std::vector<std::unique_ptr<DesktopVideoExport>> m_roots;
};

TEST_F(DesktopVideoExportTest, GivesNothingWithoutServiceOrPlaybackAndLogsWhatItFound)
{
    struct Case {
        bool service, playback;
    };
    for (const Case c : {Case {false, true}, Case {true, false}, Case {false, false}}) {
        SCOPED_TRACE(::testing::Message() << "service " << c.service << " playback " << c.playback);
        LoggingTestScope scope;
        EXPECT_EQ(DesktopVideoExport::resolve(inputs(c.service, c.playback)), nullptr);
        const auto entry = findLogEntry(scope.entries(), QStringLiteral("Desktop video export resolved."));
        ASSERT_TRUE(entry);
        EXPECT_EQ(logField(*entry, "configured"), false);
        EXPECT_EQ(logField(*entry, "native_service"), c.service);
        EXPECT_EQ(logField(*entry, "telemetry_source"), c.playback);
        EXPECT_EQ(logField(*entry, "layouts"), true);
    }
}

TEST_F(DesktopVideoExportTest, ChaseMapElementsAreOfferedOnlyWithAPrerenderer)
{
    auto root = resolved();
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->requestBuilderForTesting().canRenderChaseFrames());
    auto entry = findLogEntry(logs.entries(), QStringLiteral("Desktop video export resolved."));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "configured"), true);
    EXPECT_EQ(logField(*entry, "chase_map"), false);

    NoChaseFramePrerenderer given;
    prerenderer = &given;
    EXPECT_TRUE(resolved()->requestBuilderForTesting().canRenderChaseFrames());
}

TEST_F(DesktopVideoExportTest, RetryJoiningAQueuedScopeKeepsThatEntrysDestination)
{
    // A restored export still encoding in the service.
    service.jobs = {{.id = QStringLiteral("job-1"),
        .state = SessionVideoExportJobState::running,
        .metadata = descriptor().metadata}};
    VideoExportQueueRecord record;
    record.id = QStringLiteral("entry-7");
    record.phase = VideoExportQueuePhase::encoding;
    record.nativeJobId = QStringLiteral("job-1");
    record.descriptor = descriptor();
    FileVideoExportQueueStore seed([folder = support.path()]() -> QCoro::Task<QString> { co_return folder; });
    runTask(seed.save({record.toJson()}));

    auto root = resolved();
    runTask(root->destinationStore().record(QStringLiteral("entry-7"), QStringLiteral("/videos/first.mp4")));
    const auto id = runTask(root->retry(descriptor(), QStringLiteral("/videos/again.mp4")), &time);
    EXPECT_EQ(id, QStringLiteral("entry-7"));
    const auto destinations = runTask(root->destinationStore().load());
    ASSERT_TRUE(destinations.find(QStringLiteral("entry-7")));
    EXPECT_EQ(destinations.find(QStringLiteral("entry-7"))->path, QStringLiteral("/videos/first.mp4"));
    EXPECT_EQ(destinations.entries().size(), 1u);
    const auto entry = findLogEntry(logs.entries(), QStringLiteral("Export retried."));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "joined_existing"), true);
    EXPECT_EQ(logField(*entry, "has_destination"), true);
}

TEST_F(DesktopVideoExportTest, RetryWithoutDestinationOrSessionLeavesTheDestinationsAlone)
{
    auto root = resolved();
    const auto id = runTask(root->retry(descriptor(), std::nullopt), &time);
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->isEmpty());
    EXPECT_TRUE(runTask(root->destinationStore().load()).isEmpty());
    EXPECT_FALSE(QFile::exists(root->destinationStore().filePath()));
    auto entry = findLogEntry(logs.entries(), QStringLiteral("Export retried."));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "joined_existing"), false);
    EXPECT_EQ(logField(*entry, "has_destination"), false);

    // A session that is gone cannot be rebuilt: nothing is queued or recorded.
    sessions.clear();
    EXPECT_EQ(runTask(root->retry(descriptor(), QStringLiteral("/videos/x.mp4")), &time), std::nullopt);
    EXPECT_TRUE(findLogEntry(logs.entries(), QStringLiteral("Retry could not rebuild the export.")));
    EXPECT_TRUE(runTask(root->destinationStore().load()).isEmpty());
}

TEST_F(DesktopVideoExportTest, LayoutChoicesListEachIdOnceWithTheEffectiveLayoutFirst)
{
    // The catalogue's own "default" takes the effective default's place; portrait entries are left out.
    builtIns.layouts = {rootBuiltIn(QStringLiteral("sprint"), VideoOverlayLayoutOrientation::landscape),
        rootBuiltIn(QStringLiteral("tall"), VideoOverlayLayoutOrientation::portrait),
        rootBuiltIn(QStringLiteral("plain"), VideoOverlayLayoutOrientation::landscape, "default")};
    SessionVideoLayoutDocument mine(QStringLiteral("mine"));
    SessionVideoLayoutDocument mineTall(QStringLiteral("mine-tall"));
    mineTall.orientation = VideoOverlayLayoutOrientation::portrait;
    SessionVideoLayoutLibrary library;
    library.presets = {mine, mineTall};
    runTask(layouts.saveLibrary(library));

    auto root = resolved();
    const auto choices = runTask(root->layoutChoices());
    QStringList ids;
    for (const auto &layout : choices)
        ids << layout->id;
    EXPECT_EQ(ids, (QStringList {"default", "builtin:sprint", "mine"}));
    EXPECT_EQ(choices[0]->mainCameraSourceId, QStringLiteral("built-in"));

    // A session filmed on a phone only is offered the portrait layouts, its own portrait default first.
    library.portraitLayoutId = QStringLiteral("mine-tall");
    runTask(layouts.saveLibrary(library));
    const SessionRecordingSummary session = sessions.first();
    SessionVideoSegment clip;
    clip.groupId = QStringLiteral("g");
    clip.sourceId = QStringLiteral("phoneRear");
    clip.localPath = support.filePath(QStringLiteral("phone.mp4"));
    {
        QFile file(clip.localPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    clip.sessionEndMs = 60'000;
    runTask(links.saveSegmentsUnchecked(session, {clip}));
    const auto tall = runTask(root->layoutChoicesFor(session));
    ids.clear();
    for (const auto &layout : tall)
        ids << layout->id;
    EXPECT_EQ(ids, (QStringList {"mine-tall", "builtin:tall"}));
}

TEST_F(DesktopVideoExportTest, FastExportIsFalseWhetherTheServiceAnswersOrFails)
{
    auto root = resolved();
    EXPECT_FALSE(runTask(root->fastExportAvailable()));
    service.capabilities.fastExport = true;
    EXPECT_TRUE(runTask(root->fastExportAvailable()));

    service.capabilitiesFail = true;
    EXPECT_FALSE(runTask(root->fastExportAvailable()));
    const auto entry = findLogEntry(logs.entries(), QStringLiteral("Fast export capability unavailable; no badge."));
    ASSERT_TRUE(entry);
    EXPECT_EQ(logField(*entry, "error"), "out_of_range");
}

TEST_F(DesktopVideoExportTest, ScreenBindingsCarryThePreflightsMissingClipsToTheirExplanation)
{
    auto root = resolved();
    DesktopSessionExportServices services = root->sessionExportServices();
    const SessionRecordingSummary session = sessions.first();
    const auto unlinked = runTask(services.check(session, SessionVideoExportTarget::wholeSession(true, session.laps)));
    EXPECT_EQ(unlinked.blocker, DesktopExportCheckBlocker::noLinkedFootage);

    SessionVideoSegment clip;
    clip.groupId = QStringLiteral("g");
    clip.localPath = QStringLiteral("/media/nobody-here/CARD/clip.mp4");
    DesktopVideoExportPreflightResult missing;
    missing.blocker = DesktopVideoExportBlocker::sourceFileMissing;
    missing.missingSources = {clip};
    const DesktopExportFootageCheck check = desktopExportFootageCheckOf(missing);
    EXPECT_EQ(check.missingSources, 1);
    EXPECT_EQ(desktopVideoExportPreflightResultOf(check), missing);
    const auto explained = runTask(services.explainMissingSources(check));
    EXPECT_EQ(explained, (DesktopExportFootageUnavailability {DesktopExportFootageUnavailability::Reason::volumeMissing,
                                                              QString("CARD")}));
}

// Two sessions of one car round the four-corner loop on one day, the loop in the catalogue.
TEST_F(DesktopVideoExportTest, SessionBindingsOfferTheSessionAndDayOptimalLapsOfTimedSessions)
{
    timedDayOnTheLoop();
    auto root = resolved();
    DesktopSessionExportServices services = root->sessionExportServices();

    const DesktopSessionOptimalLaps found = runTask(services.resolveOptimalLaps(sessions.first()), &time);
    ASSERT_TRUE(found.sessionOptimalPlan);
    EXPECT_EQ(found.sessionOptimalPlan->exportTarget().type, SessionVideoExportTargetType::optimalLap);
    EXPECT_EQ(found.unavailableReason, QStringLiteral("none"));
    EXPECT_TRUE(found.hasSectorSplitLines);
    EXPECT_EQ(found.dayOptimalCandidates.size(), 2);

    // No footage is linked: the day's optimal lap is worked out over both sessions, and the
    // check holds the export back for its unfilmed sectors.
    const DesktopExportFootageCheck check = runTask(services.checkDayOptimal(sessions.first()), &time);
    ASSERT_TRUE(check.dayOptimal);
    EXPECT_TRUE(check.blocker);
    EXPECT_TRUE(check.dayOptimal->hasIssue);
    ASSERT_TRUE(check.dayOptimal->headlineLapMs);
    EXPECT_GT(*check.dayOptimal->headlineLapMs, 0);
    EXPECT_EQ(check.dayOptimal->optimalLapMs, std::nullopt); // held back: no plan, so no plan length
    const auto prepared = findLogEntry(logs.entries(), QStringLiteral("Day optimal prepared for export."));
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(prepared->fields);
    EXPECT_EQ(prepared->fields->value("day_sessions", 0), 2);

    // Day optimal is never handed over without the preparation the check made.
    DesktopSessionExportServices fresh = root->sessionExportServices();
    const auto unprepared
        = runTask(fresh.prepareHandOver(sessions.first(),
                      SessionVideoExportTarget::wholeSession(true, sessions.first().laps), true, nullptr),
            &time);
    EXPECT_EQ(unprepared.check.blocker, DesktopExportCheckBlocker::optimalLapUnavailable);
    EXPECT_FALSE(unprepared.queue);
}

TEST_F(DesktopVideoExportTest, ClosingTheDialogStopsTheDayAnalysis)
{
    timedDayOnTheLoop();
    auto root = resolved();
    DesktopSessionExportServices services = root->sessionExportServices();
    runTask(services.resolveOptimalLaps(sessions.first()), &time);

    // The screen's model went before the day's sessions were analysed: the analysis stops at its
    // next look and nothing is prepared.
    services.disposed();
    const DesktopExportFootageCheck check = runTask(services.checkDayOptimal(sessions.first()), &time);
    EXPECT_FALSE(check.dayOptimal && check.dayOptimal->headlineLapMs);
    EXPECT_FALSE(findLogEntry(logs.entries(), QStringLiteral("Day optimal prepared for export.")));

    // Gone after the analysis, while the session's own export data loads: still nothing is logged
    // as prepared.
    DesktopSessionExportServices late = root->sessionExportServices();
    runTask(late.resolveOptimalLaps(sessions.first()), &time);
    bool analysed = false;
    playback.loading = [&](const QString &id) {
        if (id == QStringLiteral("afternoon"))
            analysed = true;
        else if (analysed)
            late.disposed();
    };
    runTask(late.checkDayOptimal(sessions.first()), &time);
    playback.loading = nullptr;
    EXPECT_TRUE(analysed);
    EXPECT_FALSE(findLogEntry(logs.entries(), QStringLiteral("Day optimal prepared for export.")));

    // A dialog opened again works it out.
    DesktopSessionExportServices reopened = root->sessionExportServices();
    runTask(reopened.resolveOptimalLaps(sessions.first()), &time);
    const DesktopExportFootageCheck again = runTask(reopened.checkDayOptimal(sessions.first()), &time);
    ASSERT_TRUE(again.dayOptimal);
    EXPECT_TRUE(again.dayOptimal->headlineLapMs);
}

// Lap 1 exported to r1.mp4 and, while that export runs, again to r2.mp4: the second is refused
// with the first one's file, nothing is left at r2.mp4 or beside it, and r1.mp4 stays the file
// the one export goes to.
TEST_F(DesktopVideoExportTest, ASecondExportOfTheSameLapToAnotherFileIsRefusedAndLeavesNothing)
{
    if (ffmpegForTests().isEmpty())
        GTEST_SKIP() << "no ffmpeg";
    timedDayOnTheLoop();
    filmEachSessionWhole({});
    const std::unique_ptr<AppLocalizations> l10n = lookupAppLocalizations(AppLocale{"en", {}, {}});
    const SessionRecordingSummary morning = sessions.first();
    const QString folder = support.filePath("videos");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The first export waits in its hand-over to the service, as a long render would.
    service.holdHandOvers = true;
    std::unique_ptr<DesktopVideoExport> root = DesktopVideoExport::resolve(inputs());
    runTask([](DesktopVideoExport *r) -> QCoro::Task<> { co_await r->coordinator().rehydration(); }(root.get()), &time);
    DesktopSessionExportServices services = root->sessionExportServices();
    const auto exportLap1To = [&](const QString &name) -> std::optional<DesktopExportQueued> {
        DesktopFilePanels panels;
        panels.saveFile = [&](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return QDir(folder).filePath(name); };
        const auto chosen = runTask(chooseDesktopSaveDestination(panels, QStringLiteral("Save"), QStringLiteral("lap.mp4")));
        if (!chosen)
            return std::nullopt;
        const DesktopExportHandOver handOver = runTask(
            services.prepareHandOver(morning, SessionVideoExportTarget::lap(morning.laps[1]), false, nullptr), &time);
        if (handOver.check.blocker || !handOver.queue)
            return std::nullopt;
        return runTask(handOver.queue(chosen->path, buildVideoOverlayLabels(*l10n), buildVideoExportJobText(*l10n)), &time);
    };

    const std::optional<DesktopExportQueued> first = exportLap1To("r1.mp4");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->alreadyGoingTo, std::nullopt);
    const std::optional<DesktopExportQueued> second = exportLap1To("r2.mp4");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->entryId, first->entryId);
    EXPECT_EQ(second->alreadyGoingTo, QDir(folder).filePath("r1.mp4"));

    ASSERT_EQ(root->coordinator().entries().size(), 1);
    EXPECT_FALSE(isTerminal(root->coordinator().entries().front().phase));
    const DesktopExportDestinations destinations = runTask(root->destinationStore().load());
    ASSERT_EQ(destinations.entries().size(), 1u);
    EXPECT_EQ(destinations.find(first->entryId)->path, QDir(folder).filePath("r1.mp4"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {".r1.mp4.pending"});
    EXPECT_TRUE(findLogEntry(logs.entries(), QStringLiteral("Export already queued; not duplicating")));
    // The root may go once its one preparation has reached the service and waits there.
    ASSERT_TRUE(waitUntil([&] {
        time.flush();
        return service.handOvers == 1;
    }, 120'000));

    // A hand-over that fails on the way (the destinations cannot be written) gives its claim up too.
    ASSERT_TRUE(QFile::remove(root->destinationStore().filePath()));
    ASSERT_TRUE(QDir().mkpath(root->destinationStore().filePath()));
    DesktopFilePanels panels;
    panels.saveFile = [&](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return QDir(folder).filePath("r3.mp4"); };
    const auto third = runTask(chooseDesktopSaveDestination(panels, QStringLiteral("Save"), QStringLiteral("lap.mp4")));
    ASSERT_TRUE(third);
    const DesktopExportHandOver lap2 = runTask(
        services.prepareHandOver(morning, SessionVideoExportTarget::lap(morning.laps[2]), false, nullptr), &time);
    ASSERT_TRUE(lap2.queue);
    EXPECT_THROW(runTask(lap2.queue(third->path, buildVideoOverlayLabels(*l10n), buildVideoExportJobText(*l10n)), &time),
                 std::exception);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {".r1.mp4.pending"});
}

// A day-optimal export queued behind a lap export, and the program closed before either ran: the
// next start restores both from the queue file and renders the day optimal lap from its plan.
// Each session is filmed whole by its own camera in a plain colour, so a frame tells whose
// footage it shows.
TEST_F(DesktopVideoExportTest, ADayOptimalExportQueuedBehindALapExportComesBackWithItsPlanAfterARestart)
{
    if (ffmpegForTests().isEmpty())
        GTEST_SKIP() << "no ffmpeg";
    timedDayOnTheLoop();
    const QHash<QString, QString> colours{{"morning", "red"}, {"afternoon", "blue"}};
    filmEachSessionWhole(colours);
    const std::unique_ptr<AppLocalizations> l10n = lookupAppLocalizations(AppLocale{"en", {}, {}});
    const SessionRecordingSummary morning = sessions.first();
    const auto queue = [&](DesktopSessionExportServices &services, const SessionVideoExportTarget &target,
                           bool dayOptimal, const QString &file) {
        const DesktopExportHandOver handOver = runTask(services.prepareHandOver(morning, target, dayOptimal, nullptr), &time);
        ASSERT_FALSE(handOver.check.blocker) << file.toStdString();
        ASSERT_TRUE(handOver.queue);
        const auto queued = runTask(handOver.queue(support.filePath(file), buildVideoOverlayLabels(*l10n),
                                                   buildVideoExportJobText(*l10n)), &time);
        ASSERT_TRUE(queued && !queued->entryId.isEmpty() && !queued->alreadyGoingTo) << file.toStdString();
    };

    // The first run: a lap export, then the day optimal lap behind it; the program is closed
    // while the lap export is being handed over, once the queue file holds both.
    service.holdHandOvers = true;
    {
        std::unique_ptr<DesktopVideoExport> first = DesktopVideoExport::resolve(inputs());
        runTask([](DesktopVideoExport *r) -> QCoro::Task<> { co_await r->coordinator().rehydration(); }(first.get()), &time);
        DesktopSessionExportServices services = first->sessionExportServices();
        runTask(services.resolveOptimalLaps(morning), &time);
        const DesktopExportFootageCheck check = runTask(services.checkDayOptimal(morning), &time);
        ASSERT_TRUE(check.dayOptimal);
        ASSERT_FALSE(check.blocker) << "every sector's quickest pass is filmed";
        queue(services, SessionVideoExportTarget::lap(morning.laps[1]), false, "lap2.mp4");
        queue(services, SessionVideoExportTarget::wholeSession(true, morning.laps), true, "day-optimal.mp4");
        FileVideoExportQueueStore file([this]() -> QCoro::Task<QString> { co_return support.path(); });
        ASSERT_TRUE(waitUntil([&] {
            time.flush();
            return service.handOvers == 1 && runTask(file.load()).size() == 2;
        }, 120'000));
    }

    // The second run renders for real and finds both where the first left them.
    SystemClock clock;
    QtTimerService timers;
    FfmpegVideoExportService ffmpeg(support.filePath("renders"), ffmpegForTests(), {clock, timers});
    DesktopVideoExport::Inputs in = inputs();
    in.exportService = &ffmpeg;
    in.clock = &clock;
    in.timers = &timers;
    m_roots.push_back(DesktopVideoExport::resolve(in));
    VideoExportQueueCoordinator &coordinator = m_roots.back()->coordinator();
    const auto finished = [&] {
        const QList<VideoExportQueueEntry> entries = coordinator.entries();
        return entries.size() == 2 && std::all_of(entries.begin(), entries.end(), [](const VideoExportQueueEntry &e) {
                   return e.phase == VideoExportQueuePhase::completed || e.phase == VideoExportQueuePhase::failed
                          || e.phase == VideoExportQueuePhase::cancelled;
               });
    };
    // real encodes on a busy machine: ctest's time-out is the real bound
    ASSERT_TRUE(waitUntil(finished, 600'000));
    const auto restored = findLogEntry(logs.entries(), QStringLiteral("Restored persisted exports after relaunch"));
    ASSERT_TRUE(restored);
    EXPECT_EQ(logField(*restored, "count"), 2);
    const QList<VideoExportQueueEntry> entries = coordinator.entries();
    EXPECT_EQ(entries[0].phase, VideoExportQueuePhase::completed) << entries[0].errorMessage.value_or("").toStdString();
    ASSERT_EQ(entries[1].phase, VideoExportQueuePhase::completed) << entries[1].errorMessage.value_or("").toStdString();
    ASSERT_TRUE(entries[1].descriptor.dayOptimal);
    // Each is delivered where the first run was told to put it.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(support.filePath("lap2.mp4")).isFile(); }, 60'000));
    const QString video = support.filePath("day-optimal.mp4");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(video).isFile(); }, 60'000));

    // The plan splices both sessions' laps: each run's frames show its own session's camera.
    const QList<DayOptimalExportDescriptorSegment> &plan = entries[1].descriptor.dayOptimal->segments;
    QSet<QString> contributors;
    for (const DayOptimalExportDescriptorSegment &run : plan)
        contributors.insert(run.sessionId);
    ASSERT_EQ(contributors, (QSet<QString>{"morning", "afternoon"}));
    const ProbedMedia probed = ffprobeMedia(video);
    ASSERT_GT(probed.width * probed.height, 0);
    // The share of a frame in one camera's colour, as it survives yuv420p.
    const auto shareOf = [&](const QByteArray &rgb, const QString &colour) {
        qint64 matching = 0;
        for (qsizetype i = 0; i + 2 < rgb.size(); i += 3) {
            const int r = quint8(rgb[i]), g = quint8(rgb[i + 1]), b = quint8(rgb[i + 2]);
            matching += colour == "red" ? (r > 150 && g < 90 && b < 90) : (b > 150 && r < 90 && g < 90);
        }
        return double(matching) / double(probed.width * probed.height);
    };
    // The file opens with 4 s of the first lap's run-up: its footage starts well before that lap.
    constexpr qint64 kLeadInMs = 4'000;
    ASSERT_GE(plan.first().telemetryStartMs, kLeadInMs);
    for (const DayOptimalExportDescriptorSegment &run : plan) {
        // just inside the run, where its lap's section starts
        const qint64 atMs = kLeadInMs + run.outputStartMs + 300;
        SCOPED_TRACE(::testing::Message() << run.sessionId.toStdString() << " lap " << run.lapNumber << " at " << atMs);
        const QByteArray rgb = videoFrameRgb(video, atMs);
        ASSERT_EQ(rgb.size(), probed.width * probed.height * 3);
        const QString own = colours.value(run.sessionId);
        const QString other = own == "red" ? "blue" : "red";
        EXPECT_GT(shareOf(rgb, own), 0.5);
        EXPECT_LT(shareOf(rgb, other), 0.01);
    }
}

} // namespace
} // namespace quintrel
