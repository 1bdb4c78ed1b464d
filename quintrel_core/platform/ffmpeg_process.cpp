#include "quintrel_core/platform/ffmpeg_process.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>

#include <cerrno>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quintrel {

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

// The writing end of a pipe that lends its pages to the pipe (vmsplice) instead of copying
// them in: the reader copies straight out of our memory, so a large frame costs the writer a
// few page references, not a copy. Every array therefore stays held, unchanged, until the
// reader has read past its end; after close() until the writer is destroyed, which must wait
// until the reader is gone. The hand-overs run on a thread of their own that sleeps until the
// reader has made room: one tried while the reader copies a read out spins on the pipe's lock,
// and the event loop's thread, which polls whenever it has work, would try at such moments.
// FfmpegProcess's own helper.
class SplicedPipeWriter {
public:
    // Called on the writer's thread with the bytes handed over so far, or with closed when the
    // reader is gone or the pipe failed (nothing is handed over after that).
    using Report = std::function<void(qint64 handedOver, bool closed)>;

    // Takes a non-blocking write end, sized already.
    SplicedPipeWriter(int fd, Report report);
    ~SplicedPipeWriter();
    SplicedPipeWriter(const SplicedPipeWriter &) = delete;
    SplicedPipeWriter &operator=(const SplicedPipeWriter &) = delete;

    // Queues the bytes behind the ones not yet handed over; returns the bytes queued so far,
    // which the report reaches once these are in the pipe.
    qint64 append(QByteArray bytes);
    // Stops the thread and closes the end; the arrays in the pipe stay held. Later calls do nothing.
    void close();

private:
    enum class Progress { done, waiting, closed };

    void run();
    Progress handOver();
    void releaseRead();
    void wake();

    struct Held {
        QByteArray bytes;
        qint64 end = 0;
    };
    int m_fd;
    int m_wake;
    Report m_report;
    std::mutex m_mutex;
    std::deque<QByteArray> m_queued; // guarded by m_mutex
    qint64 m_queuedBytes = 0; // guarded by m_mutex
    bool m_closing = false; // guarded by m_mutex
    // the thread's own until it is joined
    std::deque<QByteArray> m_unsent;
    qsizetype m_offset = 0;
    std::deque<Held> m_held;
    qint64 m_handedOver = 0;
    // the pipe's size in bytes, or not above 0 when it is not known
    qint64 m_capacity = 0;
    std::thread m_thread;
};

SplicedPipeWriter::SplicedPipeWriter(int fd, Report report)
    : m_fd(fd)
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_report(std::move(report))
    , m_capacity(::fcntl(fd, F_GETPIPE_SZ))
{
    if (m_wake < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    m_thread = std::thread([this] { run(); });
}

SplicedPipeWriter::~SplicedPipeWriter()
{
    close();
    ::close(m_wake);
}

qint64 SplicedPipeWriter::append(QByteArray bytes)
{
    qint64 queued = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_queuedBytes += bytes.size();
        queued = m_queuedBytes;
        if (m_closing)
            return queued;
        m_queued.push_back(std::move(bytes));
    }
    wake();
    return queued;
}

void SplicedPipeWriter::close()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        m_closing = true;
    }
    wake();
    m_thread.join();
    ::close(m_fd);
    m_fd = -1;
    // a partly handed-over array has pages in the pipe
    if (m_offset > 0)
        m_held.push_back({std::move(m_unsent.front()), m_handedOver});
    m_unsent.clear();
    m_queued.clear();
    m_offset = 0;
}

void SplicedPipeWriter::wake()
{
    const quint64 one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void SplicedPipeWriter::run()
{
    // vmsplice into a pipe without a reader raises SIGPIPE: blocked on this thread, the failure
    // comes back as EPIPE alone, and the signal goes with the thread, which ends there.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
    for (;;) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_closing)
                return;
            while (!m_queued.empty()) {
                m_unsent.push_back(std::move(m_queued.front()));
                m_queued.pop_front();
            }
        }
        bool waitForRoom = false;
        if (!m_unsent.empty()) {
            const Progress progress = handOver();
            if (progress == Progress::closed) {
                // nothing more is handed over; what is queued waits for close()
                m_report(m_handedOver, true);
                return;
            }
            waitForRoom = progress == Progress::waiting;
            if (!waitForRoom)
                m_report(m_handedOver, false);
        }
        pollfd fds[2] {{m_wake, POLLIN, 0}, {m_fd, POLLOUT, 0}};
        if (::poll(fds, waitForRoom ? 2 : 1, -1) < 0 && errno != EINTR) {
            // nothing more can be handed over: the waiting write fails instead of waiting on
            m_report(m_handedOver, true);
            return;
        }
        if (fds[0].revents & POLLIN) {
            quint64 count = 0;
            (void)!::read(m_wake, &count, sizeof count);
        }
    }
}

