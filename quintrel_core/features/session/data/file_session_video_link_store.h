#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/session_video_segment.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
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

// Reads and writes a session's linked clips in sessions/<key>/video_links.json below the
// application-support folder. Reading joins chapters that were linked as separate clips and
// rebuilds chaptered spans from the stored durations; a session without a usable sidecar is
// read from the oldest layout (video files directly in its folder). It caches nothing.
//
// Footage below the root is stored relative to it, anything else absolute; absolute paths
// are links to outside footage that this store only reads. A relative stored path that
// would leave the root is refused. The unchecked operations take no part in the video
// operation gate: the gated operations are built on them.
class FileSessionVideoLinkStore {
public:
    static constexpr int kSchemaVersion = 12;

    explicit FileSessionVideoLinkStore(QString rootFolder, SessionVideoFormatProbeStep probeStep = {});

    // Clips whose files exist. Throws SessionPathError for a key that cannot name a folder
    // and SessionVideoLinkTypeError for a sidecar with mistyped framing, box or format keys.
    QCoro::Task<QList<SessionVideoSegment>> loadSegmentsUnchecked(SessionRecordingSummary summary) const;
    // Also the clips whose files are missing right now, so that an edit does not drop them.
    QCoro::Task<QList<SessionVideoSegment>> loadManifestSegmentsUnchecked(SessionRecordingSummary summary) const;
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

    QString m_rootFolder;
    SessionVideoFormatProbeStep m_probeStep;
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
