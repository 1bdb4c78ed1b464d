#pragma once

// The one way this program runs ffmpeg (and ffprobe): a program and an argument list, never
// a shell. Both output streams are read as soon as data arrives, so a chatty child never
// blocks on a full pipe; a time limit or kill() ends the child and wakes every waiter.
//
//   auto process = FfmpegProcess::create(ffmpegPath, arguments, &timers);
//   process->setTimeLimit(20'000);
//   process->onStandardErrorLine([&](const QByteArray &line) { ... });
//   co_await process->start();                    // throws FfmpegProcessStartError
//   co_await process->write(frame);              // waits until the pipe took it
//   process->closeWriteChannel();
//   FfmpegProcessExit exit = co_await process->finished();
//
// Everything runs on the event loop of the thread that created the process.

#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {

class SplicedPipeWriter;

// The child could not be started (missing program, no right to run it).
class FfmpegProcessStartError : public std::runtime_error {
public:
    FfmpegProcessStartError(QProcess::ProcessError error, int systemError, const QString &message);
    QProcess::ProcessError processError() const { return m_processError; }
    // errno of the failed start when known, else 0.
    int systemError() const { return m_systemError; }

private:
    QProcess::ProcessError m_processError;
    int m_systemError;
};

// Writing to a child whose input is closed (it exited, was killed or closed its end).
class FfmpegPipeClosedError : public std::runtime_error {
public:
    FfmpegPipeClosedError()
        : std::runtime_error("The child process closed its input")
    {
    }
};

struct FfmpegProcessExit {
    // The child's exit code; -1 when it crashed, was killed or never ran.
    int exitCode = -1;
    bool crashed = false;
    bool killed = false;
    bool timedOut = false;

    bool operator==(const FfmpegProcessExit &) const = default;
};

struct FfmpegRunResult {
    FfmpegProcessExit exit;
    QByteArray standardOutput;
    QByteArray standardError;
};

class FfmpegProcess final : public QObject {
public:
    // timers serve the time limit; may be null when no limit is set.
    static std::shared_ptr<FfmpegProcess> create(
        QString program, QStringList arguments, TimerService *timers = nullptr);
    ~FfmpegProcess() override;

    FfmpegProcess(const FfmpegProcess &) = delete;
    FfmpegProcess &operator=(const FfmpegProcess &) = delete;

    const QString &program() const { return m_program; }
    const QStringList &arguments() const { return m_arguments; }

    // Set before start(). Output that arrives with no handler is kept and can be taken.
    void onStandardOutput(std::function<void(const QByteArray &chunk)> handler);
    // Called once per line, without its line end; a last line without one comes at the exit.
    void onStandardErrorLine(std::function<void(const QByteArray &line)> handler);
    // Kills the child when it has not exited limitMs after start(); 0 means no limit.
    void setTimeLimit(qint64 limitMs);
    // One variable of the child's environment, over this process's own. Set before start().
    void setEnvironmentValue(const QString &name, const QString &value);
    // Asks for a standard input pipe of this many bytes before the child runs: large writes then
    // cross in a few system calls instead of one per 64 KiB. Where the system refuses, the pipe
    // keeps its size.
    void setInputPipeBytes(int bytes);
    // Lends written arrays' pages to the child's input pipe instead of copying them in (set
    // before start()): megabytes a write then cost us page references, not a copy. Each array
    // is held, unchanged, until the child has read it or has exited; a caller that reuses its
    // buffers waits until it holds the only reference again.
    void spliceInput();

    QCoro::Task<> start();
    bool isRunning() const;

    // Hands the bytes to the child and waits until its pipe took them all, so no more than
    // the pipe's own buffer and this one write are in flight. Throws FfmpegPipeClosedError
    // when the child's input closed first.
    QCoro::Task<> write(QByteArray bytes);
    // End of input for the child. Later calls do nothing.
    void closeWriteChannel();

    // Hard kill; pending writes fail at once and finished() resolves when the child is gone.
    void kill();

    // Resolves once the child has exited and both output streams were read to their end.
    SharedFuture<FfmpegProcessExit> finished() const { return m_exitPromise.future(); }

    // For the program's quit: kills every child of this thread that was started and has not
    // exited, and says how many are still unfinished (their exits come through the event loop).
    static int killAllStarted();

    QByteArray takeStandardOutput();
    QByteArray takeStandardError();

private:
    FfmpegProcess(QString program, QStringList arguments, TimerService *timers);
    void readStandardOutput();
    void readStandardError(bool atEnd);
    void failWriters();
    void later(std::function<void()> step);
    void wakeWritersIfDrained();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    bool openSplicedInput();
    void onSplicedProgress(qint64 handedOver, bool closed);
    void closeSplicedEnd();

    QString m_program;
    QStringList m_arguments;
    TimerService *m_timers;
    QProcess m_process;
    qint64 m_timeLimitMs = 0;
    TimerHandle m_timeLimit;
    std::function<void(const QByteArray &)> m_stdoutHandler;
    std::function<void(const QByteArray &)> m_stderrLineHandler;
    QByteArray m_stdout;
    QByteArray m_stderr;
    QByteArray m_stderrPartial;
    std::shared_ptr<SharedPromise<>> m_startPromise;
    std::shared_ptr<SharedPromise<>> m_drained;
    int m_inputPipeBytes = 0;
    bool m_spliceInput = false;
    // the child's end of the spliced pipe, until it runs
    int m_splicedReadEnd = -1;
    std::unique_ptr<SplicedPipeWriter> m_splicedInput;
    // what the spliced writer must have handed over for the waiting write to end
    qint64 m_splicedDrainTarget = 0;
    bool m_splicedFailed = false;
    SharedPromise<FfmpegProcessExit> m_exitPromise;
    bool m_started = false;
    bool m_exited = false;
    bool m_inputClosed = false;
    bool m_killed = false;
    bool m_timedOut = false;
};

// Milliseconds as seconds with exactly three decimals, as ffmpeg's time arguments take them:
// 12345 gives "12.345".
QString ffmpegSeconds(qint64 ms);

// Runs a child to its end with both outputs collected; a limit of 0 means none.
QCoro::Task<FfmpegRunResult> runFfmpegToEnd(
    QString program, QStringList arguments, qint64 timeLimitMs = 0, TimerService *timers = nullptr);

} // namespace quintrel
