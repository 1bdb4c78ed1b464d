/*
 * Drives the playback diagnostics with a fake property reader and fake time, then reads the
 * resulting log lines back. A run opens when playing starts and ends on a pause or when another
 * clip opens. Frame counters are read at the start, before each seek and at the end, and their
 * readings are added up into the run's totals. Because the reads are asynchronous, the tests flush
 * the fake time before they change a counter or look at the log.
 */
#include "apps/desktop/features/video/desktop_playback_diagnostics.h"
#include "apps/desktop/features/video/desktop_video_playback.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <map>

using namespace quintrel;

namespace quintrel::testing {
namespace {

// libmpv's properties as a test sets them; a hanging name never answers.
struct FakeProperties {
    std::map<QString, QString> values;
    QString hanging;
    int reads = 0;
    // Keeps the unanswered promises alive so that a test can settle them later.
    std::vector<std::shared_ptr<SharedPromise<std::optional<QString>>>> held;

    DesktopPlaybackDiagnostics::ReadProperty reader()
    {
        // The reader captures this, so the tests declare the properties before the diagnostics
        // that use them; locals are destroyed in reverse order.
        return [this](QString name) -> QCoro::Task<std::optional<QString>> {
            ++reads;
            if (name == hanging) {
                auto promise = std::make_shared<SharedPromise<std::optional<QString>>>();
                held.push_back(promise);
                // The future is a local of the coroutine and so lives in its frame for as long as
                // the read is suspended.
                auto waiting = promise->future();
                co_return co_await waiting;
            }
            // A name that was not set answers with no value, which stands for a property that is
            // not known yet.
            const auto found = values.find(name);
            co_return found == values.end() ? std::nullopt : std::optional(found->second);
        };
    }
    void counters(int dropped, int decoder, int delayed)
    {
        values["frame-drop-count"] = QString::number(dropped);
        values["decoder-frame-drop-count"] = QString::number(decoder);
        values["vo-delayed-frame-count"] = QString::number(delayed);
    }
};

// An entry without fields still counts as a line and comes back as an empty object.
std::vector<Json> linesOf(LoggingTestScope &logging, const char *message)
{
    std::vector<Json> out;
    for (const auto &entry : logging.entries()) {
        if (entry.message == QLatin1String(message))
            out.push_back(entry.fields.value_or(Json::object()));
    }
    return out;
}

} // namespace

TEST(DesktopPlaybackDiagnostics, CounterTotalsCountFromTheStartAndWholeAfterEachSeek)
{
    using Readings = QList<std::optional<qint64>>;
    // The first step is a difference, 9 - 5 = 4, and the later readings count whole: 4 + 2 + 3 =
    // 9.
    EXPECT_EQ(desktopFrameCounterTotal(Readings{5, 9, 2, 3}), 9);
    // A reading below the start cannot be a difference, so it counts whole as well.
    EXPECT_EQ(desktopFrameCounterTotal(Readings{5, 3}), 3);
    EXPECT_EQ(desktopFrameCounterTotal(Readings{5, 5}), 0);
    // With no second reading, or with one missing in between, the total is unknown and must not
    // appear as 0.
    EXPECT_EQ(desktopFrameCounterTotal(Readings{5}), std::nullopt);
    EXPECT_EQ(desktopFrameCounterTotal(Readings{5, std::nullopt, 2}), std::nullopt);
}

TEST(DesktopPlaybackDiagnostics, LogsRunsLongEnoughOrWithDroppedFramesAndDescribesEachClipOnce)
{
    LoggingTestScope logging;
    FakeTime &time = logging.time;
    FakeProperties mpv;
    mpv.counters(0, 0, 0);
    DesktopPlaybackDiagnostics diagnostics(mpv.reader(), DesktopPlaybackRole::companion, time, time);
    diagnostics.clipOpened("tag-a");

    // 0.4 s without dropped frames: nothing; 1 s: one line with no seek.
    diagnostics.playingChanged(true);
    time.advance(400);
    diagnostics.playingChanged(false);
    time.flush();
    EXPECT_TRUE(linesOf(logging, "Session clip playback run ended.").empty());
    // libmpv knows nothing of the clip yet: no decoding line, tried again at the next run end.
    EXPECT_TRUE(linesOf(logging, "Session clip decoding.").empty());
    mpv.values["hwdec-current"] = "no";
    mpv.values["video-format"] = "h264";
    mpv.values["video-params/w"] = "1920";
    mpv.values["video-params/h"] = "1080";
    // The text is parsed and rounded before it is logged; the exact comparison with 29.97 below
    // would fail on the full value.
    mpv.values["container-fps"] = "29.97002997";
    diagnostics.playingChanged(true);
    time.advance(1000);
    diagnostics.playingChanged(false);
    time.flush();
    // The limit for a run without dropped frames lies above 400 ms and no higher than 1000 ms.
    auto runs = linesOf(logging, "Session clip playback run ended.");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["clip"], "tag-a");
    EXPECT_EQ(runs[0]["role"], "companion");
    EXPECT_EQ(runs[0]["trigger"], "pause");
    EXPECT_EQ(runs[0]["playedMs"], 1000);
    EXPECT_EQ(runs[0]["seeks"], 0);
    EXPECT_EQ(runs[0]["droppedFrames"], 0);
    auto decoding = linesOf(logging, "Session clip decoding.");
    ASSERT_EQ(decoding.size(), 1u);
    EXPECT_EQ(decoding[0]["codec"], "h264");
    EXPECT_EQ(decoding[0]["width"], 1920);
    EXPECT_EQ(decoding[0]["fps"], 29.97);

