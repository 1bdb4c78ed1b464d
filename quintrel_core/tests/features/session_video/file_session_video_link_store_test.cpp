/*
 * Exercises the store that keeps the video segments linked to a session in a JSON sidecar: what a
 * save writes, and how a load resolves, filters, orders and repairs what it reads. A test saves
 * segments through the store or writes raw sidecar text, then loads and compares, at times
 * checking the log for the repair that was reported. Stored paths are relative to the support
 * folder when the footage lies below it, and a sidecar that yields nothing usable makes the load
 * scan the session folder instead. The derived fixture at the end covers chapters of one recording
 * that were linked separately and time spans that do not fit their durations.
 */
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;
using testing::sampleSession;

// Gives each test two temporary folders: the store's root, and an outside one for footage whose
// path has to stay absolute. The root is declared above the store, which is built from its path.
class FileSessionVideoLinkStoreTest : public ::testing::Test {
protected:
    QString root() const { return m_root.path(); }
    // The folder name is fixed here, so it has to match the key of the session from
    // sampleSession().
    QString sessionDir() const { return root() + "/sessions/session-1"; }
    QString sidecar() const { return sessionDir() + "/video_links.json"; }

    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The single byte matters: the folder scan test expects a file size of 1.
        file.write("x");
    }

    // Takes the raw value of segments, so a test can store entries that the encoder would not
    // write.
    void writeSidecar(const std::string &segmentsJson)
    {
        QDir().mkpath(sessionDir());
        writeFileAtomically(
            sidecar(), QByteArray::fromStdString(R"({"schemaVersion":12,"segments":)" + segmentsJson + "}"));
    }

    // With manifest set, segments whose file is gone are still returned; without it they are
    // dropped.
    QList<SessionVideoSegment> load(bool manifest = false)
    {
        return runTask(manifest ? store.loadManifestSegmentsUncheckedForTesting(session) : store.loadSegmentsUncheckedForTesting(session));
    }

    // A one-chapter GoPro clip below the root that exists on disk.
    SessionVideoSegment linked(const QString &name, qint64 start = 0, qint64 end = 60000)
    {
        SessionVideoSegment s;
        s.localPath = sessionDir() + "/video/" + name;
        touch(s.localPath);
        s.sourceFileName = name;
        // The file name doubles as the group id, so separately linked clips start out in separate
        // groups.
        s.groupId = name;
        s.sessionStartMs = start;
        s.sessionEndMs = end;
        // The duration equals the span, so the two agree unless a test changes one of them.
        s.durationMs = end - start;
        return s;
    }

    // Returns the keys in stored order. Json keeps the order of insertion, which is what lets the
    // tests check key order.
    static std::vector<std::string> keysOf(const Json &object)
    {
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it)
            keys.push_back(it.key());
        return keys;
    }

    // Reads the file directly, without the store's decoding, so that the written form itself can
    // be checked.
    Json storedDocument() const
    {
        QFile file(sidecar());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return parseJson(file.readAll());
    }

    QTemporaryDir m_root;
    QTemporaryDir m_outside;
    testing::LoggingTestScope logging;
    SessionRecordingSummary session = sampleSession(); // 30 minutes
    FileSessionVideoLinkStore store {m_root.path()};
};

