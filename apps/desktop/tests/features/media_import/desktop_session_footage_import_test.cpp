/*
 * Drives the import of session footage from a folder, mostly through a real link store in a
 * temporary directory and a real clip made by ffmpeg. A scan leaves a review for one session, the
 * matches are read from that review, and an import writes the chosen ones to the store, where the
 * tests look for the result. The fixture's queue, footage service and import share one store and
 * one folder storage, so a write made through one is seen by the others. Most tests run each
 * coroutine to its end before the next step; those about dialogs and waiting jobs start it and
 * steer it from outside. The last tests cover the auto-link rule and the dialogs without any card.
 */
#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_imported_video_auto_sync.h"
#include "apps/desktop/features/media_import/desktop_session_footage_import.h"
#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"
#include "apps/desktop/features/media_import/folder_footage_recovery.h"
#include "apps/desktop/features/media_import/presentation/desktop_add_media_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_dialog.h"
#include "apps/desktop/features/media_import/presentation/desktop_replace_missing_footage_dialog.h"
#include "apps/desktop/theme/desktop_theme.h"

#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/tests/support/folder_storage_usage.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/fixed_time_zone.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

using testing::runTask;

// The clip's creation time and the sessions' times both derive from this value, so they keep
// matching if it is changed.
const QDateTime kScannedStart(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());

// Sessions differ only in their id, so the one clip on the card matches whichever of them is
// scanned. At 20 minutes, a 2 s clip covers 1/600 of the session.
SessionRecordingSummary scannedSession(const QString &id)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = kScannedStart;
    s.stoppedAt = kScannedStart.addSecs(20 * 60);
    return s;
}

