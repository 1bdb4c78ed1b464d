/*
 * Runs real child processes, mostly small shell scripts, to pin down how FfmpegProcess starts,
 * feeds, times out and kills them. A typical test sets its options, starts the child inside a
 * coroutine, writes, closes the input and awaits finished() for the exit record, while runTask
 * drives that coroutine to its end. Standard output is taken from the process object afterwards.
 * Input can be copied or spliced into the pipe, and both ways have to report a closed pipe as an
 * exception.
 */
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/ffmpeg_process.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <cstring>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

std::shared_ptr<FfmpegProcess> shellChild(const QString &script, TimerService *timers = nullptr)
{
    return FfmpegProcess::create(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, timers);
}

// The shared_ptr is taken by value so the coroutine's frame keeps the process alive across its
// waits. Closing the input before awaiting the exit matters: a child such as wc -c reads until end
// of file and would not finish otherwise. With writes at 0 the child just gets an empty input.
QCoro::Task<FfmpegProcessExit> writeAll(std::shared_ptr<FfmpegProcess> process, int writes, qsizetype size)
{
    co_await process->start();
    const QByteArray block(size, 'x');
    for (int i = 0; i < writes; ++i) {
        co_await process->write(block);
    }
    process->closeWriteChannel();
    co_return co_await process->finished();
}

} // namespace

TEST(FfmpegProcess, KeepsOutputStreamsApartAndSplitsErrorLines)
{
    // The child's error bytes are one, CR LF, two, LF, last. Both kinds of line ending are
    // removed, and the tail without one still arrives as a line.
    auto process = shellChild(QStringLiteral("printf 'out'; printf 'one\\r\\ntwo\\nlast' >&2; exit 3"));
    QList<QByteArray> lines;
    process->onStandardErrorLine([&](const QByteArray &line) { lines.append(line); });
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame, so
    // run has to be a named local that outlives the task.
    auto run = [&]() -> QCoro::Task<FfmpegProcessExit> {
        co_await process->start();
        process->closeWriteChannel();
        co_return co_await process->finished();
    };
    const FfmpegProcessExit exit = runTask(run());
    EXPECT_EQ(exit.exitCode, 3);
    EXPECT_FALSE(exit.killed || exit.timedOut || exit.crashed);
    EXPECT_EQ(process->takeStandardOutput(), QByteArray("out"));
    EXPECT_EQ(lines, (QList<QByteArray> {"one", "two", "last"}));
}

TEST(FfmpegProcess, EveryWriteWaitsUntilThePipeTookIt)
{
    // 16 MB through a pipe of 64 KB: each write returns only once the child has read it
    auto process = shellChild(QStringLiteral("wc -c"));
    const FfmpegProcessExit exit = runTask(writeAll(process, 16, 1 << 20));
    EXPECT_EQ(exit.exitCode, 0);
    // 16 writes of 1,048,576 bytes make 16,777,216; wc ends its count with a newline, hence the
    // trim.
    EXPECT_EQ(process->takeStandardOutput().trimmed(), QByteArray::number(16 << 20));
}

TEST(FfmpegProcess, AskedInputPipeSizeIsTheChildsStandardInput)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 reads the pipe's size";
    QFile limit(QStringLiteral("/proc/sys/fs/pipe-max-size"));
    if (!limit.open(QIODevice::ReadOnly) || limit.readAll().trimmed().toLongLong() < (1 << 20))
        GTEST_SKIP() << "this system allows smaller pipes";
    // 1032 is F_GETPIPE_SZ
    auto process = FfmpegProcess::create(
        python, {QStringLiteral("-c"), QStringLiteral("import fcntl; print(fcntl.fcntl(0, 1032))")});
    process->setInputPipeBytes(1 << 20);
    const FfmpegProcessExit exit = runTask(writeAll(process, 0, 0));
    EXPECT_EQ(exit.exitCode, 0);
    EXPECT_EQ(process->takeStandardOutput().trimmed(), QByteArray::number(1 << 20));
}

