// The video page's footage that moved or went: relinked on open, the linked-footage box with its
// ways out when it is gone, and the queue's refusals of an offline copy.

#include "apps/desktop/features/media_import/desktop_footage_services.h"
#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/folder_footage_recovery.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_video_footage_access.h"
#include "apps/desktop/features/session_video/presentation/desktop_session_video_section.h"
#include "apps/desktop/features/session_video/session_video_footage_access.h"
#include "apps/desktop/tests/features/session_video/session_video_test_rig.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"
#include "quintrel_core/features/video_playback/presentation/session_video_playback_coordinator.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/tests/support/folder_storage_usage.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quintrel {
namespace {

using testing::StageRig;
using testing::runTask;
using testing::waitUntil;
using testing::makeTestPatternClip;

// The queue's side as the page sees it: relinks rewrite the sidecar, as the queue's save does.
class RecordingFootageAccess final : public SessionVideoFootageAccess {
public:
    // Does the write a successful relink stands for; left empty, a relink is answered but nothing
    // on disk changes.
    std::function<void(const QMap<QString, QString> &)> saveRelinks;
    // Each ask is kept, also one that is answered with 0, so tests can tell "not asked" from
    // "asked and put off".
    QList<QMap<QString, QString>> relinkAsks;
    // The number handed back to the page. With 0 the relink is left for later and nothing is
    // saved.
    int relinkAnswer = 1;
    QStringList locateTitles;
    bool locateAnswer = false;
    // The callback of the page that watches, kept so that a test can report a change itself. It is
    // empty while nobody watches, so a test that is unsure has to check it before calling.
    std::function<void(SessionVideoFootageChange)> footageChanged;
    bool importBusy = false;

    QCoro::Task<int> relinkMovedFootage(SessionRecordingSummary, QMap<QString, QString> found) override
    {
        relinkAsks.append(found);
        // Saved before the answer is returned, so that a page which resolves again on that answer
        // already reads the new paths.
        if (relinkAnswer > 0 && saveRelinks)
            saveRelinks(found);
        co_return relinkAnswer;
    }
    QCoro::Task<bool> locateFootage(SessionRecordingSummary, QString pickerTitle) override
    {
        locateTitles.append(pickerTitle);
        co_return locateAnswer;
    }
    Subscription watchFootage(const QString &, std::function<void(SessionVideoFootageChange)> changed) override
    {
        // There is room for one watcher: a later watch replaces the earlier one, and ending a
        // subscription clears whatever callback is held then.
        footageChanged = std::move(changed);
        return Subscription([this] { footageChanged = {}; });
    }
    bool importBusyFor(const QString &) const override { return importBusy; }
    // Builds a bare box that carries its inputs as dynamic properties, so tests read what the page
    // passed in without depending on the look or wording of the real box. The buttons keep the
    // object names the tests search for.
    QWidget *createLinkedFootageStatus(QWidget *parent, LocalizationService &localization, const SessionRecordingSummary &,
        const SessionVideoResolution &resolution, bool busy, SessionVideoLinkedFootageActions actions) override
    {
        // The media import feature draws the real box; here its inputs are what counts.
        auto *box = new QWidget(parent);
        box->setObjectName(QStringLiteral("desktop-linked-video-status"));
        box->setProperty("missing", resolution.missingGroups.join(','));
        box->setProperty("busy", busy);
        // An action that was not given is an empty function, so these two properties tell whether
        // the page offers it at all.
        box->setProperty("removable", bool(actions.removeLink));
        box->setProperty("copies", bool(actions.copy));
        if (actions.copy) {
            auto *copy = new QPushButton(localization.l10n().desktopVideoCopyToQuintrel(), box);
            copy->setObjectName(QStringLiteral("desktop-linked-video-copy"));
            // The action is copied into the connection because the parameter is gone once the box
            // is returned. The box as context ends the connection together with it.
            QObject::connect(copy, &QPushButton::clicked, box, [action = actions.copy] { action(); });
        }
        auto *column = new QVBoxLayout(box);
        auto *locate = new QPushButton(localization.l10n().desktopVideoLocateFootage(), box);
        locate->setObjectName(QStringLiteral("desktop-linked-video-locate"));
        QObject::connect(locate, &QPushButton::clicked, box, [action = actions.locate] { action(); });
        column->addWidget(locate);
        return box;
    }
    QWidget *createImportStatus(QWidget *parent, LocalizationService &, const SessionRecordingSummary &) override
    {
        auto *status = new QWidget(parent);
        status->setObjectName(QStringLiteral("desktop-import-status"));
        return status;
    }
    QWidget *createImportActivity(QWidget *parent, LocalizationService &, const SessionRecordingSummary &) override
    {
        auto *activity = new QWidget(parent);
        activity->setObjectName(QStringLiteral("desktop-import-progress-under-player"));
        return activity;
    }
};

// Fixed clips that count how often the page resolved its footage.
class CountingClips final : public SessionVideoClipResolver {
public:
    explicit CountingClips(QList<SessionVideoClip> clips) : m_clips(std::move(clips)) {}
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary) override
    {
        ++calls;
        // Hands out a copy, so the fixed list is the same for every load.
        QList<SessionVideoClip> clips = m_clips;
        co_return clips;
    }
    int calls = 0;

private:
    QList<SessionVideoClip> m_clips;
};

