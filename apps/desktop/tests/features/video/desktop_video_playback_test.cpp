/*
 * Runs the libmpv playback on real clips made with ffmpeg, and checks the plain helpers beside it:
 * sorting of error messages, the text that joins clips into a sequence, quarter turns and the
 * position to present. Most player tests make a clip, open it, act on it and dispose of the
 * player. State such as size, speed and completion can arrive after the call that caused it, so
 * the tests poll for it with waitUntil(). The players of one test share a record of refused audio
 * filters, so a refusal met by one also shapes the filters of the next.
 */
#include "apps/desktop/features/video/desktop_video_playback.h"
#include "apps/desktop/tests/features/video/test_clips.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/media/live_media_players.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

using namespace quintrel;

namespace quintrel {
// Hands a message straight to the player's error handler, so a test can produce a filter refusal
// at will instead of having to provoke one in libmpv.
struct MpvVideoPlaybackErrors {
    static void report(MpvVideoPlayback &playback, const QString &message) { playback.onError(message); }
};
} // namespace quintrel

namespace quintrel::testing {
namespace {

// A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// GoogleTest builds a new fixture for each test, so the refusal record starts fresh every time.
// The timers and the record are members and therefore outlive the players, which are locals of the
// test bodies.
class DesktopVideoPlaybackTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing ffmpeg shows up as
    // itself and not as a row of playback errors.
    void SetUp() override { ASSERT_TRUE(programsInstalled({"ffmpeg"})); }

    std::unique_ptr<MpvVideoPlayback> player()
    {
        return std::make_unique<MpvVideoPlayback>(
            MpvVideoPlayback::Options{DesktopPlaybackRole::stage, std::nullopt, QStringLiteral("null"), QStringLiteral("null")},
            timers, refusals);
    }
    // A role may have no entry in the map, which counts as 0. Tests compare with a count taken at
    // their start and do not assume that it was 0.
    int liveStages() const { return LiveMediaPlayers::byRole().contains("stage") ? LiveMediaPlayers::byRole().at("stage") : 0; }