// Lent arrays must stay held until the child read them: a caller that reuses every array it
// holds alone (as the export's frame pool does) would otherwise change bytes still in the pipe.
TEST(FfmpegProcess, SplicedInputReachesTheChildIntactWhileTheCallerReusesItsArrays)
{
    QList<QByteArray> blocks;
    QByteArray whole;
    for (int i = 0; i < 24; ++i) {
        // Sizes cycle through 700,001, 1,400,002 and 2,100,003 bytes, none a whole number of
        // pages, and the i * 7 term makes neighbouring blocks differ.
        QByteArray block((i % 3 + 1) * 700'001, Qt::Uninitialized);
        for (qsizetype j = 0; j < block.size(); ++j)
            block[j] = char((j * 31 + i * 7) & 0xff);
        whole += block;
        // block goes out of scope right after this, which leaves the list as sole holder; a
        // further holder seen later is then the process.
        blocks << block;
    }
    auto plain = shellChild(QStringLiteral("cksum"));
    auto copied = [&]() -> QCoro::Task<FfmpegProcessExit> {
        co_await plain->start();
        co_await plain->write(whole);
        plain->closeWriteChannel();
        co_return co_await plain->finished();
    };
    ASSERT_EQ(runTask(copied()).exitCode, 0);
    const QByteArray expected = plain->takeStandardOutput();

    auto spliced = shellChild(QStringLiteral("cksum"));
    spliced->setInputPipeBytes(1 << 16);
    spliced->spliceInput();
    int reused = 0;
    auto lent = [&]() -> QCoro::Task<FfmpegProcessExit> {
        co_await spliced->start();
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            co_await spliced->write(blocks[i]);
            for (qsizetype k = 0; k <= i; ++k) {
                // isDetached() is true when nobody else shares the array, meaning the process has
                // let go of it. data() then overwrites the lent memory itself and not a fresh
                // copy, so bytes still unread in the pipe would alter the checksum. Clearing marks
                // the block as done for later rounds.
                if (blocks[k].isDetached() && !blocks[k].isEmpty()) {
                    std::memset(blocks[k].data(), 0x5a, size_t(blocks[k].size()));
                    blocks[k].clear();
                    ++reused;
                }
            }
        }
        spliced->closeWriteChannel();
        co_return co_await spliced->finished();
    };
    const FfmpegProcessExit exit = runTask(lent());
    EXPECT_EQ(exit.exitCode, 0);
    EXPECT_EQ(spliced->takeStandardOutput(), expected);
    EXPECT_GT(reused, 0) << "the child read nothing before the end";
}

TEST(FfmpegProcess, SplicedWritesToAChildThatStoppedReadingFailWithoutASignal)
{
    auto process = shellChild(QStringLiteral("head -c 10 >/dev/null"));
    process->spliceInput();
    bool writeFailed = false;
    auto run = [&]() -> QCoro::Task<FfmpegProcessExit> {
        co_await process->start();
        try {
            // Up to 64 MiB go to a child that takes 10 bytes and exits, so a write must meet a
            // pipe without a reader. By default that raises SIGPIPE, which would end the test
            // process itself.
            for (int i = 0; i < 64; ++i)
                co_await process->write(QByteArray(1 << 20, 'x'));
        } catch (const FfmpegPipeClosedError &) {
            writeFailed = true;
        }
        process->closeWriteChannel();
        co_return co_await process->finished();
    };
    const FfmpegProcessExit exit = runTask(run());
    EXPECT_TRUE(writeFailed);
    EXPECT_EQ(exit.exitCode, 0);
}