// Sets up a session whose footage list and links lie in real temporary folders, with the real link
// store and resolver on top; the search for moved files and the queue's side are scripted. The
// order of the members matters: the store, the volumes and the resolver use members declared above
// them, and destruction runs the other way round.
class SessionVideoFootageTest : public ::testing::Test {
protected:
    // The folder in which the store looks for this session's links, so writeSidecar has to write
    // there.
    QString sessionDir() const { return m_root.path() + "/sessions/" + session.storageKey(); }
    QString outside(const QString &name) const { return m_outside.filePath(name); }

    // Creates the folders on the way and a file of one byte: enough to count as present, but not a
    // playable video. A failed ASSERT leaves only this helper, not the test that called it.
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    // Replaces the whole sidecar with a single linked segment, group "cam", covering the first
    // second of the session. Calling it again with another path is how the tests play a relink.
    void writeSidecar(const QString &path)
    {
        Json entry {{"localPath", path}, {"groupId", "cam"}, {"chapterIndex", 0}, {"sessionStartMs", 0},
            {"sessionEndMs", 1000}, {"durationMs", 1000}};
        QDir().mkpath(sessionDir());
        writeFileAtomically(sessionDir() + "/video_links.json",
            QByteArray::fromStdString(R"({"schemaVersion":12,"segments":[)" + entry.dump() + "]}"));
    }

    // Gives the services most tests share, with the recording access and the message list plugged
    // in. It returns a value, so a test can change single entries before it builds its page.
    DesktopSessionVideoServices services()
    {
        DesktopSessionVideoServices given = rig.services(resolver);
        given.footage = &access;
        given.showMessage = [this](const QString &message) { messages.append(message); };
        return given;
    }

    // Finds a widget by object name and treats a hidden one as absent. It asks isHidden and not
    // isVisible because most of these pages are never shown, and inside such a page isVisible
    // would be false for everything.
    static QWidget *shown(QWidget &page, const char *key)
    {
        auto *found = page.findChild<QWidget *>(QString::fromLatin1(key));
        return found && !found->isHidden() ? found : nullptr;
    }

    QTemporaryDir m_root;
    // A second folder apart from the store's own, so files in it are linked footage and not copies
    // the store manages.
    QTemporaryDir m_outside;
    StageRig rig {"en"};
    SessionRecordingSummary session = testing::sampleSession();
    FileSessionVideoLinkStore store {m_root.path()};
    FakePreferencesStore preferences;
    DesktopFolderVolumeStorage volumes {preferences, rig.timers, [](QString, QString) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    }};
    // What the scripted search for moved files finds, from old path to new. The resolver reads it
    // at each search, so a test can change it between two loads of the same page.
    QMap<QString, QString> relocationFinds;
    // The real resolver over the real store and volumes; only the search for moved files is
    // replaced, by a lambda that answers with relocationFinds.
    LinkStoreSessionVideoClipResolver resolver {store,
        [this](const QString &key, const QString &path) { return store.isManagedVideoPath(key, path); },
        [this](QString path) { return volumes.resolveLinkedFilePath(std::move(path)); },
        [this](QList<LinkedFootageQuery>, QStringList) -> QCoro::Task<LinkedFootageRelocation> {
            LinkedFootageRelocation relocation;
            relocation.found = relocationFinds;
            co_return relocation;
        },
        [this](QStringList paths) { return volumes.classifyUnavailableLinkedFiles(std::move(paths)); }, m_root.path()};
    RecordingFootageAccess access;
    QStringList messages;
};