// One 2 s clip created a minute into the session, made once for the suite.
const QString &stampedClip()
{
    // Static, so the directory and the clip in it last until the process ends and each test can
    // copy from the same path. After a failure the path stays empty and the next call tries again.
    static QTemporaryDir dir;
    static QString made;
    if (!made.isEmpty() || !testing::programsInstalled({"ffmpeg"}))
        return made;
    const QString path = dir.filePath("stamped.mp4");
    QProcess ffmpeg;
    // The picture comes from ffmpeg's own test source, so no sample file is needed. The start is
    // in UTC, so the stamp is written as 2026-05-01T10:01:00Z, one minute into the session.
    ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-metadata",
                               "creation_time=" + kScannedStart.addSecs(60).toString(Qt::ISODate), path});
    // The path is published only after a clean exit within 60 s, so a half-written file is never
    // handed out.
    if (ffmpeg.waitForFinished(60'000) && ffmpeg.exitCode() == 0)
        made = path;
    return made;
}

// Answers every poster with the path it was asked for.
class EchoPosterDecoder final : public DesktopPosterFrameDecoder {
public:
    // The bytes are no picture: comparing them with a path shows which file the import picked for
    // the poster.
    QCoro::Task<std::optional<QByteArray>> decode(QString path, int) override { co_return path.toUtf8(); }
};

// Builds a stored clip whose file is not created here. Relinking goes by name and size, so a test
// that wants a match passes the size of the real file. The group is "lost" unless the caller
// changes it.
SessionVideoSegment deadClip(const QString &path, const QString &name, qint64 size)
{
    SessionVideoSegment clip;
    clip.localPath = path;
    clip.sourceFolder = QStringLiteral("100GOPRO");
    clip.sourceFileName = name;
    clip.fileSizeBytes = size;
    clip.groupId = QStringLiteral("lost");
    clip.sessionEndMs = 2000;
    clip.durationMs = 2000;
    return clip;
}

// The order of the members matters. They are built from top to bottom, and the later ones hold
// pointers, references or callbacks to the earlier ones; destruction runs in reverse, so the
// import goes first and the store and directories after it.
class SessionFootageImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(stampedClip().isEmpty()) << "ffmpeg is needed for the folder clips";
        m_clip = m_card.filePath("DCIM/100GOPRO/GX010001.MP4");
        QDir().mkpath(QFileInfo(m_clip).absolutePath());
        ASSERT_TRUE(QFile::copy(stampedClip(), m_clip));
        // Set before access is requested, because the pick callback of m_volumes answers with
        // whatever this member holds at that moment.
        m_pickerAnswer = m_card.path();
        ASSERT_TRUE(runTask(m_volumes.requestVolumeAccess()));
    }
    // Reads back from the store instead of asking the import, so a test sees what was really
    // saved. The paths keep their stored order, and comparisons with this list depend on it.
    QStringList storedPaths(const SessionRecordingSummary &session)
    {
        QStringList paths;
        for (const SessionVideoSegment &clip : runTask(m_links.loadManifestSegmentsUncheckedForTesting(session)))
            paths.append(clip.localPath);
        return paths;
    }

    FixedTimeZone m_zone {"UTC"};
    QTemporaryDir m_support;
    QTemporaryDir m_card;
    QString m_clip;
    // While set, every write of the link store waits for it.
    std::shared_ptr<SharedPromise<>> m_writeGate;
    // The callback returns the segments unchanged; it is there only to hold a write back while the
    // gate is set.
    FileSessionVideoLinkStore m_links {m_support.path(),
        [this](QList<SessionVideoSegment> segments) -> QCoro::Task<QList<SessionVideoSegment>> {
            // The local copy keeps the promise alive while the write is suspended, even after a
            // test has cleared the member.
            if (auto gate = m_writeGate) {
                const SharedFuture<> open = gate->future();
                co_await open;
            }
            co_return segments;
        }};
    FakePreferencesStore m_preferences;
    QtTimerService m_timers;
    std::optional<QString> m_pickerAnswer;
    DesktopFolderVolumeStorage m_volumes {m_preferences, m_timers, [this](QString, QString) -> QCoro::Task<std::optional<QString>> {
        // A copy: g++ moves a member named in co_return, and the next pick would answer an empty path.
        std::optional<QString> answer = m_pickerAnswer;
        co_return answer;
    }};
    testing::FolderStorageUsage m_usage {m_support.path()};
    FolderFootageRecovery m_recovery {m_links, m_volumes, m_usage};
    FakeTime m_time;
    // Declared ahead of m_queue, which takes both the builder itself and a service made by calling
    // it.
    std::function<std::shared_ptr<FolderMediaImportService>()> m_folders = desktopFolderServiceBuilder(m_volumes, m_links, m_usage);
    DesktopSessionImport m_queue {DesktopSessionImport::Collaborators {
        &m_links, &m_volumes, &m_usage, nullptr, &m_time, m_folders, m_folders(), &m_volumes}};
    // Stands in for the lookup of missing files: a test fills in which paths and groups are lost,
    // and the footage service is told exactly that.
    SessionVideoResolution m_resolution;
    DesktopSessionFootageService m_footage {DesktopSessionFootageService::Collaborators {&m_queue, &m_links, &m_volumes,
        &m_recovery, [this](SessionRecordingSummary) -> QCoro::Task<SessionVideoResolution> {
            // A named copy for the same reason as the picker's answer: the member has to keep its
            // value for the next lookup.
            SessionVideoResolution resolution = m_resolution;
            co_return resolution;
        }}};
    DesktopVideoPosterFrames m_posters {std::make_shared<EchoPosterDecoder>()};
    DesktopSessionFootageImport m_import {
        DesktopSessionFootageImport::Collaborators {&m_queue, &m_footage, &m_recovery, &m_volumes, nullptr, &m_posters, {}}};
};

