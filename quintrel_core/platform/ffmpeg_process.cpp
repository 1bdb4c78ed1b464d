#include "quintrel_core/platform/ffmpeg_process.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <cerrno>

#include <fcntl.h>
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

FfmpegProcessStartError::FfmpegProcessStartError(QProcess::ProcessError error, int systemError, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_processError(error)
    , m_systemError(systemError)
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
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_timers(timers)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Waiters resume from the loop, never inside a QProcess signal.
    QObject::connect(&m_process, &QProcess::started, this, [this] {
        m_started = true;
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
    // the child's standard input is the pipe's reading end, and the size belongs to the pipe
    m_process.setChildProcessModifier([bytes] { ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, bytes); });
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

bool FfmpegProcess::isRunning() const { return m_started && !m_exited; }

QCoro::Task<> FfmpegProcess::write(QByteArray bytes)
{
    if (!isRunning() || m_inputClosed || m_killed)
        throw FfmpegPipeClosedError();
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
