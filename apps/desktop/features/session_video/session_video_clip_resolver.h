#pragma once

#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/media_import/domain/linked_footage_unavailability.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace quintrel {

class FileSessionVideoLinkStore;

// What a session's linked footage came to: the clips that can be played and, for the rest,
// why not and where moved files were found.
struct SessionVideoResolution {
    QList<SessionVideoClip> clips; // by session start, then chapter
    int managedCount = 0;          // clips in the session's managed video folder
    int externalCount = 0;         // clips linked from elsewhere
    QStringList missingGroups;     // clip groups with a file that cannot be read, in clip order
    // The leading reason (and drive label) of each missing group; a group may lack one when
    // the classifier failed.
    QMap<QString, LinkedFootageUnavailability> groupUnavailability;
    QSet<QString> missingExternalPaths; // stored paths of linked files that cannot be read
    QMap<QString, LinkedFootageUnavailableReason> pathReasons;
    QMap<QString, QString> foundElsewhere; // stored path to the single file found for it

    bool hasMissingExternalVideo() const { return !missingExternalPaths.isEmpty(); }
    // The names of the linked files that cannot be read, sorted (chapters in their order).
    QStringList missingFileNames() const;
    // Every link is unavailable, nothing turned up elsewhere and every missing file is gone.
    bool linkedFootageGone() const;
    // Among the given groups that are missing: permission denied before file missing before a
    // missing drive (its label kept when all name the same); a group without a reason counts
    // as a missing drive. None when no given group is missing.
    std::optional<LinkedFootageUnavailability> unavailabilityOf(const QStringList &groups) const;

    bool operator==(const SessionVideoResolution &) const = default;
};

// Resolves a session's footage into playable clips.
class SessionVideoClipResolver {
public:
    virtual ~SessionVideoClipResolver() = default;
    // Failures of the resolution reach the caller.
    virtual QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary session) = 0;
};

// For sessions whose footage is never on this computer (a friend's shared session).
class NoSessionVideoClips final : public SessionVideoClipResolver {
public:
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary session) override;
};

// Reads a session's links from its sidecar and checks every file. Stored paths are outside
// input: only existing, readable, regular local files become clips, so a stored URL, an empty
// path, a folder, a FIFO or a name beginning with "-" never reaches a player or a probe.
class LinkStoreSessionVideoClipResolver final : public SessionVideoClipResolver {
public:
    using ManagedPathCheck = std::function<bool(const QString &storageKey, const QString &path)>;
    // The path to open for a stored path, none while it cannot be read.
    using PathResolver = std::function<QCoro::Task<std::optional<QString>>(QString path)>;
    using Relocator
        = std::function<QCoro::Task<LinkedFootageRelocation>(QList<LinkedFootageQuery> missing, QStringList excludePaths)>;
    using Classifier = std::function<QCoro::Task<QMap<QString, LinkedFootageUnavailability>>(QStringList paths)>;

    // The store must outlive the resolver.
    LinkStoreSessionVideoClipResolver(FileSessionVideoLinkStore &links, ManagedPathCheck isManagedVideoPath,
        PathResolver resolveLinkedFilePath, Relocator relocateLinkedFiles, Classifier classifyUnavailableLinkedFiles,
        QString supportFolder);

    // Sidecar failures reach the caller; failures of the classifier and the search are
    // recorded and leave their parts empty.
    QCoro::Task<SessionVideoResolution> resolveFor(SessionRecordingSummary session);
    QCoro::Task<QList<SessionVideoClip>> clipsFor(SessionRecordingSummary session) override;
    // Clip group to the leading reason of its clips' files; empty for no clips.
    QCoro::Task<QMap<QString, LinkedFootageUnavailability>> explainUnavailableFootage(QList<SessionVideoSegment> clips);

    // A stored path that may be handed to the file checks at all.
    static bool isCheckablePath(const QString &path);

private:
    FileSessionVideoLinkStore &m_links;
    ManagedPathCheck m_isManaged;
    PathResolver m_resolvePath;
    Relocator m_relocate;
    Classifier m_classify;
    QString m_supportFolder;
};

// The clips of the given segments (each with the path to open), ordered by session start and
// then chapter, each with the session start of the first clip and of its own group.
QList<SessionVideoClip> sessionVideoClipsOf(const QList<std::pair<SessionVideoSegment, QString>> &playable);

} // namespace quintrel
