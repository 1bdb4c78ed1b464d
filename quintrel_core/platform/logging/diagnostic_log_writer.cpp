#include "quintrel_core/platform/logging/diagnostic_log_writer.h"

#include "quintrel_core/platform/logging/diagnostic_log_entry.h"
#include "quintrel_core/platform/private_paths.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QObject>

#include <cstdio>

namespace quintrel {

namespace {

constexpr QFileDevice::Permissions kDiagnosticLogFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool lineOf(const DiagnosticLogEntry &entry, std::string &out)
{
    try {
        out += entry.toJson().dump();
        out += '\n';
        return true;
    } catch (const std::exception &) {
        // A value that cannot be encoded loses its own line only.
        return false;
    }
}

} // namespace

DiagnosticLogWriter::DiagnosticLogWriter(QString filePath) : m_path(std::move(filePath)), m_context(std::make_unique<QObject>())
{
    m_thread = std::thread([this] { run(); });
}

DiagnosticLogWriter::~DiagnosticLogWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void DiagnosticLogWriter::append(EntryPtr entry)
{
    size_t queued;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{Append{std::move(entry)}, 0});
        queued = m_jobs.size();
    }
    // Waking the thread costs a system call: appends of one turn share one wake-up.
    if (queued >= wakeBatch) {
        m_wake.notify_one();
    } else if (!m_kickPosted) {
        m_kickPosted = true;
        QMetaObject::invokeMethod(m_context.get(), [this] {
            m_kickPosted = false;
            m_wake.notify_one();
        }, Qt::QueuedConnection);
    }
}

SharedFuture<> DiagnosticLogWriter::rewrite(std::vector<EntryPtr> entries)
{
    return enqueue(Rewrite{std::move(entries)}, true);
}

SharedFuture<> DiagnosticLogWriter::barrier()
{
    return enqueue(Barrier{}, true);
}

SharedFuture<> DiagnosticLogWriter::enqueue(std::variant<Append, Rewrite, Barrier> work, bool wantFuture)
{
    Job job{std::move(work), 0};
    SharedFuture<> future;
    if (wantFuture) {
        job.ticket = m_nextTicket++;
        future = m_waiting[job.ticket].future();
    }
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return future;
}

void DiagnosticLogWriter::run()
{
    std::vector<EntryPtr> appends;
    for (;;) {
        std::deque<Job> jobs;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty() && m_stopping)
                return;
            jobs.swap(m_jobs);
        }
        for (auto &job : jobs) {
            if (auto *a = std::get_if<Append>(&job.work)) {
                appends.push_back(std::move(a->entry));
                continue;
            }
            if (!appends.empty()) {
                writeAppends(appends);
                appends.clear();
            }
            if (auto *r = std::get_if<Rewrite>(&job.work))
                writeSnapshot(r->entries);
            if (job.ticket) {
                QMetaObject::invokeMethod(m_context.get(), [this, ticket = job.ticket] { complete(ticket); }, Qt::QueuedConnection);
            }
        }
        if (!appends.empty()) {
            writeAppends(appends);
            appends.clear();
        }
    }
}

void DiagnosticLogWriter::complete(quint64 ticket)
{
    auto it = m_waiting.find(ticket);
    if (it == m_waiting.end())
        return;
    SharedPromise<> promise = std::move(it->second);
    m_waiting.erase(it);
    promise.setValue();
}

void DiagnosticLogWriter::writeAppends(const std::vector<EntryPtr> &entries)
{
    std::string text;
    for (const auto &entry : entries)
        lineOf(*entry, text);
    if (text.empty())
        return;
    makePrivateFolder(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kDiagnosticLogFilePermissions))
        return;
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.flush();
}

void DiagnosticLogWriter::writeSnapshot(const std::vector<EntryPtr> &entries)
{
    if (entries.empty()) {
        QFile::remove(m_path);
        return;
    }
    makePrivateFolder(QFileInfo(m_path).absolutePath());
    const QString tmpPath = m_path + QStringLiteral(".tmp");
    QFile tmp(tmpPath);
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate, kDiagnosticLogFilePermissions))
        return;
    // A sibling left by an earlier run keeps its mode through open; the log is the user's alone.
    tmp.setPermissions(kDiagnosticLogFilePermissions);
    std::string buffer;
    int lines = 0;
    bool ok = true;
    for (const auto &entry : entries) {
        if (!lineOf(*entry, buffer))
            buffer += '\n';
        if (++lines % rewriteBatchLines == 0) {
            ok = tmp.write(buffer.data(), static_cast<qint64>(buffer.size())) == static_cast<qint64>(buffer.size()) && tmp.flush();
            buffer.clear();
            if (!ok)
                break;
        }
    }
    if (ok && !buffer.empty())
        ok = tmp.write(buffer.data(), static_cast<qint64>(buffer.size())) == static_cast<qint64>(buffer.size());
    ok = ok && tmp.flush();
    tmp.close();
    if (!ok)
        return;
    std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(m_path).constData());
}

} // namespace quintrel