TEST(FfmpegProcess, TimeLimitKillsTheChildAndWakesItsWriter)
{
    // A spliced write waits for room on the writer's own thread, which the kill ends too.
    for (const bool spliced : {false, true}) {
        SCOPED_TRACE(spliced ? "spliced" : "copied");
        FakeTime time;
        // exec puts sleep in the shell's place, so the kill hits the process that holds the pipes
        // and leaves no orphan. The limit of 20,000 ms runs on the fake clock, not on the real 30
        // s of sleep.
        auto process = shellChild(QStringLiteral("exec sleep 30"), &time);
        process->setTimeLimit(20'000);
        if (spliced)
            process->spliceInput();
        bool writeFailed = false;
        auto run = [&]() -> QCoro::Task<FfmpegProcessExit> {
            co_await process->start();
            try {
                // never read: blocks until the kill
                co_await process->write(QByteArray(4 << 20, 'x'));
            } catch (const FfmpegPipeClosedError &) {
                writeFailed = true;
            }
            co_return co_await process->finished();
        };
        const FfmpegProcessExit exit = runTask(run(), &time, 5000);
        EXPECT_TRUE(writeFailed);
        EXPECT_TRUE(exit.timedOut);
        EXPECT_TRUE(exit.killed);
        EXPECT_EQ(exit.exitCode, -1);
    }
}

TEST(FfmpegProcess, KillWakesEveryWaiterAndLaterWritesFail)
{
    auto process = shellChild(QStringLiteral("exec sleep 30"));
    int woken = 0;
    auto waiter = [&]() -> QCoro::Task<> {
        co_await process->finished();
        ++woken;
    };
    auto run = [&]() -> QCoro::Task<FfmpegProcessExit> {
        co_await process->start();
        // QCoro tasks start eagerly, so both waiters are already waiting in finished() when kill()
        // comes.
        auto first = waiter();
        auto second = waiter();
        process->kill();
        const FfmpegProcessExit exit = co_await process->finished();
        co_await first;
        co_await second;
        // The fatal ASSERT macros can't be used in here: they leave by a plain return, which a
        // coroutine doesn't allow.
        EXPECT_THROW(co_await process->write("late"), FfmpegPipeClosedError);
        co_return exit;
    };
    const FfmpegProcessExit exit = runTask(run());
    EXPECT_TRUE(exit.killed);
    EXPECT_FALSE(exit.timedOut);
    EXPECT_EQ(woken, 2);
}

// The quit ends every child that work still waits on; one not started is not waited for, and a
// kill that comes while the child is still starting ends it once it runs.
TEST(FfmpegProcess, AQuitKillsEveryStartedChildEvenOneStillStarting)
{
    auto running = shellChild(QStringLiteral("exec sleep 30"));
    auto starting = shellChild(QStringLiteral("exec sleep 30"));
    auto idle = shellChild(QStringLiteral("exit 0"));
    auto run = [&]() -> QCoro::Task<std::pair<FfmpegProcessExit, FfmpegProcessExit>> {
        co_await running->start();
        // Not awaited yet, so the kill comes while this start is still under way. The count is 2
        // because idle was created but not started.
        auto startingUp = starting->start();
        EXPECT_EQ(FfmpegProcess::killAllStarted(), 2);
        co_await std::move(startingUp);
        const FfmpegProcessExit first = co_await running->finished();
        const FfmpegProcessExit second = co_await starting->finished();
        co_return std::pair(first, second);
    };
    const auto [first, second] = runTask(run());
    for (const FfmpegProcessExit &exit : {first, second}) {
        EXPECT_TRUE(exit.killed);
        // ended by the signal, not by sleeping to its end
        EXPECT_TRUE(exit.crashed);
    }
    EXPECT_EQ(FfmpegProcess::killAllStarted(), 0);
    EXPECT_FALSE(idle->isRunning());
}

TEST(FfmpegProcess, MissingProgramFailsToStartWithItsErrno)
{
    auto process = FfmpegProcess::create(QStringLiteral("/nonexistent/ffmpeg"), {QStringLiteral("-version")});
    try {
        runTask(process->start());
        FAIL() << "expected a start failure";
    } catch (const FfmpegProcessStartError &e) {
        // The errno is kept beside Qt's own error kind, which alone wouldn't tell a missing file
        // from one that lacks execute permission.
        EXPECT_EQ(e.processError(), QProcess::FailedToStart);
        EXPECT_EQ(e.systemError(), ENOENT);
    }
    EXPECT_FALSE(process->isRunning());
}

TEST(FfmpegProcess, RunToEndCollectsBothOutputs)
{
    const FfmpegRunResult result = runTask(
        runFfmpegToEnd(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo a; echo b >&2")}));
    EXPECT_EQ(result.exit.exitCode, 0);
    EXPECT_EQ(result.standardOutput, QByteArray("a\n"));
    EXPECT_EQ(result.standardError, QByteArray("b\n"));
}

TEST(FfmpegProcess, AnEnvironmentValueReachesTheChildBesideOurOwn)
{
    qputenv("QUINTREL_PROCESS_TEST_OWN", "kept");
    auto process
        = shellChild(QStringLiteral("printf '%s %s' \"$QUINTREL_PROCESS_TEST_SET\" \"$QUINTREL_PROCESS_TEST_OWN\""));
    // Adds to the inherited environment and doesn't replace it: the child prints both this value
    // and the one put into our own environment above.
    process->setEnvironmentValue(QStringLiteral("QUINTREL_PROCESS_TEST_SET"), QStringLiteral("given"));
    auto run = [&]() -> QCoro::Task<FfmpegProcessExit> {
        co_await process->start();
        process->closeWriteChannel();
        co_return co_await process->finished();
    };
    EXPECT_EQ(runTask(run()).exitCode, 0);
    EXPECT_EQ(process->takeStandardOutput(), QByteArray("given kept"));
    // Tests that follow in this process share its environment, so the variable is taken out again.
    qunsetenv("QUINTREL_PROCESS_TEST_OWN");
}
