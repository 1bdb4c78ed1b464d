/*
 * Checks how the recording library remembers imported files, offers them to other sessions that
 * overlap in time, and gives up shared copies that nobody needs any more. LibraryFixture supplies
 * the library's surroundings as hooks that read the fixture's fields, so a test changes owner,
 * binding or held and then calls the library again. Recordings enter through noteTrack(), which
 * also writes them to disk, or through a hand-written library file. reopen() builds another
 * library on the same file to show what was persisted.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_recording_library.h"

#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

// A fixed epoch time, so the expected starts do not depend on when the test runs.
constexpr qint64 kLibraryDayMs = 1'750'000'000'000;

// The id differs from the key, so a mix-up of the two would show. A length of 0 is allowed and
// gives a session that stops as it starts.
SessionRecordingSummary librarySession(const QString &key, qint64 startMs, qint64 lengthMs)
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("id-") + key;
    s.localKey = key;
    s.startedAt = QDateTime::fromMSecsSinceEpoch(startMs, QTimeZone::utc());
    s.stoppedAt = QDateTime::fromMSecsSinceEpoch(startMs + lengthMs, QTimeZone::utc());
    return s;
}

// Offset and duration are in microseconds while the clock is in milliseconds; the default length
// is 15 minutes. With the default fingerprint, tracks noted for the same file and stream meet in
// one entry.
SessionAudioTrack libraryTrack(std::optional<qint64> clockMs, std::optional<QString> syncSource, qint64 offsetUs,
                               qint64 durationUs = 15 * 60'000'000LL, const QString &fp = QString(64, u'a'))
{
    SessionAudioTrackFields f;
    f.id = "t";
    f.label = "Zoom";
    f.fingerprint = fp;
    f.durationUs = durationUs;
    f.recordingStartedAtMs = clockMs;
    f.syncSource = syncSource;
    f.mapping.offsetUs = offsetUs;
    return SessionAudioTrack(f);
}

// The hooks read these fields at the time of the call, so a change takes effect without reopening.
// The library is declared last and is therefore destroyed before the fields its hooks use.
struct LibraryFixture {
    QTemporaryDir dir;
    bool owner = true;
    QSet<QString> binding; // "storageKey|path"
    QSet<QString> held;
    QString storeFolder = dir.filePath("store");
    std::unique_ptr<SessionAudioRecordingLibrary> library;

    LibraryFixture() { reopen(); }
    // A second call acts like a restart: the new library knows what is in the file, while owner,
    // binding and held carry over as fixture fields.
    void reopen()
    {
        SessionAudioRecordingLibraryHooks hooks;
        // The parameters are taken by value, so the coroutine frame keeps its own strings when the
        // caller's are gone.
        hooks.bindsRecording = [this](QString key, QString path) -> QCoro::Task<bool> {
            co_return binding.contains(key + "|" + path);
        };
        hooks.ownerTest = [this] { return owner; };
        hooks.reRoot = [](QString path) { return path; };
        hooks.exportHold = [this](QString path) -> QCoro::Task<bool> { co_return held.contains(path); };
        hooks.storeMove = [this](RecordingLibraryEntry e) -> QCoro::Task<std::optional<QString>> {
            QDir().mkpath(storeFolder);
            const QString target = storeFolder + "/" + e.fingerprint + ".wav";
            // QFile::rename does not replace an existing target, so a fingerprint already in the
            // store ends here as well.
            if (!QFile::rename(e.path, target))
                co_return std::nullopt;
            co_return target;
        };
        // The slash keeps siblings out: with the folder /tmp/ab, the path /tmp/abc/x does not
        // match.
        hooks.managedFile = [this](QString path) { return path.startsWith(dir.path() + "/"); };
        library = std::make_unique<SessionAudioRecordingLibrary>(dir.filePath("audio_library/h/library.json"), hooks);
    }
    QString file(const char *name, int size = 100)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        // Truncating lets a test put a file of another size under the same path, as rec.wav later
        // shrinks from 100 to 99 bytes.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray(size, 'x'));
        return path;
    }
    QList<RecordingSuggestion> suggest(const SessionRecordingSummary &s)
    {
        return runTask(library->suggestionsFor(s, [](QString) { return false; }));
    }
};

TEST(SessionAudioRecordingLibraryTest, SuggestsOverlappingRecordingsWithTheirOffset)
{
    LibraryFixture fx;
    const QString rec = fx.file("rec.wav");
    // Noted by session a with a timecode 10 min before b starts; 15 min long.
    const qint64 recStart = kLibraryDayMs;
    runTask(fx.library->noteTrack(false, rec, librarySession("a", recStart, 60'000), libraryTrack(recStart, {}, 0)));
    // Session b covers minutes 10 to 30 of the recording's time, and the recording ends at minute
    // 15, so they share 5 minutes.
    const QList<RecordingSuggestion> found = fx.suggest(librarySession("b", recStart + 600'000, 20 * 60'000));
    ASSERT_EQ(found.size(), 1);
    // The offset is the session start minus the recording start.
    EXPECT_EQ(found[0].offsetMs, 600'000);
    EXPECT_TRUE(fx.suggest(librarySession("a", recStart, 60'000)).isEmpty()); // already uses it

    // Least overlap: half the session, within 1 ms and 60 s.
    struct Case { qint64 lengthMs; qint64 overlapMs; bool offered; };
    const qint64 recEnd = recStart + 15 * 60'000;
    for (const Case c : {Case{90 * 60'000, 60'000, true}, Case{90 * 60'000, 59'999, false}, Case{40'000, 20'000, true},
                         Case{40'000, 19'999, false}, Case{0, 1, false}}) {
        // The session starts overlapMs before the recording ends. Half of 90 minutes is capped at
        // 60,000 ms, so 59,999 is too little; half of 40 s is 20,000 ms, so 19,999 is too little.
        // A session of length 0 shares nothing and stays below the 1 ms floor.
        const auto s = librarySession("c", recEnd - c.overlapMs, c.lengthMs);
        EXPECT_EQ(fx.suggest(s).size(), c.offered ? 1 : 0) << c.lengthMs << " " << c.overlapMs;
    }

    // Dismissed in one session only.
    runTask(fx.library->dismiss(found[0].entry, librarySession("b", 0, 1)));
    EXPECT_TRUE(fx.suggest(librarySession("b", recStart + 600'000, 20 * 60'000)).isEmpty());
    EXPECT_EQ(fx.suggest(librarySession("d", recStart + 600'000, 20 * 60'000)).size(), 1);

    // A file of another size is not offered but stays.
    fx.file("rec.wav", 99);
    EXPECT_TRUE(fx.suggest(librarySession("d", recStart + 600'000, 20 * 60'000)).isEmpty());
    EXPECT_EQ(fx.library->entries().size(), 1);
}

TEST(SessionAudioRecordingLibraryTest, StartsRankTimecodeOverAlignedOverEstimated)
{
    LibraryFixture fx;
    const QString rec = fx.file("rec.wav");
    const auto session = librarySession("a", kLibraryDayMs, 60'000);
    // Repeated calls update the same entry, so each expectation below depends on the calls before
    // it.
    const auto note = [&](const SessionAudioTrack &t) {
        runTask(fx.library->noteTrack(true, rec, session, t));
        return std::make_pair(*fx.library->entries()[0].startedAtMs, *fx.library->entries()[0].startSource);
    };
    // Without a timecode the start is the session start minus the offset: -5,000,000 us puts it
    // 5000 ms later.
    EXPECT_EQ(note(libraryTrack({}, "loudness", -5'000'000)), std::make_pair(kLibraryDayMs + 5000, QString("estimated")));
    // An estimate gives way to a later estimate.
    EXPECT_EQ(note(libraryTrack({}, "captureWindow", -7'000'000)), std::make_pair(kLibraryDayMs + 7000, QString("estimated")));
    EXPECT_EQ(note(libraryTrack({}, "manual", 3'000'000)), std::make_pair(kLibraryDayMs - 3000, QString("aligned")));
    // A weaker source changes nothing; taken over, this estimate would have moved the start to
    // kLibraryDayMs.
    EXPECT_EQ(note(libraryTrack({}, "loudness", 0)), std::make_pair(kLibraryDayMs - 3000, QString("aligned")));
    EXPECT_EQ(note(libraryTrack(kLibraryDayMs + 42, {}, 0)), std::make_pair(kLibraryDayMs + 42, QString("timecode")));
    // Between two timecodes the first one stays, unlike between two estimates.
    EXPECT_EQ(note(libraryTrack(kLibraryDayMs + 99, {}, 0)), std::make_pair(kLibraryDayMs + 42, QString("timecode")));

    // Another stream of the same file is its own entry; clip sound is never noted.
    SessionAudioTrackFields second = libraryTrack({}, "manual", 0).fields();
    second.streamIndex = 1;
    runTask(fx.library->noteTrack(true, rec, session, SessionAudioTrack(second)));
    // The fingerprint has the form size:100 here in place of 64 characters, and the track leaves
    // no entry.
    runTask(fx.library->noteTrack(true, rec, session, libraryTrack({}, "manual", 0, 1, "size:100")));
    ASSERT_EQ(fx.library->entries().size(), 2);

    // The values below now come from disk, so the start source and the owned flag must have been
    // written.
    fx.reopen();
    ASSERT_EQ(fx.library->entries().size(), 2);
    EXPECT_EQ(fx.library->entries()[0].startSource, "timecode");
    EXPECT_TRUE(fx.library->entries()[0].ownedCopy);
}

TEST(SessionAudioRecordingLibraryTest, SharedStoreCopiesAreReclaimedUnlessAnExportHoldsThem)
{
    LibraryFixture fx;
    const QString rec = fx.file("copy.wav");
    const auto a = librarySession("a", kLibraryDayMs, 60'000);
    runTask(fx.library->noteTrack(true, rec, a, libraryTrack(kLibraryDayMs, {}, 0)));
    // share() moves the file through storeMove, so the old path is dead afterwards and later steps
    // must use the returned entry.
    const RecordingLibraryEntry shared = runTask(fx.library->share(fx.library->entries()[0]));
    EXPECT_TRUE(shared.inStore);
    EXPECT_TRUE(QFile::exists(shared.path));
    EXPECT_FALSE(QFile::exists(rec));

    // a still binds it: kept. Then nobody does, but an export holds it: kept with no sessions.
    fx.binding.insert("a|" + shared.path);
    // noteRemoved() does not take the removal on trust: session a stays listed while the binding
    // hook still confirms it.
    runTask(fx.library->noteRemoved(shared.key()));
    EXPECT_EQ(fx.library->entries()[0].sessions.size(), 1);
    fx.binding.clear();
    fx.held.insert(shared.path);
    runTask(fx.library->noteRemoved(shared.key()));
    ASSERT_EQ(fx.library->entries().size(), 1);
    // The entry has to outlive its sessions, because the later pass finds the file through it.
    EXPECT_TRUE(fx.library->entries()[0].sessions.isEmpty());
    EXPECT_TRUE(QFile::exists(shared.path));
    // Released: the next suggestion pass reclaims it.
    fx.held.clear();
    // The session lies far from the recording in time; the call matters for its cleanup and not
    // for its result.
    fx.suggest(librarySession("z", 0, 1));
    EXPECT_TRUE(fx.library->entries().isEmpty());
    EXPECT_FALSE(QFile::exists(shared.path));
}

TEST(SessionAudioRecordingLibraryTest, SharedCopyInUseByAnotherSession)
{
    LibraryFixture fx;
    const QString rec = fx.file("copy.wav");
    runTask(fx.library->noteTrack(true, rec, librarySession("a", kLibraryDayMs, 60'000), libraryTrack(kLibraryDayMs, {}, 0)));
    runTask(fx.library->noteTrack(false, rec, librarySession("b", kLibraryDayMs, 60'000), libraryTrack(kLibraryDayMs, {}, 0)));
    // Session b is listed in the entry, but a listing is not yet a use: the binding hook has to
    // confirm it.
    EXPECT_FALSE(runTask(fx.library->isSharedCopyInUse(rec)));
    fx.binding.insert("a|" + rec); // the owner itself does not count
    EXPECT_FALSE(runTask(fx.library->isSharedCopyInUse(rec)));
    fx.binding.insert("b|" + rec);
    EXPECT_TRUE(runTask(fx.library->isSharedCopyInUse(rec)));
}

TEST(SessionAudioRecordingLibraryTest, AnotherOwnerAndBadFilesChangeNothingOnDisk)
{
    LibraryFixture fx;
    const QString rec = fx.file("rec.wav");
    fx.owner = false;
    // While ownerTest answers false the note is dropped, leaving no file, no entry and no
    // suggestion.
    runTask(fx.library->noteTrack(false, rec, librarySession("a", kLibraryDayMs, 60'000), libraryTrack(kLibraryDayMs, {}, 0)));
    EXPECT_FALSE(QFile::exists(fx.library->file()));
    EXPECT_TRUE(fx.library->entries().isEmpty());
    EXPECT_TRUE(fx.suggest(librarySession("b", kLibraryDayMs, 60'000)).isEmpty());

    fx.owner = true;
    // Nothing has been written so far, so the library's folder must be made before a file can be
    // put there.
    QDir().mkpath(QFileInfo(fx.library->file()).absolutePath());
    const Json good = RecordingLibraryEntry{QString(64, u'b'), 0, "L", rec, "a", false, 1000, 100, {{"a", "id-a"}}}.toJson();
    Json badEntry = good;
    // A session id has to be a string, so the number spoils this entry. Together with the bare 7
    // below, two of three elements are dropped and the good one still loads.
    badEntry["sessions"] = Json{{"a", 3}};
    QFile f(fx.library->file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(Json{{"version", 1}, {"entries", {badEntry, good, 7}}}.dump()));
    f.close();
    fx.reopen();
    ASSERT_EQ(fx.library->entries().size(), 1);
    EXPECT_EQ(fx.library->entries()[0].fingerprint, QString(64, u'b'));

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Text that cannot be parsed loads as an empty library. The next note replaces it with a valid
    // file, which the last reopen() proves.
    f.write("{not json");
    f.close();
    fx.reopen();
    EXPECT_TRUE(fx.library->entries().isEmpty());
    runTask(fx.library->noteTrack(false, rec, librarySession("a", kLibraryDayMs, 60'000), libraryTrack(kLibraryDayMs, {}, 0)));
    fx.reopen();
    EXPECT_EQ(fx.library->entries().size(), 1);
}

} // namespace
} // namespace quintrel