// Takes one page through the life of a linked file: found elsewhere and relinked, gone, a locate
// without a result, and a locate that brings it back. Each stage starts from the state the last
// one left, so the order of the steps matters.
TEST_F(SessionVideoFootageTest, MovedFootageIsRelinkedOnOpenAndGoneFootageOffersLocate)
{
    // This path is never created; only the copy under "moved" exists, so the link is broken from
    // the start.
    writeSidecar(outside("GX010001.MP4"));
    touch(outside("moved/GX010001.MP4"));
    relocationFinds = {{outside("GX010001.MP4"), outside("moved/GX010001.MP4")}};
    // Without this write the sidecar would keep the old path, and the second resolve would miss
    // the file again.
    access.saveRelinks = [this](const QMap<QString, QString> &found) { writeSidecar(found.first()); };

    DesktopSessionVideoSection page(services(), session, [] {});
    page.resize(900, 600);
    ASSERT_TRUE(waitUntil([&] { return page.footageResolved(); }));
    ASSERT_EQ(access.relinkAsks.size(), 1);
    EXPECT_EQ(access.relinkAsks.front(), relocationFinds);
    // Resolved again after the relink: the clip plays from where it lies now.
    ASSERT_EQ(page.resolution().clips.size(), 1);
    EXPECT_EQ(page.resolution().clips.front().path, outside("moved/GX010001.MP4"));
    EXPECT_TRUE(page.resolution().missingGroups.isEmpty());
    // Every linked file is here: the box says the footage plays from its place and offers the copy.
    QWidget *present = shown(page, "desktop-linked-video-status");
    ASSERT_NE(present, nullptr);
    EXPECT_TRUE(present->property("missing").toString().isEmpty());
    EXPECT_TRUE(present->property("copies").toBool());

    // The file goes and a folder grant follows: the page loads again and shows the box.
    relocationFinds.clear();
    ASSERT_TRUE(QFile::remove(outside("moved/GX010001.MP4")));
    ASSERT_TRUE(access.footageChanged);
    // Reports the change by hand, since nothing in this fixture watches the folder.
    access.footageChanged(SessionVideoFootageChange::importFinished);
    // The box from the first load is still on the page until the reload is through, so the wait is
    // for a box that names something missing, not for just any box.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *missing = shown(page, "desktop-linked-video-status");
        return missing && !missing->property("missing").toString().isEmpty();
    }));
    EXPECT_EQ(access.relinkAsks.size(), 1); // nothing was found elsewhere this time
    QWidget *box = shown(page, "desktop-linked-video-status");
    EXPECT_EQ(box->property("missing").toString(), QStringLiteral("cam"));
    EXPECT_FALSE(box->property("busy").toBool());
    EXPECT_FALSE(box->property("removable").toBool()); // no view model: nothing removes links
    EXPECT_FALSE(box->property("copies").toBool());

    // Locate's picker names the file it looks for; a search that found nothing leaves the box.
    box->findChild<QPushButton *>("desktop-linked-video-locate")->click();
    ASSERT_TRUE(waitUntil([&] { return !access.locateTitles.isEmpty(); }));
    // The file name stands between the Unicode marks U+2068 and U+2069, which isolate its writing
    // direction from the text around it. They are invisible, but part of the string.
    EXPECT_EQ(access.locateTitles,
        QStringList {QStringLiteral("Locate “") + QChar(0x2068) + QStringLiteral("GX010001.MP4") + QChar(0x2069) + QStringLiteral("”")});
    // The box is looked up anew in each round, as the page may have put another one in its place;
    // a pointer from before the click could dangle.
    ASSERT_TRUE(waitUntil([&] {
        QWidget *again = shown(page, "desktop-linked-video-status");
        return again && !again->property("busy").toBool();
    }));
    // However often the page refreshed it, there must be one box and not a stack of them.
    EXPECT_EQ(page.findChildren<QWidget *>("desktop-linked-video-status").size(), 1);

    // A locate that finds the file relinks it: the missing box gives way at once, without reopening.
    touch(outside("found/GX010001.MP4"));
    // The scripted locate only answers true and saves nothing, so the new path has to be in the
    // sidecar before the click.
    writeSidecar(outside("found/GX010001.MP4"));
    access.locateAnswer = true;
    shown(page, "desktop-linked-video-status")->findChild<QPushButton *>("desktop-linked-video-locate")->click();
    ASSERT_TRUE(waitUntil([&] { return access.locateTitles.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return page.resolution().missingGroups.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] {
        QWidget *after = shown(page, "desktop-linked-video-status");
        return after && after->property("missing").toString().isEmpty();
    }));
    EXPECT_EQ(page.resolution().clips.size(), 1);
    // The page says what the search found of what it looked for.
    ASSERT_TRUE(waitUntil([&] { return shown(page, "session-video-locate-result") != nullptr; }));
    EXPECT_EQ(qobject_cast<QLabel *>(shown(page, "session-video-locate-result"))->text(),
        QStringLiteral("Found the missing file in that folder."));
    // The page is closed and its work awaited while the services it refers to are still alive.
    runTask(page.close());
}

