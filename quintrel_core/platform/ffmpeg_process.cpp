#include "quintrel_core/platform/ffmpeg_process.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace quintrel {

// Owns the write end of the child's input. One thread takes whole writes off a queue and
// hands each to a single blocking write(2): the kernel then moves the frame as the child
// reads, with no wake-up of ours per freed pipe slot. The thread holds its own reference
// and closes the pipe when it ends, so the owner never waits on a child that stopped reading.
class FfmpegStdinWriter : public std::enable_shared_from_this<FfmpegStdinWriter> {
public:
    // done runs on the writer thread with 0 or the errno of the failed write.
    using Done = std::function<void(const std::shared_ptr<SharedPromise<>> &promise, int error)>;

    FfmpegStdinWriter(int fd, Done done) : m_fd(fd), m_done(std::move(done)) {}

    ~FfmpegStdinWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void submit(QByteArray bytes, std::shared_ptr<SharedPromise<>> promise)
    {
        std::unique_lock lock(m_mutex);
        m_jobs.push_back({std::move(bytes), std::move(promise)});
        if (!m_threadStarted) {
            m_threadStarted = true;
            std::thread([self = shared_from_this()] { self->run(); }).detach();
        }
        m_wake.notify_one();
    }

    // End of input once the queued writes are through.
    void close()
    {
        std::unique_lock lock(m_mutex);
        m_closing = true;
        if (!m_threadStarted) {
            closeFdLocked();
            return;
        }
        m_wake.notify_one();
    }

    // The owner goes: nothing is reported any more and queued writes are dropped.
    void detach()
    {
        std::unique_lock lock(m_mutex);
        m_done = nullptr;
        m_jobs.clear();
        m_closing = true;
        if (!m_threadStarted)
            closeFdLocked();
        m_wake.notify_one();
    }

private:
    struct Job {
        QByteArray bytes;
        std::shared_ptr<SharedPromise<>> promise;
    };

    void closeFdLocked()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    void run()
    {
        // A closed pipe must come back as EPIPE, never end the program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

        int failure = 0;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty() || m_closing; });
                if (m_jobs.empty()) {
                    closeFdLocked();
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            if (failure == 0)
                failure = writeWhole(job.bytes);
            job.bytes = {};
            std::unique_lock lock(m_mutex);
            if (m_done)
                m_done(job.promise, failure);
        }
    }

    int writeWhole(const QByteArray &bytes)
    {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                if (error == EPIPE)
                    consumePipeSignal();
                return error;
            }
            data += written;
            left -= written;
        }
        return 0;
    }

    static void consumePipeSignal()
    {
        // The blocked SIGPIPE stays pending on this thread; take it so it never fires later.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_fd;
    Done m_done;
    bool m_threadStarted = false;
    bool m_closing = false;
};

namespace {

// QProcess does not hand out the errno of a failed start; the file tells the usual two.
int ffmpegProcessStartErrno(const QString &program)
{
    QString resolved = program;
    if (!program.contains(QLatin1Char('/')))
        resolved = QStandardPaths::findExecutable(program);
    if (resolved.isEmpty())
        return ENOENT;
    const QFileInfo file(resolved);
    if (!file.exists())
        return ENOENT;
    if (!file.isExecutable() || file.isDir())
        return EACCES;
    return 0;
}

} // namespace

FfmpegProcessStartError::FfmpegProcessStartError(QProcess::ProcessError error, int systemError, const QString &message)
    : std::runtime_error(message.toStdString()), m_processError(error), m_systemError(systemError)
{
}

std::shared_ptr<FfmpegProcess> FfmpegProcess::create(QString program, QStringList arguments, TimerService *timers)
{
    // The last owner often lets go inside a waiter that this process woke from one of its own
    // events; the object goes on the next loop turn instead of under its caller.
    return std::shared_ptr<FfmpegProcess>(new FfmpegProcess(std::move(program), std::move(arguments), timers),
                                          [](FfmpegProcess *process) { process->deleteLater(); });
}