TEST_F(SessionFootageImportTest, AFolderScanLeavesAReviewWhoseChoiceIsLinkedWhereItLies)
{
    const SessionRecordingSummary a = scannedSession("a");
    const SessionRecordingSummary b = scannedSession("b");
    // Nothing has been scanned and nothing is chosen, so there is no work and the answer is false.
    EXPECT_FALSE(runTask(m_import.import(false, {}, {}, DesktopVideoImportMode::useInPlace, false, a)));
    runTask(m_import.scan(a));
    ASSERT_TRUE(m_import.scannedFor("a"));
    EXPECT_FALSE(m_import.isScanningFor("a"));
    const QList<VideoImportMatchPtr> matches = m_import.matchesFor("a");
    ASSERT_EQ(matches.size(), 1);
    // The poster of the first clip comes from the file the scan listed; none without a review.
    EXPECT_EQ(runTask(m_import.posterFrameFor(QStringLiteral("a"), matches.first())), m_clip.toUtf8());
    // The match itself is valid; it is the session without a review, or no session at all, that
    // leaves the poster empty.
    EXPECT_EQ(runTask(m_import.posterFrameFor(QStringLiteral("b"), matches.first())), std::nullopt);
    EXPECT_EQ(runTask(m_import.posterFrameFor(std::nullopt, matches.first())), std::nullopt);

    // A scan of another session drops the finished review of the first.
    runTask(m_import.scan(b));
    EXPECT_FALSE(m_import.scannedFor("a"));
    EXPECT_TRUE(m_import.matchesFor("a").isEmpty());
    const QList<VideoImportMatchPtr> chosen = m_import.matchesFor("b");
    ASSERT_EQ(chosen.size(), 1);
    // The match came from the review of b. The earlier list from a belongs to a review that no
    // longer exists.
    EXPECT_TRUE(runTask(m_import.import(false, {}, chosen, DesktopVideoImportMode::useInPlace, false, b)));
    EXPECT_EQ(storedPaths(b), QStringList {m_clip});
    // A successful import uses up its review and gives back its lease on the store; a lease left
    // over would show in the count.
    EXPECT_EQ(m_queue.reviewFor("b"), nullptr);
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);

    // Scanned again, the clip the session links is left out.
    runTask(m_import.scan(b));
    EXPECT_TRUE(m_import.scannedFor("b"));
    EXPECT_TRUE(m_import.matchesFor("b").isEmpty());
}

// A folder whose footage the session links already says so, not that nothing in it matches.
TEST_F(SessionFootageImportTest, AScanOfFootageTheSessionLinksSaysItIsLinkedNotThatNothingMatches)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const SessionRecordingSummary linked = scannedSession("linked");
    runTask(m_import.scan(linked));
    const QList<VideoImportMatchPtr> found = m_import.matchesFor("linked");
    ASSERT_EQ(found.size(), 1);
    // The flag is not raised by a scan that found something to offer. After the import below, the
    // same folder gives an empty list and raises it, which is how the two kinds of empty result
    // are told apart.
    EXPECT_FALSE(m_import.scanFoundOnlyHeldFor("linked"));
    ASSERT_TRUE(runTask(m_import.import(false, {}, found, DesktopVideoImportMode::useInPlace, false, linked)));

    runTask(m_import.scan(linked));
    ASSERT_TRUE(m_import.scannedFor("linked"));
    EXPECT_TRUE(m_import.matchesFor("linked").isEmpty());
    EXPECT_TRUE(m_import.scanFoundOnlyHeldFor("linked"));
    // The message is checked straight after construction, with no events run in between, so the
    // scan has to be finished before the chooser is built.
    DesktopFolderScanChooser chooser(m_import, localization, linked, DesktopImportSource::folder);
    EXPECT_EQ(chooser.objectName(), "desktop-import-scan-empty");
    auto *message = chooser.findChild<QLabel *>("desktop-import-scan-message");
    ASSERT_NE(message, nullptr);
    // The chooser is never shown, so isVisible() would be false whatever the label's state.
    // isVisibleTo asks whether it would appear once its parent does.
    EXPECT_TRUE(message->isVisibleTo(&chooser));
    EXPECT_EQ(message->text(), localization.l10n().goProVideoImportAlreadyLinked());
}