// A folder grant reloads a page only when its linked footage is missing and no import of the
// session holds it: then the footage the grant brought back plays.
TEST_F(SessionVideoFootageTest, AFolderGrantReloadsOnlyMissingFootageThatNoImportHolds)
{
    // Only the link is written, not the file, so the page opens with the group missing.
    writeSidecar(outside("GX010001.MP4"));
    DesktopSessionVideoSection page(services(), session, [] {});
    ASSERT_TRUE(waitUntil([&] { return page.footageResolved(); }));
    ASSERT_NE(shown(page, "desktop-linked-video-status"), nullptr);
    // The file is back from here on, but the page has not been told, so any change below comes
    // from the reported grant.
    touch(outside("GX010001.MP4"));
    access.importBusy = true;
    access.footageChanged(SessionVideoFootageChange::folderGranted);
    // Runs what the grant may have posted. Without it the next check would pass even if a reload
    // were already on its way.
    drainPostedEvents();
    EXPECT_EQ(page.resolution().missingGroups, QStringList {QStringLiteral("cam")});
    // The same event as before with only the busy flag changed, so it is the import that held the
    // reload back.
    access.importBusy = false;
    access.footageChanged(SessionVideoFootageChange::folderGranted);
    ASSERT_TRUE(waitUntil([&] { return page.resolution().missingGroups.isEmpty(); }));
    EXPECT_EQ(page.resolution().clips.size(), 1);
    // Footage plays now: the activity of its imports stands under the player.
    EXPECT_NE(page.findChild<QWidget *>("desktop-import-progress-under-player"), nullptr);
    runTask(page.close());
}

// An import of the session ending while its video plays leaves the video playing, and a grant
// then has nothing to bring back; once paused, the next import's end reloads the footage.
TEST_F(SessionVideoFootageTest, AnImportEndingWhileTheVideoPlaysLeavesItPlaying)
{
    const QString path = outside("GX010001.MP4");
    // Fifteen seconds are long enough for the video to be still playing when the checks below are
    // made.
    makeTestPatternClip(path, 15.0);
    // An ASSERT that fails inside the helper ends only the helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    SessionVideoClip clip;
    clip.path = path;
    clip.groupId = QStringLiteral("cam");
    clip.durationMs = 15'000;
    clip.sessionEndMs = 15'000;
    CountingClips clips({clip});
    DesktopSessionVideoServices given = rig.services(clips);
    given.footage = &access;
    DesktopSessionVideoSection page(given, session, [] {});
    SessionVideoPlaybackCoordinator &stage = page.stageCoordinator();
    ASSERT_TRUE(waitUntil([&] { return stage.lifecycle().value().phase == SessionVideoStagePhase::ready; }));
    // Taken once the stage is ready, so the checks compare with the loads that opening took,
    // whatever their number.
    const int loads = clips.calls;
    runTask(stage.play());
    ASSERT_TRUE(waitUntil([&] { return stage.lifecycle().value().playing; }));
    access.footageChanged(SessionVideoFootageChange::importFinished);
    access.footageChanged(SessionVideoFootageChange::folderGranted);
    // Gives an unwanted reload the chance to run before the count is compared.
    drainPostedEvents();
    EXPECT_EQ(clips.calls, loads);
    EXPECT_TRUE(stage.lifecycle().value().playing);
    runTask(stage.pause());
    ASSERT_TRUE(waitUntil([&] { return !stage.lifecycle().value().playing; }));
    access.footageChanged(SessionVideoFootageChange::importFinished);
    // One more load than before: neither of the two events that came during playback was saved up
    // and run after the pause.
    EXPECT_TRUE(waitUntil([&] { return clips.calls == loads + 1; }));
    runTask(page.close());
}

