/*
 * Drives the chunked exporter over small generated clips with a real ffmpeg, then reads the
 * resulting files, logs and leftovers back to check them. A fixture supplies the shared source
 * clip, a fresh folder per test, and the driver and encoder selector that the renderers are built
 * on. Each test builds a render spec, awaits the render, and often steers it from inside: the
 * progress callback cancels, removes or replaces files at a chosen moment, and the overlay painter
 * holds back a frame until another chunk has reached the state the test needs. The plain tests at
 * the end check chunk ranges, list files, checkpoints and join dissolves as calculations, without
 * encoding.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_chunked_export_renderer.h"
#include "quintrel_overlay/tests/features/video_export/ffmpeg_test_clips.h"

#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/features/video_export/video_export_clip_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFileSystemWatcher>
#include <QtCore/QMap>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>


namespace quintrel {
namespace {

using testing::ffmpegForTests;
using testing::expectH264Picture;
using testing::ffprobeMedia;
using testing::makeTestClip;
// Real encodes: when the machine is busy they outlast runTask's 30 s; ctest's time-out bounds them.
using testing::serveTask;

// Returns a transparent frame of four bytes per pixel with one opaque line, whose row follows the
// time. The picture therefore changes as the export advances, and it depends on nothing but the
// arguments, so worker threads may call it at once. The height must be above zero and the time not
// negative, since both go into the row calculation.
QByteArray paintStripe(qint64 timeMs, int width, int height)
{
    QByteArray frame(qsizetype(width) * height * 4, char(0));
    // The line moves down one row per 33 ms and starts again at the top: in a frame 90 high, 100
    // ms gives row 3 and 3'000 ms gives 90 % 90 = 0.
    const int row = int(timeMs / 33) % height;
    for (int x = 0; x < width; ++x) {
        // Widening to qsizetype before multiplying keeps the offset out of int range trouble for
        // large frames.
        char *px = frame.data() + (qsizetype(row) * width + x) * 4;
        px[0] = char(255);
        px[3] = char(255);
    }
    return frame;
}

// The first logged entry of the message at the level; fails the test when there is none.
std::optional<Json> loggedFields(testing::LoggingTestScope &logging, const QString &message, DiagnosticLogLevel level)
{
    const auto entry = testing::findLogEntry(logging.entries(), message);
    if (!entry) {
        ADD_FAILURE() << "not logged: " << message.toStdString();
        return std::nullopt;
    }
    // A wrong level fails the test but still returns the fields, so the caller's checks on them
    // run as well.
    EXPECT_EQ(entry->level, level) << message.toStdString();
    // An entry without fields becomes an empty object. An empty optional is thus reserved for a
    // message that was not logged, and callers can guard their field checks with a plain if.
    return entry->fields.value_or(Json::object());
}

// Keeps what the rendering tests share. The source clip is encoded once for the suite because
// encoding is slow, while the work folder is a member and so is new for each test; files left by
// one test can't serve as another's checkpoints.
class FfmpegChunkedExportRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_short = s_dir->filePath(QStringLiteral("short.mp4"));
        // The clip runs 100 ms longer than the 1'000 ms most callers ask for, and has sound, so an
        // export of one second doesn't depend on the clip's very last frame.
        ASSERT_TRUE(makeTestClip(s_short, 160, 90, 1100, true));
    }
    static void TearDownTestSuite() { delete s_dir; }

    void SetUp() override { ASSERT_TRUE(m_work.isValid()); }

    // The usual export: a bounded clip with the moving stripe on top. Tests that want the whole
    // video, or a plan of several files, reset clipEndMs afterwards, since a set end would limit
    // the export.
    FfmpegExportRenderSpec spec(const QString &source, qint64 endMs) const
    {
        FfmpegExportRenderSpec spec;
        spec.sourcePath = source;
        spec.clipEndMs = endMs;
        spec.outputFileName = QStringLiteral("export.mp4");
        spec.paintOverlay = paintStripe;
        return spec;
    }

    // Names of everything in the work folder, directories included, so a chunk folder that
    // outlives an export shows up too. QDir sorts by name by default, which lets the tests compare
    // the result with a fixed list.
    QStringList leftovers() const
    {
        QStringList names;
        QDir dir(m_work.path());
        for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            names << entry.fileName();
        return names;
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline QString s_short;
    QTemporaryDir m_work;
    // The order of these three members matters: they are constructed from top to bottom and
    // destroyed in reverse. The driver is handed the timers and the selector the driver, so each
    // must be declared after what it uses.
    QtTimerService m_timers;
    FfmpegExportDriver m_driver{ffmpegForTests(), m_timers};
    FfmpegEncoderSelector m_selector{m_driver};
};

// One second is far below the 10 s chunk length, so a single chunk carries the export and no join
// is needed. The sole entry left in the folder must be the export itself, under its final name.
TEST_F(FfmpegChunkedExportRendererTest, SingleChunkIsWrittenBesideTheOutputThenRenamed)
{
    FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.path()), m_selector);
    QList<FfmpegExportProgress> progress;
    const QString output = serveTask(renderer.render(spec(s_short, 1000), {},
                                                   [&](const FfmpegExportProgress &p) { progress.append(p); }));
    EXPECT_EQ(output, QFileInfo(m_work.filePath(QStringLiteral("export.mp4"))).absoluteFilePath());
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("export.mp4")});
    const auto probed = ffprobeMedia(output);
    expectH264Picture(probed, 160, 90);
    // 1'000 ms at 30 frames a second make 30 frames. One missing or doubled frame at the clip's
    // end would show here.
    EXPECT_EQ(probed.frames, 30);
    EXPECT_TRUE(probed.hasAudio);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().chunkCount, 1);
    EXPECT_DOUBLE_EQ(progress.last().fraction, 1.0);
}

// A phone's portrait clip is stored landscape with a rotation in its display matrix: the export
// shows it as a player does, upright.
TEST_F(FfmpegChunkedExportRendererTest, AClipWithARotationIsExportedUpright)
{
    // Stored: red above, blue below.
    const QString stored = m_work.filePath(QStringLiteral("stored.mp4"));
    ASSERT_EQ(serveTask(runFfmpegToEnd(ffmpegForTests(),
                  {"-loglevel", "error", "-f", "lavfi", "-i",
                   "color=c=red:s=160x90:r=30:d=0.5,drawbox=y=45:w=160:h=45:color=blue:t=fill", "-c:v", "libx264",
                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", stored}))
                  .exit.exitCode,
              0);
    const QString turned = m_work.filePath(QStringLiteral("turned.mp4"));
    // the rotation tag only becomes a display matrix on a stream copy
    ASSERT_EQ(serveTask(runFfmpegToEnd(ffmpegForTests(),
                  {"-loglevel", "error", "-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}))
                  .exit.exitCode,
              0);
    FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.path()), m_selector);
    // The stripe overlay crosses only the top rows by 100 ms.
    const QString output = serveTask(renderer.render(spec(turned, 400), {}));
    ASSERT_FALSE(output.isEmpty());

    // Upright as ffmpeg itself shows the file: 90 wide, 160 high, the stored halves side by side.
    const QByteArray frame = testing::videoFrameRgb(output, 100);
    const QByteArray shown = testing::videoFrameRgb(turned, 100);
    ASSERT_EQ(shown.size(), 90 * 160 * 3);
    ASSERT_EQ(frame.size(), shown.size());
    // Reads one pixel of a packed RGB frame in the upright width of 90, not the stored 160: (20,
    // 20) starts at byte (20 * 90 + 20) * 3 = 5'460. The size checks above must come first,
    // because the lambda checks no bounds.
    const auto pixel = [](const QByteArray &rgb, int x, int y) {
        const auto *p = reinterpret_cast<const uchar *>(rgb.constData()) + (qsizetype(y) * 90 + x) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The samples keep clear of the stripe in the top rows and of the border between the halves at
    // x = 45. The comparison allows 40 steps per channel because the export has been encoded again
    // with loss.
    for (const int y : {20, 80, 140}) {
        for (const int x : {20, 70}) {
            const auto mine = pixel(frame, x, y);
            const auto theirs = pixel(shown, x, y);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(mine[c], theirs[c], 40) << x << "," << y;
        }
        // One half red, the other blue: the picture is turned, not squeezed.
        EXPECT_GT(std::abs(pixel(shown, 20, y)[0] - pixel(shown, 70, y)[0]), 150) << y;
    }
}

TEST_F(FfmpegChunkedExportRendererTest, OverlayRegionsApartLandWhereTheyWerePaintedAndLeaveTheGapUntouched)
{
    // two boxes in opposite corners travel as one box over both; what lies between stays the clip's
    const QRect topLeft(8, 8, 16, 16);
    // Together with the first box this spans x 8 to 151 and y 8 to 81, an area of 144 × 74 that
    // holds much more of the clip than of the boxes.
    const QRect bottomRight(136, 66, 16, 16);
    FfmpegExportRenderSpec boxes = spec(s_short, 1000);
    // The stripe painter is cleared so that the two white boxes are the overlay under test. The
    // regions given below must cover what is painted here, which is why both lambdas use the same
    // rectangles.
    boxes.paintOverlay = {};
    boxes.paintOverlayInto = [=](qint64, QImage &canvas) {
        QPainter painter(&canvas);
        painter.fillRect(topLeft, Qt::white);
        painter.fillRect(bottomRight, Qt::white);
    };
    boxes.overlayRegions = [=](int, int) { return QList<QRect>{topLeft, bottomRight}; };
    FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.path()), m_selector);
    const QString output = serveTask(renderer.render(boxes, {}));

    // Decodes the first picture to raw RGB on standard output. The export and its source go
    // through the same conversion, so remaining differences come from the export.
    const auto firstFrame = [](const QString &path) {
        return serveTask(runFfmpegToEnd(ffmpegForTests(), {QStringLiteral("-v"), QStringLiteral("error"),
                                                           QStringLiteral("-i"), path, QStringLiteral("-frames:v"),
                                                           QStringLiteral("1"), QStringLiteral("-f"),
                                                           QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                                           QStringLiteral("rgb24"), QStringLiteral("-")}))
            .standardOutput;
    };
    const QByteArray exported = firstFrame(output);
    const QByteArray source = firstFrame(s_short);
    ASSERT_EQ(exported.size(), 160 * 90 * 3);
    ASSERT_EQ(source.size(), exported.size());
    const auto pixel = [](const QByteArray &rgb, int x, int y) {
        const auto *p = reinterpret_cast<const uchar *>(rgb.constData()) + (qsizetype(y) * 160 + x) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The centres are (15, 15) and (143, 73), well inside the boxes, where the blur of a lossy
    // encode at the edges doesn't reach. White must stay above 225 in each channel.
    for (const QPoint at : {topLeft.center(), bottomRight.center()}) {
        for (int channel : pixel(exported, at.x(), at.y()))
            EXPECT_GT(channel, 225) << at.x() << "," << at.y();
    }
    // These three points lie inside the area over both boxes but in neither box. If the
    // transparent part between them were drawn as black, or the boxes were shifted, they would no
    // longer match the source.
    for (const QPoint at : {QPoint(80, 45), QPoint(144, 16), QPoint(16, 74)}) {
        const auto mine = pixel(exported, at.x(), at.y());
        const auto theirs = pixel(source, at.x(), at.y());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mine[c], theirs[c], 40) << at.x() << "," << at.y();
    }
}

// With no clip end the exporter has to find the length itself. The test takes the route through
// the MP4 header, the one through ffmpeg's probe, and a start that lies past the end, then checks
// from the log which route was taken.
TEST_F(FfmpegChunkedExportRendererTest, AWholeVideoExportReadsItsLengthFromTheHeaderOrElseFromFfmpeg)
{
    testing::LoggingTestScope logging;
    // Several of the entries looked up below are at debug level, so the verbosity is raised before
    // the first render.
    serveTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
    // an MP4 names its length in its header; a Matroska file needs ffmpeg's probe
    const QString mkv = m_work.filePath(QStringLiteral("short.mkv"));
    ASSERT_TRUE(makeTestClip(mkv, 160, 90, 1100, false));
    for (const QString &source : {s_short, mkv}) {
        SCOPED_TRACE(source.toStdString());
        QTemporaryDir work;
        FfmpegExportRenderSpec whole = spec(source, 0);
        whole.clipEndMs.reset();
        // The clip is 1'100 ms long, so starting at 100 ms leaves 1'000 ms, which is 30 frames for
        // both containers.
        whole.clipStartMs = 100;
        FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(work.path()), m_selector);
        const auto probed = ffprobeMedia(serveTask(renderer.render(whole, {})));
        EXPECT_EQ(probed.frames, 30);
    }
    // nothing to read after the start: refused
    FfmpegExportRenderSpec past = spec(s_short, 0);
    past.clipEndMs.reset();
    past.clipStartMs = 5000;
    FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.path()), m_selector);
    try {
        serveTask(renderer.render(past, {}));
        ADD_FAILURE() << "rendered past the end";
    } catch (const FfmpegExportFailure &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("lapVideoUnavailable"));
    }
    // The lookup returns the first such entry, which comes from the first source in the loop. Its
    // end is the length of the source, about 1'100 ms, and not the 1'000 ms that remain after the
    // start.
    if (const auto read = loggedFields(logging, QStringLiteral("Whole-video export reads to the end of its source."),
            DiagnosticLogLevel::debug)) {
        EXPECT_EQ((*read)["clipStartMs"], 100);
        EXPECT_NEAR((*read)["endMs"].get<double>(), 1'100, 50);
    }
    loggedFields(logging, QStringLiteral("No video track length in the container header; asking ffmpeg."),
        DiagnosticLogLevel::debug);
    if (const auto refused = loggedFields(logging,
            QStringLiteral("Whole-video export has no readable source length; refusing it."), DiagnosticLogLevel::warning)) {
        // The refusal carries both numbers: a start at 5'000 ms against a length of about 1'100 ms
        // that was read successfully. The next test covers a refusal with no length at all.
        EXPECT_EQ((*refused)["clipStartMs"], 5000);
        EXPECT_NEAR((*refused)["probedMs"].get<double>(), 1'100, 50);
    }
}

TEST_F(FfmpegChunkedExportRendererTest, AWholeVideoLengthFfmpegCannotProbeCountsAsNoLength)
{
    testing::LoggingTestScope logging;
    serveTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
    // no length in a Matroska header, and an ffmpeg that cannot start
    const QString mkv = m_work.filePath(QStringLiteral("short.mkv"));
    ASSERT_TRUE(makeTestClip(mkv, 160, 90, 1100, false));
    // The path names a file that doesn't exist, so the process can't start. The selector is built
    // on this driver as well, so that nothing in this export reaches the working ffmpeg of the
    // fixture.
    FfmpegExportDriver broken(m_work.filePath(QStringLiteral("no-ffmpeg")), m_timers);
    FfmpegEncoderSelector selector(broken);
    QTemporaryDir work;
    FfmpegChunkedExportRenderer renderer(broken, FfmpegExportWorkspace(work.path()), selector);
    FfmpegExportRenderSpec whole = spec(mkv, 0);
    whole.clipEndMs.reset();
    try {
        serveTask(renderer.render(whole, {}));
        ADD_FAILURE() << "rendered without a length";
    } catch (const FfmpegExportFailure &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("lapVideoUnavailable"));
    }
    if (const auto failed = loggedFields(logging,
            QStringLiteral("Could not read the source length for a whole-video export."), DiagnosticLogLevel::debug)) {
        EXPECT_TRUE(failed->contains("type"));
    }
    if (const auto refused = loggedFields(logging,
            QStringLiteral("Whole-video export has no readable source length; refusing it."), DiagnosticLogLevel::warning)) {
        // With no length read, the field is left out instead of being logged as zero, which keeps
        // an unreadable source apart from one that is too short.
        EXPECT_FALSE(refused->contains("probedMs"));
    }
    // The refusal comes before the export writes anything to its workspace.
    EXPECT_TRUE(QDir(work.path()).isEmpty());
}

// Stops an export whose second chunk is done and whose first isn't, spoils the finished chunk, and
// resumes. The second run has to encode that chunk again and still deliver the frames of an
// undisturbed run.
TEST_F(FfmpegChunkedExportRendererTest, StoppedAfterALaterChunkFinishedEncodesItAgainAndResumesToACleanRunsFrames)
{
    // chunks are encoded side by side: the short last one finishes while the first still runs
    const QString clip = m_work.filePath(QStringLiteral("long.mp4"));
    ASSERT_TRUE(makeTestClip(clip, 160, 90, 10'600, true));
    const FfmpegExportWorkspace workspace(m_work.path());
    // The plan expected for 10'600 ms: one full chunk and the 600 ms that remain. Chunk indexes
    // start at 0, while the progress reports count chunks from 1, so the report of this chunk
    // carries the number 1.
    const FfmpegExportChunk first{0, 0, 10'000};
    const FfmpegExportChunk last{1, 10'000, 10'600};
    CancelSource stop;
    FfmpegChunkedExportRenderer stopped(m_driver, workspace, m_selector);
    auto stopOnceTheLastIsDone = [&](const FfmpegExportProgress &p) {
        // Cancels on a report of the long chunk, and not before the short one's file is finalized.
        // That leaves the state the test is about: a finished chunk behind an unfinished one.
        if (p.chunk == 1 && workspace.isChunkFinalized(last) && !stop.isCancelled())
            stop.cancel();
    };
    // On a busy machine the long chunk could hand over all its frames before the short one is
    // finalized, and nothing would be left to stop: one of its frames waits for that file. Only
    // that frame's worker waits, and the pool keeps room for the short chunk's frames.
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 4));
    FfmpegExportRenderSpec held = spec(clip, 10'600);
    held.paintOverlay = [&workspace, last](qint64 timeMs, int width, int height) {
        // At 30 frames a second, frame 150 falls exactly on 5'000 ms, so this comparison matches
        // one frame in the middle of the long chunk. The deadline ends the wait after two minutes,
        // so a short chunk that fails can't hang the test.
        if (timeMs == 5'000) {
            QDeadlineTimer giveUp(std::chrono::minutes(2));
            while (!workspace.isChunkFinalized(last) && !giveUp.hasExpired())
                QThread::msleep(5);
        }
        return paintStripe(timeMs, width, height);
    };
    EXPECT_THROW(serveTask(stopped.render(held, stop.token(), stopOnceTheLastIsDone)), FfmpegExportAborted);
    // These checks establish the starting point for the resumed run: the short chunk is kept, the
    // long one is neither finalized nor left as a partial file, and there is no output yet.
    EXPECT_TRUE(workspace.isChunkFinalized(last));
    EXPECT_FALSE(workspace.isChunkFinalized(first));
    EXPECT_FALSE(QFileInfo::exists(workspace.partialChunkFile(first)));
    EXPECT_FALSE(QFileInfo::exists(workspace.outputFile(QStringLiteral("export.mp4"))));
    // a chunk behind a missing one is no checkpoint: it may come from another encoder, and
    // joining this one would break the export
    {
        QFile stale(workspace.chunkFile(last));
        // Truncating replaces the finished chunk by a few bytes of text under the same name. Its
        // existence still looks like a checkpoint, but a join that used it could not give the
        // expected frames.
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("not a chunk of this run's encoder");
    }

    FfmpegChunkedExportRenderer resumed(m_driver, workspace, m_selector);
    QList<FfmpegExportProgress> progress;
    const QString output =
        serveTask(resumed.render(spec(clip, 10'600), {}, [&](const FfmpegExportProgress &p) { progress.append(p); }));
    ASSERT_FALSE(progress.isEmpty());
    // A rendering report for chunk 2, the short one, proves that it was encoded again and not
    // taken over from the first run.
    EXPECT_TRUE(std::any_of(progress.cbegin(), progress.cend(), [](const FfmpegExportProgress &p) {
        return p.phase == FfmpegExportProgress::Phase::rendering && p.chunk == 2 && p.fraction < 0.95;
    }));
    EXPECT_EQ(leftovers(), (QStringList{QStringLiteral("export.mp4"), QStringLiteral("long.mp4")}));
    const auto probed = ffprobeMedia(output);
    // 10.6 s at 30 frames a second are 318 frames: 300 from the long chunk and 18 from the short
    // one. A frame lost or repeated where the chunks meet would change the sum.
    EXPECT_EQ(probed.frames, 318);
    EXPECT_EQ(probed.pixelFormat, QStringLiteral("yuv420p"));
    EXPECT_TRUE(probed.hasAudio);
    EXPECT_NEAR(probed.durationS, 10.6, 0.05);
}

TEST_F(FfmpegChunkedExportRendererTest, AFailedOrStoppedChunkStopsTheOneBesideItAndNoChunkFileStays)
{
    const QString clip = m_work.filePath(QStringLiteral("long.mp4"));
    ASSERT_TRUE(makeTestClip(clip, 160, 90, 10'600, true));
    const QList<FfmpegExportChunk> chunks{{0, 0, 10'000}, {1, 10'000, 10'600}};
    // Lists names ending in .mp4 in the chunk folder, so other files kept there don't count.
    const auto chunkFilesLeft = [](const FfmpegExportWorkspace &workspace) {
        return QDir(workspace.chunksDirectory()).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    };
    {
        SCOPED_TRACE("a frame of the wrong size in the last chunk");
        const FfmpegExportWorkspace workspace(m_work.filePath(QStringLiteral("failed")));
        // On a busy machine the long chunk could be finished before the short one reaches its bad
        // frame, and nothing would be left to stop: one of its frames waits for the bad one.
        QThreadPool *pool = QThreadPool::globalInstance();
        // One worker may block on the held frame, so the pool must have others left for the chunk
        // it waits for. A pool that is already larger keeps its size.
        pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 4));
        std::atomic<bool> badFrameHandedOver{false};
        FfmpegExportRenderSpec broken = spec(clip, 10'600);
        broken.paintOverlay = [&badFrameHandedOver](qint64 timeMs, int width, int height) {
            // The short chunk delivers nine good frames first, from 10'000 to 10'267 ms, and then
            // hands over 7 bytes where 160 * 90 * 4 = 57'600 are due. The flag is atomic because
            // the painter may run on several threads, and the long chunk's frame at 5'000 ms polls
            // it.
            if (timeMs >= 10'300) {
                badFrameHandedOver = true;
                return QByteArray(7, char(0));
            }
            if (timeMs == 5'000) {
                QDeadlineTimer giveUp(std::chrono::minutes(2));
                while (!badFrameHandedOver && !giveUp.hasExpired())
                    QThread::msleep(5);
            }
            return paintStripe(timeMs, width, height);
        };
        FfmpegChunkedExportRenderer renderer(m_driver, workspace, m_selector);
        // The error of the chunk that failed must reach the caller, not the abort of the neighbour
        // that was stopped because of it.
        EXPECT_THROW(serveTask(renderer.render(broken, {})), std::invalid_argument);
        EXPECT_EQ(chunkFilesLeft(workspace), QStringList{});
    }
    {
        SCOPED_TRACE("stopped while both chunks encode");
        const FfmpegExportWorkspace workspace(m_work.filePath(QStringLiteral("stopped")));
        CancelSource stop;
        // Stop at the short chunk's first frame: the long one started before it, and on a loaded
        // machine waiting for both to report can let the short one hand over its last frame first.
        auto stopWhileBothRun = [&](const FfmpegExportProgress &p) {
            // Both chunks must still lack their finished files when the stop comes; otherwise one
            // of them could remain as a file and the check for an empty folder would test
            // something else.
            if (p.chunk == 2 && !stop.isCancelled() && !workspace.isChunkFinalized(chunks[0])
                && !workspace.isChunkFinalized(chunks[1]))
                stop.cancel();
        };
        FfmpegChunkedExportRenderer renderer(m_driver, workspace, m_selector);
        EXPECT_THROW(serveTask(renderer.render(spec(clip, 10'600), stop.token(), stopWhileBothRun)),
                     FfmpegExportAborted);
        // Shows that the stop was given from the callback, so the abort above is the one this case
        // set out to cause.
        EXPECT_TRUE(stop.isCancelled());
        EXPECT_EQ(chunkFilesLeft(workspace), QStringList{});
    }
}

// Lets both chunks finish and makes only the join run out of space. The chunks must survive as
// checkpoints, so that the next run can go straight to joining them.
TEST_F(FfmpegChunkedExportRendererTest, AFullDiskDuringTheJoinKeepsTheChunksAndTheNextRunOnlyJoins)
{
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        GTEST_SKIP() << "no full device here";
    const QString clip = m_work.filePath(QStringLiteral("long.mp4"));
    ASSERT_TRUE(makeTestClip(clip, 160, 90, 10'600, true));
    const FfmpegExportWorkspace workspace(m_work.filePath(QStringLiteral("job")));
    const QString joinPartial = workspace.outputFile(QStringLiteral("export.mp4")) + QStringLiteral(".partial.mp4");
    // the join's output runs into a device that is always full
    auto fillTheDisk = [&](const FfmpegExportProgress &p) {
        // The link has to be in place before ffmpeg opens the partial output, and the report of
        // this phase is the moment for it. ffmpeg then follows the link, and writing to /dev/full
        // fails as on a disk without space. QFile::link refuses a name already taken, so the
        // assertion also fails if the partial file exists by then.
        if (p.phase == FfmpegExportProgress::Phase::concatenating) {
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), joinPartial));
        }
    };
    FfmpegChunkedExportRenderer first(m_driver, workspace, m_selector);
    std::exception_ptr failure;
    try {
        serveTask(first.render(spec(clip, 10'600), {}, fillTheDisk));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isStorageFullFailure(failure));
    // isSymLink looks at the link itself. An existence check would follow it to /dev/full, which
    // does exist, and would say nothing clear about the partial file.
    EXPECT_FALSE(QFileInfo(joinPartial).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(workspace.outputFile(QStringLiteral("export.mp4"))));
    const QList<FfmpegExportChunk> chunks{{0, 0, 10'000}, {1, 10'000, 10'600}};
    EXPECT_EQ(workspace.finalizedChunkCount(chunks), 2);

    FfmpegChunkedExportRenderer again(m_driver, workspace, m_selector);
    QList<FfmpegExportProgress> progress;
    const QString output =
        serveTask(again.render(spec(clip, 10'600), {}, [&](const FfmpegExportProgress &p) { progress.append(p); }));
    ASSERT_FALSE(progress.isEmpty());
    // The first report of the second run is already the join, so no chunk was rendered again.
    EXPECT_EQ(progress.first().phase, FfmpegExportProgress::Phase::concatenating);
    EXPECT_EQ(ffprobeMedia(output).frames, 318);
}

// Joins two files in one export and checks the picture, the sound and the total length, then
// breaks the plan to see it refused.
TEST_F(FfmpegChunkedExportRendererTest, APlanOfTwoFilesJoinsTheirPicturesAndTheirSound)
{
    const QString second = m_work.filePath(QStringLiteral("second.mp4"));
    ASSERT_TRUE(makeTestClip(second, 160, 90, 800, true));
    FfmpegExportRenderSpec plan = spec(s_short, 1'600);
    plan.clipEndMs.reset();
    // Takes 1'000 ms from 100 ms into the first file, then the first 600 ms of the second. The
    // output ranges meet at 1'000 ms, and each is as long as the piece it is filled from.
    plan.primaryVideoSources = {{s_short, 100, 1'100, 0, 1'000, std::nullopt},
                                {second, 0, 600, 1'000, 1'600, std::nullopt}};
    FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.filePath(QStringLiteral("job"))),
                                         m_selector);
    testing::LoggingTestScope logging;
    const QString output = serveTask(renderer.render(plan, {}));
    if (const auto planned = loggedFields(logging, QStringLiteral("Background recorded as several files."),
            DiagnosticLogLevel::info)) {
        EXPECT_EQ((*planned)["files"], 2);
        // A chunk reads from a single file, so two files need at least two chunks even though 1.6
        // s would fit into one.
        EXPECT_GE((*planned)["chunks"].get<int>(), 2);
    }
    const auto probed = ffprobeMedia(output);
    // 30 frames from the first file and 18 from the second.
    EXPECT_EQ(probed.frames, 48);
    EXPECT_TRUE(probed.hasAudio);
    EXPECT_NEAR(probed.durationS, 1.6, 0.05);

    // The first entry now covers 995 ms of output with 1'000 ms of footage and no longer begins at
    // 0, so the plan must be refused with an argument error.
    plan.primaryVideoSources[0].outputStartMs = 5;
    EXPECT_THROW(serveTask(renderer.render(plan, {})), std::invalid_argument);
}

TEST_F(FfmpegChunkedExportRendererTest, AWholeRecordingOfTwoChaptersKeepsBothAndAJoinThatLosesPictureFails)
{
    // Two chapters, each longer than a chunk, as a camera splits one recording.
    const QString first = m_work.filePath(QStringLiteral("chapter1.mp4"));
    const QString second = m_work.filePath(QStringLiteral("chapter2.mp4"));
    ASSERT_TRUE(makeTestClip(first, 160, 90, 10'300, true));
    ASSERT_TRUE(makeTestClip(second, 160, 90, 10'400, true));
    FfmpegExportRenderSpec whole = spec(first, 20'700);
    whole.clipEndMs.reset();
    // file, read from and to, then where it lies on the export
    whole.primaryVideoSources = {{first, 0, 10'300, 0, 10'300, std::nullopt},
                                 {second, 0, 10'400, 10'300, 20'700, std::nullopt}};
    {
        FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.filePath(QStringLiteral("job"))),
                                             m_selector);
        const QString output = serveTask(renderer.render(whole, {}));
        const auto probed = ffprobeMedia(output);
        // 10'300 ms give 309 frames and 10'400 ms give 312, together 621. A chapter left out, or
        // cut at the chunk length, would be far from that.
        EXPECT_EQ(probed.frames, 621);
        EXPECT_NEAR(probed.durationS, 20.7, 0.05);
        // the second chapter's picture is there: its frames differ from the first chapter's end
        EXPECT_FALSE(testing::videoFrameRgb(output, 15'000).isEmpty());
        EXPECT_NE(testing::videoFrameRgb(output, 20'500), testing::videoFrameRgb(output, 10'200));
    }

    // The second chapter's chunks carry timestamps off the planned timeline, so the joined
    // picture no longer runs as the plan does: the export fails instead of delivering it, and
    // nothing of it stays.
    const FfmpegExportWorkspace workspace(m_work.filePath(QStringLiteral("bad-join")));
    const auto shiftSecondChapter = [&](const FfmpegExportProgress &p) {
        if (p.phase != FfmpegExportProgress::Phase::concatenating)
            return;
        // Each chapter is split on its own: 0 to 10'000 and 10'000 to 10'300 for the first, so the
        // second chapter holds the chunks with index 2 and 3. The ranges must agree with the
        // renderer's plan, because they are used here to find the files.
        for (const FfmpegExportChunk &chunk : {FfmpegExportChunk {2, 10'300, 20'300}, FfmpegExportChunk {3, 20'300, 20'700}}) {
            const QString file = workspace.chunkFile(chunk);
            const QString shifted = file + QStringLiteral(".shifted.mp4");
            // A stream copy moves the timestamps by 100 s and leaves the encoded pictures alone,
            // so the files stay readable and only their place in time is wrong.
            const QStringList args {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                    QStringLiteral("-y"), QStringLiteral("-i"), file, QStringLiteral("-c"),
                                    QStringLiteral("copy"), QStringLiteral("-output_ts_offset"), QStringLiteral("100"),
                                    shifted};
            ASSERT_EQ(testing::runTask(runFfmpegToEnd(ffmpegForTests(), args)).exit.exitCode, 0);
            // QFile::rename doesn't overwrite, so the original has to go before the shifted copy
            // can take its name.
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_TRUE(QFile::rename(shifted, file));
        }
    };
    FfmpegChunkedExportRenderer lossy(m_driver, workspace, m_selector);
    try {
        serveTask(lossy.render(whole, {}, shiftSecondChapter));
        FAIL() << "a join that lost picture was delivered";
    } catch (const FfmpegExportFailure &failure) {
        EXPECT_EQ(failure.reason(), QStringLiteral("exportFailed"));
    }
    EXPECT_FALSE(QFileInfo::exists(workspace.outputFile(QStringLiteral("export.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(workspace.outputFile(QStringLiteral("export.mp4")) + QStringLiteral(".partial.mp4")));
}

// Chapters as a segmenting recorder cuts them, keeping their timestamps: the second one's track
// starts with an empty edit as long as the first. Planned on the lengths the probe reads, a
// whole-video export holds both chapters' pictures.
TEST_F(FfmpegChunkedExportRendererTest, ChaptersCutWithTheirTimestampsKeptExportWholeOnTheProbedLengths)
{
    // With a key frame every 30 frames, which is one second here, the segmenter can cut exactly at
    // 11 s, so 22 s become two files. Reset timestamps are switched off, which is what leaves the
    // second file starting late.
    ASSERT_TRUE(makeTestClip(m_work.filePath(QStringLiteral("chapter%d.mp4")), 160, 90, 22'000, true,
                             {QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-f"), QStringLiteral("segment"),
                              QStringLiteral("-segment_time"), QStringLiteral("11"), QStringLiteral("-reset_timestamps"),
                              QStringLiteral("0")}));
    const QString first = m_work.filePath(QStringLiteral("chapter0.mp4"));
    const QString second = m_work.filePath(QStringLiteral("chapter1.mp4"));
    const Mp4DisplayFrameProbe probe;
    const auto firstUs = serveTask(probe.probeVideoDuration(first));
    const auto secondUs = serveTask(probe.probeVideoDuration(second));
    ASSERT_TRUE(firstUs && secondUs);
    // The probe answers in microseconds and the plan is in milliseconds; the division drops the
    // fraction, so the sum can fall short of the real length by up to 2 ms.
    const qint64 firstMs = *firstUs / 1000;
    const qint64 wholeMs = firstMs + *secondUs / 1000;
    // The second chapter must count as about 11 s. If its empty edit were counted as picture, it
    // would read as about 22 s and the sum would be near 33'000. The 70 ms allowed are roughly two
    // frames.
    EXPECT_NEAR(double(wholeMs), 22'000.0, 70.0);
    FfmpegExportRenderSpec whole = spec(first, wholeMs);
    whole.clipEndMs.reset();
    // Reads the second chapter from its own 0 although its timestamps start later. Its length is
    // taken as the whole minus the first, so both ranges of the entry have the same length.
    whole.primaryVideoSources = {{first, 0, firstMs, 0, firstMs, std::nullopt},
                                 {second, 0, wholeMs - firstMs, firstMs, wholeMs, std::nullopt}};
    FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.filePath(QStringLiteral("job"))),
                                         m_selector);
    const QString output = serveTask(renderer.render(whole, {}));
    const auto probed = ffprobeMedia(output);
    EXPECT_NEAR(probed.frames, 660, 2);
    EXPECT_NEAR(probed.durationS, 22.0, 0.1);
    EXPECT_NE(testing::videoFrameRgb(output, 21'500), testing::videoFrameRgb(output, 10'500));
}

TEST_F(FfmpegChunkedExportRendererTest, MissingBackgroundFailsBeforeAnythingIsWritten)
{
    FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(m_work.path()), m_selector);
    try {
        serveTask(renderer.render(spec(m_work.filePath(QStringLiteral("absent.mp4")), 1000), {}));
        FAIL() << "expected a failure";
    } catch (const FfmpegExportFailure &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("sourceVideoMissing"));
    }
    EXPECT_TRUE(leftovers().isEmpty());

    // a truncated background: ffmpeg fails the chunk and the partial file goes
    const QString truncated = m_work.filePath(QStringLiteral("truncated.mp4"));
    QFile source(s_short);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QFile cut(truncated);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Keeps the first third of the bytes, so the file exists and passes a check for a missing
    // source, but can't be read as a full clip. It is closed before rendering so that the data is
    // on disk when ffmpeg opens it.
    cut.write(source.read(source.size() / 3));
    cut.close();
    // Any exception will do, since the exact one depends on how ffmpeg takes the damage. The same
    // renderer is used as for the missing file, so an earlier failure must not keep it from
    // working.
    EXPECT_ANY_THROW(serveTask(renderer.render(spec(truncated, 1000), {})));
    EXPECT_FALSE(QFileInfo::exists(m_work.filePath(QStringLiteral("export.mp4.partial.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(m_work.filePath(QStringLiteral("export.mp4"))));
}

// Checks the list of sound pieces behind a split export: when it is written, when it is withheld,
// and that a failed probe isn't mistaken for silence.
TEST_F(FfmpegChunkedExportRendererTest, SplitSoundIsCutPerFileAndOnlyAFileKnownToBeSilentMakesTheExportSilent)
{
    const QString silent = m_work.filePath(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(makeTestClip(silent, 160, 90, 600, false));
    const FfmpegExportWorkspace workspace(m_work.filePath(QStringLiteral("job")));
    // Two pieces of the same file, 0 to 500 and 500 to 1'000 ms. Each gets its own part file, and
    // the returned list names them in playing order.
    const auto list = serveTask(splitAudioList(m_driver, workspace, {{s_short, 0, 500}, {s_short, 500, 1000}}));
    ASSERT_TRUE(list);
    QFile file(*list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("file '%1'\nfile '%2'\n")
                                                      .arg(workspace.audioPartFile(0), workspace.audioPartFile(1)));
    EXPECT_TRUE(ffprobeMedia(workspace.audioPartFile(1)).hasAudio);

    // One piece without sound is enough to give no list at all, even though the other piece has
    // sound.
    EXPECT_EQ(serveTask(splitAudioList(m_driver, workspace, {{s_short, 0, 500}, {silent, 0, 500}})), std::nullopt);

    // A probe that fails (this ffmpeg describes no input) says nothing of the sound: it is cut all the same.
    const QString unprobing = m_work.filePath(QStringLiteral("ffmpeg-without-probes"));
    QFile script(unprobing);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script exits with 1 when it gets exactly three arguments and the first is -hide_banner,
    // which is the form of the driver's probe. Other calls pass unchanged to the real ffmpeg, so
    // cutting still works.
    script.write(QStringLiteral("#!/bin/sh\n[ \"$#\" -eq 3 ] && [ \"$1\" = -hide_banner ] && exit 1\nexec '%1' \"$@\"\n")
                     .arg(ffmpegForTests())
                     .toUtf8());
    // Closed before use, because Linux refuses to execute a file that is still open for writing.
    script.close();
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    FfmpegExportDriver failingProbes {unprobing, m_timers};
    // Confirms that the script does catch the driver's probe. If the form of that call changed,
    // the checks below would pass without testing a failed probe.
    ASSERT_FALSE(serveTask(failingProbes.probeMedia(s_short)));
    const FfmpegExportWorkspace again(m_work.filePath(QStringLiteral("again")));
    const auto cut = serveTask(splitAudioList(failingProbes, again, {{s_short, 0, 500}, {s_short, 500, 1000}}));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(ffprobeMedia(again.audioPartFile(1)).hasAudio);
}

// A fully transparent overlay of the right size. It lets the colour checks see the background and
// the tile with no stripe across them.
QByteArray paintNothing(qint64, int width, int height)
{
    return QByteArray(qsizetype(width) * height * 4, char(0));
}

// One camera element over the bottom-right quarter of the frame, showing "rear" footage.
SessionVideoLayoutDocument rearTileLayout()
{
    SessionVideoLayoutDocument layout(QStringLiteral("tiles"));
    // The bounds are fractions of the frame: in 160 × 90 they give a box of 80 × 45 at (80, 45).
    // The source id below has to match the id in the spec's camera sources, or the tile finds no
    // footage.
    SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayBoundsPlacement{0.5, 0.5, 0.5, 0.5});
    camera.cameraConfig.sourceId = QStringLiteral("rear");
    layout.widgets = {camera};
    return layout;
}

// The pixel of a packed RGB frame of width w, as "red", "blue" or "other".
std::string colourAt(const QByteArray &rgb, int w, int x, int y)
{
    // The offset isn't checked against the buffer, so callers compare the frame's size first.
    const auto *px = reinterpret_cast<const uchar *>(rgb.constData()) + (qsizetype(y) * w + x) * 3;
    // The limits leave room for colour changes from lossy encoding. A mix of both colours, such as
    // (120, 0, 120), reaches neither and is reported as other.
    if (px[0] > 180 && px[1] < 70 && px[2] < 70)
        return "red";
    if (px[2] > 180 && px[0] < 70 && px[1] < 70)
        return "blue";
    return "other";
}

TEST_F(FfmpegChunkedExportRendererTest, ACameraTileShowsItsFootageInsideItsBoxAndMissingFootageIsLeftOut)
{
    const QString background = m_work.filePath(QStringLiteral("blue.mp4"));
    const QString rear = m_work.filePath(QStringLiteral("red.mp4"));
    ASSERT_TRUE(testing::makeColorClip(background, QStringLiteral("blue"), 160, 90, 1100));
    ASSERT_TRUE(testing::makeColorClip(rear, QStringLiteral("red"), 64, 36, 1100));
    FfmpegExportRenderSpec tiled = spec(background, 1000);
    tiled.paintOverlay = paintNothing;
    tiled.layout = rearTileLayout();
    tiled.cameraSources = {{QStringLiteral("rear"), rear, 0, 0, std::nullopt, {}}};

    // the box is 80 × 45 at (80, 45); points a few pixels off its edges
    const struct {
        // The nearest inside points are four pixels from the corners, the nearest outside ones
        // five pixels from an edge. That is close enough to notice a misplaced tile, yet clear of
        // the blur along its border.
        int x, y;
    } inside[] = {{84, 49}, {120, 67}, {155, 85}}, outside[] = {{40, 20}, {75, 67}, {120, 40}, {155, 40}};
    // The workspace is a temporary folder that is deleted on return, so the finished file is first
    // moved to the test's own folder under a name of its own.
    const auto exportOf = [&](const FfmpegExportRenderSpec &s, const QString &name) {
        QTemporaryDir work;
        FfmpegChunkedExportRenderer renderer(m_driver, FfmpegExportWorkspace(work.path()), m_selector);
        const QString output = serveTask(renderer.render(s, {}));
        const QString kept = m_work.filePath(name);
        EXPECT_TRUE(QFile::rename(output, kept));
        return kept;
    };
    std::optional<testing::LoggingTestScope> logging(std::in_place);
    const QString output = exportOf(tiled, QStringLiteral("tiled.mp4"));
    if (const auto tiles = loggedFields(*logging, QStringLiteral("Export camera tiles resolved."), DiagnosticLogLevel::info)) {
        EXPECT_EQ(*tiles, (Json{{"cameraSlots", 1}, {"withFootage", 1}, {"sources", 1}}));
    }
    if (const auto probedTiles = loggedFields(*logging, QStringLiteral("Camera tile footage probed."), DiagnosticLogLevel::info)) {
        EXPECT_EQ(*probedTiles, (Json{{"files", 1}, {"missing", 0}, {"unreadable", 0}}));
    }
    const auto probed = ffprobeMedia(output);
    expectH264Picture(probed, 160, 90);
    EXPECT_EQ(probed.frames, 30);
    // Start, middle and near the end, so a tile that appears late or ends early is noticed as
    // well.
    for (const qint64 atMs : {0, 500, 950}) {
        SCOPED_TRACE(atMs);
        const QByteArray frame = testing::videoFrameRgb(output, atMs);
        ASSERT_EQ(frame.size(), 160 * 90 * 3);
        for (const auto &p : inside)
            EXPECT_EQ(colourAt(frame, 160, p.x, p.y), "red") << p.x << "," << p.y;
        for (const auto &p : outside)
            EXPECT_EQ(colourAt(frame, 160, p.x, p.y), "blue") << p.x << "," << p.y;
    }

    // footage that is not there is left out, and the export goes on without its tile
    FfmpegExportRenderSpec absent = tiled;
    absent.cameraSources[0].path = m_work.filePath(QStringLiteral("absent.mp4"));
    // The first scope ends before a new one begins, so the lookup below concerns the export
    // without footage.
    logging.reset();
    logging.emplace();
    const QByteArray frame = testing::videoFrameRgb(exportOf(absent, QStringLiteral("untiled.mp4")), 500);
    if (const auto missing = loggedFields(*logging, QStringLiteral("Camera tile footage is missing; exporting without it."),
            DiagnosticLogLevel::warning)) {
        EXPECT_EQ(*missing, (Json{{"files", 1}, {"missing", 1}, {"unreadable", 0}}));
    }
    ASSERT_EQ(frame.size(), 160 * 90 * 3);
    // (120, 67) was red with the tile in place. Blue shows that the background comes through and
    // that no black box stands in for the missing footage.
    EXPECT_EQ(colourAt(frame, 160, 120, 67), "blue");
}

TEST_F(FfmpegChunkedExportRendererTest, TileFootageGoneDuringTheExportFailsItClearlyAndLeavesNoPartial)
{
    const QString background = m_work.filePath(QStringLiteral("blue.mp4"));
    const QString first = m_work.filePath(QStringLiteral("red-1.mp4"));
    const QString last = m_work.filePath(QStringLiteral("red-2.mp4"));
    ASSERT_TRUE(testing::makeColorClip(background, QStringLiteral("blue"), 160, 90, 20'600));
    ASSERT_TRUE(testing::makeColorClip(first, QStringLiteral("red"), 64, 36, 20'000));
    ASSERT_TRUE(testing::makeColorClip(last, QStringLiteral("red"), 64, 36, 1'100));
    FfmpegExportRenderSpec tiled = spec(background, 20'600);
    tiled.layout = rearTileLayout();
    // the rear camera recorded two chapters: the first two chunks read only the first, the third only the second
    SessionVideoExportSource rear{QStringLiteral("rear"), first, 0, 0, std::nullopt, {}};
    // The offset of -20'000 leads from 20'000 ms on the export to the start of the second file,
    // whose 600 ms are what the third chunk needs.
    rear.chapters = {{first, 0, 0, 20'000}, {last, -20'000, 0, 600}};
    tiled.cameraSources = {rear};
    const FfmpegExportWorkspace workspace(m_work.filePath(QStringLiteral("job")));
    const QList<FfmpegExportChunk> chunks{{0, 0, 10'000}, {1, 10'000, 20'000}, {2, 20'000, 20'600}};
    // The second chapter goes as the first of the two chunks encoded side by side (on the four
    // cores given) hands over its last frame, which is before the third chunk starts. The third's
    // first frame waits for both to be finished, so its failure stops no chunk still encoding.
    workspace.ensureCreated();
    // The promise is fulfilled by the watcher, and the painter on a worker thread waits for it
    // through a shared future, which can be copied into the overlay function.
    std::promise<void> bothFinished;
    const std::shared_future<void> finished = bothFinished.get_future().share();
    QFileSystemWatcher watcher({workspace.chunksDirectory()});
    bool told = false;
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &watcher, [&] {
        // The folder may change again after both files are there. The flag keeps set_value from
        // being called twice, which would throw.
        if (!told && workspace.isChunkFinalized(chunks[0]) && workspace.isChunkFinalized(chunks[1])) {
            told = true;
            bothFinished.set_value();
        }
    });
    // only that frame's worker waits; the pool keeps room for the other chunk's frames
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 4));
    tiled.paintOverlay = [finished](qint64 timeMs, int width, int height) {
        // The first frame of the third chunk. The wait has a limit, so if the other chunks don't
        // finish, the test goes on and fails on its checks instead of hanging.
        if (timeMs == 20'000)
            finished.wait_for(std::chrono::minutes(5));
        return paintStripe(timeMs, width, height);
    };
    FfmpegChunkedExportRenderer renderer(m_driver, workspace, m_selector, 4);
    QMap<int, int> framesOf;
    auto removeBeforeChunkThree = [&](const FfmpegExportProgress &p) {
        // Counts reports per chunk, with reports that name no chunk under 0. A full chunk has 10 s
        // * 30 = 300 frames, so the count of 300 marks the last frame of whichever of the first
        // two chunks gets there first; the existence check lets the other pass by.
        const int frames = ++framesOf[p.chunk.value_or(0)];
        if (p.chunk != 3 && frames == 300 && QFileInfo::exists(last))
            QFile::remove(last);
    };
    try {
        serveTask(renderer.render(tiled, {}, removeBeforeChunkThree));
        FAIL() << "rendered without its tile footage";
    } catch (const FfmpegExportException &e) {
        // ffmpeg itself must have run and failed: a non-zero exit code, with its own message about
        // the missing file kept in the error.
        EXPECT_NE(e.exitCode(), 0);
        EXPECT_TRUE(e.stderrTail().contains(QStringLiteral("No such file or directory"))) << e.what();
    }
    // Tells a real signal from a wait that simply ran out, so the finished chunks below were there
    // before the third one failed.
    EXPECT_TRUE(told);
    EXPECT_TRUE(workspace.isChunkFinalized(chunks[0]));
    EXPECT_TRUE(workspace.isChunkFinalized(chunks[1]));
    for (const FfmpegExportChunk &chunk : chunks)
        EXPECT_FALSE(QFileInfo::exists(workspace.partialChunkFile(chunk)));
    EXPECT_FALSE(workspace.isChunkFinalized(chunks[2]));
    EXPECT_FALSE(QFileInfo::exists(workspace.outputFile(QStringLiteral("export.mp4"))));
    EXPECT_FALSE(QFileInfo::exists(workspace.outputFile(QStringLiteral("export.mp4")) + QStringLiteral(".partial.mp4")));
}

TEST(FfmpegExportWorkspace, ChunkPlanListsAndCheckpoints)
{
    // A rest of 16 ms is added to the chunk before it, which then runs a little past 10 s.
    EXPECT_EQ(chunkRanges(0, 10'016).size(), 1);
    EXPECT_EQ(chunkRanges(0, 10'016).first().endMs, 10'016);
    // Here 17 ms remain after 500 to 10'500, and that is enough for a chunk of its own. Together
    // with the case above this fixes the limit exactly.
    const auto two = chunkRanges(500, 10'517);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[1], (FfmpegExportChunk{1, 10'500, 10'517}));
    // Numbers are padded to three digits and simply grow beyond that, so chunk 1000 isn't cut
    // short to fit.
    EXPECT_EQ((FfmpegExportChunk{7, 0, 1}).baseName(), QStringLiteral("chunk-007"));
    EXPECT_EQ((FfmpegExportChunk{1000, 0, 1}).baseName(), QStringLiteral("chunk-1000"));

    // Inside a quoted path an apostrophe is written by closing the quote, adding an escaped one
    // and opening the quote again. Times are in seconds with three decimals, so 10'000 ms becomes
    // 10.000.
    EXPECT_EQ(chunkConcatList({{0, 0, 10'000}}, [](const FfmpegExportChunk &) { return QStringLiteral("/w/it's/c.mp4"); }),
              QStringLiteral("file '/w/it'\\''s/c.mp4'\ninpoint 0.000\nduration 10.000\n"));
    // A line break in a path would start a second entry in the list, so such a path is refused
    // instead of escaped.
    EXPECT_THROW(audioConcatList({QStringLiteral("/w/a\nfile '/etc/passwd'")}), FfmpegExportWorkspaceError);

    QTemporaryDir dir;
    const FfmpegExportWorkspace workspace(dir.path());
    // An output name has to stay inside the workspace; one that climbs out of it is an error.
    EXPECT_THROW(workspace.outputFile(QStringLiteral("../escape.mp4")), FfmpegExportWorkspaceError);
    workspace.ensureCreated();
    workspace.recordEncoder(FfmpegVideoEncoder::x264);
    // only encoder.txt: nothing to discard
    EXPECT_FALSE(workspace.bindFrameSize(1920, 1080));
    // The call above has fixed the frame size for this workspace, and the encoder recorded before
    // it is still known.
    EXPECT_EQ(workspace.recordedEncoder(), FfmpegVideoEncoder::x264);
    const QList<FfmpegExportChunk> chunks{{0, 0, 10'000}, {1, 10'000, 20'000}, {2, 20'000, 30'000}};
    // Opening for writing creates empty files, and that is enough here: a chunk counts as
    // finalized by its file's existence, not by its content.
    for (int i : {0, 2}) {
        QFile file(workspace.chunkFile(chunks[i]));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Chunks 0 and 2 exist, but the count ends at the first gap, so only chunk 0 is usable as a
    // checkpoint.
    EXPECT_EQ(workspace.finalizedChunkCount(chunks), 1);
    EXPECT_FALSE(workspace.bindFrameSize(1920, 1080));
    // The same size again discards nothing. Another size makes the existing chunks useless for a
    // join, so the call reports true, and both the chunks and the recorded encoder are gone.
    EXPECT_TRUE(workspace.bindFrameSize(1280, 720));
    EXPECT_EQ(workspace.finalizedChunkCount(chunks), 0);
    EXPECT_EQ(workspace.recordedEncoder(), std::nullopt);

    // a chunk folder the file system cannot look into fails the count instead of reading as empty
    const FfmpegExportWorkspace looped(dir.filePath(QStringLiteral("looped")));
    ASSERT_TRUE(QDir().mkpath(looped.directory()));
    // A link that points to itself can't be resolved, so looking up any file behind it gives an
    // error, not the answer that the file is absent.
    ASSERT_TRUE(QFile::link(looped.chunksDirectory(), looped.chunksDirectory()));
    try {
        looped.finalizedChunkCount(chunks);
        FAIL() << "counted chunks in a folder that cannot be read";
    } catch (const std::filesystem::filesystem_error &error) {
        EXPECT_TRUE(QString::fromLocal8Bit(error.what()).contains(QStringLiteral("Cannot check existence of file")));
        // The error names the first chunk's file, so the count gave up at its first lookup.
        EXPECT_EQ(QString::fromStdString(error.path1().string()), looped.chunkFile(chunks[0]));
    }
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

// Chunks are cut for each file separately, carry the file's path, read position and orientation,
// and are numbered without gaps. The first argument is the shortest piece, in milliseconds, that
// is rendered.
TEST(FfmpegExportPlan, PrimaryChunksFollowEachFileAndRefuseBrokenPlans)
{
    const FfmpegOrientation turned{false, 1};
    const auto chunks = primaryChunkRanges(17, {{"/a.mp4", 2'000, 14'010, 0, 12'010, turned},
                                                {"/b.mp4", 0, 10, 12'010, 12'020, std::nullopt},
                                                {"/c.mp4", 500, 1'500, 12'020, 13'020, std::nullopt}});
    ASSERT_EQ(chunks.size(), 3); // b is too short to render on its own
    EXPECT_EQ(chunks[0], (FfmpegExportChunk{0, 0, 10'000, "/a.mp4", 2'000, turned}));
    // The second chunk starts 10'000 ms later on the export and in the file alike: 2'000 + 10'000
    // = 12'000. It ends with its file at 12'010 instead of reaching into the next one.
    EXPECT_EQ(chunks[1], (FfmpegExportChunk{1, 10'000, 12'010, "/a.mp4", 12'000, turned}));
    // The dropped piece leaves 12'010 to 12'020 unfilled; the third file keeps its planned place
    // and isn't moved forward. The index still follows directly on the one before.
    EXPECT_EQ(chunks[2], (FfmpegExportChunk{2, 12'020, 13'020, "/c.mp4", 500, std::nullopt}));
    // The same limit applied to the files: 10 ms is below 17 and goes, 20 ms stays.
    EXPECT_EQ(renderedPrimarySources({{"/a.mp4", 0, 10, 0, 10}, {"/c.mp4", 0, 20, 10, 30}}, 17).size(), 1);

    // Each plan breaks one rule and keeps the others. The third, for example, has matching lengths
    // of 1'000 ms, so the start before the file is what gets it refused.
    const QList<QList<FfmpegPrimaryVideoSource>> broken{
        {{"/a.mp4", 0, 1'000, 0, 1'000}, {"/b.mp4", 0, 1'000, 1'001, 2'001}}, // gap
        {{"/a.mp4", 0, 900, 0, 1'000}},                                     // lengths differ
        {{"/a.mp4", -5, 995, 0, 1'000}},                                    // before the file
        {{"/a.mp4", 0, 0, 0, 0}},                                           // empty
    };
    for (const auto &plan : broken)
        EXPECT_THROW(primaryChunkRanges(17, plan), std::invalid_argument);
}

// Works out which part of each dissolve falls into one chunk. Positions in the result are relative
// to the chunk's start, and joins that can't be faded are left out, which makes them hard cuts.
TEST(FfmpegExportPlan, JoinDissolvesAreCutToTheChunkAndHardCutWithoutFootage)
{
    const FfmpegExportChunk chunk{1, 10'000, 20'000};
    const QList<FfmpegJoinTransition> joins{
        {9'800, 500, "/out.mp4", 40'000, {}},  // starts in the chunk before
        {19'900, 500, "/out.mp4", 1'000, {}},  // runs past the chunk's end
        {15'000, 500, "/gone.mp4", 0, {}},     // no footage: hard cut
        {12'000, 0, "/out.mp4", 0, {}},        // no fade
        {16'000, 500, "/short.mp4", 900, {}},  // the file ends 100 ms into the fade
    };
    // The length says how far a file can be read, and /gone.mp4 has none, so its join is dropped.
    // With the join that has no fade dropped too, three of the five remain.
    const QMap<QString, qint64> lengths{{"/out.mp4", 60'000}, {"/short.mp4", 1'000}};
    const QMap<QString, FfmpegFrameSize> sizes{{"/out.mp4", {1440, 1080}}};
    const auto dissolves = joinDissolvesForChunk(chunk, lengths, sizes, 1920, 1080, joins);
    ASSERT_EQ(dissolves.size(), 3);
    // the 4:3 outgoing cut takes another shape in the 16:9 export
    EXPECT_EQ(dissolves[0], (FfmpegJoinDissolve{"/out.mp4", 40'200, 300, 0, 200, 500, {}, true}));
    // From 19'900 to the chunk's end at 20'000 there are 100 ms of the 500, and 19'900 - 10'000
    // gives the position 9'900.
    EXPECT_EQ(dissolves[1].readLengthMs, 100);
    EXPECT_EQ(dissolves[1].atMs, 9'900);
    // The file is 1'000 ms long and reading starts at 900, so 100 ms of footage are left for a
    // fade of 500.
    EXPECT_EQ(dissolves[2].readLengthMs, 100);
    EXPECT_TRUE(cutTakesAnotherShape(FfmpegFrameSize{1440, 1080}, 1920, 1080, FfmpegOrientation{}));
    // Stored upright but turned by a quarter, 1080 × 1920 is shown as 1920 × 1080 and fits the
    // export, so the shape is compared after the turn.
    EXPECT_FALSE(cutTakesAnotherShape(FfmpegFrameSize{1080, 1920}, 1920, 1080, FfmpegOrientation{false, 1}));
    // Without an orientation the answer is false even for the 4:3 picture that counted as another
    // shape above.
    EXPECT_FALSE(cutTakesAnotherShape(FfmpegFrameSize{1440, 1080}, 1920, 1080, std::nullopt));
}

} // namespace
} // namespace quintrel
