/*
 * Hands out the cache folder of a session and uses that moment to delete what is no longer needed.
 * A claim checks the id, secures the root folder, asks which sessions the export jobs hold, and
 * then prunes in two passes: whole session folders first, then old sequences inside those that
 * remain. Id and root errors reach the caller, while trouble in listing jobs or pruning is logged
 * and the path is returned all the same.
 */
#include "quintrel_core/features/chase_map/data/chase_frame_store.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <set>

namespace quintrel {

namespace {

AppLogger &chaseFrameStoreLog() { return AppLog::of("video_export"); }

void logChasePruneFailure(const std::exception &error)
{
    const auto info = ErrorInfo::of(error);
    chaseFrameStoreLog().warning(QStringLiteral("Chase-frame cache prune failed"),
        Json {{"error", (info.typeName + QStringLiteral(": ") + info.text).toStdString()}});
}

// Deletes a folder's contents and the folder; a link is removed itself, never followed.
bool removeChaseEntry(const QFileInfo &entry)
{
    // isDir() is also true for a link to a folder, so the link test has to come first; otherwise
    // the recursive delete could be started on the link's target.
    if (entry.isSymLink() || !entry.isDir())
        return QFile::remove(entry.absoluteFilePath());
    return QDir(entry.absoluteFilePath()).removeRecursively();
}

} // namespace

QString chaseCacheDirectoryName(const QString &path)
{
    // Empty parts are skipped, so "/a/b/" gives "b". A path of separators alone has no parts and
    // comes back unchanged.
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

// The clock is kept by reference and must outlive the store.
ChaseFrameStore::ChaseFrameStore(QString cacheDirectory, ChaseFrameExportJobLister jobs, Clock &clock)
    : m_root(cacheDirectory + QStringLiteral("/mapbox_chase"))
    , m_jobs(std::move(jobs))
    , m_clock(clock)
{
}

void ChaseFrameStore::ensureRoot() const
{
    // The link test comes before exists(), which follows links and reports false for a dangling
    // one.
    const QFileInfo info(m_root);
    if (info.isSymLink())
        throw ChaseFrameStoreError("The chase frame folder is a symbolic link.");
    if (!info.exists() && !QDir().mkpath(m_root))
        throw ChaseFrameStoreError("The chase frame folder cannot be created.");
    // A fresh QFileInfo is needed because the first may have cached its state from before mkpath.
    // The permissions are set again on each claim, also for a folder that already existed.
    if (!QFileInfo(m_root).isDir()
        || !QFile::setPermissions(m_root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw ChaseFrameStoreError("The chase frame folder cannot be made private.");
}

QCoro::Task<std::optional<QStringList>> ChaseFrameStore::heldSessionIds()
{
    try {
        // With no job source the answer is an empty list, meaning nothing is held and pruning may
        // go ahead. An empty optional means the jobs are unknown, and then nothing is pruned.
        if (!m_jobs)
            co_return QStringList {};
        auto listing = m_jobs();
        const auto jobs = co_await listing;
        QStringList held;
        for (const auto &job : jobs) {
            // A paused job has not ended and holds its session. A failed one does so only with the
            // interrupted code; an absent code never equals it.
            const bool ended = job.state == ChaseFrameExportJobState::completed
                || job.state == ChaseFrameExportJobState::failed || job.state == ChaseFrameExportJobState::cancelled;
            if (!ended || job.errorCode == QStringLiteral("video-export-interrupted"))
                held.push_back(job.sessionId);
        }
        co_return held;
    } catch (const std::exception &error) {
        logChasePruneFailure(error);
        co_return std::nullopt;
    }
}

QCoro::Task<QString> ChaseFrameStore::claim(QString sessionId)
{
    // Refuses "..", separators and the like before anything touches the disk.
    const QString folder = sessionFolderName(sessionId);
    // Called outside the try block so that its errors reach the caller and no folder path is
    // returned for an unfit root.
    ensureRoot();
    const auto held = co_await heldSessionIds();
    try {
        // Without the list of jobs nobody knows which frames an export still needs: keep all.
        if (!held)
            co_return m_root + QLatin1Char('/') + folder;
        std::set<QString> keep;
        // An id that cannot name a folder has none to protect. Letting the exception out would end
        // the whole prune.
        const auto keepId = [&](const QString &id) {
            try {
                keep.insert(sessionFolderName(id));
            } catch (const SessionPathError &) {
            }
        };
        for (const auto &id : *held)
            keepId(id);
        // Read after the job list has been awaited; nothing suspends between here and the
        // deletions, so the ids are current.
        if (m_activeSessionIds)
            for (const auto &id : m_activeSessionIds())
                keepId(id);
        // Copied before the claimed folder is added. That folder therefore survives the first
        // pass, yet its own old sequences can still expire in the second unless its session is
        // held or active.
        const std::set<QString> exportsHold = keep;
        keep.insert(folder);
        {
            int removed = 0;
            // System entries are included so that dangling links are listed as well.
            const auto entries
                = QDir(m_root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const auto &entry : entries) {
                if (entry.isSymLink()) {
                    // Nothing of ours is a link: a planted one goes, its target stays.
                    QFile::remove(entry.absoluteFilePath());
                    continue;
                }
                if (!entry.isDir() || keep.contains(chaseCacheDirectoryName(entry.absoluteFilePath())))
                    continue;
                // One failed deletion ends both passes through the handler below; what remains is
                // left for a later claim.
                if (!removeChaseEntry(entry))
                    throw ChaseFrameStoreError("A stale chase frame folder could not be deleted.");
                ++removed;
            }
            if (removed > 0)
                chaseFrameStoreLog().debug(
                    QStringLiteral("Pruned stale chase-frame cache dir(s)."), Json {{"count", removed}});
        }
        // Outside the system's temporary folder nothing else cleans up: sequences whose
        // manifest went unused for a week go too, except those of a session an export holds
        // (an interrupted one may be resumed from them).
        const qint64 now = m_clock.nowUtcMs();
        // Listed afresh, since the first pass has just deleted folders.
        const auto sessions = QDir(m_root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const auto &session : sessions) {
            if (session.isSymLink() || exportsHold.contains(chaseCacheDirectoryName(session.absoluteFilePath())))
                continue;
            const auto sequences
                = QDir(session.absoluteFilePath()).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
            for (const auto &sequence : sequences) {
                if (sequence.isSymLink())
                    continue;
                const QFileInfo manifest(sequence.absoluteFilePath() + QStringLiteral("/manifest.json"));
                // A sequence without a manifest has no age here and stays. The comparison is
                // strict: at exactly 604,800,000 ms the sequence is kept, one millisecond later it
                // goes. A manifest dated in the future gives a negative age and stays too.
                if (manifest.isFile() && !manifest.isSymLink()
                    && now - manifest.lastModified().toMSecsSinceEpoch() > kUnusedSequenceMaxAgeMs)
                    removeChaseEntry(sequence);
            }
        }
    } catch (const std::exception &error) {
        logChasePruneFailure(error);
    }
    co_return m_root + QLatin1Char('/') + folder;
}

} // namespace quintrel