// The page over the run's import queue: an offline copy of the playing footage that waits
// behind another import says so under the player, with its cancel, and the video plays on.
TEST_F(SessionVideoFootageTest, AQueuedOfflineCopyOfThePlayingSessionShowsUnderThePlayerWithItsCancel)
{
    const QString path = outside("GX010001.MP4");
    makeTestPatternClip(path, 15.0);
    ASSERT_FALSE(HasFatalFailure());
    // The link is to a real, playable file outside the store, which makes it footage that can both
    // play and be copied.
    writeSidecar(path);
    FakeTime time;
    // The real queue runs here in place of the recorded access, on fake time. The services below
    // hold pointers to it and to the other locals, so it is declared before them and outlives the
    // page.
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time, .volumes = &volumes}};
    testing::FolderStorageUsage usage {m_root.path()};
    FolderFootageRecovery recovery {store, volumes, usage};
    DesktopFootageServices footage;
    // Builds the service that turns a copy request into a queued job; the resolver of the fixture
    // tells it which footage the session has.
    footage.footage = std::make_unique<DesktopSessionFootageService>(DesktopSessionFootageService::Collaborators {
        &queue, &store, &volumes, &recovery, [this](SessionRecordingSummary s) { return resolver.resolveFor(std::move(s)); }});
    DesktopSessionVideoFootageAccess realAccess {queue, footage, &volumes};
    DesktopSessionVideoServices given = rig.services(resolver);
    given.footage = &realAccess;
    given.copyOffline = [&footage](const SessionRecordingSummary &s, QSet<QString> groups, std::function<QCoro::Task<>()> before) {
        return sessionVideoCopyRequestOf(footage.footage->makeAvailableOffline(s, std::move(groups), std::move(before)));
    };
    DesktopSessionVideoSection page(given, session, [] {});
    SessionVideoPlaybackCoordinator &stage = page.stageCoordinator();
    ASSERT_TRUE(waitUntil([&] { return stage.lifecycle().value().phase == SessionVideoStagePhase::ready; }));
    runTask(stage.play());
    ASSERT_TRUE(waitUntil([&] { return stage.lifecycle().value().playing; }));
    QWidget *underPlayer = page.findChild<QWidget *>("desktop-import-progress-under-player");
    ASSERT_NE(underPlayer, nullptr);
    EXPECT_FALSE(underPlayer->isVisibleTo(&page)); // nothing under way yet

    // Holds the first job open for as long as the test needs, so the copy behind it is sure to be
    // waiting.
    SharedPromise<> blockerGate;
    SessionRecordingSummary other = testing::sampleSession();
    other.id = QStringLiteral("another-session");
    queue.enqueue(DesktopImportActivityKind::session,
        [open = blockerGate.future()](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
            // The job belongs to another session and ends only when the gate is opened, which
            // keeps the queue occupied.
            co_await open;
            co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
        },
        nullptr, {other}, DesktopImportSource::folder);
    // Started without waiting for it: the copy cannot finish while it is queued, and awaiting it
    // here would block the test.
    startDetached(page.copyClipGroupIntoLibrary(QStringLiteral("cam")));
    ASSERT_TRUE(waitUntil([&] { return underPlayer->findChild<QLabel *>("desktop-import-queued") != nullptr; }));
    EXPECT_TRUE(underPlayer->isVisibleTo(&page));
    EXPECT_EQ(underPlayer->findChild<QLabel *>("desktop-import-queued")->text(),
        rig.localization.l10n().desktopImportQueued(1));
    auto *cancel = underPlayer->findChild<QPushButton *>("desktop-import-cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), rig.localization.l10n().desktopBackgroundTasksCancelImport());
    EXPECT_TRUE(stage.lifecycle().value().playing);

    // Cancelled while it waits: the notice goes, the links stay and the video still plays.
    cancel->click();
    // The blocking job is still running at this point, so the notice goes because of the cancel
    // and not because the copy got its turn.
    EXPECT_TRUE(waitUntil([&] { return underPlayer->findChild<QLabel *>("desktop-import-queued") == nullptr; }));
    EXPECT_FALSE(underPlayer->isVisibleTo(&page));
    EXPECT_TRUE(stage.lifecycle().value().playing);
    // The stored link still names the file outside the store, so the cancelled copy has rewritten
    // nothing.
    EXPECT_EQ(runTask(store.loadManifestSegmentsUncheckedForTesting(session)).front().localPath, path);
    // Lets the blocking job finish, so that it is not left suspended when the queue goes.
    blockerGate.setValue();
    runTask(page.close());
}

// Two pages in one test: one whose links are known but cannot be relinked yet, and one for a
// session that has no links at all. The first shows the linked-footage box and no phone hint, the
// second the hint and no box.
TEST_F(SessionVideoFootageTest, ARelinkLeftForLaterKeepsTheLinksAndAPageWithoutFootageShowsTheImportStatus)
{
    writeSidecar(outside("GX010001.MP4"));
    relocationFinds = {{outside("GX010001.MP4"), outside("moved/GX010001.MP4")}};
    access.relinkAnswer = 0; // an import holds the session

    DesktopSessionVideoSection page(services(), session, [] {});
    ASSERT_TRUE(waitUntil([&] { return page.footageResolved(); }));
    // An answer of 0 is accepted as it is: the page does not ask again and goes on with the old
    // links, which resolve to no clip.
    EXPECT_EQ(access.relinkAsks.size(), 1);
    EXPECT_TRUE(page.resolution().clips.isEmpty());
    EXPECT_NE(shown(page, "desktop-linked-video-status"), nullptr);
    EXPECT_FALSE(page.findChild<QLabel *>("session-video-from-phone-hint")->isVisibleTo(&page));
    runTask(page.close());

    // A session with no footage at all: the no-video message with the import status under it.
    SessionRecordingSummary empty = testing::sampleSession();
    // Another id makes it another session, to which the sidecar written above does not belong.
    empty.id = QStringLiteral("bare");
    DesktopSessionVideoSection bare(services(), empty, [] {});
    ASSERT_TRUE(waitUntil([&] { return bare.footageResolved(); }));
    EXPECT_EQ(shown(bare, "desktop-linked-video-status"), nullptr);
    EXPECT_NE(bare.findChild<QWidget *>("desktop-import-status"), nullptr);
    // Never imported: the message says only telemetry syncs until the footage is imported, and
    // the phone's way in stands below it.
    const AppLocalizations &l10n = rig.localization.l10n();
    auto *notice = bare.findChild<QLabel *>("session-video-footage-notice");
    auto *hint = bare.findChild<QLabel *>("session-video-from-phone-hint");
    ASSERT_TRUE(notice && hint);
    EXPECT_EQ(notice->text(), l10n.desktopSessionVideoNotImported());
    EXPECT_EQ(hint->text(), l10n.desktopSessionVideoFromPhoneHint());
    EXPECT_TRUE(hint->isVisibleTo(&bare));
    // With nothing to play, the empty player area would only take up room, so it is hidden behind
    // the message.
    EXPECT_FALSE(bare.findChild<QWidget *>("session-video-stage-area")->isVisibleTo(&bare));
    runTask(bare.close());
}