TEST_F(FileSessionVideoLinkStoreTest, RoundTripKeepsEveryFieldInKeyOrder)
{
    // Neighbouring fields get different values, so a field that is dropped or swapped shows up in
    // the final comparison.
    SessionVideoSegment full = linked("GX010042.MP4", 1000, 61000);
    full.sourceFolder = "DCIM/100GOPRO";
    full.sourceId = "dji";
    full.groupId = "group-a";
    full.captureStartedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 1, 250), Qt::UTC);
    full.captureEndedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 1, 1), Qt::UTC);
    // Larger than 32 bits can hold, so the size has to pass through as a 64-bit value.
    full.fileSizeBytes = 123456789012;
    full.syncOffsetMs = -250;
    full.syncSource = "chirp";
    full.autoSyncOffsetMs = -240;
    full.autoSyncSource = "rpm";
    full.summaryAlignmentId = "align-1";
    full.rotationQuarterTurns = 3;
    full.zoomScale = 2.5;
    full.panX = 0.25;
    full.panY = -0.5;
    full.mirrorImage = true;
    full.boxAspect = "portrait";
    full.boxX = 0.1;
    full.boxY = 0.2;
    full.boxWidth = 0.3;
    full.boxHeight = 0.4;
    full.format = VideoMediaFormat {1920, 1080, "h264", "aac", true, 48000, 2};
    full.proxyPath = m_outside.path() + "/proxy.mp4";
    // The proxy has to exist, because a load drops the path of a proxy that is missing from disk.
    touch(*full.proxyPath);
    full.proxySizeBytes = 10;
    full.proxySourceSizeBytes = 20;
    full.proxyOffsetMs = 33;
    full.proxyDurationMs = 59000;
    full.footageStart = "marker";

    SessionVideoSegment plain = linked("clip.mov", 70000, 80000);
    plain.localPath = m_outside.path() + "/clip.mov"; // footage outside the support folder
    touch(plain.localPath);
    // An unset duration is written as null, while unset framing values are left out altogether.
    plain.durationMs.reset();
    // A zoom of 1.0 is not written, and a missing key reads as 1.0, so the value still survives
    // the round trip.
    plain.zoomScale = 1.0;
    plain.proxyPath = sessionDir() + "/video/proxy.mov";
    touch(*plain.proxyPath);

    // The later clip is passed first on purpose. The file keeps the order given, so full is at
    // index 1 there, while the load sorts by start time and returns full, at 1000, before plain,
    // at 70000.
    runTask(store.saveSegmentsUnchecked(session, {plain, full}));

    const Json document = storedDocument();
    EXPECT_EQ(keysOf(document), (std::vector<std::string> {"schemaVersion", "segments"}));
    EXPECT_EQ(document["schemaVersion"], 12);
    const Json &written = document["segments"][1];
    EXPECT_EQ(keysOf(written),
        (std::vector<std::string> {"localPath", "sourceFolder", "sourceFileName", "sourceId", "groupId", "chapterIndex",
            "sessionStartMs", "sessionEndMs", "captureStartedAt", "captureEndedAt", "durationMs", "fileSizeBytes",
            "syncOffsetMs", "syncSource", "autoSyncOffsetMs", "autoSyncSource", "summaryAlignmentId",
            "rotationQuarterTurns", "zoomScale", "panX", "panY", "mirrorImage", "boxAspect", "boxX", "boxY", "boxWidth",
            "boxHeight", "format", "proxyPath", "proxySizeBytes", "proxySourceSizeBytes", "proxyOffsetMs",
            "proxyDurationMs", "footageStart", "sessionId"}));
    // Footage below the root is stored relative to it, whereas the outside proxy checked below
    // keeps its absolute path.
    EXPECT_EQ(written["localPath"], "sessions/session-1/video/GX010042.MP4");
    EXPECT_EQ(written["captureStartedAt"], "2024-05-01T10:00:01.250Z");
    EXPECT_EQ(written["proxyPath"], toStd(m_outside.path() + "/proxy.mp4"));
    EXPECT_EQ(written["sessionId"], "session-1");

    // No framing, no proxy offset, no optional sync keys: those keys are left out; nulls stay.
    const Json &minimal = document["segments"][0];
    EXPECT_EQ(keysOf(minimal),
        (std::vector<std::string> {"localPath", "sourceFolder", "sourceFileName", "sourceId", "groupId", "chapterIndex",
            "sessionStartMs", "sessionEndMs", "captureStartedAt", "captureEndedAt", "durationMs", "fileSizeBytes",
            "syncOffsetMs", "rotationQuarterTurns", "proxyPath", "proxySizeBytes", "proxySourceSizeBytes",
            "sessionId"}));
    EXPECT_EQ(minimal["localPath"], toStd(plain.localPath));
    EXPECT_EQ(minimal["proxyPath"], "sessions/session-1/video/proxy.mov");
    EXPECT_TRUE(minimal["durationMs"].is_null());

    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0], full);
    EXPECT_EQ(loaded[1], plain);
}