    QTemporaryDir dir;
    QtTimerService timers;
    std::shared_ptr<MpvAudioFilterRefusals> refusals = std::make_shared<MpvAudioFilterRefusals>();
};

// The log prefix matters as much as the text: "No such file or directory" from ao/alsa is about
// the sound device, while a demuxer message is about the file. An "af" message concerns a filter
// and must not count as a missing device.
TEST(DesktopVideoPlayback, OnlyAMissingSoundDeviceIsToldApartFromPlayerErrors)
{
    EXPECT_TRUE(isMpvAudioOutputFailure("ao/alsa", "Playback open error: No such file or directory"));
    EXPECT_TRUE(isMpvAudioOutputFailure("ao", "Failed to initialize audio driver 'pulse'"));
    EXPECT_TRUE(isMpvAudioOutputFailure("cplayer", "Could not open/initialize audio device -> no sound."));
    EXPECT_FALSE(isMpvAudioOutputFailure("ffmpeg/demuxer", "mov: moov atom not found"));
    EXPECT_FALSE(isMpvAudioOutputFailure("af", "Audio filter refused"));
}

TEST(DesktopVideoSequenceEdl, CountsPathBytesAndWritesSeconds)
{
    EXPECT_EQ(desktopVideoSequenceEdl({{"/f/clip1.mp4"}, {"/f/clip2.mp4"}}), "edl://%12%/f/clip1.mp4;%12%/f/clip2.mp4");
    // The number between the percent signs counts UTF-8 bytes: this path has 17 characters, but Ü
    // takes two bytes, which makes 18. With the length given, the comma, semicolon and percent
    // sign in the name cannot end it early. Times go in as milliseconds and come out as seconds.
    EXPECT_EQ(desktopVideoSequenceEdl({{QString::fromUtf8("/f/Über, a;b%.mp4"), 90'500, 12'250}}),
              QString::fromUtf8("edl://%18%/f/Über, a;b%.mp4,start=90.500000,length=12.250000"));
}

// Halves round up, so 44 gives 0 and 45 gives 1. The result wraps within 0 to 3: 315 rounds to a
// fourth turn, which is 0 again, and -90 is the same as 270.
TEST(DesktopVideoQuarterTurns, TakesTheNearestQuarterTurnOfAnyRotation)
{
    const std::pair<qint64, int> cases[] = {{0, 0},  {90, 1},  {180, 2}, {270, 3}, {360, 0}, {450, 1},
                                            {-90, 3}, {44, 0}, {45, 1},  {314, 3}, {315, 0}, {-1, 0}};
    for (const auto &[degrees, turns] : cases)
        EXPECT_EQ(desktopVideoQuarterTurns(degrees), turns) << degrees;
}

// The time since the report, multiplied by the speed, is added to the reported position. At half
// speed, a report stamped 9,975 is 25 ms old, so 12.5 ms are added and 5,012.5 rounds to 5,013. A
// stamp after now adds nothing rather than moving the position back.
TEST(DesktopVideoPresentPosition, APlayingReportMovesOnAtItsSpeedForAtMostATick)
{
    struct Case {
        const char *name;
        bool playing;
        bool completed;
        double speed;
        qint64 reportedAtMs;
        qint64 expected;
    };
    // A report of 5,000 ms; now is 10,000 ms on the player's clock.
    const Case cases[] = {
        {"paused: the report stands", false, false, 1.0, 9'960, 5'000},
        {"playing, reported 40 ms ago", true, false, 1.0, 9'960, 5'040},
        {"at twice the speed", true, false, 2.0, 9'960, 5'080},
        {"at half the speed, rounded", true, false, 0.5, 9'975, 5'013},
        {"no report for 900 ms: at most 100 ms on", true, false, 1.0, 9'100, 5'100},
        {"a report stamped after now", true, false, 1.0, 10'020, 5'000},
        {"at its end", true, true, 1.0, 9'960, 5'000},
    };
    for (const auto &c : cases) {
        DesktopVideoPlaybackState state;
        state.positionMs = 5'000;
        state.isPlaying = c.playing;
        state.isCompleted = c.completed;
        state.speed = c.speed;
        state.positionReportedAtMs = c.reportedAtMs;
        EXPECT_EQ(desktopVideoPresentPositionMs(state, 10'000), c.expected) << c.name;
    }
}

TEST_F(DesktopVideoPlaybackTest, OpensPausedSeeksAndPlaysARealClipToItsEnd)
{
    // The name holds characters with a meaning of their own in libmpv's lists and sequence text,
    // so it must reach the player as a plain path.
    const QString path = dir.filePath("clip one, 50%;ü.mp4");
    makeTestPatternClip(path);
    const int before = liveStages();
    auto playback = player();
    EXPECT_EQ(liveStages(), before + 1);
    runTask(playback->open(path));
    ASSERT_TRUE(playback->state().isReady);
    EXPECT_FALSE(playback->state().hasError);
    EXPECT_FALSE(playback->state().isPlaying);
    EXPECT_NEAR(double(playback->state().durationMs), 1000, 100);
    // Being ready does not promise a known size, so the size is waited for on its own.
    EXPECT_TRUE(waitUntil([&] { return playback->state().size.has_value(); }, 5000));
    EXPECT_EQ(playback->state().size, QSize(320, 240));
    // Written on the way in, before the file.
    EXPECT_TRUE(runTask(playback->readProperty(QStringLiteral("af"))).value_or(QString()).contains(QLatin1String("scaletempo")));

    runTask(playback->seek(500));
    EXPECT_TRUE(waitUntil([&] { return runTask(playback->isSettledAt(500, 50)); }, 5000));
    // While a seek is on its way the player is settled nowhere, not even where libmpv still stands.
    auto moving = playback->seek(800);
    EXPECT_FALSE(runTask(playback->isSettledAt(500, 50)));
    runTask(std::move(moving));
    EXPECT_TRUE(waitUntil([&] { return runTask(playback->isSettledAt(800, 50)); }, 5000));

    runTask(playback->setChannelMix({0.5, 0, 0, 1, false, false}));
    runTask(playback->setRate(1.5));
    // The speed is read back from the state. 1.5 has an exact binary form, so comparing with == is
    // sound here.
    EXPECT_TRUE(waitUntil([&] { return playback->state().speed == 1.5; }, 5000));
    runTask(playback->play());
    EXPECT_TRUE(waitUntil([&] { return playback->state().isCompleted; }, 10'000));
    EXPECT_FALSE(playback->state().hasError);

    // Disposing twice must be harmless, and the live count must drop by one only.
    runTask(playback->dispose());
    runTask(playback->dispose());
    EXPECT_EQ(liveStages(), before);
}

TEST_F(DesktopVideoPlaybackTest, AReadsWaiterMayFreeThePlayerWhileItsEventsAreRead)
{
    // The waiter of a reply runs inside the player's event reading; an owner that lets the
    // player go there must not leave the reading on freed memory.
    const int before = liveStages();
    auto playback = player();
    std::optional<QString> paused;
    // The coroutine reaches its captures through the lambda object, so the lambda has to be a
    // named local that outlives the task. A temporary would leave the captures dangling after the
    // first suspension.
    const auto readThenFree = [&]() -> QCoro::Task<> {
        paused = co_await playback->readProperty(QStringLiteral("pause"));
        playback.reset();
    };
    runTask(readThenFree());
    // Nothing has been opened here: a new player is paused from the start.
    EXPECT_EQ(paused, QStringLiteral("yes"));
    EXPECT_EQ(playback, nullptr);
    // The count falls although dispose() was never called, so freeing the player is enough to take
    // it off the list.
    EXPECT_EQ(liveStages(), before);
}

TEST_F(DesktopVideoPlaybackTest, AnOpenWaitingForTheMediaResumesWhenThePlayerIsDisposedOrFreed)
{
    // A raw stream reports no duration: its open waits for readiness until the time limit,
    // which virtual time never reaches here.
    const QString path = dir.filePath("raw.h264");
    makeTestPatternClip(path, 1.0, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"});
    for (const bool freed : {false, true}) {
        FakeTime time;
        // Built by hand because player() would pass the real timers. The fake clock is declared
        // first, so it outlives the player that refers to it.
        auto playback = std::make_unique<MpvVideoPlayback>(
            MpvVideoPlayback::Options{DesktopPlaybackRole::audio, std::nullopt, QStringLiteral("null"),
                                      QStringLiteral("null")},
            time, refusals);
        bool resumed = false;
        std::exception_ptr error;
        const auto opening = [&]() -> QCoro::Task<> {
            try {
                co_await playback->open(path);
            } catch (...) {
                error = std::current_exception();
            }
            resumed = true;
        };
        auto running = opening();
        // A known size proves that the media was loaded, so the open is now held up by readiness
        // alone.
        ASSERT_TRUE(waitUntil([&] { return playback->state().size.has_value(); })) << freed;
        EXPECT_FALSE(playback->state().isReady);
        EXPECT_FALSE(resumed);
        if (freed)
            playback.reset();
        else
            runTask(playback->dispose());
        // No events are processed in between, so the waiting open has to resume within the reset
        // or the dispose. After resuming, the lambda touches only its own flags and never the
        // player, which may be half destroyed by then.
        EXPECT_TRUE(resumed) << freed;
        // An open cut short this way ends quietly; it does not throw.
        EXPECT_FALSE(error) << freed;
    }
}

TEST_F(DesktopVideoPlaybackTest, LibmpvTakesEveryChannelMixFilterText)
{
    const QString path = dir.filePath("mix.mp4");
    makeTestPatternClip(path);
    auto playback = player();
    runTask(playback->open(path));
    ASSERT_TRUE(playback->state().isReady);
    const SessionAudioChannelMix mixes[] = {
        {0.5, 0, 0, 1, false, false}, {0.5, 0.5, 0.5, 0.5, false, false}, {1, 0, 0, 1, true, true},
        {1, 0, 0, 1, false, true},    {0, 0, 0, 1, false, false},         {0.6, 0.6, 0.6, 0.6, true, false}};
    for (const auto &mix : mixes) {
        runTask(playback->setChannelMix(mix));
        // A filter is put to work only when sound passes through it, so each mix is played for a
        // moment. Six turns of about 100 ms stay within the one-second clip.
        runTask(playback->play());
        waitForEvents(100);
        runTask(playback->pause());
    }
    waitForEvents(200);
    EXPECT_FALSE(playback->state().hasError);
    // A refused filter is dropped without an error state, so hasError alone would miss it. The
    // record shows whether libmpv turned one down.
    EXPECT_FALSE(refusals->channelMix);
    EXPECT_FALSE(refusals->tempo);
    runTask(playback->dispose());
}

// A refused filter is dropped and the chain written again while the clip plays on; the mix goes
// first, then the tempo filter; any other error is the player's.
TEST_F(DesktopVideoPlaybackTest, ARefusedAudioFilterIsDroppedAndPlaybackGoesOnWhileOtherErrorsStopIt)
{
    const QString path = dir.filePath("refused.mp4");
    makeTestPatternClip(path);
    auto playback = player();
    runTask(playback->open(path));
    ASSERT_TRUE(playback->state().isReady);
    runTask(playback->setChannelMix({0.5, 0, 0, 1, false, false}));
    // Reads the filter chain back from libmpv, so the checks see what the player really runs and
    // not what was asked for.
    const auto af = [&] { return runTask(playback->readProperty(QStringLiteral("af"))).value_or(QString()); };
    ASSERT_TRUE(af().contains(QLatin1String("lavfi"))) << af().toStdString();

    MpvVideoPlaybackErrors::report(*playback, QStringLiteral("audio filter refused: error running command"));
    // The handler returns before the new chain is in place, so the change is polled for.
    EXPECT_TRUE(waitUntil([&] { return !af().contains(QLatin1String("lavfi")); }, 5000)) << af().toStdString();
    EXPECT_TRUE(af().contains(QLatin1String("scaletempo"))) << af().toStdString();
    EXPECT_FALSE(playback->state().hasError);
    EXPECT_TRUE(refusals->channelMix);
    EXPECT_FALSE(refusals->tempo);
    // A later mix plays as recorded.
    runTask(playback->setChannelMix({0.5, 0, 0, 1, false, false}));
    // This is the same mix that put lavfi into the chain before. It stays out now because the
    // record says that it was refused.
    EXPECT_FALSE(af().contains(QLatin1String("lavfi"))) << af().toStdString();

    // The mix filter is already gone, so this refusal falls on the tempo filter.
    MpvVideoPlaybackErrors::report(*playback, QStringLiteral("Audio filter chain failed"));
    EXPECT_TRUE(waitUntil([&] { return !af().contains(QLatin1String("scaletempo")); }, 5000)) << af().toStdString();
    EXPECT_FALSE(playback->state().hasError);
    EXPECT_TRUE(refusals->tempo);
    runTask(playback->play());
    EXPECT_TRUE(waitUntil([&] { return playback->state().isCompleted; }, 10'000));
    EXPECT_FALSE(playback->state().hasError);

    // With no filter of ours left to blame, and for any other message, the player has failed.
    for (const QString &message : {QStringLiteral("audio filter refused: again"), QStringLiteral("vd: decoding failed")}) {
        // Both refusals are on record by now, and this player shares that record. It therefore has
        // no filter left to drop, and even a filter message has to end in an error.
        auto other = player();
        runTask(other->open(path));
        ASSERT_TRUE(other->state().isReady);
        MpvVideoPlaybackErrors::report(*other, message);
        // Checked without waiting: the error state must be set by the time the handler returns.
        EXPECT_TRUE(other->state().hasError) << message.toStdString();
        runTask(other->dispose());
    }
    runTask(playback->dispose());
}

TEST_F(DesktopVideoPlaybackTest, BadFilesEndInAnErrorStateWithoutACrash)
{
    const QString good = dir.filePath("good.mp4");
    makeTestPatternClip(good);
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    writeFile(dir.filePath("truncated.mp4"), bytes.left(bytes.size() / 3));
    QByteArray noise(64 * 1024, '\0');
    // The formula gives the same bytes on every run, starting with 13 and 151, so a failure can be
    // repeated.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    writeFile(dir.filePath("noise.mp4"), noise);
    QDir(dir.path()).mkdir("folder.mp4");

    for (const QString &bad : {dir.filePath("truncated.mp4"), dir.filePath("noise.mp4"), dir.filePath("missing.mp4"),
                               dir.filePath("folder.mp4"), QStringLiteral("relative.mp4")}) {
        auto playback = player();
        runTask(playback->open(bad));
        // The open may return before the failure is known, so the error state is polled for.
        EXPECT_TRUE(waitUntil([&] { return playback->state().hasError; }, 10'000)) << bad.toStdString();
        EXPECT_FALSE(playback->state().isPlaying);
        runTask(playback->dispose());
    }
}

TEST_F(DesktopVideoPlaybackTest, PlaylistsAndStreamIndexesNeverReachTheNetwork)
{
    // A local server on a port chosen by the system stands in for the network. It counts each
    // connection and closes it at once.
    QTcpServer standIn;
    ASSERT_TRUE(standIn.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&standIn, &QTcpServer::newConnection, [&] {
        ++connections;
        delete standIn.nextPendingConnection();
    });
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(standIn.serverPort()) + "/clip.mp4";
    // Two playlists carry an .mp4 name and one an .m3u name, so both the content and the extension
    // get a chance to be taken for a playlist.
    writeFile(dir.filePath("list.mp4"), "#EXTM3U\n" + url + "\n");
    writeFile(dir.filePath("index.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + url +
                                             "\n#EXT-X-ENDLIST\n");
    writeFile(dir.filePath("list.m3u"), url + "\n");
    const QString good = dir.filePath("part1.mp4");
    makeTestPatternClip(good);

    for (const QString &linked : {dir.filePath("list.mp4"), dir.filePath("index.mp4"), dir.filePath("list.m3u")}) {
        auto playback = player();
        runTask(playback->open(linked));
        // The result is ignored on purpose: the file may fail or open. What counts is that no
        // connection is made.
        waitUntil([&] { return playback->state().hasError || playback->state().isReady; }, 5000);
        runTask(playback->play());
        waitForEvents(300);
        runTask(playback->dispose());
    }
    auto sequence = player();
    // Here the stream index is the second part, behind a good clip, so it is met by way of the
    // sequence and not as the opened file.
    runTask(sequence->openSequence({{good}, {dir.filePath("index.mp4")}}));
    runTask(sequence->play());
    waitUntil([&] { return sequence->state().isCompleted || sequence->state().hasError; }, 5000);
    runTask(sequence->dispose());
    // New connections are counted only while events are processed, so a late one gets a last
    // chance to show.
    waitForEvents(100);
    EXPECT_EQ(connections, 0);
}

TEST_F(DesktopVideoPlaybackTest, ATwoChapterPhoneSequencePlaysUprightAcrossItsCut)
{
    const QString whole = dir.filePath("whole.mp4");
    makeTestPatternClip(whole, 2.0);
    const QString first = dir.filePath("chapter 1.mp4");
    const QString second = dir.filePath("chapter 2.mp4");
    // Both chapters are cut from one two-second clip, at 0 and at 1 second, so the second
    // continues the first.
    for (const auto &[out, from] : {std::pair{first, "0"}, std::pair{second, "1"}})
        makeTestPatternClip(out, 1.0, {"-ss", from, "-t", "1", "-i", whole});
    for (const QString &chapter : {first, second})
        setDisplayRotation(chapter, 90);
    // A fatal failure inside the helpers leaves only the helper, so the test has to stop itself
    // before playing unfinished chapters.
    ASSERT_FALSE(HasFatalFailure());
    auto playback = player();
    runTask(playback->openSequence({{first}, {second}}));
    ASSERT_TRUE(playback->state().isReady);
    EXPECT_FALSE(playback->state().hasError);
    EXPECT_NEAR(double(playback->state().durationMs), 2000, 150);
    EXPECT_TRUE(waitUntil([&] { return playback->state().size.has_value(); }, 5000));
    // Shot upright on a phone: the sequence shows the picture as its files do.
    EXPECT_EQ(playback->state().size, std::optional<QSize>(QSize(240, 320)));
    // The cut lies at about 1,000 ms. Starting at 900 and passing 1,300 proves that playback went
    // on into the second chapter.
    runTask(playback->seek(900));
    runTask(playback->play());
    EXPECT_TRUE(waitUntil([&] { return playback->state().positionMs > 1300; }, 10'000));
    EXPECT_FALSE(playback->state().hasError);
    runTask(playback->dispose());
}

} // namespace quintrel::testing
