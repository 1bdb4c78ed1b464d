/*
 * Exercises the session audio runtime as the link between the owner, a session's storage key, its
 * audio repository and the recording library. RuntimeFixture roots a runtime in a temporary folder
 * and lets a test switch the owner through a field that the runtime reads by callback. The tests
 * import small files, rewrite audio.json or library.json on disk where they need a special state,
 * and then have the runtime capture, move, hold or reclaim recordings. An export queue whose
 * restore is controlled by the test shows that hold questions wait for it.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

// Reports one stream for whatever path it gets and decodes to an empty window, since these tests
// look at files and bindings and not at samples.
class RuntimeProbe : public SessionAudioDecoder {
public:
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>{{0, 4'000'000, 2}}; }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64, qint64, int) override { co_return AudioPcmWindow{}; }
};

class FakeExportQueue : public SessionAudioExportQueue {
public:
    // restored() stays suspended until a test sets this promise, which makes the time before the
    // restore observable.
    SharedPromise<> restore;
    QList<SessionAudioExportQueueEntry> entries;
    QCoro::Task<> restored() override { co_await restore.future(); }
    QList<SessionAudioExportQueueEntry> audioEntries() const override { return entries; }
};

// Without a key the session's folders are named after its id, as id2 shows in the first test.
SessionRecordingSummary runtimeSession(const QString &id, std::optional<QString> key)
{
    SessionRecordingSummary s;
    s.id = id;
    s.localKey = key;
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'750'000'000'000, QTimeZone::utc());
    s.stoppedAt = s.startedAt.addSecs(600);
    return s;
}

// dir and user stand before runtime because it uses both: the path when it is built, the user
// through the callback. Assigning user therefore switches the owner of a running runtime.
struct RuntimeFixture {
    QTemporaryDir dir;
    std::optional<QString> user;
    // The two extra slashes must disappear: the expected paths in the tests are built from
    // dir.path() without them.
    SessionAudioRuntime runtime{[this] { return user; }, std::make_shared<RuntimeProbe>(), dir.path() + "//"};

    QString file(const QString &path, const QByteArray &bytes = QByteArray(500, 'w'))
    {
        // Opening a QFile does not create folders, so the parents are made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return path;
    }
};

TEST(SessionAudioRuntimeTest, FoldersFollowTheOwnerAndTheStorageKey)
{
    RuntimeFixture fx;
    const QString root = fx.dir.path();
    const auto k = runtimeSession("id1", "k");
    // With no user the owner is "local", and the folder carries the hash of the owner instead of
    // its plain text.
    EXPECT_EQ(fx.runtime.directoryFor(k, fx.runtime.ownerKey()),
              root + "/sessions/k/audio/" + SessionAudioRuntime::ownerHash("local"));
    EXPECT_EQ(SessionAudioRuntime::ownerHash("local").size(), 64);
    EXPECT_EQ(fx.runtime.directoryFor(runtimeSession("id2", std::nullopt), "u"),
              root + "/sessions/id2/audio/" + SessionAudioRuntime::ownerHash("u"));
    EXPECT_EQ(fx.runtime.libraryDirectory("local"), root + "/audio_library/" + SessionAudioRuntime::ownerHash("local"));
    // Trimming slashes must stop at the root, or "/" would turn into an empty path.
    EXPECT_EQ(SessionAudioRuntime::canonicalPath("/"), "/");
    // A key that would leave sessions/ names no folder at all.
    for (const char *bad : {"..", "a/../../x", "a\\b", "."})
        EXPECT_THROW(fx.runtime.directoryFor(runtimeSession("id", QString::fromLatin1(bad)), "local"), SessionPathError)
            << bad;

    // Repositories are kept per session and owner, so asking again returns the same object. The
    // reference must also stay valid after the owner changes, since it is used again below.
    SessionAudioRepository &local = fx.runtime.repository(k);
    EXPECT_EQ(&local, &fx.runtime.repository(k));
    fx.user = "u";
    SessionAudioRepository &signedIn = fx.runtime.repository(k);
    EXPECT_NE(&local, &signedIn);
    EXPECT_NE(&fx.runtime.library(), &fx.runtime.libraryFor("local"));
    const QString rec = fx.file(root + "/rec.wav");
    try {
        // This repository belongs to the owner before the switch, so it has to refuse the import
        // instead of writing for someone who is no longer current.
        runTask(local.importFile(rec, false, {}, "rec"));
        ADD_FAILURE() << "the former owner's repository took work";
    } catch (const SessionAudioException &e) {
        EXPECT_EQ(e.failure(), SessionAudioFailure::unavailable);
    }
    // The same file goes through for the current owner, so the refusal above was about the owner
    // and not the file.
    EXPECT_EQ(runTask(signedIn.importFile(rec, false, {}, "rec")).size(), 1);
}

TEST(SessionAudioRuntimeTest, CaptureSnapshotsExplicitAudioWithRepairedPathsAndPlacedClipSound)
{
    RuntimeFixture fx;
    const SessionVideoAlignment alignment; // no clips yet; the clip below has its own offset
    const auto session = runtimeSession("id1", "k");
    // Nothing has been imported yet, which gives an empty result and not an error.
    EXPECT_FALSE(fx.runtime.capture(session, alignment, {}));

    SessionAudioRepository &repo = fx.runtime.repository(session);
    const QString rec = fx.file(fx.dir.path() + "/elsewhere/rec.wav");
    const QString clip = fx.file(fx.dir.path() + "/video/GX01.MP4");
    runTask(repo.importFile(rec, false, {}, "rec"));
    SessionAudioImportOptions clipSound;
    clipSound.kind = SessionAudioKind::video;
    // Group, chapter and file path all return in the segment below, which ties this sound to its
    // clip.
    clipSound.videoGroupId = "g";
    clipSound.videoChapterIndex = 1;
    const QList<SessionAudioTrack> clipTracks = runTask(repo.importFile(clip, false, {}, "clip", clipSound));
    ASSERT_EQ(clipTracks.size(), 1);

    SessionVideoSegment segment;
    segment.localPath = clip;
    segment.groupId = "g";
    segment.chapterIndex = 1;
    segment.sessionStartMs = 1000;
    segment.sessionEndMs = 5000;
    // 300 ms come out as 300,000 us in the captured mapping. The alignment holds no clips, so the
    // value can only stem from this segment.
    segment.syncOffsetMs = 300;
    const std::optional<Json> snapshot = fx.runtime.capture(session, alignment, {segment});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["version"], 1);
    EXPECT_EQ((*snapshot)["owner"], "local");
    EXPECT_EQ((*snapshot)["bindings"].size(), 2u);
    const Json &placed = (*snapshot)["document"]["tracks"][toStd(clipTracks[0].id())];
    EXPECT_EQ(placed["mapping"]["offsetUs"], 300'000);

    // A binding written under another storage root is captured with the current path.
    const QString folder = fx.runtime.directoryFor(session, "local");
    const QString copy = fx.file(folder + "/f.wav");
    QFile json(folder + "/audio.json");
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    // The file is edited on disk while the repository lives on, so the captures below have to
    // reflect the new content.
    Json root = parseJson(json.readAll());
    json.close();
    // Takes the first of the two bindings; whichever track it belongs to, the check below uses the
    // same id.
    const std::string trackId = root["bindings"].begin().key();
    // Root and separators are foreign, but the tail from sessions onward names this runtime's own
    // folder, so the path has to come out as the local copy.
    root["bindings"][trackId] = Json{{"path", "D:\\old\\sessions\\k\\audio\\" + toStd(SessionAudioRuntime::ownerHash("local")) + "\\f.wav"},
                                     {"owned", true}};
    fx.file(folder + "/audio.json", QByteArray::fromStdString(root.dump()));
    EXPECT_EQ((*fx.runtime.capture(session, alignment, {}))["bindings"][trackId]["path"], toStd(copy));

    // The tracks are still in the document, yet without the explicit mark there is nothing to
    // capture.
    root["explicit"] = false;
    fx.file(folder + "/audio.json", QByteArray::fromStdString(root.dump()));
    EXPECT_FALSE(fx.runtime.capture(session, alignment, {}));
    root["explicit"] = true;
    // A foreign owner is reported by an exception, so it cannot be mistaken for a session without
    // explicit audio.
    root["owner"] = "someone";
    fx.file(folder + "/audio.json", QByteArray::fromStdString(root.dump()));
    EXPECT_THROW(fx.runtime.capture(session, alignment, {}), SessionAudioException);
}

TEST(SessionAudioRuntimeTest, StoreMoveRebindsAndExportsHoldTheirFiles)
{
    RuntimeFixture fx;
    const auto session = runtimeSession("id1", "k");
    SessionAudioRepository &repo = fx.runtime.repository(session);
    const QString rec = fx.file(fx.dir.path() + "/rec.wav");
    // Here true asks for an owned copy, so the track's path is a file of the session and not
    // rec.wav itself.
    const QList<SessionAudioTrack> tracks = runTask(repo.importFile(rec, true, {}, "rec"));
    ASSERT_EQ(tracks.size(), 1);
    const QString copy = *repo.pathFor(tracks[0].id());
    RecordingLibraryEntry entry{tracks[0].fingerprint(), 0, "rec", copy, "k", true, 4'000'000, 500, {{"k", "id1"}}};

    // Before protectExports nothing is held; an unfinished export's snapshot holds the copy
    // even from another root, once the queue has been restored.
    EXPECT_FALSE(fx.runtime.exportHoldTest());
    auto queue = std::make_shared<FakeExportQueue>();
    const QStringList segments = copy.split('/');
    // Puts the last four segments of the copy's path under a foreign root, joined with
    // backslashes.
    const QString otherRoot = "D:\\other\\" + segments.mid(segments.size() - 4).join('\\');
    // The finished entry names the exact copy, the unfinished one names it under the other root. A
    // hold can therefore only come from the second, by its matching tail.
    queue->entries = {{true, Json{{"k", Json{{"bindings", Json{{"t", Json{{"path", toStd(copy)}}}}}}}}},
                      {false, Json{{"k", Json{{"bindings", Json{{"t", Json{{"path", toStd(otherRoot)}, {"owned", true}}}}}}}}}};
    fx.runtime.protectExports(queue);
    bool answered = false;
    bool held = false;
    // Named: the coroutine reads its captures through the lambda after the first suspension.
    auto ask = [&]() -> QCoro::Task<> {
        auto testing = fx.runtime.exportHoldTest()(copy);
        held = co_await testing;
        answered = true;
    };
    auto asking = ask();
    // Gives the coroutine a chance to run on. It must still be waiting, because an answer before
    // the restore could overlook an unfinished export.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    queue->restore.setValue();
    // Waits until the coroutine has resumed and finished; before that, held still has its initial
    // value.
    ASSERT_TRUE(testing::waitUntil([&] { return answered; }));
    EXPECT_TRUE(held);
    // A held copy is not moved: the result is empty and the export keeps its file.
    EXPECT_FALSE(runTask(fx.runtime.moveIntoLibraryStore("local", entry)));
    EXPECT_TRUE(QFile::exists(copy));

    // A linked file is held by its exact path only; a finished export holds nothing.
    EXPECT_FALSE(sessionAudioBindingHolds(Json{{"path", toStd(otherRoot)}}, copy));
    // Now both entries are finished, so nothing stands in the way of the move.
    queue->entries[1].finished = true;
    const QString store = fx.runtime.libraryDirectory("local") + "/recordings/" + entry.fingerprint + ".wav";
    // The default bytes equal those of rec.wav, so the store file has the same content as the
    // session's copy.
    fx.file(store); // the store already has it: the session's copy goes
    EXPECT_EQ(runTask(fx.runtime.moveIntoLibraryStore("local", entry)), store);
    EXPECT_FALSE(QFile::exists(copy));
    // The track has to follow the move, or it would still name the copy that was just deleted.
    EXPECT_EQ(repo.pathFor(tracks[0].id()), store);
    EXPECT_TRUE(runTask(fx.runtime.bindsRecording("k", "local", store)));
    EXPECT_FALSE(runTask(fx.runtime.bindsRecording("k", "local", rec)));
    // No audio.json exists for this key, which counts as no binding.
    EXPECT_FALSE(runTask(fx.runtime.bindsRecording("none", "local", store)));
    fx.file(fx.runtime.audioDirectoryForKey("bad", "local") + "/audio.json", "{torn");
    // A torn audio.json cannot show that the recording is unused, so the answer is true. A false
    // here could let the library delete a file the session still needs.
    EXPECT_TRUE(runTask(fx.runtime.bindsRecording("bad", "local", store)));
}

TEST(SessionAudioRuntimeTest, ReclaimingDeletesOnlyCopiesInsideTheManagedFolders)
{
    RuntimeFixture fx;
    QTemporaryDir elsewhere;
    const QString root = fx.dir.path();
    const QString library = fx.runtime.libraryDirectory("local");
    const QString stored = fx.file(library + "/recordings/a.wav");
    const QString sessionCopy = fx.file(fx.runtime.audioDirectoryForKey("k", "local") + "/b.wav");
    const QString outside = fx.file(elsewhere.filePath("keep.wav"));
    // Lies in the root but in neither sessions nor audio_library. Its entry below spells it
    // sessions/k/../../keep.wav, which starts like a managed path and resolves to this file.
    const QString climbing = fx.file(root + "/keep.wav");
    QDir().mkpath(root + "/sessions/linked");
    ASSERT_TRUE(QFile::link(elsewhere.path(), root + "/sessions/linked/folder"));
    // By its text this is under sessions, but the link leads out of the root, so it is the same
    // file as outside.
    const QString throughLink = root + "/sessions/linked/folder/keep.wav";

    // Entries nobody uses any more, as an edited or foreign library.json could name them.
    Json entries = Json::array();
    int n = 0;
    for (const QString &path : {stored, sessionCopy, outside, root + "/sessions/k/../../keep.wav", throughLink}) {
        // The counter gives the five entries different fingerprints, from a to e, so they stay
        // separate. Their empty session lists make them candidates for reclaiming.
        RecordingLibraryEntry e {QString(64, QChar(u'a' + n++)), 0, "rec", path, "k", true, 4'000'000, 500, {}};
        e.inStore = path == stored;
        entries.push_back(e.toJson());
    }
    // Written before the library is first asked for, so that it starts out with these entries.
    fx.file(library + "/library.json", QByteArray::fromStdString(Json {{"version", 1}, {"entries", entries}}.dump()));

    // The suggestion pass does the reclaiming as a side effect; its result is not needed.
    runTask(fx.runtime.library().suggestionsFor(runtimeSession("z", "z"), [](QString) { return false; }));
    // All five entries go, including those whose files must stay: giving up an entry does not mean
    // deleting what it names.
    EXPECT_TRUE(fx.runtime.library().entries().isEmpty());
    EXPECT_FALSE(QFile::exists(stored));
    EXPECT_FALSE(QFile::exists(sessionCopy));
    // Checking outside also covers the entry that reaches it through the link.
    for (const QString &kept : {outside, climbing})
        EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
}

TEST(SessionAudioRuntimeTest, OnlyTheLastPublisherRetiresAStatus)
{
    RuntimeFixture fx;
    const auto session = runtimeSession("id1", "k");
    SessionAudioPlaybackStatusNotifier &status = fx.runtime.playbackStatus(session);
    // The notifier is found by storage key, so another id with key k leads to the same object.
    EXPECT_EQ(&status, &fx.runtime.playbackStatus(runtimeSession("other id", "k")));
    EXPECT_EQ(status.value(), SessionAudioPlaybackStatus::legacy);
    // The addresses serve as publisher identities; the values themselves play no part.
    int first = 0, second = 0;
    fx.runtime.publishPlaybackStatus(status, &first, SessionAudioPlaybackStatus::preparing);
    fx.runtime.publishPlaybackStatus(status, &second, SessionAudioPlaybackStatus::ready);
    // Another publisher has taken over since, so this late retire must not wipe its ready state.
    fx.runtime.retirePlaybackStatus(status, &first);
    EXPECT_EQ(status.value(), SessionAudioPlaybackStatus::ready);
    // Retired by its last publisher, the status falls back to legacy, the value it started with.
    fx.runtime.retirePlaybackStatus(status, &second);
    EXPECT_EQ(status.value(), SessionAudioPlaybackStatus::legacy);
}

} // namespace
} // namespace quintrel