TEST_F(FileSessionVideoLinkStoreTest, OldAndOddSegmentsReadTolerantly)
{
    const QString file = sessionDir() + "/video/a.mp4";
    touch(file);
    const std::string path = "sessions/session-1/video/a.mp4";
    // The extra text follows the required keys and may repeat one of them. The r5 segment carries
    // chapterIndex twice, first 1 and then "4", and the later one counts.
    const auto segment = [&](const std::string &extra, const std::string &group) {
        return R"({"localPath":")" + path + R"(","groupId":")" + group
            + R"(","chapterIndex":1,"sessionStartMs":0,"sessionEndMs":1000)" + extra + "}";
    };
    // Ten entries go in. The last five are unusable: one spans -5 to 0, one has no groupId, one
    // has a number as its path, and two are not objects. They are skipped without failing the
    // load.
    writeSidecar("[" + segment(R"(,"rotationQuarterTurns":7,"sourceId":"GOPRO")", "r7") + ","
        + segment(R"(,"rotationQuarterTurns":-1,"sourceId":"phoneFront","mirrorImage":"yes")", "r-1") + ","
        + segment(R"(,"rotationQuarterTurns":"5","chapterIndex":"4","durationMs":999.5)", "r5") + ","
        + segment(R"(,"format":[1],"proxyPath":"sessions/session-1/video/missing.mp4","proxyOffsetMs":12)", "old") + ","
        + segment(R"(,"captureStartedAt":"2024-05-01T12:00:00+02:00","captureEndedAt":"not a date")", "dates")
        + R"(,{"localPath":")" + path + R"(","groupId":"neg","chapterIndex":1,"sessionStartMs":-5,)"
        + R"("sessionEndMs":0},)" + R"({"localPath":")" + path + R"(","chapterIndex":1,"sessionStartMs":0,)"
        + R"("sessionEndMs":5},)" + R"({"localPath":5,"groupId":"g","chapterIndex":1,"sessionStartMs":0,)"
        + R"("sessionEndMs":5}, 7, "text"])");

    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 5);
    // All five segments start at 0, so they are looked up by group and not by position.
    QHash<QString, SessionVideoSegment> byGroup;
    for (const auto &s : loaded)
        byGroup.insert(s.groupId, s);
    ASSERT_EQ(byGroup.size(), 5);
    // Rotation is reduced to 0 through 3 quarter turns: 7 leaves 3, -1 wraps round to 3, and the
    // text "5" leaves 1.
    EXPECT_EQ(byGroup["r7"].rotationQuarterTurns, 3);
    // Source ids are matched with their case, so "GOPRO" is unknown and falls back to gopro with a
    // warning.
    EXPECT_EQ(byGroup["r7"].sourceId, "gopro");
    EXPECT_EQ(byGroup["r7"].localPath, file);
    EXPECT_EQ(byGroup["r-1"].rotationQuarterTurns, 3);
    EXPECT_EQ(byGroup["r-1"].sourceId, "phoneFront");
    // Text is not taken as a boolean, so "yes" reads as not mirrored.
    EXPECT_FALSE(byGroup["r-1"].mirrorImage);
    EXPECT_EQ(byGroup["r5"].rotationQuarterTurns, 1);
    EXPECT_EQ(byGroup["r5"].chapterIndex, 4);
    // Fractions are rounded, so 999.5 becomes 1000.
    EXPECT_EQ(byGroup["r5"].durationMs, 1000);
    EXPECT_EQ(byGroup["old"].rotationQuarterTurns, 0);
    EXPECT_EQ(byGroup["old"].zoomScale, 1.0);
    // A format that is not an object reads as none. An object with a mistyped member is treated
    // differently and fails the load, as the next test shows.
    EXPECT_FALSE(byGroup["old"].format);
    // The missing proxy file costs only the path; the offset stored with it is kept.
    EXPECT_FALSE(byGroup["old"].proxyPath);
    EXPECT_EQ(byGroup["old"].proxyOffsetMs, 12);
    // The stored time has an offset of two hours, so 12:00 becomes 10:00 UTC.
    EXPECT_EQ(byGroup["dates"].captureStartedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_FALSE(byGroup["dates"].captureEndedAt);

    int unknownSourceWarnings = 0;
    for (const auto &entry : logging.entries()) {
        if (entry.scope == "session_video_link_store"
            && entry.message
                == "Unknown video source id \"GOPRO\" in sidecar for session session-1; defaulting to gopro.")
            ++unknownSourceWarnings;
    }
    EXPECT_EQ(unknownSourceWarnings, 1);
}

