/*
 * Turns a session's stored video links into clips that can be opened and, for the others, into
 * reasons and possible new locations. resolveFor loads the segments, tries each path in turn and
 * builds clips from those that opened; only when some did not does it ask the classifier and then
 * the relocator. clipsFor runs the same path and keeps just the clips, while
 * explainUnavailableFootage classifies the segments it is given without loading or opening them.
 * resolveFor reads members after it has been suspended, so the resolver must stay alive until the
 * task ends.
 */
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"

#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/log_bridge.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <algorithm>

namespace quintrel {

namespace {

const QString kResolverScope = QStringLiteral("desktop_session_video");

bool groupMissingBefore(const SessionVideoResolution &resolution, const QString &group)
{
    return resolution.missingGroups.contains(group);
}

} // namespace

bool SessionVideoResolution::linkedFootageGone() const
{
    // One link that still opens or one file found elsewhere is enough for false, and so is a
    // session without external links: with 3 links and 2 missing paths the answer is false.
    if (externalCount == 0 || missingExternalPaths.size() < externalCount || !foundElsewhere.isEmpty())
        return false;
    for (const QString &path : missingExternalPaths) {
        // A path without a recorded reason counts as a missing drive and so prevents true: an
        // unknown state is not taken for a deleted file.
        if (pathReasons.value(path, LinkedFootageUnavailableReason::volumeMissing) != LinkedFootageUnavailableReason::fileMissing)
            return false;
    }
    return true;
}

QStringList SessionVideoResolution::missingFileNames() const
{
    QStringList names;
    for (const QString &path : missingExternalPaths) {
        const QString name = QFileInfo(path).fileName();
        // An empty stored path has no file name and is left out; the same name in two folders is
        // listed once.
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    // The names come from a hash set, whose iteration order is not defined; sorting makes the
    // result repeatable.
    names.sort();
    return names;
}

std::optional<LinkedFootageUnavailability> SessionVideoResolution::unavailabilityOf(const QStringList &groups) const
{
    QList<LinkedFootageUnavailability> reasons;
    for (const QString &group : groups) {
        if (!groupMissingBefore(*this, group))
            continue;
        const auto found = groupUnavailability.find(group);
        reasons.append(found != groupUnavailability.end()
                ? *found
                : LinkedFootageUnavailability {LinkedFootageUnavailableReason::volumeMissing, std::nullopt});
    }
    if (reasons.isEmpty())
        return std::nullopt;
    return LinkedFootageUnavailability::leading(reasons);
}

QCoro::Task<QList<SessionVideoClip>> NoSessionVideoClips::clipsFor(SessionRecordingSummary)
{
    co_return QList<SessionVideoClip> {};
}

// The managed check, the relocator and the classifier may be empty functions, as each is tested
// before its call; without the managed check every clip counts as external. The path resolver is
// called without such a test and must be set.
LinkStoreSessionVideoClipResolver::LinkStoreSessionVideoClipResolver(FileSessionVideoLinkStore &links,
    ManagedPathCheck isManagedVideoPath, PathResolver resolveLinkedFilePath, Relocator relocateLinkedFiles,
    Classifier classifyUnavailableLinkedFiles, QString supportFolder)
    : m_links(links)
    , m_isManaged(std::move(isManagedVideoPath))
    , m_resolvePath(std::move(resolveLinkedFilePath))
    , m_relocate(std::move(relocateLinkedFiles))
    , m_classify(std::move(classifyUnavailableLinkedFiles))
    , m_supportFolder(std::move(supportFolder))
{
}

bool LinkStoreSessionVideoClipResolver::isCheckablePath(const QString &path)
{
    // A relative path would depend on the working directory of the process, so only absolute ones
    // pass.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QLatin1String("://")))
        return false;
    // A QString can hold a null character, but a file call that takes a C string would stop there
    // and see a shorter path.
    if (path.contains(QChar(0)))
        return false;
    // Only the last component is tested: /a/-b.mp4 is refused, /-a/b.mp4 passes.
    return !QFileInfo(path).fileName().startsWith(QLatin1Char('-'));
}

QList<SessionVideoClip> sessionVideoClipsOf(const QList<std::pair<SessionVideoSegment, QString>> &playable)
{
    // The front element is read below, which needs at least one entry.
    if (playable.isEmpty())
        return {};
    QList<std::pair<SessionVideoSegment, QString>> ordered = playable;
    // The stable sort keeps segments with equal start and chapter in the order they were given.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        if (a.first.sessionStartMs != b.first.sessionStartMs)
            return a.first.sessionStartMs < b.first.sessionStartMs;
        return a.first.chapterIndex < b.first.chapterIndex;
    });
    const qint64 timelineStart = ordered.front().first.sessionStartMs;
    QHash<QString, qint64> groupStarts;
    for (const auto &[segment, path] : ordered) {
        // The list is sorted by start, so the first segment met of a group carries the group's
        // earliest start. Starts of 5000 (group A), 2000 (B) and 8000 (A) give a timeline start of
        // 2000 and group starts of 5000 for A and 2000 for B.
        if (!groupStarts.contains(segment.groupId))
            groupStarts.insert(segment.groupId, segment.sessionStartMs);
    }
    QList<SessionVideoClip> clips;
    clips.reserve(ordered.size());
    for (const auto &[segment, path] : ordered) {
        SessionVideoClip clip;
        clip.path = path;
        clip.chapterIndex = segment.chapterIndex;
        clip.sourceId = segment.sourceId;
        clip.sourceFileName = segment.sourceFileName;
        clip.durationMs = segment.durationMs;
        clip.groupId = segment.groupId;
        clip.sessionStartMs = segment.sessionStartMs;
        clip.sessionEndMs = segment.sessionEndMs;
        clip.syncOffsetMs = segment.syncOffsetMs;
        clip.timelineStartMs = timelineStart;
        clip.groupStartMs = groupStarts.value(segment.groupId);
        clips.append(clip);
    }
    return clips;
}

