/*
 * Runs the telemetry file store against a temporary root and checks both what it returns and what
 * is left on disk. A payload takes one of two paths: a session file is read, hashed and gzipped
 * for upload, or a download is written to a staging file and then committed into the session
 * folder or discarded. The session key decides the folder for both paths, so the key and path
 * rules are tested first and the stores are then held to them. Each test builds its own root, so
 * no files carry over between tests.
 */
#include "quintrel_core/features/session/data/file_sample_writers.h"
#include "quintrel_core/features/session/data/file_session_recording_repository.h"
#include "quintrel_core/features/session/data/file_session_telemetry_payload_store.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

namespace quintrel {
namespace {

using quintrel::testing::runTask;

// Inflates in a single pass into a 64 KiB buffer, so test payloads must fit in that. A larger or
// truncated payload does not reach the end of the stream, and the status expectation fails.
QByteArray gunzip(const QByteArray &bytes)
{
    z_stream s{};
    // Adding 16 to the window bits makes zlib accept only a gzip header and trailer, so a raw or
    // zlib-wrapped payload fails here.
    inflateInit2(&s, 15 + 16);
    QByteArray out(1 << 16, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    s.avail_in = static_cast<uInt>(bytes.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&s, Z_FINISH);
    // avail_out holds the unused bytes: for "abc" it is 65533, which leaves 3.
    out.resize(out.size() - s.avail_out);
    inflateEnd(&s);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

// Creates missing parent folders first, so callers can name any path under the root. The file is
// closed when f goes out of scope, so the bytes can be read as soon as this returns.
void writePayloadFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Without localPath the summary describes a stream that has no local file. The sample count keeps
// its default, which matters to the missing-file case further down.
SessionTelemetryStreamSummary stream(const char *id, std::optional<QString> localPath = std::nullopt)
{
    SessionTelemetryStreamSummary s;
    s.streamId = QString::fromUtf8(id);
    s.deviceType = s.streamId;
    s.format = QStringLiteral("csv");
    s.localPath = std::move(localPath);
    return s;
}

TEST(SessionFolder, KeysAndPathsStayInsideTheSessionFolder)
{
    EXPECT_EQ(sessionFolderName(QStringLiteral("abc-1_x.y")), "abc-1_x.y");
    EXPECT_EQ(sessionFolderName(QStringLiteral("my run")), "my run");
    // A key must be exactly one folder name, so empty text, dot names, either kind of separator
    // and an embedded NUL are refused rather than cleaned up.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("a\\b"), QStringLiteral("../x"), QString(QChar(0)) + "x"})
        EXPECT_THROW(sessionFolderName(bad), SessionPathError) << bad.toStdString();

    const QString key = QStringLiteral("abc");
    EXPECT_EQ(validatedSessionPath(QStringLiteral("sessions/abc/gps.csv"), key), "sessions/abc/gps.csv");
    // Dot segments are resolved before the check, so this path is accepted and returned in its
    // normal form.
    EXPECT_EQ(validatedSessionPath(QStringLiteral("sessions/abc/./x/../gps.csv"), key), "sessions/abc/gps.csv");
    // Each entry fails for its own reason, such as resolving into another session, being absolute,
    // using backslashes, having an empty segment, or naming the folder instead of a file in it.
    for (const char *bad : {"sessions/abc/../xyz/gps.csv", "/sessions/abc/gps.csv", "sessions\\abc\\gps.csv",
                            "C:/data/gps.csv", "sessions/abc//gps.csv", "sessions/xyz/gps.csv", "", "sessions/abc",
                            "sessions/abc/", "../sessions/abc/gps.csv", "file:sessions/abc/gps.csv",
                            "sessions/abc/../../../etc/passwd"}) {
        EXPECT_FALSE(isSessionOwnedPath(QString::fromUtf8(bad), key)) << bad;
    }
    try {
        validatedSessionPath(QStringLiteral("sessions/xyz/gps.csv"), key);
        FAIL();
    } catch (const SessionPathError &e) {
        EXPECT_STREQ(e.what(), "Telemetry local path must stay under sessions/abc/.");
    }
    // The path does begin with sessions/ plus the key, so a plain prefix test would accept it. It
    // is refused because the key itself is not valid.
    EXPECT_FALSE(isSessionOwnedPath(QStringLiteral("sessions/../gps.csv"), QStringLiteral("..")));
}

// Takes one key with spaces, # and a non-ASCII letter through the writer, upload, staging, commit,
// loading and deletion. If any of them encoded the key differently, files would end up in a folder
// the others never look at.
TEST(SessionFolder, AnUnusualKeyNamesOneFolderForWritingUploadAndDeletion)
{
    QTemporaryDir root;
    const QString key = QStringLiteral("my run #2 (é)");
    auto writer = openFileHeartRateSampleWriter(root.path(), key);
    runTask(writer->append(SessionHeartRateSample(HeartRateSampleRecord{0, {1000, true}, 120, true})));
    const auto written = runTask(writer->close());
    ASSERT_TRUE(written.path);
    EXPECT_EQ(*written.path, QStringLiteral("sessions/my run #2 (é)/heart_rate.csv"));

    auto session = testing::sampleSession();
    // The id differs from the local key on purpose: the files are found under the local key, so it
    // takes precedence over the id.
    session.id = QStringLiteral("cloud-id");
    session.localKey = key;
    session.telemetryStreams = {SessionTelemetryStreamSummary::heartRateCsv(*written.path, written.sizeBytes, 1)};
    FileSessionTelemetryPayloadStore store(root.path());
    const auto upload = runTask(store.prepareTelemetryUpload(session, session.telemetryStreams[0]));
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->length, written.sizeBytes);
    auto staged = runTask(store.stageTelemetryPayload(key, session.telemetryStreams[0]));
    EXPECT_EQ(staged->file(), root.filePath(QStringLiteral("telemetry_staging/my run #2 (é)/heart_rate.csv.download")));
    // The upload is unpacked and fed back as a download, so the committed file has the original
    // bytes and commit gets the uncompressed size.
    writePayloadFile(staged->file(), gunzip(upload->compressed));
    EXPECT_EQ(runTask(staged->commit(written.sizeBytes)).localPath, *written.path);

    FileSessionRecordingRepository repo(root.path());
    EXPECT_EQ(runTask(repo.loadHeartRateSamples(session)).size(), 1);
    runTask(repo.deleteSession(session));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("sessions/my run #2 (é)"))));
    // Deletion removes the session's own folder and must leave the shared parent in place.
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("sessions"))).isDir());
}