TEST_F(FileSessionVideoLinkStoreTest, MistypedFramingFailsTheWholeLoad)
{
    touch(sessionDir() + "/video/a.mp4");
    // Text such as "5" is accepted for the rotation, but zoom, pan, box and format values must
    // have their proper JSON type. One wrong value throws for the whole load and does not just
    // drop its segment.
    for (const std::string extra :
        {R"("zoomScale":"2")", R"("panY":true)", R"("boxX":[0])", R"("format":{"displayWidth":"1920"})"}) {
        writeSidecar(R"([{"localPath":"sessions/session-1/video/a.mp4","groupId":"g","chapterIndex":1,)"
                     R"("sessionStartMs":0,"sessionEndMs":5,)"
            + extra + "}]");
        EXPECT_THROW(load(), SessionVideoLinkTypeError) << extra;
    }
}

TEST_F(FileSessionVideoLinkStoreTest, UnusableSidecarFallsBackToTheFolderScan)
{
    // The scan has to pick up only the two videos, matching the extension whatever its case, and
    // pass over the text file and the video subfolder.
    touch(sessionDir() + "/b.MOV");
    touch(sessionDir() + "/a.mp4");
    touch(sessionDir() + "/notes.txt");
    QDir().mkpath(sessionDir() + "/video");
    session.videoCaptureWindow.startAcknowledgedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 2), Qt::UTC);

    // A well-formed sidecar with an empty segment list is handled like the broken ones, so the
    // folder is scanned in that case too.
    for (const QByteArray &text : {QByteArray("{not json"), QByteArray(R"({"schemaVersion":12,"segments":[]})"),
             QByteArray(R"([1,2])"), QByteArray(R"({"segments":{}})"), QByteArray("{\"segments\":[\"\xff\"]}")}) {
        writeFileAtomically(sidecar(), text);
        const auto loaded = load();
        ASSERT_EQ(loaded.size(), 2) << text.toStdString();
        // Results are ordered by name and not by creation, as b.MOV was created first.
        EXPECT_EQ(loaded[0].localPath, sessionDir() + "/a.mp4");
        EXPECT_EQ(loaded[0].groupId, "a.mp4");
        EXPECT_EQ(loaded[0].sourceId, "gopro");
        // A scanned file has no known span, so it is given the whole session: 30 minutes, or
        // 1'800'000 ms.
        EXPECT_EQ(loaded[0].sessionEndMs, 1'800'000);
        EXPECT_EQ(loaded[0].durationMs, 1'800'000);
        // Taken from the session's capture window, because the sidecar offers no time of its own.
        EXPECT_EQ(loaded[0].captureStartedAt, session.videoCaptureWindow.startAcknowledgedAt);
        // Chapter numbers follow the position in the scan, so the second file becomes chapter 2.
        EXPECT_EQ(loaded[1].chapterIndex, 2);
        EXPECT_EQ(loaded[1].fileSizeBytes, 1);
    }
    QDir(sessionDir()).removeRecursively();
    // With the folder gone there is neither a sidecar nor anything to scan, and the result is an
    // empty list and not an error.
    EXPECT_TRUE(load().isEmpty());
}

