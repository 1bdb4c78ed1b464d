/*
 * Keeps the log file in step with a queue of requests that one background thread works off. Public
 * methods push a Job under m_mutex; run() swaps the whole queue out, joins neighbouring appends
 * into one write and handles the rest in order. The thread also holds the encoded lines in m_text,
 * so trimming the file encodes nothing again. Finished tickets return as queued calls on
 * m_context, which keeps m_waiting on the owner's thread and needs its event loop to run.
 */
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
        // dump() throws before anything is added, so a failed entry leaves out unchanged;
        // keepLine() relies on that.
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
    // Started in the body, once all the members that run() uses exist.
    m_thread = std::thread([this] { run(); });
}

DiagnosticLogWriter::~DiagnosticLogWriter()
{
    {
        // Set under the mutex, so the thread cannot test its wait condition and fall asleep
        // between the change and the notification.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // run() returns only with an empty queue, so this waits for pending writes. m_context is
    // destroyed after the join, so the thread can post to it until then.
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
        // Needs no lock, as it is set and cleared on the owner's thread. Until the loop runs the
        // queued call, further appends just join the queue.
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

SharedFuture<> DiagnosticLogWriter::keepLast(size_t count)
{
    return enqueue(KeepLast{count}, true);
}

SharedFuture<> DiagnosticLogWriter::barrier()
{
    return enqueue(Barrier{}, true);
}

SharedFuture<> DiagnosticLogWriter::enqueue(Work work, bool wantFuture)
{
    Job job{std::move(work), 0};
    SharedFuture<> future;
    if (wantFuture) {
        // The promise is stored before the job is queued, so complete() finds it however fast the
        // thread is. Tickets start at 1 because 0 means that nobody waits.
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
    // The queue swaps with this one, which keeps its room: enqueueing allocates nothing.
    std::vector<Job> jobs;
    for (;;) {
        jobs.clear();
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Stopping alone does not end the loop; jobs still queued are taken first.
            if (m_jobs.empty() && m_stopping)
                return;
            // The swap is all that happens under the lock, so callers never wait behind file work.
            jobs.swap(m_jobs);
        }
        for (auto &job : jobs) {
            if (auto *a = std::get_if<Append>(&job.work)) {
                appends.push_back(std::move(a->entry));
                continue;
            }
            // Gathered appends go out before any other job, which keeps the order. For A, B,
            // keepLast(1), C the file gets A and B in one write, then a snapshot of B, then C.
            if (!appends.empty()) {
                writeAppends(appends);
                appends.clear();
            }
            if (auto *r = std::get_if<Rewrite>(&job.work)) {
                m_text.clear();
                m_textStart = 0;
                m_lineStarts.clear();
                for (const auto &entry : r->entries)
                    keepLine(*entry);
                writeSnapshot();
            } else if (auto *k = std::get_if<KeepLast>(&job.work)) {
                dropAllButLast(k->count);
                writeSnapshot();
            }
            // A barrier has no branch above: flushing the appends before it is its whole work. The
            // ticket completes even if a write failed.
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
    // Moved out and erased first, so code that setValue() may run finds the map without this
    // ticket and can queue new work.
    SharedPromise<> promise = std::move(it->second);
    m_waiting.erase(it);
    promise.setValue();
}

// A line that cannot be encoded is kept empty, so the kept lines stay one per entry.
size_t DiagnosticLogWriter::keepLine(const DiagnosticLogEntry &entry)
{
    const size_t start = m_text.size();
    m_lineStarts.push_back(start);
    if (!lineOf(entry, m_text))
        m_text += '\n';
    return start;
}

void DiagnosticLogWriter::dropAllButLast(size_t count)
{
    if (m_lineStarts.size() <= count)
        return;
    const size_t drop = m_lineStarts.size() - count;
    // With 10 lines and a count of 4, drop is 6 and the kept text starts at line index 6. A count
    // of 0 drops all the lines, and the start becomes the end of the text.
    m_textStart = drop < m_lineStarts.size() ? m_lineStarts[drop] : m_text.size();
    m_lineStarts.erase(m_lineStarts.begin(), m_lineStarts.begin() + static_cast<std::ptrdiff_t>(drop));
    // The dropped text goes once it is a quarter of the kept text, so that moving it stays rare.
    if (m_textStart * 4 > m_text.size() - m_textStart) {
        m_text.erase(0, m_textStart);
        for (size_t &start : m_lineStarts)
            start -= m_textStart;
        m_textStart = 0;
    }
}

void DiagnosticLogWriter::writeAppends(const std::vector<EntryPtr> &entries)
{
    // Lines that could not be encoded are left out of the file until the next snapshot.
    std::string text;
    for (const auto &entry : entries) {
        const size_t start = keepLine(*entry);
        // A lone newline marks an entry that could not be encoded. The entry was just added, so
        // its line runs from start to the end of m_text.
        if (m_text.size() - start > 1 || m_text[start] != '\n')
            text.append(m_text, start, std::string::npos);
    }
    if (text.empty())
        return;
    makePrivateFolder(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    // When the file cannot be opened the lines are still in m_text, so the next keepLast()
    // snapshot can write them.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kDiagnosticLogFilePermissions))
        return;
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.flush();
}

void DiagnosticLogWriter::writeSnapshot()
{
    if (m_lineStarts.empty()) {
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
    // Dropped text may still sit before m_textStart and must not be written.
    const qint64 size = static_cast<qint64>(m_text.size() - m_textStart);
    bool ok = tmp.write(m_text.data() + m_textStart, size) == size;
    ok = ok && tmp.flush();
    tmp.close();
    // A short write leaves the old log untouched; the next snapshot truncates the temporary file.
    if (!ok)
        return;
    // On POSIX systems this replaces the old log in one step, where QFile::rename would refuse an
    // existing target.
    std::rename(QFile::encodeName(tmpPath).constData(), QFile::encodeName(m_path).constData());
}

} // namespace quintrel