FfmpegProcess::FfmpegProcess(QString program, QStringList arguments, TimerService *timers)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_timers(timers)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        m_stdinReadFd = ends[0];
        // The child's own end becomes its fd 0; QProcess opens the null device there first.
        m_process.setStandardInputFile(QProcess::nullDevice());
        const int childEnd = ends[0];
        m_process.setChildProcessModifier([childEnd] {
            if (childEnd == STDIN_FILENO)
                ::fcntl(childEnd, F_SETFD, 0);
            else
                ::dup2(childEnd, STDIN_FILENO);
        });
        m_stdin = std::make_shared<FfmpegStdinWriter>(
            ends[1], [this](const std::shared_ptr<SharedPromise<>> &promise, int error) {
                // Runs on the writer thread under its lock; detach() in our destructor takes the
                // same lock, so this object is still here while the call is posted.
                later([this, promise, error] { onWriteDone(promise, error); });
            });
    }
    // Waiters resume from the loop, never inside a QProcess signal.
    QObject::connect(&m_process, &QProcess::started, this, [this] {
        m_started = true;
        closeChildStdinEnd();
        later([this] {
            if (m_startPromise)
                m_startPromise->setValue();
        });
    });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { readStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, this, [this] { readStandardError(false); });
    QObject::connect(&m_process, &QProcess::finished, this,
                     [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, status); });
    QObject::connect(&m_process, &QProcess::errorOccurred, this,
                     [this](QProcess::ProcessError error) { onErrorOccurred(error); });
}

