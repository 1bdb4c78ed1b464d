/*
 * Checks how the sessions page reacts when footage of a session arrives, disappears or is
 * synchronised. The tests replace single services of the fixture with counting or recording
 * lambdas, show the page, and then act through the import queue, a click or the page's own
 * methods. Where something must be updated in place, widgets are remembered before the step and
 * compared after it, since equal content alone would not reveal a rebuild. Objects that the
 * services point to are declared before the ShownPage, so they are still there while the page is
 * torn down.
 */
#include "apps/desktop/tests/features/sessions/sessions_page_fixture.h"

namespace quintrel {
namespace {

using namespace quintrel::testing;
using namespace sessions_page_test;

TEST(SessionsPageView, AFootageImportOfTheOpenSessionReachesItsLapPageInPlace)
{
    PageFixture f;
    // Runs on the fixture's clock, so settling the page also serves the timers of the queue. The
    // page gets only a pointer to it.
    DesktopSessionImport importer{DesktopSessionImport::Collaborators{.clock = &f.time}};
    SessionsPage::Services services = f.services();
    services.importer = &importer;
    int opened = 0;
    std::vector<std::tuple<QString, qint64, bool>> updates;
    // The lap page service returns a widget together with a callback for later changes. Counting
    // the calls here and recording those of the callback tells a page opened anew from one that is
    // updated.
    services.lapPage = [&](const SessionRecordingSummary &, const SessionLapSummary &, SessionsLapPageInputs in,
                           QWidget *parent) -> SessionsLapPage {
        ++opened;
        // No import has run yet, and the lap opened below is the 59000 one, faster than the 61000
        // of "late" on the same layout.
        EXPECT_EQ(in.footageRevision, 0);
        EXPECT_TRUE(in.ownsAllTimeBestLap);
        auto *page = new QLabel(QStringLiteral("lap page"), parent);
        page->setObjectName("lap-page");
        return {page, [&](const SessionRecordingSummary &session, const SessionLapSummary &, qint64 revision, bool ownsBest) {
                    updates.emplace_back(session.id, revision, ownsBest);
                }};
    };
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    // Stands for opening the row of the second lap, the faster of the two.
    Q_EMIT shown.find<DesktopDataGrid>("session-lap-grid")->openRequested(sessionLapKey(f.sessions[0].laps[1]));
    shown.settle(f);
    ASSERT_EQ(shown.page->place(), "lapAnalysis");
    QPointer<QWidget> lapPage = shown.find<QLabel>("lap-page");
    ASSERT_NE(lapPage, nullptr);

    // Another session's import leaves the lap alone; the open session's reaches the same page,
    // and no widget of the sessions page is made or goes.
    const auto before = widgetsOf(shown.page);
    // The session "late", which is not the open one.
    finishFootageImport(importer, f.sessions[1]);
    shown.settle(f);
    finishFootageImport(importer, f.sessions[0]);
    shown.settle(f);
    int gone = 0;
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(lapPage.isNull());
    EXPECT_EQ(shown.find<QLabel>("lap-page"), lapPage.data());
    EXPECT_TRUE(lapPage->isVisible());
    ASSERT_FALSE(updates.empty());
    // Only the last update is compared, so the page may send more than one. The revision is 1
    // after two finished imports because the one for "late" does not count towards "early".
    EXPECT_EQ(updates.back(), (std::tuple<QString, qint64, bool>{"early", 1, true}));
    EXPECT_EQ(shown.page->footageRevision("early"), 1);
    EXPECT_EQ(shown.page->place(), "lapAnalysis");

    // A faster lap of the track in another session takes the all-time best from the open one.
    f.sessions[1].laps[0].durationMs = 58'000;
    // The 58000 now in "late" beats the 59000 of the open session once the list is read again. The
    // best-lap flag must turn false while the revision stays 1, as no further import ran.
    f.changes.publish({});
    f.time.advance(50);
    shown.settle(f);
    EXPECT_EQ(opened, 1);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back(), (std::tuple<QString, qint64, bool>{"early", 1, false}));
    // Compared with the same snapshot as before, so this covers the imports and the reload
    // together. The count of gone widgets starts from zero in each call.
    EXPECT_TRUE(widgetsMadeSince(shown.page, before, &gone).isEmpty());
    EXPECT_EQ(gone, 0);
}

TEST(SessionsPageView, AFootageImportOfTheOpenSessionRebuildsOnlyWhatShowsTheFootage)
{
    PageFixture f;
    DesktopSessionImport importer{DesktopSessionImport::Collaborators{.clock = &f.time}};
    SessionsPage::Services services = f.services();
    services.importer = &importer;
    // No clip until the import has run.
    int reads = 0;
    services.loadVideoSegments = [&](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
        // The first read finds nothing and later ones find one clip, so the clip can only show if
        // the page reads again after the import.
        ++reads;
        QList<SessionVideoSegment> found;
        if (reads > 1)
            found << SessionVideoSegment{.localPath = QStringLiteral("/clips/early.mp4"), .groupId = QStringLiteral("g1")};
        co_return found;
    };
    // The footage actions read which clips are linked when they are made.
    int actionsMade = 0;
    services.footageActions = [&](const SessionRecordingSummary &) -> QWidget * {
        // The running number in the name identifies which call made the widget, so an old one left
        // standing can be told from its successor.
        auto *actions = new QWidget;
        actions->setObjectName(QStringLiteral("footage-actions-%1").arg(++actionsMade));
        return actions;
    };
    services.footageCommands.push_back({"add-video-files", [](const AppLocalizations &) { return QStringLiteral("Add video files…"); },
        [](QWidget *, const SessionRecordingSummary &) {}});
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    // Built from the current count and not from 1, so the test does not depend on how often the
    // actions were made while the page settled.
    const QString actionsBefore = QStringLiteral("footage-actions-%1").arg(actionsMade);
    ASSERT_NE(shown.find(actionsBefore), nullptr);
    EXPECT_NE(shown.find("session-footage-add-video-files"), nullptr);
    QPointer<QWidget> sessionPage = shown.find("session-detail-page");
    QPointer<QWidget> header = shown.page->findChild<DesktopWorkbenchHeader *>();
    QPointer<QWidget> laps = shown.find("session-lap-grid");
    ASSERT_NE(sessionPage, nullptr);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(laps, nullptr);
    ASSERT_NE(shown.find("desktop-session-video-absent"), nullptr);
    const auto before = widgetsOf(shown.page);

    finishFootageImport(importer, f.sessions[0]);
    shown.settle(f);
    // One read on opening and exactly one more for the import.
    EXPECT_EQ(reads, 2);
    // The same page, header and lap table; the stage now knows the footage is here.
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    EXPECT_FALSE(header.isNull());
    EXPECT_EQ(shown.find("session-lap-grid"), laps.data());
    EXPECT_EQ(shown.find("desktop-session-video-absent"), nullptr);
    EXPECT_NE(shown.find("desktop-session-video-recordings"), nullptr); // the inspector counts the clip
    EXPECT_EQ(shown.find(actionsBefore), nullptr);
    EXPECT_NE(shown.find(QStringLiteral("footage-actions-%1").arg(actionsMade)), nullptr);
    // With footage here, adding more is the header's add media alone.
    EXPECT_EQ(shown.find("session-footage-add-video-files"), nullptr);
    int gone = 0;
    const QList<QWidget *> made = widgetsMadeSince(shown.page, before, &gone);
    // Something must have been replaced, or the check below would have nothing to test.
    EXPECT_GT(gone, 0);
    ASSERT_FALSE(made.isEmpty());
    // Looked up after the import, so these are the parts as they stand now. One that is absent
    // gives null, which the check below skips.
    const QList<QWidget *> renewed{shown.find("desktop-session-stage"), shown.find("desktop-session-inspector-holder"),
        shown.find("desktop-session-stacked-inspector-holder")};
    for (QWidget *w : made) {
        const bool inRenewedPart = std::any_of(renewed.begin(), renewed.end(), [w](QWidget *part) {
            // A widget is not its own ancestor, so the part itself is compared separately.
            return part && (part == w || part->isAncestorOf(w));
        });
        EXPECT_TRUE(inRenewedPart) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    EXPECT_EQ(shown.page->place(), "session.review");
}

// Footage removed while the session was open (on its video page) is not remembered past it: the
// session shown again reads its footage anew and offers to add some.
TEST(SessionsPageView, ASessionShownAgainReadsItsFootageAnew)
{
    PageFixture f;
    SessionsPage::Services services = f.services();
    bool linked = true;
    int reads = 0;
    services.loadVideoSegments = [&](SessionRecordingSummary) -> QCoro::Task<QList<SessionVideoSegment>> {
        ++reads;
        // Taken before the suspension: the answer tells what was linked when the read began, even
        // if that changes before it arrives.
        const bool now = linked;
        co_await nextLoopTurn(); // as the file store answers, later
        QList<SessionVideoSegment> found;
        if (now)
            found << SessionVideoSegment{.localPath = QStringLiteral("/clips/early.mp4"), .groupId = QStringLiteral("g1")};
        co_return found;
    };
    services.footageCommands.push_back({"add-video-files", [](const AppLocalizations &) { return QStringLiteral("Add video files…"); },
        [](QWidget *, const SessionRecordingSummary &) {}});
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    ASSERT_GE(reads, 1);
    EXPECT_EQ(shown.find("session-footage-add-video-files"), nullptr);
    // Nothing announces this change, so the page can learn of it only by reading again. Going to
    // "late" first makes "early" a session that is shown anew.
    linked = false;
    for (const char *id : {"late", "early"}) {
        shown.page->openSessionById(QString::fromLatin1(id));
        shown.settle(f);
        ASSERT_EQ(shown.page->places().openSession()->id, id);
    }
    EXPECT_NE(shown.find("session-footage-add-video-files"), nullptr);
    EXPECT_NE(shown.find("desktop-session-video-absent"), nullptr);
}

TEST(SessionsPageView, AddMediaFromTheSessionOutlivesTheScanItStarts)
{
    PageFixture f;
    DesktopSessionImport importer{DesktopSessionImport::Collaborators{.clock = &f.time}};
    SessionsPage::Services services = f.services();
    services.importer = &importer;
    // As the folder flow does: the scan starts, and its picker is then parented to the page.
    QPointer<QWidget> flowParent;
    // The parent is kept in a guarded pointer, which turns null if the page rebuilds the widget
    // that the flow hangs on. The review is filed under the session's id, and its scanning flag is
    // what makes the button busy.
    services.addMedia = [&](QWidget *parent, const SessionRecordingSummary &session) {
        flowParent = parent;
        DesktopSessionImport::Review review;
        review.scanning = true;
        importer.newReview(session.id, std::move(review));
    };
    ShownPage shown(f, std::move(services));
    shown.page->openSessionById("early");
    shown.settle(f);
    QPointer<QWidget> sessionPage = shown.find("session-detail-page");
    ASSERT_NE(sessionPage, nullptr);
    QPointer<QWidget> grid = shown.find("session-lap-grid");
    auto *add = shown.find<DesktopWorkbenchCommand>("desktop-session-add-media");
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isBusy());

    add->click();
    shown.settle(f);
    // Busy in place: the page the flow hangs on, its lap table and the button are the same ones.
    ASSERT_FALSE(flowParent.isNull());
    EXPECT_EQ(flowParent.data(), sessionPage.data());
    EXPECT_EQ(shown.find("session-detail-page"), sessionPage.data());
    EXPECT_FALSE(grid.isNull());
    EXPECT_EQ(shown.find<DesktopWorkbenchCommand>("desktop-session-add-media"), add);
    EXPECT_TRUE(add->isBusy());
    EXPECT_FALSE(add->isEnabled());

    // Removing the review ends the busy state, again on the same page and button.
    importer.removeReview("early");
    shown.settle(f);
    EXPECT_FALSE(sessionPage.isNull());
    EXPECT_FALSE(add->isBusy());
    EXPECT_TRUE(add->isEnabled());
}

TEST(SessionsPageView, AnImportedVideoSyncNeedsAFactoryAndAListedSession)
{
    LoggingTestScope logging;
    PageFixture f;
    {
        ShownPage shown(f);
        EXPECT_EQ(shown.page->importedVideoAutoSync(), nullptr);
        // The session is in the library, so the missing factory is what leaves this without a
        // result.
        EXPECT_EQ(runTask(shown.page->syncImportedVideo(f.sessions[0], {}, {})), std::nullopt);
    }
    SessionsPage::Services services = f.services();
    int made = 0;
    // Returns no view model at all; the count only has to show that the factory is not asked for a
    // session that is gone.
    services.videoViewModelFactory = [&](const SessionRecordingSummary &, const SessionVideoOverlayLabels &) {
        ++made;
        return std::unique_ptr<DesktopSessionVideoViewModel>();
    };
    NoSessionVideoClips clips;
    services.clipResolver = &clips;
    BackgroundAutoSync *shownSync = nullptr;
    services.showAutoSync = [&](BackgroundAutoSync *sync) { shownSync = sync; };
    {
        ShownPage shown(f, std::move(services));
        ASSERT_NE(shown.page->importedVideoAutoSync(), nullptr);
        EXPECT_EQ(shownSync, shown.page->importedVideoAutoSync());
        // A copy under an id the library does not hold, as if the session had been deleted between
        // its import and the sync.
        auto gone = f.sessions[0];
        gone.id = "deleted-meanwhile";
        EXPECT_EQ(runTask(shown.page->syncImportedVideo(gone, {}, {})), std::nullopt);
        EXPECT_EQ(made, 0);
        const auto entries = logging.entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
            [](const auto &e) { return e.message == "Imported video sync skipped: the session is gone."; }));
    }
    EXPECT_EQ(shownSync, nullptr); // the list lets go of the queue with the page
}

