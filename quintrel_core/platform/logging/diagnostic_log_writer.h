#pragma once

#include "quintrel_core/platform/shared_future.h"
#include <QtCore/QString>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

class QObject;

namespace quintrel {

struct DiagnosticLogEntry;

// Writes the diagnostic log file on its own thread, strictly in the order of the requests,
// so logging never waits for the disk. Appends queued together reach the file in one write.
// Every failure is swallowed; the next request runs normally.
class DiagnosticLogWriter {
public:
    using EntryPtr = std::shared_ptr<const DiagnosticLogEntry>;

    explicit DiagnosticLogWriter(QString filePath);
    ~DiagnosticLogWriter(); // finishes what was queued

    const QString &filePath() const { return m_path; }
    void append(EntryPtr entry);
    // Replaces the file by these entries (deletes it when there are none).
    SharedFuture<> rewrite(std::vector<EntryPtr> entries);
    // Replaces the file by the last `count` entries of the last rewrite and the appends after
    // it, whose lines the writer keeps: the caller hands over no copy of its entries, and no
    // entry is encoded twice.
    SharedFuture<> keepLast(size_t count);
    // Completes once everything queued before it has reached the file.
    SharedFuture<> barrier();

    // Appends wake the writer once per event-loop turn, or when this many wait.
    static constexpr size_t wakeBatch = 512;

private:
    struct Append {
        EntryPtr entry;
    };
    struct Rewrite {
        std::vector<EntryPtr> entries;
    };
    struct KeepLast {
        size_t count;
    };
    struct Barrier {};
    using Work = std::variant<Append, Rewrite, KeepLast, Barrier>;
    struct Job {
        Work work;
        quint64 ticket = 0; // non-zero: completes a waiting future on the owner's loop
    };

    SharedFuture<> enqueue(Work work, bool wantFuture);
    void run();
    void writeAppends(const std::vector<EntryPtr> &entries);
    size_t keepLine(const DiagnosticLogEntry &entry);
    void dropAllButLast(size_t count);
    void writeSnapshot();

    QString m_path;
    std::unique_ptr<QObject> m_context; // lives on the owner's thread
    std::map<quint64, SharedPromise<>> m_waiting; // owner's thread only
    quint64 m_nextTicket = 1;
    bool m_kickPosted = false; // owner's thread only
    void complete(quint64 ticket);
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Job> m_jobs;
    bool m_stopping = false;
    // The file's text from m_textStart on and where each of its lines starts; the writer
    // thread's only.
    std::string m_text;
    size_t m_textStart = 0;
    std::deque<size_t> m_lineStarts;
    std::thread m_thread;
};

} // namespace quintrel
