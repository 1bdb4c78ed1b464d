/*
 * Checks how audio files are identified: by the SHA-256 of their content or, for clips, by their
 * size. Hashing reads a file in blocks of 65,536 bytes, reports progress, can be cancelled and can
 * write a copy on the way. Finished fingerprints stay in a cache that outlives the single call, so
 * the tests tell a cached answer from real work by the number of progress reports. Matching and
 * identity build on these fingerprints.
 */
#include "quintrel_core/features/session_audio/data/session_audio_fingerprints.h"

#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace quintrel {
namespace {

using testing::runTask;

// Returns what it wrote so that a test can work out the expected hash on its own. The file is
// closed when the function returns, before anything reads it.
QByteArray writeBytes(const QString &path, qsizetype size, char fill = 'x')
{
    QByteArray bytes(size, fill);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return bytes;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Sets a fixed time in whole seconds, so a test can make a file look changed without waiting or
// touching its bytes.
void setModified(const QString &path, qint64 seconds)
{
    utimbuf times {seconds, seconds};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Runs the task and hands back the reason it failed. A task that succeeds fails the test, and the
// returned value is then just a filler.
SessionAudioFailure failureOf(QCoro::Task<QString> task)
{
    try {
        runTask(std::move(task));
    } catch (const SessionAudioException &e) {
        return e.failure();
    }
    ADD_FAILURE() << "no failure";
    return SessionAudioFailure::unavailable;
}

TEST(SessionAudioFingerprints, HashesInBlocksAndAnswersUnchangedFilesFromTheCache)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    const QByteArray bytes = writeBytes(path, 16 * 65'536);
    setModified(path, 1'700'000'000);

    QList<double> progress;
    const auto record = [&](double f) { progress.append(f); };
    EXPECT_EQ(runTask(SessionAudioFingerprints::fingerprint(path, {}, record)), sha256Hex(bytes));
    ASSERT_EQ(progress.size(), 17); // one fraction per block, then 1.0
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / 16);
    EXPECT_EQ(progress.last(), 1.0);

    progress.clear();
    EXPECT_EQ(runTask(SessionAudioFingerprints::fingerprint(path, {}, record)), sha256Hex(bytes));
    EXPECT_EQ(progress, QList<double> {1.0}); // no worker ran

    // Content and size are the same as before; the new modification time alone makes the cached
    // answer invalid.
    setModified(path, 1'700'000'100);
    progress.clear();
    runTask(SessionAudioFingerprints::fingerprint(path, {}, record));
    EXPECT_EQ(progress.size(), 17);

    // A thousand-block file reports about once per percent.
    const QString big = dir.filePath(QStringLiteral("big.wav"));
    writeBytes(big, 1000 * 65'536);
    progress.clear();
    runTask(SessionAudioFingerprints::fingerprint(big, {}, record));
    // One report per block would give 1,000 here; the range leaves room for rounding at the
    // percent steps and for the closing 1.0.
    EXPECT_GE(progress.size(), 95);
    EXPECT_LE(progress.size(), 102);

    // No fraction for an empty file, only the closing 1.0.
    const QString empty = dir.filePath(QStringLiteral("empty.wav"));
    writeBytes(empty, 0);
    progress.clear();
    EXPECT_EQ(runTask(SessionAudioFingerprints::fingerprint(empty, {}, record)), sha256Hex({}));
    EXPECT_EQ(progress, QList<double> {1.0});
}

TEST(SessionAudioFingerprints, CacheEvictsTheOldestOfSixtyFive)
{
    QTemporaryDir dir;
    QStringList paths;
    // The cache holds 64 entries, so the 65th file pushes out f0. Contents repeat after 26 files,
    // but each path has its own entry.
    for (int i = 0; i < 65; ++i) {
        paths.append(dir.filePath(QStringLiteral("f%1.wav").arg(i)));
        writeBytes(paths.last(), 10, char('a' + i % 26));
        runTask(SessionAudioFingerprints::fingerprint(paths.last()));
    }
    QList<double> progress;
    const auto record = [&](double f) { progress.append(f); };
    // Asked before f0, because hashing f0 again adds an entry and would push another one out.
    runTask(SessionAudioFingerprints::fingerprint(paths[1], {}, record));
    EXPECT_EQ(progress, QList<double> {1.0});
    progress.clear();
    runTask(SessionAudioFingerprints::fingerprint(paths[0], {}, record));
    EXPECT_EQ(progress, (QList<double> {1.0, 1.0})); // hashed again: its fraction and the final 1.0
}

TEST(SessionAudioFingerprints, FailuresCopiesAndCancellation)
{
    QTemporaryDir dir;
    EXPECT_EQ(failureOf(SessionAudioFingerprints::hashFile(dir.filePath(QStringLiteral("none.wav")))),
              SessionAudioFailure::missingFile);
    const QString locked = dir.filePath(QStringLiteral("locked.wav"));
    writeBytes(locked, 100);
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    if (!QFile(locked).open(QIODevice::ReadOnly)) { // root reads everything
        // A file that exists but can't be read is reported differently from one that is missing.
        EXPECT_EQ(failureOf(SessionAudioFingerprints::hashFile(locked)), SessionAudioFailure::invalidFile);
    }

    const QString source = dir.filePath(QStringLiteral("source.wav"));
    // Three full blocks and 7 bytes, so a short last block has to reach both the hash and the
    // copy.
    const QByteArray bytes = writeBytes(source, 3 * 65'536 + 7, 'q');
    const QString copy = dir.filePath(QStringLiteral("copy.partial"));
    EXPECT_EQ(runTask(SessionAudioFingerprints::hashFile(source, {}, {}, copy)), sha256Hex(bytes));
    QFile copied(copy);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), bytes);

    const QString big = dir.filePath(QStringLiteral("big.wav"));
    writeBytes(big, 64 * 65'536);
    int fractions = 0;
    // Counts how often cancellation is asked about: the first answer is no, the second yes.
    const auto cancelAfterOne = [&] { return ++fractions > 1; };
    EXPECT_EQ(failureOf(SessionAudioFingerprints::fingerprint(big, cancelAfterOne)), SessionAudioFailure::cancelled);
    // The work stops at the first yes, long before the 64 blocks are through.
    EXPECT_EQ(fractions, 2);
    // A cancelled hash leaves nothing in the cache.
    QList<double> progress;
    runTask(SessionAudioFingerprints::fingerprint(big, {}, [&](double f) { progress.append(f); }));
    // A cached answer would report the closing 1.0 alone, so more than one report shows that the
    // file was hashed again.
    EXPECT_GT(progress.size(), 1);
}

TEST(SessionAudioFingerprints, SizeFingerprintsAndClipIdentity)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    writeBytes(path, 1024);
    // Builds a track that differs in its fingerprint alone, since that is the field the match
    // depends on.
    const auto track = [](const char *fingerprint) {
        SessionAudioTrackFields f;
        f.id = QStringLiteral("t");
        f.fingerprint = QString::fromLatin1(fingerprint);
        f.durationUs = 1;
        return SessionAudioTrack(f);
    };
    // A fingerprint that starts with size: is compared with the file's length and not its content.
    // Text that isn't a number simply doesn't match.
    EXPECT_TRUE(runTask(SessionAudioFingerprints::matchesFingerprint(path, track("size:1024"))));
    EXPECT_FALSE(runTask(SessionAudioFingerprints::matchesFingerprint(path, track("size:1023"))));
    EXPECT_FALSE(runTask(SessionAudioFingerprints::matchesFingerprint(path, track("size:abc"))));
    EXPECT_TRUE(runTask(SessionAudioFingerprints::matchesFingerprint(
        path, track(sha256Hex(QByteArray(1024, 'x')).toLatin1().constData()))));

    // The id joins the kind, the group and the index, here video, g1 and 2, and the fingerprint
    // comes from the 1024 bytes of the file. Without an index, the next check expects 0.
    EXPECT_EQ(runTask(SessionAudioFingerprints::identityFor(path, true, {}, SessionAudioKind::video, {}, 2,
                                                            QStringLiteral("g1"))),
              (SessionAudioFileIdentity {QStringLiteral("size:1024"), QStringLiteral("video-g1-2")}));
    EXPECT_EQ(runTask(SessionAudioFingerprints::identityFor(path, true, {}, SessionAudioKind::video, {}, std::nullopt,
                                                            QStringLiteral("g1")))
                  .id,
              QStringLiteral("video-g1-0"));
    // Nothing to identify gives an empty identity and no exception, so a caller has to check for
    // it.
    EXPECT_EQ(runTask(SessionAudioFingerprints::identityFor(path, false, {}, SessionAudioKind::recording, {})),
              SessionAudioFileIdentity {});
}

} // namespace
} // namespace quintrel
