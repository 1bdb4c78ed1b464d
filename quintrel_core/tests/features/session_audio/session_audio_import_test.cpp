/*
 * Exercises how SessionAudioRepository imports, relinks and releases recordings, using real files
 * in a temporary folder and a fake decoder that supplies just the stream list. Each test builds
 * its own ImportFixture, writes source files with chosen bytes and runs the repository's
 * coroutines to their end through runTask. Results are checked from two sides: what the repository
 * reports for a track id, and which files exist afterwards. Tests change the fake's streams or the
 * held paths between calls, so the same repository meets a different answer the next time.
 */
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"

#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

class FakeAudioProbe : public SessionAudioDecoder {
public:
    // Tests replace this list before an import to decide how many tracks come out; the third
    // number becomes the track's channel count.
    QList<AudioStreamInfo> streams = {{0, 5'000'000, 2}};
    QCoro::Task<QList<AudioStreamInfo>> probe(QString) override { co_return QList<AudioStreamInfo>(streams); }
    QCoro::Task<AudioPcmWindow> decode(QString, int, qint64, qint64, int) override { co_return AudioPcmWindow {}; }
};

struct ImportFixture {
    // The declaration order matters: sessionFolder is built from root and audioFolder from
    // sessionFolder, and members are initialised from top to bottom.
    QTemporaryDir root;
    QString sessionFolder = root.filePath(QStringLiteral("sessions/k1"));
    QString audioFolder = sessionFolder + QStringLiteral("/audio/h");
    std::shared_ptr<FakeAudioProbe> probe = std::make_shared<FakeAudioProbe>();
    // The repository's in-use callback reads this list when it is called, so a test can hold or
    // free a path after the repository is built.
    QStringList heldPaths;
    std::unique_ptr<SessionAudioRepository> repo;

    ImportFixture()
    {
        // Just the session folder is made here, so the audio folder below it has to come into
        // being through an import.
        QDir().mkpath(sessionFolder);
        repo = std::make_unique<SessionAudioRepository>(
            probe, audioFolder, [] { return true; },
            [this](QString path) -> QCoro::Task<std::optional<bool>> { co_return heldPaths.contains(path); },
            QStringLiteral("local"), [](QString) -> std::optional<QString> { return std::nullopt; },
            [](QString path) -> QCoro::Task<std::optional<QString>> { co_return path; }, QStringLiteral("s1"));
    }