TEST(SessionTelemetryPayloadStore, DefaultPathsUseSafeSegments)
{
    EXPECT_EQ(FileSessionTelemetryPayloadStore::defaultLocalPath(QStringLiteral("abc"), stream("gps")),
              "sessions/abc/gps.csv");
    // A stream id of two dots would climb out of the folder, so it is replaced by the name
    // "stream", and the format is lowered to form the extension.
    auto odd = stream("..");
    odd.format = QStringLiteral("CSV");
    EXPECT_EQ(FileSessionTelemetryPayloadStore::defaultLocalPath(QStringLiteral("k"), odd), "sessions/k/stream.csv");
    odd.format = QStringLiteral("c s v");
    // The space and the slash each become an underscore, so the id cannot add a folder level.
    odd.streamId = QStringLiteral("heart rate/x");
    EXPECT_EQ(FileSessionTelemetryPayloadStore::defaultLocalPath(QStringLiteral("k"), odd), "sessions/k/heart_rate_x.csv");
    EXPECT_EQ(safePathSegment(QStringLiteral("   "), QStringLiteral("session")), "session");
}

TEST(SessionTelemetryPayloadStore, PreparesGzipWithTheChecksumOfTheFile)
{
    QTemporaryDir root;
    FileSessionTelemetryPayloadStore store(root.path());
    auto session = testing::sampleSession();
    session.id = QStringLiteral("abc");
    writePayloadFile(root.filePath(QStringLiteral("sessions/abc/gps.csv")), "abc");
    writePayloadFile(root.filePath(QStringLiteral("sessions/abc/empty.csv")), "");

    const auto upload = runTask(store.prepareTelemetryUpload(session, stream("gps", QStringLiteral("sessions/abc/gps.csv"))));
    ASSERT_TRUE(upload);
    // Length and checksum describe the uncompressed file: 3 bytes for "abc", whatever the gzip
    // size is.
    EXPECT_EQ(upload->length, 3);
    EXPECT_EQ(upload->checksum, QCryptographicHash::hash("abc", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(gunzip(upload->compressed), "abc");

    // An empty file is still a payload: it gives an upload of length 0 with a valid gzip stream,
    // not an empty optional.
    const auto empty = runTask(store.prepareTelemetryUpload(session, stream("e", QStringLiteral("sessions/abc/empty.csv"))));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length, 0);
    EXPECT_EQ(empty->checksum, QCryptographicHash::hash("", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(gunzip(empty->compressed), "");

    // A stream without a local path has nothing to upload, which is a normal outcome and not an
    // error.
    EXPECT_FALSE(runTask(store.prepareTelemetryUpload(session, stream("gps"))));
    auto missing = stream("obd", QStringLiteral("sessions/abc/obd.csv"));
    EXPECT_FALSE(runTask(store.prepareTelemetryUpload(session, missing)));
    // The same missing file becomes an error once the summary claims samples, because skipping it
    // quietly would hide lost data.
    missing.sampleCount = 5;
    try {
        runTask(store.prepareTelemetryUpload(session, missing));
        FAIL();
    } catch (const SessionPathError &e) {
        EXPECT_STREQ(e.what(), "Telemetry stream obd is missing local file sessions/abc/obd.csv.");
    }
    EXPECT_THROW(runTask(store.prepareTelemetryUpload(session, stream("x", QStringLiteral("sessions/abc/../../outside")))),
                 SessionPathError);
}

TEST(SessionTelemetryPayloadStore, StagesCommitsAndDiscards)
{
    QTemporaryDir root;
    // Stands for a download left by an earlier run. It must exist before the first staging call,
    // which is what clears it.
    writePayloadFile(root.filePath(QStringLiteral("telemetry_staging/old/leftover.download")), "x");
    FileSessionTelemetryPayloadStore store(root.path());

    // A foreign path falls back to the default path of the stream.
    auto staged = runTask(store.stageTelemetryPayload(QStringLiteral("abc"), stream("gps", QStringLiteral("/etc/passwd"))));
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("telemetry_staging/old"))));
    EXPECT_EQ(staged->file(), root.filePath(QStringLiteral("telemetry_staging/abc/gps.csv.download")));
    // Only the user may see downloads in progress.
    constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const char *folder : {"telemetry_staging", "telemetry_staging/abc"}) {
        const auto permissions = QFile::permissions(root.filePath(QString::fromLatin1(folder)));
        // Qt also reports the current user's own rights in separate User bits. Those are masked
        // out, while group and other bits stay in and would break the equality.
        EXPECT_EQ(permissions & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), ownerOnly) << folder;
    }
    writePayloadFile(staged->file(), "rows");
    // The target already exists, so the commit has to replace "old" with "rows".
    writePayloadFile(root.filePath(QStringLiteral("sessions/abc/gps.csv")), "old");
    const auto committed = runTask(staged->commit(4));
    EXPECT_EQ(committed.localPath, "sessions/abc/gps.csv");
    EXPECT_EQ(committed.fileSizeBytes, 4);
    // Discarding after a commit must not touch the committed file, so callers can discard on every
    // exit path.
    runTask(staged->discard());
    QFile target(root.filePath(QStringLiteral("sessions/abc/gps.csv")));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "rows");
    // The committed file and its session folder are the user's alone too.
    EXPECT_EQ(target.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(QFile::permissions(root.filePath(QStringLiteral("sessions/abc")))
                  & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
              ownerOnly);

    auto other = runTask(store.stageTelemetryPayload(QStringLiteral("abc"), stream("obd", QStringLiteral("sessions/abc/o.csv"))));
    writePayloadFile(other->file(), "x");
    runTask(other->discard());
    EXPECT_FALSE(QFile::exists(other->file()));
    // A second discard finds no file and must still succeed.
    runTask(other->discard());

    EXPECT_THROW(runTask(store.stageTelemetryPayload(QStringLiteral(".."), stream("gps"))), SessionPathError);
}

