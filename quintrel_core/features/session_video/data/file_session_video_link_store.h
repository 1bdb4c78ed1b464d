#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/data/video_import_storage.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/features/session_video/domain/session_video_deletion.h"
#include "quintrel_core/features/session_video/domain/session_video_operation_gate.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {

// A sidecar value of a type that cannot stand for its key (a framing or box key holding
// text, a format size that is not a number): the whole load fails rather than guessing.
class SessionVideoLinkTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs over the segments before each write; may fill in probed formats.
using SessionVideoFormatProbeStep = std::function<QCoro::Task<QList<SessionVideoSegment>>(QList<SessionVideoSegment>)>;

// The probing step of every sidecar write: segments without a format are probed together
// and come back with the display size (phone clips also placed at their first frame); a
// probe that fails leaves its segment as it was, so the next write tries again.
QCoro::Task<QList<SessionVideoSegment>> withProbedSessionVideoFormats(
    std::shared_ptr<const Mp4VideoMetadataProbe> probe, QList<SessionVideoSegment> segments);
SessionVideoFormatProbeStep sessionVideoFormatProbeStep(std::shared_ptr<const Mp4VideoMetadataProbe> probe);
// A phone clip whose span is 150 ms to 15 s longer than its file, moved to start at its first
// frame with the file's duration and its footage start cleared; any other clip unchanged.
SessionVideoSegment sessionVideoSegmentAtFirstFrame(
    const SessionVideoSegment &segment, const VideoFileMetadata &metadata);

// Reads and writes a session's linked clips in sessions/<key>/video_links.json below the
// application-support folder. Reading joins chapters that were linked as separate clips and
// rebuilds chaptered spans from the stored durations; a session without a usable sidecar is
// read from the oldest layout (video files directly in its folder). It caches nothing.
//
// Footage below the root is stored relative to it, anything else absolute; absolute paths
// are links to outside footage that this store only reads. A relative stored path that
// would leave the root is refused. The unchecked operations take no part in the video
// operation gate: the gated operations are built on them.
//
// The gated operations run one at a time in the video operation gate shared with the session
// library, so a sidecar read or write never interleaves with a deletion of the session's
// video; every refusal is a SessionVideoDeletionPendingError. An import takes a mutation lease
// (a video-mutation lease of the cleanup guard and a lease of the gate), plans its managed
// destinations, loads and saves with the lease's token and releases the lease.
class FileSessionVideoLinkStore {
public:
    static constexpr int kSchemaVersion = 12;

    // Guard and gate are shared with the session library and must outlive the store.
    FileSessionVideoLinkStore(SessionVideoCleanupExportGuard &guard, std::shared_ptr<const Mp4VideoMetadataProbe> probe,
        SessionVideoOperationGate &gate, QString rootFolder);
    // A store with a guard and a gate of its own; without a probe step every write probes
    // with the container probe.
    explicit FileSessionVideoLinkStore(QString rootFolder, SessionVideoFormatProbeStep probeStep = {});
    FileSessionVideoLinkStore(const FileSessionVideoLinkStore &) = delete;
    FileSessionVideoLinkStore &operator=(const FileSessionVideoLinkStore &) = delete;

    // Gated reads; each tells the gate which paths were read. They never refuse.
    QCoro::Task<QList<SessionVideoSegment>> loadSegments(SessionRecordingSummary summary);
    QCoro::Task<QList<SessionVideoSegment>> loadManifestSegments(SessionRecordingSummary summary);
    // Refused while a cleanup is active for the session or when the token is not current.
    QCoro::Task<QList<SessionVideoSegment>> loadSegmentsWithToken(
        SessionRecordingSummary summary, SessionVideoMutationToken token);
    QCoro::Task<QList<SessionVideoSegment>> loadManifestSegmentsWithToken(
        SessionRecordingSummary summary, SessionVideoMutationToken token);
    // Writes the sidecar unless a deletion is pending, a path is stale or the token is missing
    // or stale; a refused write removes the managed files it names (all of them for a pending
    // deletion, the stale ones otherwise) and leaves the sidecar alone.
    QCoro::Task<> saveSegmentsWithToken(SessionRecordingSummary summary, QList<SessionVideoSegment> segments,
        std::optional<SessionVideoMutationToken> token);

    // Refused (nothing held) when the guard or the gate refuses.
    QCoro::Task<SessionVideoMutationLease> beginMutationLease(QString storageKey);
    // Does nothing for a lease that is not held here or was released already.
    QCoro::Task<> releaseMutationLease(SessionVideoMutationLease lease);
    qsizetype heldMutationLeaseCount() const { return static_cast<qsizetype>(m_leases.size()); }

    // Plan the managed copy in the gate; refused when the lease is gone or its token stale.
    SessionVideoDownloadDestination destinationFor(const SessionVideoMutationLease &lease, const QString &fileName,
        const QString &folder, const QString &storageKey);
    // Also skips names planned by other leases of the session; adds the choice to reserved.
    UniqueSessionVideoDestination uniqueDestinationFor(const SessionVideoMutationLease &lease, const QString &fileName,
        const QString &folder, const QString &storageKey, QSet<QString> &reserved);
    // Withdraws the plans of copies that will not be linked.
    void abandonDestinations(const QList<SessionVideoDownloadDestination> &destinations);