TEST_F(FileSessionVideoLinkStoreTest, MissingFilesStayOnlyInTheManifestView)
{
    auto kept = linked("kept.mp4");
    auto gone = linked("gone.mp4", 100, 200);
    runTask(store.saveSegmentsUnchecked(session, {kept, gone}));
    // Removed after the save, so the sidecar still lists the clip.
    QFile::remove(gone.localPath);
    EXPECT_EQ(load(), (QList<SessionVideoSegment> {kept}));
    EXPECT_EQ(load(true), (QList<SessionVideoSegment> {kept, gone}));
}

TEST_F(FileSessionVideoLinkStoreTest, RelativePathsFollowTheSupportFolder)
{
    runTask(store.saveSegmentsUnchecked(session, {linked("a.mp4")}));
    QTemporaryDir moved;
    QDir().mkpath(moved.path() + "/sessions/session-1/video");
    QFile::copy(sidecar(), moved.path() + "/sessions/session-1/video_links.json");
    QFile::copy(sessionDir() + "/video/a.mp4", moved.path() + "/sessions/session-1/video/a.mp4");
    const FileSessionVideoLinkStore elsewhere(moved.path());
    const auto loaded = runTask(elsewhere.loadSegmentsUncheckedForTesting(session));
    ASSERT_EQ(loaded.size(), 1);
    // The original file still exists, so a stored absolute path would also load one segment. Only
    // comparing the path shows that it was resolved against the new root.
    EXPECT_EQ(loaded[0].localPath, moved.path() + "/sessions/session-1/video/a.mp4");
}

TEST_F(FileSessionVideoLinkStoreTest, HostilePathsAreRefused)
{
    for (const QString &key : {QString(), QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a/b"),
             QStringLiteral("a\\b"), QStringLiteral("x") + QChar(0)}) {
        SessionRecordingSummary hostile = session;
        hostile.localKey = key;
        // Both the local key and the id are replaced, so neither can supply a usable folder name
        // in place of the other.
        hostile.id = key;
        // The key is refused even when there are no segments to write.
        EXPECT_THROW(runTask(store.saveSegmentsUnchecked(hostile, {})), SessionPathError);
        EXPECT_THROW(runTask(store.loadManifestSegmentsUncheckedForTesting(hostile)), SessionPathError);
    }

    // Relative stored paths that climb out of the support folder name nothing, even when a file is there.
    touch(root() + "/../escaped.mp4");
    // Entries a to c climb out of the root: directly, after a step into sessions, and with a
    // backslash, which counts as a separator. Entry d names the root itself, and all four are
    // dropped. Entry e has an empty path and is kept that way. Entry f is kept but loses its
    // proxy, because only the proxy path climbs out.
    writeSidecar(
        R"([{"localPath":"../escaped.mp4","groupId":"a","chapterIndex":1,"sessionStartMs":0,"sessionEndMs":5},)"
        R"({"localPath":"sessions/../../escaped.mp4","groupId":"b","chapterIndex":1,"sessionStartMs":0,"sessionEndMs":5},)"
        R"({"localPath":"..\\escaped.mp4","groupId":"c","chapterIndex":1,"sessionStartMs":0,"sessionEndMs":5},)"
        R"({"localPath":".","groupId":"d","chapterIndex":1,"sessionStartMs":0,"sessionEndMs":5},)"
        R"({"localPath":"","groupId":"e","chapterIndex":1,"sessionStartMs":0,"sessionEndMs":5},)"
        R"({"localPath":"sessions/session-1/ok.mp4","groupId":"f","chapterIndex":1,"sessionStartMs":0,)"
        R"("sessionEndMs":5,"proxyPath":"../escaped.mp4"}])");
    touch(sessionDir() + "/ok.mp4");
    // The manifest view is needed here, as entry e has no file behind it and the other view would
    // drop it.
    const auto manifest = load(true);
    QStringList groups;
    for (const auto &s : manifest)
        groups.append(s.groupId);
    EXPECT_EQ(groups, (QStringList {"e", "f"}));
    EXPECT_TRUE(manifest[0].localPath.isEmpty());
    EXPECT_FALSE(manifest[1].proxyPath);
    // This file lies beside the temporary root and not in it, so it is not removed along with the
    // root.
    QFile::remove(root() + "/../escaped.mp4");

    // Paths with a drive letter or a server name count as absolute and come back unchanged. A
    // relative path with backslashes is joined to the root and gets forward slashes.
    EXPECT_EQ(store.resolveLocalFile("C:\\clips\\a.mp4"), "C:\\clips\\a.mp4");
    EXPECT_EQ(store.resolveLocalFile("\\\\server\\a.mp4"), "\\\\server\\a.mp4");
    EXPECT_EQ(store.resolveLocalFile("sessions\\session-1\\a.mp4"), root() + "/sessions/session-1/a.mp4");
    EXPECT_EQ(store.relativePath(root() + "/../x.mp4"), root() + "/../x.mp4");
    // This folder's name merely begins with the text of the root, so a plain prefix comparison
    // would wrongly place it inside.
    EXPECT_EQ(store.relativePath(root() + "x/a.mp4"), root() + "x/a.mp4");
}