TEST(SessionTelemetryPayloadStore, TheStagingSweepRunsOnceAndAFailedCommitLeavesTheDownload)
{
    QTemporaryDir root;
    FileSessionTelemetryPayloadStore store(root.path());
    // The first staging call over this root uses up the sweep, so the file written next counts as
    // a download of the current run.
    auto first = runTask(store.stageTelemetryPayload(QStringLiteral("abc"), stream("gps")));
    writePayloadFile(first->file(), "in progress");
    // A second store over the same root shares the sweep, so this run's downloads stay.
    FileSessionTelemetryPayloadStore again(root.path());
    auto second = runTask(again.stageTelemetryPayload(QStringLiteral("xyz"), stream("obd")));
    EXPECT_TRUE(QFile::exists(first->file()));

    // The target's place is taken by a folder with content: the rename fails.
    writePayloadFile(second->file(), "rows");
    writePayloadFile(root.filePath(QStringLiteral("sessions/xyz/obd.csv/blocker")), "x");
    EXPECT_ANY_THROW(runTask(second->commit(4)));
    EXPECT_TRUE(QFile::exists(second->file()));
    // Discard removes only the staged file; the folder that blocked the rename keeps its content.
    runTask(second->discard());
    EXPECT_FALSE(QFile::exists(second->file()));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("sessions/xyz/obd.csv/blocker"))));
}

