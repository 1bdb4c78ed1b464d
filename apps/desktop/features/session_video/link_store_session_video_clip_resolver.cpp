/*
 * Resolves a session's stored clip links into a picture of which files open now. Clips are loaded
 * from the link store and split into managed and external ones; external paths that do not open
 * are then classified and searched for elsewhere. The result is a plain value whose two query
 * methods combine the clip list with the missing paths and their reasons.
 */
#include "apps/desktop/features/session_video/link_store_session_video_clip_resolver.h"

#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/observability/app_observability.h"

namespace quintrel {

// Answers true only on full evidence. Managed clips are never entered as missing, so one of them
// is enough for false. With two missing clips, one fileMissing and one volumeMissing, the answer
// is also false, since the second file may come back with its drive.
bool SessionVideoResolution::linkedFootageGone() const
{
    if (clipCount == 0 || missingExternalPaths.size() == 0 || !foundElsewhere.isEmpty())
        return false;
    for (const SessionVideoSegment &clip : clips) {
        if (!missingExternalPaths.contains(clip.localPath))
            return false;
    }
    for (const QString &path : missingExternalPaths) {
        // A path without a reason counts as unconfirmed, so a failed or absent classification
        // cannot make the footage look gone.
        const auto reason = unavailability.find(path);
        if (reason == unavailability.end() || reason->reason != LinkedFootageUnavailableReason::fileMissing)
            return false;
    }
    return true;
}

std::optional<LinkedFootageUnavailability> SessionVideoResolution::unavailabilityOf(const QSet<QString> &groupIds) const
{
    QList<LinkedFootageUnavailability> reasons;
    for (const SessionVideoSegment &clip : clips) {
        if (!groupIds.contains(clip.groupId) || !missingExternalPaths.contains(clip.localPath))
            continue;
        // A missing clip that was not classified is treated as volumeMissing, the reading that
        // does not claim the file is lost.
        reasons.append(unavailability.value(
            clip.localPath, LinkedFootageUnavailability {LinkedFootageUnavailableReason::volumeMissing, std::nullopt}));
    }
    return LinkedFootageUnavailability::leading(reasons);
}

LinkStoreSessionVideoClipResolver::LinkStoreSessionVideoClipResolver(FileSessionVideoLinkStore &linkStore, Footage footage)
    : m_linkStore(linkStore)
    , m_footage(std::move(footage))
{
}

QCoro::Task<SessionVideoResolution> LinkStoreSessionVideoClipResolver::resolveFor(SessionRecordingSummary session)
{
    SessionVideoResolution resolution;
    resolution.clips = co_await m_linkStore.loadManifestSegments(session);
    resolution.clipCount = int(resolution.clips.size());
    const QString key = session.storageKey();
    QStringList missing;
    QList<LinkedFootageQuery> queries;
    // Collects every clip's path, managed and readable ones included, so the search knows which
    // files the session already links.
    QStringList used;
    for (const SessionVideoSegment &clip : std::as_const(resolution.clips)) {
        used.append(clip.localPath);
        if (m_linkStore.isManagedVideoPath(key, clip.localPath)) {
            ++resolution.managedCount;
            continue;
        }
        ++resolution.externalCount;
        // Without a resolver function the stored path stands as readable, so no external clip is
        // reported missing.
        std::optional<QString> readable = clip.localPath;
        if (m_footage.resolveLinkedFilePath)
            readable = co_await m_footage.resolveLinkedFilePath(clip.localPath);
        // Two clips can share one path. Both raise externalCount, but the path is classified and
        // searched for only once.
        if (readable || resolution.missingExternalPaths.contains(clip.localPath))
            continue;
        resolution.missingExternalPaths.insert(clip.localPath);
        missing.append(clip.localPath);
        queries.append({clip.localPath, clip.sourceFileName, clip.fileSizeBytes});
    }
    if (missing.isEmpty())
        co_return resolution;
    const auto nonFatal = [&session](const char *reason) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(), QString::fromLatin1(reason),
            QStringLiteral("desktop.import"), std::nullopt, Json {{"sessionId", session.id}});
    };
    // Classification and search are caught separately, so a failure in one still lets the other
    // fill its part of the result.
    if (m_footage.classify) {
        try {
            resolution.unavailability = co_await m_footage.classify(missing);
        } catch (const std::exception &) {
            nonFatal("linked_footage_classify_failed");
        }
    }
    if (m_footage.relocate) {
        try {
            const LinkedFootageRelocation relocation = co_await m_footage.relocate(queries, used);
            resolution.foundElsewhere = relocation.found;
        } catch (const std::exception &) {
            nonFatal("linked_footage_relocate_failed");
        }
    }
    co_return resolution;
}

} // namespace quintrel