TEST_F(FileSessionVideoLinkStoreTest, FailedWriteLeavesNoTemporaryFileAndRethrows)
{
    QDir().mkpath(sidecar()); // a folder where the file should go makes the rename fail
    // Puts a file in the temporary place beforehand; the clean-up has to remove it, and the log
    // entry has to count it.
    touch(sidecar() + ".tmp");
    EXPECT_THROW(runTask(store.saveSegmentsUnchecked(session, {linked("a.mp4")})), FileWriteError);
    EXPECT_TRUE(QFileInfo(sidecar()).isDir());
    // Hidden files are listed as well, so a leftover with a leading dot would also be found.
    EXPECT_EQ(QDir(sessionDir()).entryList(QDir::Files | QDir::Hidden), QStringList());

    bool logged = false;
    for (const auto &entry : logging.entries()) {
        // The fields are optional, so they are tested here before being read below.
        if (entry.message == "Video sidecar save failed; cleaned up its temporary file" && entry.fields) {
            logged = true;
            EXPECT_EQ((*entry.fields)["deletedTemporaryCount"], 1);
            // Looks for the name within the text, so whatever surrounds it does not matter.
            EXPECT_TRUE((*entry.fields)["errorType"].get<std::string>().find("FileWriteError") != std::string::npos);
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(FileSessionVideoLinkStoreTest, TheProbeStepSeesSegmentsBeforeTheyAreWritten)
{
    const FileSessionVideoLinkStore probing(
        root(), [](QList<SessionVideoSegment> segments) -> QCoro::Task<QList<SessionVideoSegment>> {
            // The list is a parameter taken by value, so it belongs to the coroutine and can be
            // changed in place before it is returned.
            for (auto &s : segments)
                s.format = VideoMediaFormat {.displayWidth = 640, .displayHeight = 480};
            co_return segments;
        });
    runTask(probing.saveSegmentsUnchecked(session, {linked("a.mp4")}));
    // Read through the fixture's own store, which has no probe step, so the format can only have
    // come from the file.
    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].format, (VideoMediaFormat {.displayWidth = 640, .displayHeight = 480}));
}

// Chapter rules of reading: regrouping split chapters and rebuilding spans.
class VideoLinkChapterRepair : public FileSessionVideoLinkStoreTest {
protected:
    // The end follows from start and duration, so a test can give chapters that overlap. The
    // chapter number is left as linked() makes it, which means only the file name tells which
    // chapter of which recording this is.
    SessionVideoSegment chapter(const QString &name, qint64 start, qint64 durationMs,
        std::optional<QDateTime> captureStart = std::nullopt, std::optional<QDateTime> captureEnd = std::nullopt)
    {
        auto s = linked(name, start, start + durationMs);
        s.sourceFolder = "DCIM/100GOPRO";
        s.captureStartedAt = captureStart;
        s.captureEndedAt = captureEnd;
        return s;
    }

    // Capture times are given in seconds after 10:00 UTC.
    QDateTime at(int seconds) const { return QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC).addSecs(seconds); }

    QList<std::pair<QString, qint64>> groupsAndChapters(const QList<SessionVideoSegment> &segments) const
    {
        QList<std::pair<QString, qint64>> out;
        for (const auto &s : segments)
            out.append({s.groupId, s.chapterIndex});
        return out;
    }
};