// Files of the folder that are no readable video are left out of the scan and named where the
// driver chooses, beside the clips offered or in place of them.
TEST_F(SessionFootageImportTest, AFolderScanNamesTheFilesItLeftOutAsNoReadableVideo)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    QFile whole(m_clip);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray clip = whole.readAll();
    whole.close();
    // The file is closed when the lambda returns, so its bytes are written out before the scan
    // reads the folder.
    const auto write = [this](const QString &name, const QByteArray &bytes) {
        QFile file(m_card.filePath("DCIM/100GOPRO/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // ffmpeg writes the index of an MP4 at the end unless told otherwise, so the first third of
    // the file has the right beginning but cannot be played. The second file has only the right
    // extension.
    write("GX010002.MP4", clip.left(clip.size() / 3));
    write("GX010003.MP4", "a note, not a video");
    const QStringList refused {"GX010002.MP4", "GX010003.MP4"};
    // Built with the same joining helper and separator as the language uses, so the test does not
    // depend on the wording or on how names are isolated.
    const QString named = l10n.desktopImportUnreadableVideos(joinedIsolated(refused, localeListSeparator(l10n)));

    const SessionRecordingSummary a = scannedSession("a");
    runTask(m_import.scan(a));
    ASSERT_EQ(m_import.matchesFor("a").size(), 1);
    EXPECT_EQ(m_import.scanUnreadableFor("a"), refused);
    DesktopMatchPickerDialog::Inputs inputs;
    inputs.matches = m_import.matchesFor("a");
    inputs.session = a;
    inputs.unreadableFiles = m_import.scanUnreadableFor("a");
    DesktopMatchPickerDialog picker(std::move(inputs), localization);
    auto *line = picker.findChild<QLabel *>("desktop-import-unreadable-videos");
    ASSERT_NE(line, nullptr);
    // Only containment is asked for here, while the chooser below must show exactly the two lines.
    EXPECT_TRUE(line->text().contains(named));

    // Nothing readable left: the nothing-matched text says which files were left out.
    ASSERT_TRUE(QFile::remove(m_clip));
    // Scanning the same session again replaces its review, so the removed clip is no longer
    // offered.
    runTask(m_import.scan(a));
    ASSERT_TRUE(m_import.scannedFor("a"));
    EXPECT_TRUE(m_import.matchesFor("a").isEmpty());
    DesktopFolderScanChooser chooser(m_import, localization, a, DesktopImportSource::folder);
    auto *message = chooser.findChild<QLabel *>("desktop-import-scan-message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), l10n.desktopImportNoMatches() + u'\n' + named);
}

// Files the scan could not open are named as such, apart from the ones that are no video.
TEST(DesktopImportTexts, LeftOutFilesAreNamedByWhyTheyWereLeftOut)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    const QString noVideo = l10n.desktopImportUnreadableVideos(joinedIsolated({"a.mp4"}, localeListSeparator(l10n)));
    const QString unopened = l10n.desktopImportUnopenedVideos(joinedIsolated({"b.mp4", "c.mp4"}, localeListSeparator(l10n)));
    // An empty list adds no line, and with both filled the unreadable files come first. The line
    // break appears only between two texts, never before or after a single one.
    const struct {
        QStringList unreadable, unopened;
        QString text;
    } cases[] = {
        {{}, {}, QString()},
        {{"a.mp4"}, {}, noVideo},
        {{}, {"b.mp4", "c.mp4"}, unopened},
        {{"a.mp4"}, {"b.mp4", "c.mp4"}, noVideo + u'\n' + unopened},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktopLeftOutVideosText(l10n, c.unreadable, c.unopened), c.text) << c.text.toStdString();

    // Files that could not be opened use the same label as the unreadable ones. With no matches
    // and only this list filled, the label holds that one text and nothing else.
    DesktopMatchPickerDialog::Inputs inputs;
    inputs.unopenedFiles = {"b.mp4", "c.mp4"};
    DesktopMatchPickerDialog picker(std::move(inputs), localization);
    auto *line = picker.findChild<QLabel *>("desktop-import-unreadable-videos");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), unopened);
}