    // The default bytes are the same for every name, so two calls with different names give two
    // files with one fingerprint. The file is closed when f goes out of scope, so the bytes are on
    // disk before the caller imports it.
    QString source(const char *name, const QByteArray &bytes = QByteArray(1000, 'r')) const
    {
        const QString path = root.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

    QList<SessionAudioTrack> import(const QString &file, bool copy, SessionAudioImportOptions options = {})
    {
        return runTask(repo->importFile(file, copy, {}, QFileInfo(file).fileName(), options));
    }

    QStringList audioFolderEntries() const
    {
        // Hidden and system files are listed too, so a leftover partial file shows up even under a
        // dot name.
        return QDir(audioFolder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

// Catches SessionAudioException alone; an exception of another type passes through and fails the
// test. The value returned when nothing was thrown hardly matters, because ADD_FAILURE has already
// failed the test.
SessionAudioFailure importFailure(QCoro::Task<> task)
{
    try {
        runTask(std::move(task));
    } catch (const SessionAudioException &e) {
        return e.failure();
    }
    ADD_FAILURE() << "no failure";
    return SessionAudioFailure::unavailable;
}

TEST(SessionAudioImport, CopiedStreamsShareOneCopyReleasedByTheLastBinding)
{
    ImportFixture fx;
    fx.probe->streams = {{0, 5'000'000, 2}, {1, 5'000'000, 1}};
    const QString file = fx.source("REC.WAV");
    const QList<SessionAudioTrack> tracks = fx.import(file, true);
    ASSERT_EQ(tracks.size(), 2);
    // Both streams come from one file and share its fingerprint, so the stream number at the end
    // is what keeps their ids apart.
    const QString fp = tracks[0].fingerprint();
    EXPECT_EQ(fp.size(), 64);
    EXPECT_EQ(tracks[0].id(), fp + QStringLiteral("-0"));
    EXPECT_EQ(tracks[1].id(), fp + QStringLiteral("-1"));
    EXPECT_EQ(tracks[1].channels(), 1);
    EXPECT_FALSE(tracks[0].enabled());
    // The copy is named by content, with the extension in lower case: REC.WAV is stored as the
    // fingerprint plus .wav.
    const QString copy = fx.audioFolder + u'/' + fp + QStringLiteral(".wav");
    EXPECT_EQ(fx.repo->pathFor(tracks[1].id()), copy);
    EXPECT_TRUE(fx.repo->owns(tracks[0].id()));
    EXPECT_TRUE(fx.repo->explicitMix());

    // A second copy import of the same content leaves one copy and no partial file.
    fx.import(fx.source("AGAIN.WAV"), true);
    EXPECT_EQ(fx.audioFolderEntries(), (QStringList {fp + QStringLiteral(".wav"), QStringLiteral("audio.json")}));

    fx.heldPaths = {copy};
    // A refused release must leave the binding in place, because the same call has to succeed once
    // the path is no longer held.
    EXPECT_EQ(importFailure(fx.repo->removeLocalCopy(tracks[0].id())), SessionAudioFailure::inUse);
    fx.heldPaths.clear();
    runTask(fx.repo->removeLocalCopy(tracks[0].id()));
    // The second track still names this file, so the first release drops one binding and leaves
    // the file alone.
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_FALSE(fx.repo->pathFor(tracks[0].id()));
    runTask(fx.repo->removeLocalCopy(tracks[1].id()));
    EXPECT_FALSE(QFile::exists(copy));
    // Releasing a copy removes the path, not the track: both tracks are still listed without a
    // file.
    EXPECT_EQ(fx.repo->tracks().size(), 2);
}

TEST(SessionAudioImport, ExtensionsRemovedIdsAndMoves)
{
    ImportFixture fx;
    const QString longExt = fx.source("rec.abcdef");
    // The wrapper turns a task that yields tracks into the plain task importFailure takes. The
    // lambda is a temporary, so its captured references stay valid just because importFailure
    // finishes the task within the same expression.
    EXPECT_EQ(importFailure([&]() -> QCoro::Task<> {
                  auto t = fx.repo->importFile(longExt, true, {}, QStringLiteral("x"));
                  co_await t;
              }()),
              SessionAudioFailure::invalidFile);
    EXPECT_FALSE(QFile::exists(fx.audioFolder + QStringLiteral("/audio.json")));
    // The six-letter extension that stopped the copy is accepted here, since a link puts no file
    // of that name in the audio folder.
    const QList<SessionAudioTrack> linked = fx.import(longExt, false);
    ASSERT_EQ(linked.size(), 1);
    EXPECT_EQ(fx.repo->pathFor(linked[0].id()), longExt);
    EXPECT_FALSE(fx.repo->owns(linked[0].id()));

    runTask(fx.repo->remove(linked[0].id()));
    EXPECT_TRUE(fx.repo->tracks().isEmpty());
    EXPECT_TRUE(fx.repo->wasRemoved(linked[0].id()));
    const QList<SessionAudioTrack> again = fx.import(longExt, false);
    // A removed id is not used again: the same content comes back as the old id plus a dash and a
    // suffix, and an update under the old id throws.
    EXPECT_TRUE(again[0].id().startsWith(linked[0].id() + u'-'));
    EXPECT_THROW(runTask(fx.repo->update(linked[0])), std::out_of_range);

    // Different bytes from the earlier file give this one a fingerprint of its own, clear of the
    // removed id.
    const QString moved = fx.source("MOVE.FLAC", QByteArray(300, 'm'));
    const QList<SessionAudioTrack> movedTracks = fx.import(moved, true, {.moveSource = true});
    EXPECT_FALSE(QFile::exists(moved));
    EXPECT_TRUE(QFile::exists(fx.audioFolder + u'/' + movedTracks[0].fingerprint() + QStringLiteral(".flac")));
}

TEST(SessionAudioImport, ARefusedLaterStreamLeavesNothingForTheNextWrite)
{
    ImportFixture fx;
    const QList<SessionAudioTrack> first = fx.import(fx.source("A.WAV"), false);
    // The first stream is acceptable alone; the six channels of the second make the import fail
    // after a good stream has been seen.
    fx.probe->streams = {{0, 5'000'000, 2}, {1, 5'000'000, 6}};
    EXPECT_THROW(fx.import(fx.source("B.WAV", QByteArray(10, 'b')), false), SessionAudioFormatError);
    EXPECT_EQ(fx.repo->tracks().size(), 1);
    // Updating an unrelated track rewrites the whole document, so a track left in memory by the
    // failed import would reach the disk here.
    runTask(fx.repo->update(first[0]));
    QFile f(fx.audioFolder + QStringLiteral("/audio.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(parseJson(f.readAll())["document"]["tracks"].size(), 1u);
}

TEST(SessionAudioImport, ARefusedLaterStreamOfAReimportKeepsTheCopyTheOldBindingNames)
{
    ImportFixture fx;
    const QString original = fx.source("A.WAV");
    const QList<SessionAudioTrack> copied = fx.import(original, true);
    const std::optional<QString> copy = fx.repo->pathFor(copied[0].id());
    ASSERT_TRUE(copy && QFileInfo::exists(*copy));

    // Linking the same recording in place would release the copy, but its second stream is refused.
    fx.probe->streams = {{0, 5'000'000, 2}, {1, 5'000'000, 6}};
    EXPECT_THROW(fx.import(original, false), SessionAudioFormatError);
    EXPECT_EQ(fx.repo->pathFor(copied[0].id()), copy);
    EXPECT_TRUE(QFileInfo::exists(*copy));

    // Accepted, the link supersedes the copy and only then deletes it.
    fx.probe->streams = {{0, 5'000'000, 2}};
    fx.import(original, false);
    // The same bytes give the same id, so the id from the copy import now leads to the linked
    // file.
    EXPECT_EQ(fx.repo->pathFor(copied[0].id()), QFileInfo(original).absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(*copy));
}

TEST(SessionAudioImport, RelinkChecksContentAndReleaseStaysInsideTheFolder)
{
    ImportFixture fx;
    const QString original = fx.source("A.WAV", QByteArray(1000, 'a'));
    const QList<SessionAudioTrack> tracks = fx.import(original, false);
    // Both files are 1000 bytes long, so the length cannot tell them apart and the content has to
    // be compared.
    const QString sameLength = fx.source("B.WAV", QByteArray(1000, 'b'));
    EXPECT_EQ(importFailure(fx.repo->relink(tracks[0].id(), sameLength)), SessionAudioFailure::differentFile);
    const QString copyOf = fx.source("C.WAV", QByteArray(1000, 'a'));
    runTask(fx.repo->relink(tracks[0].id(), copyOf));
    EXPECT_EQ(fx.repo->pathFor(tracks[0].id()), copyOf);

    // An owned binding whose name is a link to a file outside the folder is never deleted.
    const QList<SessionAudioTrack> owned = fx.import(fx.source("D.WAV", QByteArray(50, 'd')), true);
    const QString copy = *fx.repo->pathFor(owned[0].id());
    const QString outside = fx.source("OUTSIDE.WAV");
    // The binding still holds this path, but the name now leads to a file outside the audio
    // folder.
    QFile::remove(copy);
    ASSERT_TRUE(QFile::link(outside, copy));
    EXPECT_EQ(importFailure(fx.repo->removeLocalCopy(owned[0].id())), SessionAudioFailure::invalidFile);
    EXPECT_TRUE(QFile::exists(outside));
    // The refused release keeps the binding as well as the outside file.
    EXPECT_TRUE(fx.repo->pathFor(owned[0].id()));

    EXPECT_EQ(importFailure(fx.repo->bindEmbeddedTrack(owned[0].id(), fx.root.filePath(QStringLiteral("none.mp4")))),
              SessionAudioFailure::missingFile);
}

} // namespace
} // namespace quintrel