SplicedPipeWriter::Progress SplicedPipeWriter::handOver()
{
    releaseRead();
    while (!m_unsent.empty()) {
        const QByteArray &front = m_unsent.front();
        iovec piece {const_cast<char *>(front.constData() + m_offset), size_t(front.size() - m_offset)};
        const ssize_t taken = ::vmsplice(m_fd, &piece, 1, SPLICE_F_NONBLOCK);
        if (taken < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN)
                return Progress::waiting;
            return Progress::closed;
        }
        m_offset += taken;
        m_handedOver += taken;
        // a short hand-over filled the pipe: asking again at once only waits on the reader's lock
        if (m_offset < front.size())
            return Progress::waiting;
        m_held.push_back({std::move(m_unsent.front()), m_handedOver});
        m_unsent.pop_front();
        m_offset = 0;
    }
    return Progress::done;
}

void SplicedPipeWriter::releaseRead()
{
    // The pipe holds no more than its capacity (set before this end was made; the child never
    // resizes its input), so all but the last that many bytes handed over were read: that much
    // is known without asking the pipe, whose lock its reader holds while it copies a read out,
    // and an array held a little longer only waits for the next hand-over.
    if (m_capacity > 0) {
        while (!m_held.empty() && m_held.front().end <= m_handedOver - m_capacity)
            m_held.pop_front();
        return;
    }
    // what the pipe still holds is the last bytes handed over; everything before them was read
    int unread = 0;
    if (::ioctl(m_fd, FIONREAD, &unread) != 0)
        return;
    const qint64 consumed = m_handedOver - unread;
    while (!m_held.empty() && m_held.front().end <= consumed)
        m_held.pop_front();
}

FfmpegProcessStartError::FfmpegProcessStartError(QProcess::ProcessError error, int systemError, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_processError(error)
    , m_systemError(systemError)
{
}

namespace {

// Every process object alive, so that a quit can end the children that work still waits on.
std::mutex &liveProcessesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<FfmpegProcess *> &liveProcesses()
{
    static std::vector<FfmpegProcess *> processes;
    return processes;
}

} // namespace

int FfmpegProcess::killAllStarted()
{
    std::vector<FfmpegProcess *> ours;
    {
        const std::lock_guard lock(liveProcessesMutex());
        for (FfmpegProcess *process : liveProcesses()) {
            if (process->thread() == QThread::currentThread() && process->m_startPromise && !process->m_exited)
                ours.push_back(process);
        }
    }
    // Killing posts the waiters' wake-ups and deletes nothing, so the pointers stay good.
    for (FfmpegProcess *process : ours)
        process->kill();
    return static_cast<int>(ours.size());
}

std::shared_ptr<FfmpegProcess> FfmpegProcess::create(QString program, QStringList arguments, TimerService *timers)
{
    // The last owner often lets go inside a waiter that this process woke from one of its own
    // events; the object goes on the next loop turn instead of under its caller.
    return std::shared_ptr<FfmpegProcess>(new FfmpegProcess(std::move(program), std::move(arguments), timers),
        [](FfmpegProcess *process) { process->deleteLater(); });
}

FfmpegProcess::FfmpegProcess(QString program, QStringList arguments, TimerService *timers)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_timers(timers)
{
    {
        const std::lock_guard lock(liveProcessesMutex());
        liveProcesses().push_back(this);
    }
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Waiters resume from the loop, never inside a QProcess signal.
    QObject::connect(&m_process, &QProcess::started, this, [this] {
        m_started = true;
        // a kill asked for while the child was starting
        if (m_killed)
            m_process.kill();
        later([this] {
            if (m_startPromise)
                m_startPromise->setValue();
        });
    });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { readStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, this, [this] { readStandardError(false); });
    QObject::connect(&m_process, &QProcess::bytesWritten, this, [this](qint64) { wakeWritersIfDrained(); });
    QObject::connect(&m_process, &QProcess::finished, this,
        [this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, status); });
    QObject::connect(
        &m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) { onErrorOccurred(error); });
}