// The session is taken by value, so it lives in the coroutine's frame and can still be read after
// each suspension, down to the log entry at the end.
QCoro::Task<SessionVideoResolution> LinkStoreSessionVideoClipResolver::resolveFor(SessionRecordingSummary session)
{
    const QString storageKey = session.storageKey();
    auto loading = m_links.loadManifestSegments(session);
    const QList<SessionVideoSegment> segments = co_await std::move(loading);

    SessionVideoResolution resolution;
    QList<std::pair<SessionVideoSegment, QString>> playable;
    // Stored path to the groups whose files are missing under it.
    QList<std::pair<QString, QString>> missing; // (group, path)
    QStringList usedPaths;
    QHash<QString, LinkedFootageQuery> queries; // by stored path: name and size tell files apart
    for (const SessionVideoSegment &segment : segments) {
        const QString &path = segment.localPath;
        const bool managed = !path.isEmpty() && m_isManaged && m_isManaged(storageKey, path);
        // The counts cover all segments, whether or not their file opens; an empty path counts as
        // external without the check being asked.
        if (managed)
            ++resolution.managedCount;
        else
            ++resolution.externalCount;
        std::optional<QString> opened;
        if (isCheckablePath(path)) {
            // Noted before the outcome is known, so the list the relocator must exclude holds
            // missing stored paths as well as those that open.
            usedPaths.append(path);
            auto resolving = m_resolvePath(path);
            opened = co_await std::move(resolving);
            // The resolver can return a path other than the stored one, so its answer has to pass
            // the same test before it becomes a clip's path.
            if (opened && !isCheckablePath(*opened))
                opened.reset();
        }
        if (opened) {
            playable.append({segment, *opened});
            continue;
        }
        missing.append({segment.groupId, path});
        if (!resolution.missingGroups.contains(segment.groupId))
            resolution.missingGroups.append(segment.groupId);
        // A managed file that does not open still marks its group as missing and is classified,
        // but it is not searched for elsewhere.
        if (!managed) {
            resolution.missingExternalPaths.insert(path);
            queries.insert(path, {path, segment.sourceFileName, segment.fileSizeBytes});
        }
    }
    resolution.clips = sessionVideoClipsOf(playable);
    // With nothing missing, the classifier, the search and the log entry are all skipped.
    if (missing.isEmpty())
        co_return resolution;

    // Paths that are no local file at all are gone for good; only the rest is classified.
    QStringList classifiable;
    for (const auto &[group, path] : missing) {
        if (isCheckablePath(path) && !classifiable.contains(path))
            classifiable.append(path);
        else if (!isCheckablePath(path))
            resolution.pathReasons.insert(path, LinkedFootageUnavailableReason::fileMissing);
    }
    QMap<QString, LinkedFootageUnavailability> byPath;
    if (!classifiable.isEmpty() && m_classify) {
        // The reasons only explain what is missing, so a failure leaves byPath empty and the
        // search below still runs.
        try {
            auto classifying = m_classify(classifiable);
            byPath = co_await std::move(classifying);
        } catch (...) {
            logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_video_footage_classify_failed"),
                kResolverScope, Json {{"session", session.id}});
        }
    }
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it)
        resolution.pathReasons.insert(it.key(), it.value().reason);

    QHash<QString, QList<LinkedFootageUnavailability>> groupReasons;
    for (const auto &[group, path] : missing) {
        const auto found = byPath.find(path);
        // A group collects one reason per missing file, from which the leading one is picked
        // below. A checkable path that the classifier did not answer for adds nothing, so its
        // group can end up without an entry.
        if (found != byPath.end())
            groupReasons[group].append(*found);
        else if (!isCheckablePath(path))
            groupReasons[group].append({LinkedFootageUnavailableReason::fileMissing, std::nullopt});
    }
    for (auto it = groupReasons.cbegin(); it != groupReasons.cend(); ++it) {
        if (const auto leading = LinkedFootageUnavailability::leading(it.value()))
            resolution.groupUnavailability.insert(it.key(), *leading);
    }

    QStringList searchedPaths;
    for (const QString &path : resolution.missingExternalPaths) {
        if (isCheckablePath(path))
            searchedPaths.append(path);
    }
    // Gives the relocator the same order for the same set of paths, which the hash set does not
    // promise.
    std::sort(searchedPaths.begin(), searchedPaths.end());
    QList<LinkedFootageQuery> searched;
    for (const QString &path : searchedPaths)
        searched.append(queries.value(path, LinkedFootageQuery {path, std::nullopt, std::nullopt}));
    if (!searched.isEmpty() && m_relocate) {
        try {
            auto relocating = m_relocate(searched, usedPaths);
            const LinkedFootageRelocation relocation = co_await std::move(relocating);
            for (auto it = relocation.found.cbegin(); it != relocation.found.cend(); ++it) {
                // Answers for paths that were not missing are dropped, and a new location must
                // pass the path test. The clips stay as they were: a found file is only reported
                // here.
                if (resolution.missingExternalPaths.contains(it.key()) && isCheckablePath(it.value()))
                    resolution.foundElsewhere.insert(it.key(), it.value());
            }
        } catch (...) {
            logbridge::recordNonFatal(std::current_exception(), QStringLiteral("session_video_footage_search_failed"),
                kResolverScope, Json {{"session", session.id}});
        }
    }
    AppLog::of(kResolverScope).info(QStringLiteral("Session footage resolved with missing files."),
        Json {{"session", session.id}, {"clips", resolution.clips.size()}, {"missingGroups", resolution.missingGroups.size()},
            {"foundElsewhere", resolution.foundElsewhere.size()}});
    co_return resolution;
}