TEST(SessionsPageView, AnImportedVideoSyncTellsWhetherTheAppliedSourceIsAnEstimate)
{
    // What the day import's outcome colour and the task record read off the sync queue.
    const std::pair<const char *, bool> cases[] = {{"loudness", true}, {"recordingClock", true}, {"chirp", false}};
    // Each source gets its own fixture and temporary folder, so no link or composition carries
    // over to the next round.
    for (const auto &[source, estimated] : cases) {
        SCOPED_TRACE(source);
        PageFixture f;
        QTemporaryDir root;
        SessionVideoCleanupExportGuard guard;
        SessionVideoOperationGate operations;
        FileSessionVideoLinkStore links {guard,
            std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), operations,
            root.path()};
        FileSessionVideoCompositionStore compositions {root.path()};
        SessionVideoSegment segment;
        segment.localPath = root.filePath(QStringLiteral("GX010001.MP4"));
        segment.groupId = QStringLiteral("front");
        segment.sessionEndMs = 60'000;
        // The link is stored before the page exists. The clip below repeats its path, group and
        // end, so the resolver and the link store describe the same video.
        runTask(links.saveSegmentsUnchecked(f.sessions[0], {segment}));
        SessionVideoClip clip;
        clip.path = segment.localPath;
        clip.groupId = segment.groupId;
        clip.sessionEndMs = segment.sessionEndMs;
        FixedClips clips({clip});

        SessionsPage::Services services = f.services();
        services.clipResolver = &clips;
        // The source is copied into a string of the lambda's own, which the detection lambda
        // copies in turn. Language versions before C++20 do not let a lambda capture a structured
        // binding directly.
        services.videoViewModelFactory = [&, source = QString::fromLatin1(source)](
                                             const SessionRecordingSummary &s, const SessionVideoOverlayLabels &) {
            DesktopSessionVideoViewModelServices m;
            m.links = &links;
            m.compositions = &compositions;
            m.loadPlayback = [](SessionRecordingSummary) -> QCoro::Task<SessionPlaybackDataPtr> { co_return gpsOnlyPlayback(); };
            m.detectAutoSync = [source](DesktopVideoAutoSyncRun) -> QCoro::Task<VideoAutoSyncBreakdown> {
                // The method is chirp in all three rounds and only the applied source differs.
                // With "loudness" the result must still read as estimated, so the flag has to
                // follow the source and not the method listed as found.
                VideoAutoSyncMethodOutcome found {VideoAutoSyncMethod::chirp, true};
                found.found = found.applied = true;
                found.offsetMs = 400;
                co_return VideoAutoSyncBreakdown {{found}, VideoAutoSyncAppliedResult {400, source}};
            };
            return std::make_unique<DesktopSessionVideoViewModel>(std::move(m), s);
        };
        ShownPage shown(f, std::move(services));
        DesktopImportedVideoAutoSync *sync = shown.page->importedVideoAutoSync();
        ASSERT_NE(sync, nullptr);
        // Put straight into the sync queue, without an import before it.
        sync->enqueue(f.sessions[0], {});
        const auto done = [&] {
            const auto status = sync->statusFor(f.sessions[0].id);
            return status && status->phase == DesktopImportedVideoSyncPhase::done;
        };
        // The stores read on worker threads: served as their answers arrive.
        ASSERT_TRUE(waitUntil([&] {
            // Settling belongs inside the wait: a worker's answer comes back in real time, but the
            // page's events and fake timers move on only when served here.
            shown.settle(f);
            return done();
        }, int(kRealTimeLimitMs)));
        const auto status = sync->statusFor(f.sessions[0].id);
        // A finished phase alone does not promise a result, so its presence is asserted before it
        // is read.
        ASSERT_TRUE(status->result);
        EXPECT_EQ(status->result->appliedSource, QString::fromLatin1(source));
        EXPECT_EQ(status->result->appliedIsEstimated, estimated);
    }
}

} // namespace
} // namespace quintrel