TEST_F(SessionFootageImportTest, AChosenFolderFileRelinksTheLostClipOfItsNameAndSizeInsteadOfAddingIt)
{
    const SessionRecordingSummary s = scannedSession("s");
    // The real size of the file on the card, so that the stored clip and the scanned one agree in
    // both name and size.
    const qint64 size = QFileInfo(m_clip).size();
    runTask(m_links.saveSegmentsUnchecked(s, {deadClip("/gone/GX010001.MP4", "GX010001.MP4", size)}));
    // The store knows only the old path. That its file is gone, and which group it belongs to,
    // reaches the footage service through this resolution.
    m_resolution.externalCount = 1;
    m_resolution.missingGroups = {"lost"};
    m_resolution.missingExternalPaths = {"/gone/GX010001.MP4"};
    m_resolution.pathReasons.insert("/gone/GX010001.MP4", LinkedFootageUnavailableReason::fileMissing);
    runTask(m_import.scan(s));
    // The lost clip does not count as held, so the match that holds its file stays offered.
    const QList<VideoImportMatchPtr> matches = m_import.matchesFor("s");
    ASSERT_EQ(matches.size(), 1);
    // The answer depends on the chosen matches as well as on the lost clip: with nothing chosen
    // there is nothing to relink to.
    EXPECT_EQ(m_import.reviewFootageRecovery("s", matches), DesktopFootageRecovery::Kind::relink);
    EXPECT_EQ(m_import.reviewFootageRecovery("s", {}), std::nullopt);
    // The first argument is false in the other imports of these tests. With true, the lost clip's
    // entry gets the new path, so the store still holds one clip and not two.
    EXPECT_TRUE(runTask(m_import.import(true, {}, matches, DesktopVideoImportMode::useInPlace, false, s)));
    const QList<SessionVideoSegment> stored = runTask(m_links.loadManifestSegmentsUncheckedForTesting(s));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].localPath, m_clip);
    EXPECT_EQ(stored[0].groupId, QStringLiteral("lost")); // keeps its sync and settings
}

TEST_F(SessionFootageImportTest, AChosenClipDeletedBeforeTheImportFailsTheJobAndLeavesTheLinks)
{
    const SessionRecordingSummary s = scannedSession("s");
    runTask(m_import.scan(s));
    const QList<VideoImportMatchPtr> matches = m_import.matchesFor("s");
    ASSERT_EQ(matches.size(), 1);
    // Removed after the scan, so the review still offers a match whose file no longer exists and
    // the import has to notice it by itself.
    ASSERT_TRUE(QFile::remove(m_clip));
    std::optional<DesktopImportOutcome> outcome;
    // Subscribed before the import starts, because the outcome is reported while the job runs. The
    // return value says only that it did not succeed; the outcome carries the kind.
    const Subscription listening = m_queue.outcomes().subscribe([&](const DesktopImportOutcome &o) { outcome = o; });
    int handedOn = 0;
    const auto onImported = [&handedOn](const SessionRecordingSummary &, const QSet<QString> &) { ++handedOn; };
    EXPECT_FALSE(runTask(m_import.import(false, {}, matches, DesktopVideoImportMode::useInPlace, false, s, onImported)));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, DesktopImportOutcomeKind::failed);
    EXPECT_TRUE(storedPaths(s).isEmpty());
    EXPECT_EQ(m_links.heldMutationLeaseCount(), 0);
    // Nothing was saved, so nothing is handed on to be synced.
    EXPECT_EQ(handedOn, 0);
}