QCoro::Task<QList<SessionVideoClip>> LinkStoreSessionVideoClipResolver::clipsFor(SessionRecordingSummary session)
{
    auto resolving = resolveFor(std::move(session));
    const SessionVideoResolution resolution = co_await std::move(resolving);
    co_return resolution.clips;
}

QCoro::Task<QMap<QString, LinkedFootageUnavailability>> LinkStoreSessionVideoClipResolver::explainUnavailableFootage(
    QList<SessionVideoSegment> clips)
{
    QMap<QString, LinkedFootageUnavailability> byGroup;
    if (clips.isEmpty())
        co_return byGroup;
    QStringList paths;
    for (const SessionVideoSegment &clip : clips) {
        if (isCheckablePath(clip.localPath) && !paths.contains(clip.localPath))
            paths.append(clip.localPath);
    }
    QMap<QString, LinkedFootageUnavailability> byPath;
    if (!paths.isEmpty() && m_classify) {
        // Not wrapped in a try as in resolveFor, so a classifier failure reaches the caller.
        auto classifying = m_classify(paths);
        byPath = co_await std::move(classifying);
    }
    QHash<QString, QList<LinkedFootageUnavailability>> reasons;
    for (const SessionVideoSegment &clip : clips) {
        const auto found = byPath.find(clip.localPath);
        // Each clip adds a reason, and a path without an answer counts as a missing file, also
        // when no classifier is set; resolveFor leaves such a path without a reason if it is
        // checkable.
        reasons[clip.groupId].append(found != byPath.end()
                ? *found
                : LinkedFootageUnavailability {LinkedFootageUnavailableReason::fileMissing, std::nullopt});
    }
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
        if (const auto leading = LinkedFootageUnavailability::leading(it.value()))
            byGroup.insert(it.key(), *leading);
    }
    co_return byGroup;
}

} // namespace quintrel