    // A short run with two seeks that dropped frames is logged; the clip is not described again.
    diagnostics.playingChanged(true);
    // The start reading has to see the zero counters. If it ran after the next line it would start
    // from 2, and the total would be 0 + 1 + 3 = 4 instead of 6.
    time.flush();
    mpv.counters(2, 0, 1);
    runTask(diagnostics.beforeSeek(), &time, 10);
    // The counters go down from 2 to 1, as after a restart at the seek, so this reading is added
    // whole.
    mpv.counters(1, 0, 0);
    runTask(diagnostics.beforeSeek(), &time, 10);
    mpv.counters(3, 0, 0);
    time.advance(200);
    diagnostics.playingChanged(false);
    time.flush();
    runs = linesOf(logging, "Session clip playback run ended.");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1]["seeks"], 2);
    EXPECT_EQ(runs[1]["droppedFrames"], 2 + 1 + 3);
    EXPECT_EQ(runs[1]["delayedFrames"], 1);
    EXPECT_EQ(linesOf(logging, "Session clip decoding.").size(), 1u);

    // A new clip while playing ends the run without frame totals.
    diagnostics.playingChanged(true);
    time.advance(1500);
    diagnostics.clipOpened("tag-b");
    time.flush();
    runs = linesOf(logging, "Session clip playback run ended.");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2]["trigger"], "open");
    // Null, not 0: the run did end, but its frame totals are unknown.
    EXPECT_TRUE(runs[2]["droppedFrames"].is_null());
    runTask(diagnostics.closeBefore([]() -> QCoro::Task<> { co_return; }), &time, 10);
}

TEST(DesktopPlaybackDiagnostics, CloseLogsTheOpenRunAndDisposesAfterTwoSecondsWhenAReadHangs)
{
    LoggingTestScope logging;
    FakeTime &time = logging.time;
    FakeProperties mpv;
    mpv.counters(0, 0, 0);
    DesktopPlaybackDiagnostics diagnostics(mpv.reader(), DesktopPlaybackRole::stage, time, time);
    diagnostics.clipOpened("tag-a");
    diagnostics.playingChanged(true);
    time.advance(3000);
    // Set only after the run has started, so it is the reads made on closing that hang.
    mpv.hanging = "frame-drop-count";
    bool disposed = false;
    // Held as a future and not awaited, because the test itself has to move the time while closing
    // is still under way.
    auto closing = SharedFuture<>::fromTask(diagnostics.closeBefore([&]() -> QCoro::Task<> {
        disposed = true;
        co_return;
    }));
    // 1900 ms is short of the two-second limit, and the next 200 ms bring it to 2100.
    time.advance(1900);
    EXPECT_FALSE(disposed);
    time.advance(200);
    EXPECT_TRUE(disposed);
    EXPECT_TRUE(closing.isReady());
    // Later calls do nothing.
    diagnostics.playingChanged(true);
    diagnostics.clipOpened("tag-b");
    // Answers now reach reads whose owner is already closed; settling them lets the suspended
    // coroutines finish before the locals are destroyed.
    for (auto &held : mpv.held)
        held->setValue(std::nullopt);
    time.flush();
}

} // namespace quintrel::testing