// The dialog of that type on screen; a closed one is deleted first, which is what the road
// waits for before it goes on.
template <typename Dialog>
Dialog *shownDialog()
{
    // processEvents leaves deferred deletions alone, so a closed dialog would linger until they
    // are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The cast picks the dialog by its C++ type, and the visibility check passes over one that
        // is already closed but not yet deleted.
        if (auto *dialog = dynamic_cast<Dialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// "Add media" on a session, through its dialogs, with nobody showing the session's video page:
// the import hands the session to the imported video's automatic sync, which then syncs only
// the recording the import brought.
TEST_F(SessionFootageImportTest, FootageAddedThroughAddMediaReachesTheAutoSyncQueueWithTheGroupsHeldBefore)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const SessionRecordingSummary s = scannedSession("s");
    // The session starts with one recording in a group of its own, so that the set of groups held
    // before the import is not empty and can be told from the new one.
    SessionVideoSegment held = deadClip(m_support.filePath("held.mp4"), "held.mp4", 1);
    held.groupId = QStringLiteral("held");
    runTask(m_links.saveSegmentsUnchecked(s, {held}));

    std::vector<std::pair<QString, QSet<QString>>> synced;
    // The sync work is replaced by a recorder that finishes at once, so the test sees which
    // session and groups were passed on, and the queue can reach its done phase.
    DesktopImportedVideoAutoSync sync([&synced](SessionRecordingSummary session, QSet<QString> before, std::function<bool()>)
                                          -> QCoro::Task<std::optional<DesktopImportedVideoSyncResult>> {
        synced.emplace_back(session.id, before);
        co_return DesktopImportedVideoSyncResult {};
    });
    const DesktopImportedFootageHandOn onImported
        = [&sync](const SessionRecordingSummary &session, const QSet<QString> &before) { sync.enqueue(session, before); };
    // Started without waiting for it: the road stops at each dialog until someone answers, and the
    // clicks below are those answers. Waiting for it here would never end.
    const SharedFuture<> road = SharedFuture<>::fromTask(
        addDesktopSessionFootage(nullptr, m_import, localization, m_timers, s, {}, onImported));

    // Waiting runs the event loop, which lets the road move on to its next dialog. The dialog is
    // looked up again afterwards, since a pointer from an earlier step may be to a deleted one.
    ASSERT_TRUE(testing::waitUntil([] { return shownDialog<DesktopAddMediaDialog>() != nullptr; }));
    shownDialog<DesktopAddMediaDialog>()->findChild<QPushButton *>("desktop-add-media-folder")->click();
    ASSERT_TRUE(testing::waitUntil([] { return shownDialog<DesktopMatchPickerDialog>() != nullptr; }));
    // A 2 s clip covers too little of the session to start ticked.
    DesktopMatchPickerDialog *picker = shownDialog<DesktopMatchPickerDialog>();
    // The number in the name is the index of the match in the list, here the only one. Without
    // this tick there would be no video chosen to import.
    picker->findChild<QCheckBox *>("desktop-import-video-check-0")->setChecked(true);
    picker->findChild<QPushButton *>("desktop-import-confirm")->click();
    // The end of the road and the start of the sync are separate events, so both are awaited. The
    // deletions are sent on each round because the road also waits for the closed picker to go.
    ASSERT_TRUE(testing::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return road.isReady() && !synced.empty();
    }));

    EXPECT_EQ(storedPaths(s), (QStringList {held.localPath, m_clip}));
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0].first, "s");
    // The set has to be taken before the import saves. If it held the new group as well, the
    // imported recording would look like an old one and be passed over.
    EXPECT_EQ(synced[0].second, QSet<QString> {"held"});
    const QList<SessionVideoSegment> stored = runTask(m_links.loadManifestSegmentsUncheckedForTesting(s));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_NE(stored[1].groupId, QStringLiteral("held")); // the one group the sync searches
    ASSERT_TRUE(sync.statusFor("s"));
    EXPECT_EQ(sync.statusFor("s")->phase, DesktopImportedVideoSyncPhase::done);
}

TEST_F(SessionFootageImportTest, AJobWaitsForTheRelinkSaveOfItsSessionBeforeItStarts)
{
    const SessionRecordingSummary s = scannedSession("s");
    runTask(m_links.saveSegmentsUnchecked(s, {deadClip("/gone/a.mp4", "a.mp4", 1)}));
    // Set only after the first clip is stored; set earlier, that write would wait for the gate too
    // and the test would hang.
    m_writeGate = std::make_shared<SharedPromise<>>();
    // Runs until its write reaches the gate and stays there, so the relink is still in progress
    // when the job for the same session is queued.
    const SharedFuture<int> relinking = SharedFuture<int>::fromTask(m_footage.relinkMovedFootage(s, {{"/gone/a.mp4", m_clip}}));
    bool ran = false;
    auto job = m_queue.enqueue(DesktopImportActivityKind::session,
        [&ran](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
            ran = true;
            co_return DesktopImportJobResult {};
        },
        nullptr, {s}, DesktopImportSource::folder);
    // Gives the queue a chance to start the job. Without this turn of the event loop the two
    // checks below could pass just because nothing had run yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(job->started);
    // The member is cleared first, so later writes go straight through, and the returned pointer
    // keeps the promise alive until its value is set.
    std::exchange(m_writeGate, nullptr)->setValue();
    // One path was relinked. Only once this save is done may the job run, and the stored path
    // shows that the job did not disturb it.
    EXPECT_EQ(runTask(relinking.toTask()), 1);
    EXPECT_TRUE(runTask(job->done.future().toTask()));
    EXPECT_TRUE(ran);
    EXPECT_EQ(storedPaths(s), QStringList {m_clip});
}