TEST_F(VideoLinkChapterRepair, SplitChaptersAreJoinedWithOneCalibration)
{
    // In these names the first two digits are the chapter and the last four the recording, so both
    // files belong to recording 0042.
    auto first = chapter("GX010042.MP4", 0, 60000);
    auto second = chapter("GX020042.MP4", 5000, 30000);
    // Only the second chapter is calibrated, so the joined group has to take its offset and source
    // from there.
    second.syncOffsetMs = 1000;
    second.syncSource = "chirp";
    second.summaryAlignmentId = "align";
    runTask(store.saveSegmentsUnchecked(session, {second, first}));

    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(
        groupsAndChapters(loaded), (QList<std::pair<QString, qint64>> {{"GX010042.MP4", 1}, {"GX010042.MP4", 2}}));
    // The stored start of 5000 is replaced by the end of the first chapter, 60000, and the
    // duration of 30000 puts the new end at 90000.
    EXPECT_EQ(loaded[1].sessionStartMs, 60000);
    EXPECT_EQ(loaded[1].sessionEndMs, 90000);
    for (const auto &s : loaded) {
        // The offset now applies to the whole group: the 1000 set on the second chapter plus the
        // 60000 ms of the first chapter ahead of it.
        EXPECT_EQ(s.syncOffsetMs, 61000);
        EXPECT_EQ(s.syncSource, "chirp");
        // The alignment id belonged to the second clip alone and is dropped when the chapters are
        // joined.
        EXPECT_FALSE(s.summaryAlignmentId);
    }
    bool reunited = false;
    for (const auto &entry : logging.entries()) {
        if (entry.message == "Reunited split camera chapters linked as separate clips") {
            reunited = true;
            EXPECT_EQ(*entry.fields, (Json {{"sessionId", "session-1"}, {"groupCount", 1}, {"chapterCount", 2}}));
        }
    }
    EXPECT_TRUE(reunited);
}