// Footage removed from the page: an earlier scan's "nothing matches" no longer speaks for the
// session and goes; a scan still running is left alone.
TEST_F(SessionVideoFootageTest, RemovedFootageDropsAFinishedScansVerdictButNotARunningScan)
{
    FakeTime time;
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time, .volumes = &volumes}};
    DesktopFootageServices footage;
    // Only the queue matters here, so the footage services are left empty and no page is built.
    DesktopSessionVideoFootageAccess realAccess {queue, footage, &volumes};
    DesktopSessionImport::Review finished;
    finished.scanned = true;
    queue.setReviewForTesting(session.id, finished);
    realAccess.footageRemoved(session.id);
    // No review at all is left, rather than one that is merely reset.
    EXPECT_EQ(queue.reviewFor(session.id), nullptr);
    DesktopSessionImport::Review running;
    running.scanning = true;
    queue.setReviewForTesting(session.id, running);
    realAccess.footageRemoved(session.id);
    // Has to be an ASSERT, as the next line reads through the pointer.
    ASSERT_NE(queue.reviewFor(session.id), nullptr);
    EXPECT_TRUE(queue.reviewFor(session.id)->scanning);
}

// Runs the same copy once for each refusal and compares the messages the page shows. Two refusals
// have a text of their own; with nothing to copy the page stays silent.
TEST_F(SessionVideoFootageTest, AnOfflineCopyTheQueueRefusesSaysWhy)
{
    writeSidecar(outside("GX010001.MP4"));
    touch(outside("GX010001.MP4"));
    struct Case {
        std::optional<SessionVideoCopyRequest::Refusal> refusal;
        QStringList expected;
    };
    const QList<Case> cases {
        {SessionVideoCopyRequest::Refusal::alreadyQueued, {QStringLiteral("These files are already being copied into Quintrel.")}},
        {SessionVideoCopyRequest::Refusal::busy, {QStringLiteral("This video is being changed. Try again when that has finished.")}},
        {SessionVideoCopyRequest::Refusal::nothingToCopy, {}},
    };
    for (const Case &c : cases) {
        // The list belongs to the fixture, so messages from the case before would otherwise be
        // counted again.
        messages.clear();
        DesktopSessionVideoServices given = services();
        given.copyOffline = [&c](const SessionRecordingSummary &, QSet<QString>, std::function<QCoro::Task<>()>) {
            // The future is already done, so the copy below can be awaited to its end; the refusal
            // alone decides which message appears.
            return SessionVideoCopyRequest {c.refusal, SharedFuture<bool>::ready(false)};
        };
        DesktopSessionVideoSection page(given, session, [] {});
        ASSERT_TRUE(waitUntil([&] { return page.footageResolved(); }));
        runTask(page.copyClipGroupIntoLibrary(QStringLiteral("cam")));
        EXPECT_EQ(messages, c.expected);
        runTask(page.close());
    }
}