FfmpegProcess::~FfmpegProcess()
{
    if (m_stdin)
        m_stdin->detach();
    closeChildStdinEnd();
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void FfmpegProcess::onStandardOutput(std::function<void(const QByteArray &)> handler)
{
    m_stdoutHandler = std::move(handler);
}

void FfmpegProcess::onStandardErrorLine(std::function<void(const QByteArray &)> handler)
{
    m_stderrLineHandler = std::move(handler);
}

void FfmpegProcess::setTimeLimit(qint64 limitMs)
{
    m_timeLimitMs = limitMs;
}

QCoro::Task<> FfmpegProcess::start()
{
    if (m_startPromise)
        throw std::logic_error("FfmpegProcess started twice");
    m_startPromise = std::make_shared<SharedPromise<>>();
    auto started = m_startPromise->future();
    m_process.start(m_program, m_arguments, QIODevice::ReadWrite | QIODevice::Unbuffered);
    co_await started;
    if (m_timeLimitMs > 0 && m_timers && !m_exited) {
        m_timeLimit = m_timers->singleShot(m_timeLimitMs, [this] {
            if (m_exited)
                return;
            m_timedOut = true;
            kill();
        });
    }
}

bool FfmpegProcess::isRunning() const
{
    return m_started && !m_exited;
}

QCoro::Task<> FfmpegProcess::write(QByteArray bytes)
{
    if (!isRunning() || m_inputClosed || m_killed || !m_stdin)
        throw FfmpegPipeClosedError();
    if (bytes.isEmpty())
        co_return;
    auto done = std::make_shared<SharedPromise<>>();
    auto written = done->future();
    m_pendingWrites.push_back(done);
    m_stdin->submit(std::move(bytes), std::move(done));
    co_await written;
}

void FfmpegProcess::onWriteDone(const std::shared_ptr<SharedPromise<>> &done, int error)
{
    const auto pending = std::find(m_pendingWrites.begin(), m_pendingWrites.end(), done);
    if (pending == m_pendingWrites.end())
        return; // already failed by a kill, an exit or the end of input
    m_pendingWrites.erase(pending);
    if (error == 0)
        done->setValue();
    else if (error == EPIPE)
        done->setError(std::make_exception_ptr(FfmpegPipeClosedError()));
    else
        done->setError(std::make_exception_ptr(
            std::system_error(error, std::generic_category(), "Writing to the child's input failed")));
}

void FfmpegProcess::closeChildStdinEnd()
{
    if (m_stdinReadFd >= 0)
        ::close(m_stdinReadFd);
    m_stdinReadFd = -1;
}

void FfmpegProcess::closeWriteChannel()
{
    if (m_inputClosed)
        return;
    m_inputClosed = true;
    if (m_stdin)
        m_stdin->close();
    else if (m_started && !m_exited)
        m_process.closeWriteChannel();
    failWriters();
}

void FfmpegProcess::kill()
{
    if (m_killed || m_exited)
        return;
    m_killed = true;
    failWriters();
    if (m_started)
        m_process.kill();
}

QByteArray FfmpegProcess::takeStandardOutput()
{
    return std::exchange(m_stdout, {});
}

QByteArray FfmpegProcess::takeStandardError()
{
    return std::exchange(m_stderr, {});
}

void FfmpegProcess::readStandardOutput()
{
    const QByteArray chunk = m_process.readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    if (m_stdoutHandler)
        m_stdoutHandler(chunk);
    else
        m_stdout += chunk;
}

void FfmpegProcess::readStandardError(bool atEnd)
{
    const QByteArray chunk = m_process.readAllStandardError();
    if (!m_stderrLineHandler) {
        m_stderr += chunk;
        return;
    }
    m_stderrPartial += chunk;
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = m_stderrPartial.indexOf('\n', from);
        if (end < 0)
            break;
        QByteArray line = m_stderrPartial.mid(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        m_stderrLineHandler(line);
        from = end + 1;
    }
    m_stderrPartial.remove(0, from);
    if (atEnd && !m_stderrPartial.isEmpty()) {
        m_stderrLineHandler(std::exchange(m_stderrPartial, {}));
    }
}

void FfmpegProcess::failWriters()
{
    auto pending = std::exchange(m_pendingWrites, {});
    if (pending.empty())
        return;
    later([pending = std::move(pending)] {
        for (const auto &done : pending)
            done->setError(std::make_exception_ptr(FfmpegPipeClosedError()));
    });
}

void FfmpegProcess::later(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void FfmpegProcess::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_exited)
        return;
    m_exited = true;
    m_timeLimit.cancel();
    readStandardOutput();
    readStandardError(true);
    failWriters();
    FfmpegProcessExit exit;
    exit.crashed = status == QProcess::CrashExit;
    exit.exitCode = exit.crashed ? -1 : exitCode;
    exit.killed = m_killed;
    exit.timedOut = m_timedOut;
    if (m_killed)
        exit.exitCode = -1;
    later([this, exit] { m_exitPromise.setValue(exit); });
}

void FfmpegProcess::onErrorOccurred(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart && !m_started) {
        m_exited = true;
        closeChildStdinEnd();
        const auto failure = std::make_exception_ptr(
            FfmpegProcessStartError(error, ffmpegProcessStartErrno(m_program), m_process.errorString()));
        later([this, failure] {
            if (m_startPromise)
                m_startPromise->setError(failure);
            m_exitPromise.setValue(FfmpegProcessExit{});
        });
        return;
    }
    if (error == QProcess::WriteError)
        failWriters();
}

QCoro::Task<FfmpegRunResult> runFfmpegToEnd(QString program, QStringList arguments, qint64 timeLimitMs,
                                            TimerService *timers)
{
    auto process = FfmpegProcess::create(std::move(program), std::move(arguments), timers);
    process->setTimeLimit(timeLimitMs);
    co_await process->start();
    process->closeWriteChannel();
    FfmpegRunResult result;
    result.exit = co_await process->finished();
    result.standardOutput = process->takeStandardOutput();
    result.standardError = process->takeStandardError();
    co_return result;
}

} // namespace quintrel