FfmpegProcess::~FfmpegProcess()
{
    {
        const std::lock_guard lock(liveProcessesMutex());
        std::erase(liveProcesses(), this);
    }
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

void FfmpegProcess::setTimeLimit(qint64 limitMs) { m_timeLimitMs = limitMs; }

void FfmpegProcess::setEnvironmentValue(const QString &name, const QString &value)
{
    QProcessEnvironment environment = m_process.processEnvironment();
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

void FfmpegProcess::setInputPipeBytes(int bytes)
{
    m_inputPipeBytes = bytes;
    // the child's standard input is the pipe's reading end, and the size belongs to the pipe
    m_process.setChildProcessModifier([bytes] { ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, bytes); });
}

void FfmpegProcess::spliceInput() { m_spliceInput = true; }

bool FfmpegProcess::openSplicedInput()
{
    int ends[2];
    // close-on-exec, so no other child keeps the pipe open and the reader sees its end
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    if (m_inputPipeBytes > 0)
        ::fcntl(ends[1], F_SETPIPE_SZ, m_inputPipeBytes);
    m_splicedReadEnd = ends[0];
    // Reports come from the writer's thread; one still queued when this object goes is dropped
    // with it, and the thread ends before this object does.
    m_splicedInput = std::make_unique<SplicedPipeWriter>(ends[1], [this](qint64 handedOver, bool closed) {
        QMetaObject::invokeMethod(
            this, [this, handedOver, closed] { onSplicedProgress(handedOver, closed); }, Qt::QueuedConnection);
    });
    // runs in the child after QProcess set up its channels: our pipe becomes its input
    const int readEnd = ends[0];
    m_process.setChildProcessModifier([readEnd] { ::dup2(readEnd, STDIN_FILENO); });
    return true;
}

void FfmpegProcess::closeSplicedEnd()
{
    // the arrays in the pipe stay held until the child exits
    if (m_splicedInput)
        m_splicedInput->close();
}

void FfmpegProcess::onSplicedProgress(qint64 handedOver, bool closed)
{
    if (!m_splicedInput)
        return;
    if (closed) {
        m_splicedFailed = true;
        failWriters();
        return;
    }
    if (m_drained && handedOver >= m_splicedDrainTarget) {
        auto drained = std::exchange(m_drained, nullptr);
        drained->setValue();
    }
}

QCoro::Task<> FfmpegProcess::start()
{
    if (m_startPromise)
        throw std::logic_error("FfmpegProcess started twice");
    m_startPromise = std::make_shared<SharedPromise<>>();
    auto started = m_startPromise->future();
    if (m_spliceInput && !openSplicedInput())
        m_spliceInput = false;
    m_process.start(m_program, m_arguments, QIODevice::ReadWrite | QIODevice::Unbuffered);
    // the child has its copy of the reading end (or never ran)
    if (m_splicedReadEnd >= 0)
        ::close(std::exchange(m_splicedReadEnd, -1));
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

bool FfmpegProcess::isRunning() const { return m_started && !m_exited; }

QCoro::Task<> FfmpegProcess::write(QByteArray bytes)
{
    if (!isRunning() || m_inputClosed || m_killed)
        throw FfmpegPipeClosedError();
    if (m_splicedInput) {
        if (m_splicedFailed)
            throw FfmpegPipeClosedError();
        if (bytes.isEmpty())
            co_return;
        m_splicedDrainTarget = m_splicedInput->append(std::move(bytes));
        if (!m_drained)
            m_drained = std::make_shared<SharedPromise<>>();
        auto drained = m_drained->future();
        co_await drained;
        co_return;
    }
    if (m_process.write(bytes) != bytes.size())
        throw FfmpegPipeClosedError();
    if (m_process.bytesToWrite() == 0)
        co_return;
    if (!m_drained)
        m_drained = std::make_shared<SharedPromise<>>();
    auto drained = m_drained->future();
    co_await drained;
}

void FfmpegProcess::closeWriteChannel()
{
    if (m_inputClosed)
        return;
    m_inputClosed = true;
    if (m_started && !m_exited)
        m_process.closeWriteChannel();
    closeSplicedEnd();
    failWriters();
}

void FfmpegProcess::kill()
{
    if (m_killed || m_exited)
        return;
    m_killed = true;
    closeSplicedEnd();
    failWriters();
    if (m_started)
        m_process.kill();
}

QByteArray FfmpegProcess::takeStandardOutput() { return std::exchange(m_stdout, {}); }

QByteArray FfmpegProcess::takeStandardError() { return std::exchange(m_stderr, {}); }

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
    if (auto drained = std::exchange(m_drained, nullptr))
        later([drained] { drained->setError(std::make_exception_ptr(FfmpegPipeClosedError())); });
}

void FfmpegProcess::later(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void FfmpegProcess::wakeWritersIfDrained()
{
    if (m_process.bytesToWrite() > 0)
        return;
    if (auto drained = std::exchange(m_drained, nullptr))
        later([drained] { drained->setValue(); });
}

void FfmpegProcess::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_exited)
        return;
    m_exited = true;
    m_timeLimit.cancel();
    // the child read what it will ever read: the arrays lent to its pipe are free
    m_splicedInput.reset();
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
        m_splicedInput.reset();
        const auto failure = std::make_exception_ptr(
            FfmpegProcessStartError(error, ffmpegProcessStartErrno(m_program), m_process.errorString()));
        later([this, failure] {
            if (m_startPromise)
                m_startPromise->setError(failure);
            m_exitPromise.setValue(FfmpegProcessExit {});
        });
        return;
    }
    if (error == QProcess::WriteError)
        failWriters();
}

QString ffmpegSeconds(qint64 ms)
{
    const qint64 magnitude = ms < 0 ? -ms : ms;
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

QCoro::Task<FfmpegRunResult> runFfmpegToEnd(
    QString program, QStringList arguments, qint64 timeLimitMs, TimerService *timers)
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