// Follows a click on the copy button of the box to the request it causes.
TEST_F(SessionVideoFootageTest, WithEveryLinkedFileHereTheStatusBoxCopiesTheLinkedFootage)
{
    writeSidecar(outside("GX010001.MP4"));
    touch(outside("GX010001.MP4"));
    QList<QSet<QString>> asked;
    DesktopSessionVideoServices given = services();
    given.copyOffline = [&](const SessionRecordingSummary &, QSet<QString> groups, std::function<QCoro::Task<>()>) {
        asked.append(groups);
        // No refusal, but a copy that ends with false: the request is accepted and the test stays
        // clear of what follows a successful copy.
        return SessionVideoCopyRequest {std::nullopt, SharedFuture<bool>::ready(false)};
    };
    DesktopSessionVideoSection page(given, session, [] {});
    ASSERT_TRUE(waitUntil([&] { return page.footageResolved(); }));
    QWidget *box = shown(page, "desktop-linked-video-status");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->property("busy").toBool());
    box->findChild<QPushButton *>("desktop-linked-video-copy")->click();
    ASSERT_TRUE(waitUntil([&] { return !asked.isEmpty(); }));
    // One request, and it names just the linked group.
    EXPECT_EQ(asked, QList {QSet<QString> {QStringLiteral("cam")}});
    runTask(page.close());
}

// The copied clips can renew the host page, and the section with it, while they are read
// again: the copy ends there and leaves the gone section alone.
TEST_F(SessionVideoFootageTest, ACopyWhoseSectionGoesWhileItsClipsAreReadAgainEndsThere)
{
    // Counts its loads and can hold one open. The page's first load goes through because there is
    // no gate yet; a gate set later stops the next one in the middle.
    class GatedClips final : public SessionVideoClipResolver {
    public:
        QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary) override
        {
            ++calls;
            if (gate) {
                // The coroutine keeps its own future while it is suspended, so it does not depend
                // on the gate member after that.
                const SharedFuture<> open = gate->future();
                co_await open;
            }
            // Returns a copy and leaves the list as it is for later loads.
            co_return copyOf(clips);
        }
        QList<SessionVideoClip> clips;
        std::optional<SharedPromise<>> gate;
        int calls = 0;
    } gated;
    touch(outside("GX010001.MP4"));
    SessionVideoClip clip;
    clip.path = outside("GX010001.MP4");
    clip.groupId = QStringLiteral("cam");
    gated.clips = {clip};
    SharedPromise<bool> copied;
    DesktopSessionVideoServices given = rig.services(gated);
    given.copyOffline = [&](const SessionRecordingSummary &, QSet<QString>, std::function<QCoro::Task<>()>) {
        return SessionVideoCopyRequest {std::nullopt, copied.future()};
    };
    // Held by pointer so that the test can destroy the section while its copy is still under way.
    auto page = std::make_unique<DesktopSessionVideoSection>(given, session, [] {});
    ASSERT_TRUE(waitUntil([&] { return page->footageResolved(); }));
    const int reads = gated.calls;
    // Set only after the first load, so that it is the read after the copy that gets stuck.
    gated.gate.emplace();
    startDetached(page->copyClipGroupIntoLibrary(QStringLiteral("cam")));
    copied.setValue(true);
    // The second read has begun and stands at the gate: this is the moment at which the section
    // has to go.
    ASSERT_TRUE(waitUntil([&] { return gated.calls == reads + 1; }));
    runTask(page->close());
    page.reset();
    // Resumes the read after the section is destroyed. Whatever continues from here must not touch
    // the section.
    gated.gate->setValue();
    drainPostedEvents();
    // Nothing was read once more, so the copy ended with the read that was held.
    EXPECT_EQ(gated.calls, reads + 1);
}