TEST(SessionFootageAutoLink, NeedsAConfidenceOfAtLeastOneHalf)
{
    // The limit itself passes. NaN must not: each ordered comparison with it is false, so a check
    // written as "not below 0.5" would let it through where "at least 0.5" does not.
    const struct {
        double confidence;
        bool links;
    } cases[] = {{0.5, true}, {0.49, false}, {1.0, true}, {std::nan(""), false}};
    for (const auto &c : cases) {
        VideoImportMatch match;
        match.confidence = c.confidence;
        EXPECT_EQ(DesktopSessionFootageImport::canAutoLink(match), c.links) << c.confidence;
    }
}

TEST(SessionFootageAutoLink, LinksTheBestMatchOnlyWhenNoOtherPasses)
{
    const struct {
        const char *name;
        QList<double> confidences; // ranked, best first
        bool linksFirst;
    } cases[] = {
        {"one confident, one weak", {0.8, 0.3}, true},
        {"one confident alone", {0.5}, true},
        {"two confident", {0.8, 0.6}, false},
        {"a confident one lower down", {0.4, 0.3, 0.7}, false},
        {"none confident", {0.4}, false},
        {"nothing found", {}, false},
        {"unknown confidence", {std::nan("")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<VideoImportMatchPtr> ranked;
        for (double confidence : c.confidences) {
            auto match = std::make_shared<VideoImportMatch>();
            match->confidence = confidence;
            ranked.append(match);
        }
        // An empty list has to be handled too and gives null. When a match is linked it is the
        // very object from the list, as the pointers are compared.
        const VideoImportMatchPtr linked = DesktopSessionFootageImport::autoLinkMatch(ranked);
        if (c.linksFirst)
            EXPECT_EQ(linked, ranked.first());
        else
            EXPECT_EQ(linked, nullptr);
    }
}

// The event is delivered directly and handled before the call returns, so the dialog needs neither
// keyboard focus nor an active window. Only the press is sent, no release.
void pressKey(QWidget &widget, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
}

// Needs no card and no ffmpeg, so the dialog tests run even where the clip cannot be made.
class FootageImportScreens : public ::testing::Test {
protected:
    void SetUp() override { m_localization.setLocale(AppLocale::fromString(u"en")); }
    LocalizationService m_localization;
};

TEST_F(FootageImportScreens, TheReplaceQuestionKeepsBothOnTheConfirmKeyAndReplacesOnlyOnItsButton)
{
    // Each answer gets a dialog of its own, as one dialog records one answer: false keeps both,
    // true replaces, and an empty value means the question was cancelled.
    DesktopReplaceMissingFootageDialog keep(m_localization);
    keep.show();
    // Titled in the theme's 16-pixel dialog title.
    auto *title = keep.findChild<QLabel *>("desktop-replace-missing-footage-title");
    ASSERT_NE(title, nullptr);
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::titleLarge).pointSizeF());
    EXPECT_EQ(title->font().weight(), DesktopTheme::font(DesktopTextRole::titleLarge).weight());
    ASSERT_NE(keep.findChild<QPushButton *>("desktop-replace-missing-footage-cancel"), nullptr);
    // The safe answer is the filled one; replacing stays a plain text button.
    EXPECT_EQ(keep.findChild<QPushButton *>("desktop-replace-missing-footage-keep")->property("variant").toString(), "filled");
    EXPECT_FALSE(keep.findChild<QPushButton *>("desktop-replace-missing-footage-replace")->property("variant").isValid());
    // Return must never replace footage by accident, so it has to give false and not true or an
    // empty answer.
    pressKey(keep, Qt::Key_Return);
    EXPECT_EQ(keep.answer(), std::optional<bool>(false));

    DesktopReplaceMissingFootageDialog replace(m_localization);
    replace.show();
    replace.findChild<QPushButton *>("desktop-replace-missing-footage-replace")->click();
    EXPECT_EQ(replace.answer(), std::optional<bool>(true));

    DesktopReplaceMissingFootageDialog cancel(m_localization);
    cancel.show();
    pressKey(cancel, Qt::Key_Escape);
    EXPECT_EQ(cancel.answer(), std::nullopt);
    EXPECT_FALSE(cancel.isVisible());
}