TEST_F(VideoLinkChapterRepair, OnlyConsecutiveChaptersCloseInTimeAreJoined)
{
    // The first two cases bracket the allowed gap: 179 - 60 is 119 s and joins, 181 - 60 is 121 s
    // and does not. Capture times outweigh session times, since both cases are only 10 s apart in
    // the session. Joined chapters take the number from their file names, so a group without its
    // first file starts at 2, while a clip left alone keeps 1 even if its name says 03. In the old
    // names, GOPR is the first chapter and GP01 the second.
    const struct {
        const char *label;
        QList<SessionVideoSegment> segments;
        QList<std::pair<QString, qint64>> expected;
    } cases[] = {
        {"119 s after the previous end",
            {chapter("GX010001.MP4", 0, 60000, at(0), at(60)), chapter("GX020001.MP4", 70000, 1000, at(179))},
            {{"GX010001.MP4", 1}, {"GX010001.MP4", 2}}},
        {"121 s after the previous end",
            {chapter("GX010002.MP4", 0, 60000, at(0), at(60)), chapter("GX020002.MP4", 70000, 1000, at(181))},
            {{"GX010002.MP4", 1}, {"GX020002.MP4", 1}}},
        {"chapter 2 missing", {chapter("GX010003.MP4", 0, 60000), chapter("GX030003.MP4", 70000, 1000)},
            {{"GX010003.MP4", 1}, {"GX030003.MP4", 1}}},
        {"chapter 1 missing", {chapter("GX020004.MP4", 0, 60000), chapter("GX030004.MP4", 70000, 1000)},
            {{"GX020004.MP4", 2}, {"GX020004.MP4", 3}}},
        {"another camera's file",
            {chapter("GX010005.MP4", 0, 60000),
                [&] {
                    auto s = chapter("GX020005.MP4", 70000, 1000);
                    s.sourceId = "bleSecondary";
                    return s;
                }()},
            {{"GX010005.MP4", 1}, {"GX020005.MP4", 1}}},
        {"old GoPro names", {chapter("GOPR0006.MP4", 0, 60000), chapter("GP010006.MP4", 70000, 1000)},
            {{"GOPR0006.MP4", 1}, {"GOPR0006.MP4", 2}}},
    };
    for (const auto &c : cases) {
        // Each save replaces the sidecar, so files left on disk by earlier cases do not turn up in
        // the load.
        runTask(store.saveSegmentsUnchecked(session, c.segments));
        EXPECT_EQ(groupsAndChapters(load()), c.expected) << c.label;
    }
}

TEST_F(VideoLinkChapterRepair, SpansAreRebuiltFromDurationsAndCutAtTheSessionEnd)
{
    auto one = chapter("GX010007.MP4", 1000, 60000);
    auto two = chapter("GX020007.MP4", 1000, 30000);
    // The group and chapter are set by hand, so the two are already joined and only their spans
    // need repair: both claim to start at 1000.
    two.groupId = one.groupId;
    two.chapterIndex = 2;
    // Crosses the session end at 1'800'000 and is cut there.
    auto overrun = linked("long.mp4", 1'700'000, 1'900'000);
    // Starts after the session end. Cutting it there would put its end before its start, so it
    // keeps its span.
    auto late = linked("late.mp4", 1'850'000, 1'900'000);
    runTask(store.saveSegmentsUnchecked(session, {late, overrun, two, one}));

    const auto loaded = load();
    ASSERT_EQ(loaded.size(), 4);
    EXPECT_EQ(loaded[0].sessionStartMs, 1000);
    EXPECT_EQ(loaded[0].sessionEndMs, 61000);
    // The second chapter begins where the first ends, 1000 + 60000, and its own 30000 ms bring it
    // to 91000.
    EXPECT_EQ(loaded[1].sessionStartMs, 61000);
    EXPECT_EQ(loaded[1].sessionEndMs, 91000);
    EXPECT_EQ(loaded[2].groupId, "long.mp4");
    EXPECT_EQ(loaded[2].sessionEndMs, 1'800'000);
    EXPECT_EQ(loaded[3].groupId, "late.mp4");
    EXPECT_EQ(loaded[3].sessionEndMs, 1'900'000);

    int rebuilt = 0;
    for (const auto &entry : logging.entries()) {
        if (entry.message == "Rebuilt video chapter timeline from persisted media durations") {
            ++rebuilt;
            // Only the second chapter moved; the first already matched its duration.
            EXPECT_EQ((*entry.fields)["chapterCount"], 1);
        }
    }
    EXPECT_EQ(rebuilt, 1);
}

} // namespace
} // namespace quintrel