    QString managedPathIdentity(const QString &path) const { return m_storage.managedPathIdentity(path); }
    QSet<QString> managedPathIdentities(const QString &storageKey, const QList<SessionVideoSegment> &clips) const
    {
        return m_storage.managedPathIdentities(storageKey, clips);
    }
    bool isManagedVideoPath(const QString &storageKey, const QString &path) const
    {
        return m_storage.isManagedVideoPath(storageKey, path);
    }
    // Gated; numbered variants nobody references or plans. Answers how many went.
    QCoro::Task<int> removeUnreferencedNameVariants(QList<SessionVideoCopiedName> copiedNames, QString storageKey);

    // Gated; the session's managed and legacy footage and its sidecar. The gate is told only
    // after a complete deletion.
    QCoro::Task<> deleteVideo(SessionRecordingSummary summary);
    QCoro::Task<> deleteSessionVideoStorage(QString storageKey);

    // Clips whose files exist. Throws SessionPathError for a key that cannot name a folder
    // and SessionVideoLinkTypeError for a sidecar with mistyped framing, box or format keys.
    QCoro::Task<QList<SessionVideoSegment>> loadSegmentsUncheckedForTesting(SessionRecordingSummary summary) const;
    // Also the clips whose files are missing right now, so that an edit does not drop them.
    QCoro::Task<QList<SessionVideoSegment>> loadManifestSegmentsUncheckedForTesting(SessionRecordingSummary summary) const;
    // Replaces the sidecar in one step; on failure the old one stays and the error is rethrown.
    QCoro::Task<> saveSegmentsUnchecked(SessionRecordingSummary summary, QList<SessionVideoSegment> segments) const;

    QString rootFolder() const { return m_rootFolder; }
    QString sessionDirectory(const SessionRecordingSummary &summary) const;
    QString sidecarFile(const SessionRecordingSummary &summary) const;
    // Absolute stored paths unchanged; relative ones below the root, or none when they leave it.
    std::optional<QString> resolveLocalFile(const QString &storedPath) const;
    // The text stored for an in-memory path: relative when it lies below the root.
    QString relativePath(const QString &path) const;
    static bool isAbsolutePath(const QString &path);

private:
    QList<SessionVideoSegment> loadUnchecked(const SessionRecordingSummary &summary, bool manifest) const;
    QList<SessionVideoSegment> loadSidecar(const SessionRecordingSummary &summary, bool manifest) const;
    std::optional<SessionVideoSegment> decodeSegment(
        const Json &object, const SessionRecordingSummary &summary, bool manifest) const;
    QList<SessionVideoSegment> loadLegacySegments(const SessionRecordingSummary &summary) const;
    Json encodeSegment(const SessionVideoSegment &segment, const SessionRecordingSummary &summary) const;
    std::optional<QString> existingProxyPath(const Json &value) const;

    QCoro::Task<QList<SessionVideoSegment>> gatedLoad(
        SessionRecordingSummary summary, bool manifest, std::optional<SessionVideoMutationToken> token);
    QCoro::Task<> guardedSave(SessionRecordingSummary summary, QList<SessionVideoSegment> segments,
        std::optional<SessionVideoMutationToken> token);
    QCoro::Task<SessionVideoMutationLease> gatedBeginLease(
        QString storageKey, std::shared_ptr<SessionVideoGuardMutationLease> guardLease);
    QCoro::Task<> gatedReleaseLease(SessionVideoMutationLease lease);
    QCoro::Task<int> gatedRemoveVariants(QList<SessionVideoCopiedName> copiedNames, QString storageKey);
    QCoro::Task<> gatedDeleteStorage(QString storageKey);
    QCoro::Task<> deleteManagedVideoFiles(QString storageKey, QStringList paths);
    QSet<QString> plannedIdentities(
        const QString &storageKey, const std::optional<SessionVideoMutationLease> &exceptLease) const;

    struct HeldLease {
        SessionVideoMutationLease lease;
        SessionVideoGuardMutationLease guardLease;
    };

    QString m_rootFolder;
    SessionVideoFormatProbeStep m_probeStep;
    VideoImportStorage m_storage;
    std::unique_ptr<SessionVideoCleanupExportGuard> m_ownedGuard;
    std::unique_ptr<SessionVideoOperationGate> m_ownedGate;
    SessionVideoCleanupExportGuard *m_guard;
    SessionVideoOperationGate *m_gate;
    std::map<qint64, HeldLease> m_leases; // by the gate's lease id
};

// Chapters of one camera recording stored as clip groups of their own, joined again.
QList<SessionVideoSegment> regroupSplitSessionVideoChapters(
    const QList<SessionVideoSegment> &segments, const QString &sessionId);
// Chapter spans rebuilt end to end from the media durations; single clips cut at the session end.
QList<SessionVideoSegment> normalizeSessionVideoChapterTimeline(
    const QList<SessionVideoSegment> &segments, const SessionRecordingSummary &summary);
// By sessionStartMs, then chapterIndex.
void sortSessionVideoSegments(QList<SessionVideoSegment> &segments);

} // namespace quintrel