// A page hidden while its stage waits to open lets the stage go and opens it paused once shown;
// a hidden page whose stage does not open only pauses.
TEST_F(SessionVideoFootageTest, AStageHiddenWhileItOpensIsReleasedAndOpensAgainWhenShown)
{
    testing::LoggingTestScope logging;
    touch(outside("GX010001.MP4"));
    SessionVideoClip clip;
    clip.path = outside("GX010001.MP4");
    clip.groupId = QStringLiteral("cam");
    testing::FixedClips clips({clip});
    // Another video holds the decoder: the stage waits for it.
    const auto other = rig.arbiter.reserveForeground(this);
    // With the reservation granted to the test, the page cannot get the decoder and its stage has
    // to wait.
    ASSERT_EQ(other->state(), ForegroundReservation::State::granted);
    DesktopSessionVideoServices given = rig.services(clips);
    DesktopSessionVideoSection page(given, session, [] {});
    // Lets Qt treat the page as shown, with its show and hide events, without a window appearing
    // on the screen.
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    const auto phase = [&] { return page.stageCoordinator().lifecycle().value().phase; };
    ASSERT_TRUE(waitUntil([&] { return phase() == SessionVideoStagePhase::waitingForMedia; }));
    // Counts releases by their log message, as the phase alone could not tell one release from
    // two.
    const auto released = [&] {
        const auto entries = logging.entries();
        return std::count_if(entries.begin(), entries.end(), [](const DiagnosticLogEntry &entry) {
            return entry.message == QStringLiteral("Released a session video stage hidden while it was opening.");
        });
    };

    // Moved into a new page that joins a shown window (a page rebuilt around it), it is out of
    // sight only for the move, though the window shows the new page one posted event later.
    {
        QWidget window;
        window.setAttribute(Qt::WA_DontShowOnScreen);
        auto *slot = new QVBoxLayout(&window);
        window.show();
        page.hide();
        auto *rebuilt = new QWidget;
        (new QVBoxLayout(rebuilt))->addWidget(&page);
        // Shown while its new parent is not in the window yet, so for a moment the page is still
        // out of sight although it is no longer hidden itself.
        page.show();
        slot->addWidget(rebuilt);
        // The hide and the events that follow the move are all handled here; a release decided on
        // the hide alone would show up in the count below.
        drainPostedEvents();
        EXPECT_TRUE(page.isVisible());
        EXPECT_EQ(released(), 0);
        EXPECT_EQ(phase(), SessionVideoStagePhase::waitingForMedia);
        page.hide();
        // Takes the page out before the window is destroyed. Qt deletes children with their
        // parent, and this page is a local variable that must not be deleted that way.
        page.setParent(nullptr);
        page.show();
        drainPostedEvents();
        EXPECT_EQ(released(), 0);
    }
    // This time no show follows, so the stage is let go and falls back to idle.
    page.hide();
    ASSERT_TRUE(waitUntil([&] { return phase() == SessionVideoStagePhase::idle; }));
    EXPECT_EQ(released(), 1);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return phase() == SessionVideoStagePhase::waitingForMedia; }));
    // The stage opens again, but playback is left to the user.
    EXPECT_FALSE(page.stageCoordinator().lifecycle().value().playing);
    // Once the decoder is free the stage opens (this file is no video: it fails), and hiding it
    // then releases nothing more.
    other->cancel();
    // Both phases have to be over: leaving the wait for the decoder only leads to initializing,
    // where hiding would still meet a stage that is opening.
    ASSERT_TRUE(waitUntil([&] {
        return phase() != SessionVideoStagePhase::waitingForMedia && phase() != SessionVideoStagePhase::initializing;
    }));
    page.hide();
    drainPostedEvents();
    // Still the one release from before, so the second hide added none.
    EXPECT_EQ(released(), 1);
    runTask(page.close());
}

// A recording of two chapters plays as one video; when that fails, chapter by chapter.
TEST_F(SessionVideoFootageTest, AChapteredRecordingPlaysAsOneVideoAndFallsBackToItsChapters)
{
    testing::LoggingTestScope logging;
    QList<SessionVideoClip> chapters;
    for (int chapter = 1; chapter <= 2; ++chapter) {
        const QString path = outside(QStringLiteral("GX0%1001.MP4").arg(chapter));
        touch(path);
        SessionVideoClip clip;
        clip.path = path;
        clip.groupId = QStringLiteral("cam");
        clip.chapterIndex = chapter;
        // Each chapter lasts a minute and starts where the one before ends: 0 to 60,000 ms and
        // 60,000 to 120,000 ms, so together they form one gapless recording.
        clip.durationMs = 60'000;
        clip.sessionStartMs = (chapter - 1) * 60'000;
        clip.sessionEndMs = chapter * 60'000;
        chapters.append(clip);
    }
    testing::FixedClips clips(chapters);
    DesktopSessionVideoSection page(rig.services(clips), session, [] {});
    // Gives null for a plan of another kind and also when there is no plan, which is why the wait
    // for the fallback checks for a plan first.
    const auto composed = [&] { return dynamic_cast<const SessionVideoCompositionMappingPlan *>(page.stagePlan().get()); };
    ASSERT_TRUE(waitUntil([&] { return page.stagePlan() != nullptr; }));
    // Points into the plan the page holds, so it may only be used until the page changes its plan;
    // the checks follow at once.
    const SessionVideoCompositionMappingPlan *plan = composed();
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->composition().windows().size(), 2);
    // Two windows of 60,000 ms each in one composition make 120,000 ms.
    EXPECT_EQ(plan->composition().durationMs(), 120'000);

    // These files are no video: the composition fails and the chapters play one by one.
    ASSERT_TRUE(waitUntil([&] { return page.stagePlan() && !composed(); }, 30'000));
    const auto entries = logging.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const DiagnosticLogEntry &entry) {
        return entry.message
            == QStringLiteral("Session video recording could not play as one video; playing its chapters one by one.");
    }));
    // The plan after the fallback still has to cover both files, one span for each chapter.
    const auto spans = sessionVideoFileSpansFor(*page.stagePlan());
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->size(), 2);
    runTask(page.close());
}

} // namespace
} // namespace quintrel