TEST_F(FootageImportScreens, TheAddMediaDialogListsItsOptionsAndAnswersTheChosenOne)
{
    FakeTime time;
    // Only the clock is given and the other collaborators stay null, which is enough because the
    // dialog only lists its options here and nothing is scanned.
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time}};
    DesktopSessionFootageImport import {DesktopSessionFootageImport::Collaborators {&queue}};
    DesktopAddMediaDialog withoutFiles({&import, &time, false, QStringLiteral("Import Videos")}, m_localization);
    EXPECT_EQ(withoutFiles.windowTitle(), QStringLiteral("Import Videos"));
    EXPECT_EQ(withoutFiles.findChild<QPushButton *>("desktop-add-media-files"), nullptr);
    // No camera service on this host: its option is not offered.
    EXPECT_EQ(withoutFiles.findChild<QPushButton *>("desktop-add-media-gopro"), nullptr);

    // The third value decides whether the files option exists: false leaves its button out
    // altogether instead of disabling it, true adds it.
    DesktopAddMediaDialog all({&import, &time, true, std::nullopt}, m_localization);
    ASSERT_NE(all.findChild<QPushButton *>("desktop-add-media-files"), nullptr);
    all.findChild<QPushButton *>("desktop-add-media-folder")->click();
    EXPECT_EQ(all.choice(), DesktopAddMediaChoice::folder);
}

TEST_F(FootageImportScreens, TheAddMediaOptionsShowEveryLineOfTheirTextsUnderTheThemeInEveryLanguageTried)
{
    // The theme's button style is what squeezed the two lines of a row into one button height.
    const QPalette palette = qApp->palette();
    const QString sheet = qApp->styleSheet();
    applyDesktopTheme(*qApp);
    FakeTime time;
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time}};
    DesktopSessionFootageImport import {DesktopSessionFootageImport::Collaborators {&queue}};
    for (const char *language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // The language is set before the dialog is built, so its texts and sizes come from that
        // language from the start.
        m_localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        DesktopAddMediaDialog dialog({&import, &time, true, std::nullopt}, m_localization);
        dialog.show();
        // Lets the layouts settle after show(); sizes read before that would not be the ones on
        // screen.
        QApplication::processEvents();
        const QStringList keys {"desktop-add-media-files", "desktop-add-media-folder"};
        for (const QString &key : keys) {
            auto *row = dialog.findChild<QPushButton *>(key);
            ASSERT_NE(row, nullptr);
            const QList<QLabel *> texts = row->findChildren<QLabel *>();
            int shown = 0;
            for (const QLabel *text : texts) {
                if (text->text().isEmpty())
                    continue; // the icon
                ++shown;
                // heightForWidth gives the height the wrapped text needs at the label's present
                // width. A smaller label would cut off a line, and one reaching outside the row
                // would be clipped by the button.
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
                EXPECT_TRUE(row->rect().contains(text->geometry())) << text->text().toStdString();
            }
            // Two texts are expected per option. Without the count, a row with no labels at all
            // would pass, since the loop would check nothing.
            EXPECT_EQ(shown, 2);
            // The dialog opens tall enough that no option hides below the scroll area's edge.
            const auto *scroll = dialog.findChild<QScrollArea *>();
            ASSERT_NE(scroll, nullptr);
            // The bottom edge of the row is converted to the viewport's coordinates, so it can be
            // compared with the viewport's height whatever lies between the two widgets.
            EXPECT_LE(row->mapTo(scroll->viewport(), QPoint(0, row->height())).y(), scroll->viewport()->height());
        }
    }
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
}

} // namespace
} // namespace quintrel