// The files sit where careless joining would lead: key "." turns sessions/./gps.csv into
// sessions/gps.csv, and key ".." turns sessions/../gps.csv into gps.csv.
TEST(SessionTelemetryPayloadStore, HostileKeysTouchNothing)
{
    QTemporaryDir root;
    writePayloadFile(root.filePath(QStringLiteral("sessions/gps.csv")), "1");
    writePayloadFile(root.filePath(QStringLiteral("gps.csv")), "2");
    // This file also shows when the sweep happens: neither building the store nor a refused
    // staging call may clear the staging folder.
    writePayloadFile(root.filePath(QStringLiteral("telemetry_staging/keep/gps.csv.download")), "3");
    FileSessionTelemetryPayloadStore store(root.path());
    for (const QString &key : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("my run/1"),
                               QStringLiteral("..\\x"), QStringLiteral("k") + QChar(0)}) {
        SCOPED_TRACE(key.toStdString());
        auto session = testing::sampleSession();
        session.id = key;
        session.telemetryStreams = {stream("gps", QStringLiteral("sessions/gps.csv")), stream("x", QStringLiteral("gps.csv"))};
        EXPECT_THROW(runTask(store.stageTelemetryPayload(key, stream("gps"))), SessionPathError);
        EXPECT_THROW(runTask(store.prepareTelemetryUpload(session, session.telemetryStreams[0])), SessionPathError);
        // Deletion does not throw on a bad key as the other two calls do; it reports zero for both
        // counts.
        EXPECT_EQ(runTask(store.deleteTelemetryPayloads(session)), (TelemetryPayloadDeletion{0, 0}));
    }
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("sessions/gps.csv"))));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("gps.csv"))));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("telemetry_staging/keep/gps.csv.download"))));
}

TEST(SessionTelemetryPayloadStore, DeletesOnlyOwnedFilesAndCountsThem)
{
    QTemporaryDir root;
    FileSessionTelemetryPayloadStore store(root.path());
    auto session = testing::sampleSession();
    session.id = QStringLiteral("abc");
    writePayloadFile(root.filePath(QStringLiteral("sessions/abc/gps.csv")), "1");
    writePayloadFile(root.filePath(QStringLiteral("sessions/abc/obd.csv")), "2");
    writePayloadFile(root.filePath(QStringLiteral("sessions/other/gps.csv")), "3");
    writePayloadFile(root.filePath(QStringLiteral("telemetry_staging/abc/gps.csv.download")), "4");
    // Two streams have files of this session, one names a file that was never written, and one
    // points into another session. Only the first two are counted, and the other two leave the
    // second count at 0.
    session.telemetryStreams = {stream("gps", QStringLiteral("sessions/abc/gps.csv")),
                                stream("obd", QStringLiteral("sessions/abc/obd.csv")),
                                stream("hr", QStringLiteral("sessions/abc/heart_rate.csv")),
                                stream("x", QStringLiteral("sessions/other/gps.csv"))};
    EXPECT_EQ(runTask(store.deleteTelemetryPayloads(session)), (TelemetryPayloadDeletion{2, 0}));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("sessions/other/gps.csv"))));
    // No staging call was made here, so no sweep ran: the deletion itself removed this session's
    // staged downloads.
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("telemetry_staging/abc"))));
}

} // namespace
} // namespace quintrel
