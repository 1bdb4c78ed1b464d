#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

class Clock;

enum class ChaseFrameExportJobState { queued, running, paused, completed, failed, cancelled };

// What the store reads of one export job.
struct ChaseFrameExportJob {
    QString sessionId;
    ChaseFrameExportJobState state = ChaseFrameExportJobState::queued;
    std::optional<QString> errorCode;
    bool operator==(const ChaseFrameExportJob &) const = default;
};

using ChaseFrameExportJobLister = std::function<QCoro::Task<std::vector<ChaseFrameExportJob>>()>;
using ChaseFrameActiveSessionIds = std::function<QStringList()>;

class ChaseFrameStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The last non-empty component of a path split at "/" and "\", or the whole path.
QString chaseCacheDirectoryName(const QString &path);

// Owns the folder of all pre-rendered chase frames: one private folder (mode 0700) below the
// user's cache folder, a folder per session, a sequence per request fingerprint. Symbolic
// links are never followed when listing or deleting.
class ChaseFrameStore {
public:
    static constexpr qint64 kUnusedSequenceMaxAgeMs = 7LL * 24 * 3600 * 1000;

    ChaseFrameStore(QString cacheDirectory, ChaseFrameExportJobLister jobs, Clock &clock);

    QString rootDirectory() const { return m_root; }
    void setActiveSessionIds(ChaseFrameActiveSessionIds source) { m_activeSessionIds = std::move(source); }

    // The folder of the session's sequences (not created). Prunes the sessions no export holds
    // and sequences unused for 7 days. Throws SessionPathError for an id that cannot name a
    // folder and ChaseFrameStoreError when the root is not a private folder of ours.
    QCoro::Task<QString> claim(QString sessionId);
    QCoro::Task<> releaseIdle() { co_return; }

private:
    QCoro::Task<std::optional<QStringList>> heldSessionIds();
    void ensureRoot() const;

    QString m_root;
    ChaseFrameExportJobLister m_jobs;
    ChaseFrameActiveSessionIds m_activeSessionIds;
    Clock &m_clock;
};

} // namespace quintrel
