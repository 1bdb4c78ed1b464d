/*
 * Decides whether the footage an export needs can be read and reaches the target, and answers with
 * a blocker or a clear result. An ordinary export runs through three gates in order: clips are
 * linked, their files exist, their timeline covers the target; the first gate that fails decides
 * the answer. A day-optimal export is judged from its prepared plan and from the files its cuts
 * read. A result blocked by missing files can then be passed to explainMissingSources for the
 * likely cause. No state changes between calls, so results can be stale once files move.
 */
#include "apps/desktop/features/export/desktop_video_export_preflight.h"

#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/video_export/domain/day_optimal_export_timeline.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/video_export/domain/video_export_clip_resolution.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <exception>
#include <typeinfo>
#include <utility>

namespace quintrel {

namespace {

AppLogger &preflightLog() { return AppLog::of("desktop.video_export"); }

} // namespace

// Whole-video exports that include the in and out laps never match, and neither does a
// targetNotCovered result with another failure reason. The target must be the one the result was
// computed for, since the result does not record it.
bool DesktopVideoExportPreflightResult::timedLapsUnfilmed(const SessionVideoExportTarget &target) const
{
    return target.type == SessionVideoExportTargetType::wholeVideo && !target.includeInAndOutLaps &&
           blocker == DesktopVideoExportBlocker::targetNotCovered &&
           failureReason == SessionVideoExportFailureReason::lapVideoUnavailable;
}

// An empty fileExists is replaced by localFileExists, so m_fileExists can be called without a
// test. An empty explainFootage is kept as it is, and explainMissingSources then answers none.
DesktopVideoExportPreflight::DesktopVideoExportPreflight(ClipLoader loadClips, FileTest fileExists,
                                                         FootageExplainer explainFootage)
    : m_loadClips(std::move(loadClips)),
      m_fileExists(fileExists ? std::move(fileExists) : FileTest(&DesktopVideoExportPreflight::localFileExists)),
      m_explainFootage(std::move(explainFootage))
{
}

DesktopVideoExportPreflight::DesktopVideoExportPreflight(FileSessionVideoLinkStore &linkStore,
                                                         FootageExplainer explainFootage, FileTest fileExists)
    : DesktopVideoExportPreflight(
          [&linkStore](SessionRecordingSummary session) { return linkStore.loadSegments(std::move(session)); },
          std::move(fileExists), std::move(explainFootage))
{
}

bool DesktopVideoExportPreflight::localFileExists(const QString &path)
{
    // isFile follows symbolic links and is false for a folder, so a clip path that now names a
    // directory counts as missing.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QCoro::Task<DesktopVideoExportPreflightResult>
DesktopVideoExportPreflight::check(SessionRecordingSummary session, SessionVideoExportTarget target,
                                   CheckOptions options) const
{
    QList<SessionVideoSegment> clips;
    // Given playback data replaces the loader entirely: when it holds no clips, the check ends as
    // noLinkedFootage and the store is not asked.
    if (options.playbackData) {
        const auto &given = options.playbackData->videoSegments();
        clips = QList<SessionVideoSegment>(given.begin(), given.end());
    } else {
        // The copy keeps the callable and its captures alive in this coroutine's frame while the
        // load is suspended.
        auto loadClips = m_loadClips;
        QList<SessionVideoSegment> loaded = co_await loadClips(session);
        clips = std::move(loaded);
    }
    const QString targetName = sessionVideoExportTargetTypeName(target.type);

    if (clips.isEmpty()) {
        preflightLog().info(QStringLiteral("Export preflight blocked: no linked footage on this machine."),
                            Json{{"session", session.id}, {"target", targetName}});
        co_return DesktopVideoExportPreflightResult{DesktopVideoExportBlocker::noLinkedFootage, std::nullopt, {}};
    }

    // Every linked clip is tested, whatever the target needs. With clips A and B linked and B's
    // file gone, a lap filmed wholly in A is still blocked, and missing lists B. Because this runs
    // before the coverage test, a missing file outranks an uncovered target.
    QList<SessionVideoSegment> missing;
    for (const auto &clip : clips) {
        if (!m_fileExists(clip.localPath))
            missing.append(clip);
    }
    if (!missing.isEmpty()) {
        preflightLog().info(QStringLiteral("Export preflight blocked: linked footage is not on disk."),
                            Json{{"session", session.id}, {"target", targetName}, {"missing_files", missing.size()}});
        co_return DesktopVideoExportPreflightResult{DesktopVideoExportBlocker::sourceFileMissing, std::nullopt,
                                                    std::move(missing)};
    }

    SessionPlaybackDataPtr playback = options.playbackData;
    // Playback data built here carries nothing but the clips; the laps and times come from the
    // session passed beside it.
    if (!playback) {
        SessionPlaybackData::Inputs inputs;
        inputs.videoSegments.assign(clips.begin(), clips.end());
        playback = SessionPlaybackData::make(std::move(inputs));
    }
    const auto reason =
        VideoExportClipResolution::failureReasonForTarget(options.mainCameraSourceId, *playback, session, target);
    if (!reason)
        co_return DesktopVideoExportPreflightResult{};
    preflightLog().info(QStringLiteral("Export preflight blocked: footage does not cover the target."),
                        Json{{"session", session.id},
                             {"target", targetName},
                             {"reason", sessionVideoExportFailureReasonName(*reason)}});
    co_return DesktopVideoExportPreflightResult{DesktopVideoExportBlocker::targetNotCovered, reason, {}};
}

// Applies the coverage rule of check to one lap after another, but does not test files on disk, so
// a lap counts as reached even when its clip has since been deleted. No main camera is chosen
// here, whereas check passes on the one in its options.
QCoro::Task<DesktopRefusedLaps> DesktopVideoExportPreflight::lapsNotCovered(SessionRecordingSummary session) const
{
    auto loadClips = m_loadClips;
    QList<SessionVideoSegment> clips = co_await loadClips(session);
    DesktopRefusedLaps found;
    // Without clips both lists stay empty, which does not mean that the laps are covered; check
    // reports that case as noLinkedFootage.
    if (clips.isEmpty())
        co_return found;
    SessionPlaybackData::Inputs inputs;
    inputs.videoSegments.assign(clips.begin(), clips.end());
    const SessionPlaybackDataPtr playback = SessionPlaybackData::make(std::move(inputs));
    const SessionVideoAlignment alignment = VideoExportClipResolution::alignmentFor(std::nullopt, *playback, &session);
    // The mapping is one sum for the whole session, so it is computed once before the loop. An
    // offset of 2000 ms and an anchor start of 500 ms give 2500 ms for each lap's request.
    const qint64 mapping = alignment.referenceOffsetMs() + alignment.referenceAnchorStartMs();
    for (const SessionLapSummary &lap : std::as_const(session.laps)) {
        if (!VideoExportClipResolution::failureReasonForTarget(std::nullopt, *playback, session, SessionVideoExportTarget::lap(lap)))
            continue;
        // Added before the overlap is tried, so partlyCovered is always a subset of refused, in
        // the same lap order.
        found.refused.append(lap);
        // Placed as the export places it: a chapter that overlaps the lap reaches part of it.
        VideoExportSourceRequest overlap {.referenceMappingMs = mapping,
            .telemetryStartMs = lap.startedAtMs,
            .telemetryEndMs = lap.endedAtMs,
            .logRefusal = false,
            .overlapStartMs = lap.startedAtMs,
            .overlapEndMs = lap.endedAtMs};
        // A refusal can come as an exception or as a source without a segment; both leave the lap
        // in refused alone. Exceptions of other types end the whole call.
        try {
            if (VideoExportClipResolution::sourceForClip(alignment, *playback, overlap).segment())
                found.partlyCovered.append(lap);
        } catch (const SessionVideoExportFailure &) {
            // no chapter reaches the lap at all
        }
    }
    co_return found;
}

// The plan is checked first, then the cuts, then the files. Unlike check, it tests just the files
// the cuts read, so an unused clip that is missing does not block the export.
DesktopVideoExportPreflightResult
DesktopVideoExportPreflight::checkDayOptimal(const SessionRecordingSummary &session,
                                             const DayOptimalVideoExportPreparation &preparation,
                                             const SessionVideoLayoutDocument *layoutDocument) const
{
    if (preparation.issue || !preparation.plan) {
        // The default also covers a preparation with neither an issue nor a plan: it answers
        // optimalLapUnavailable and logs the issue as "none".
        DesktopVideoExportBlocker blocker = DesktopVideoExportBlocker::optimalLapUnavailable;
        if (preparation.issue == DayOptimalVideoExportIssue::footageUnavailable)
            blocker = DesktopVideoExportBlocker::targetNotCovered;
        else if (preparation.issue == DayOptimalVideoExportIssue::sourceVideoMissing)
            blocker = DesktopVideoExportBlocker::sourceFileMissing;
        preflightLog().info(QStringLiteral("Day-optimal export preflight blocked."),
                            Json{{"session", session.id},
                                 {"issue", preparation.issue ? dayOptimalVideoExportIssueName(*preparation.issue)
                                                             : QStringLiteral("none")}});
        // No clips are listed, even when the blocker is sourceFileMissing, so
        // explainMissingSources answers none for this result.
        return DesktopVideoExportPreflightResult{blocker, std::nullopt, {}};
    }

    DayOptimalStitchedCuts resolved;
    try {
        resolved = dayOptimalStitchedCutsFor(layoutDocument, *preparation.plan, preparation.sessions);
    } catch (const SessionVideoExportFailure &failure) {
        preflightLog().info(QStringLiteral("Day-optimal export preflight blocked: the cuts do not resolve."),
                            Json{{"session", session.id}, {"reason", sessionVideoExportFailureReasonName(failure.reason())}});
        // Only sourceVideoMissing becomes a missing file; other reasons count as missing coverage.
        // The exact reason is kept in the result, but no clips are listed.
        const auto blocker = failure.reason() == SessionVideoExportFailureReason::sourceVideoMissing
                                 ? DesktopVideoExportBlocker::sourceFileMissing
                                 : DesktopVideoExportBlocker::targetNotCovered;
        return DesktopVideoExportPreflightResult{blocker, failure.reason(), {}};
    }
    // Cuts often share a source: cuts from A, B and A give the paths A and B, and so two file
    // tests.
    QStringList cutPaths;
    for (const auto &cut : resolved.cuts) {
        if (!cutPaths.contains(cut.sourcePath))
            cutPaths.append(cut.sourcePath);
    }

    // A path shared by several clips is tested once; each of those clips is listed.
    QSet<QString> missingPaths;
    for (const auto &path : cutPaths) {
        if (!m_fileExists(path))
            missingPaths.insert(path);
    }
    if (missingPaths.isEmpty())
        return DesktopVideoExportPreflightResult{};
    // Paths are traced back to clips through the contributors' playback data. A contributor
    // without that data adds none, so this list can be shorter than the set of missing paths.
    QList<SessionVideoSegment> missing;
    for (const auto &[key, contributor] : preparation.sessions.entries()) {
        if (!contributor.playbackData)
            continue;
        for (const auto &clip : contributor.playbackData->videoSegments()) {
            if (missingPaths.contains(clip.localPath))
                missing.append(clip);
        }
    }
    // Here missing_files counts distinct paths, while the same field in check counts clips. Two
    // clips sharing one lost file are logged as 1 here and as 2 there.
    preflightLog().info(QStringLiteral("Day-optimal export preflight blocked: linked footage is not on disk."),
                        Json{{"session", session.id},
                             {"contributors", preparation.contributingSessionCount()},
                             {"missing_files", missingPaths.size()}});
    return DesktopVideoExportPreflightResult{DesktopVideoExportBlocker::sourceFileMissing, std::nullopt,
                                             std::move(missing)};
}

// The result is taken by value, so its clip list stays valid while the explainer is suspended.
QCoro::Task<std::optional<LinkedFootageUnavailability>>
DesktopVideoExportPreflight::explainMissingSources(DesktopVideoExportPreflightResult result) const
{
    if (result.blocker != DesktopVideoExportBlocker::sourceFileMissing || result.missingSources.isEmpty() ||
        !m_explainFootage)
        co_return std::nullopt;
    // The explanation is an extra to a block already decided, so an exception here is logged and
    // turned into none instead of reaching the caller.
    try {
        auto explain = m_explainFootage;
        QMap<QString, LinkedFootageUnavailability> byGroup = co_await explain(result.missingSources);
        const QList<LinkedFootageUnavailability> values = byGroup.values();
        const auto leading = LinkedFootageUnavailability::leading(values);
        // Counts clip groups, not files. Five missing clips in three groups, two on a missing
        // volume and one deleted, log missing_files 5, volumeMissing 2, fileMissing 1 and
        // permissionDenied 0.
        const auto countOf = [&](LinkedFootageUnavailableReason reason) {
            qsizetype n = 0;
            for (const auto &value : values)
                n += value.reason == reason ? 1 : 0;
            return n;
        };
        // Field order matters to readers of the log: totals, leading, then one count per reason.
        Json fields = Json::object();
        fields["missing_files"] = result.missingSources.size();
        fields["leading"] = leading ? linkedFootageUnavailableReasonName(leading->reason) : QStringLiteral("none");
        fields["volumeMissing"] = countOf(LinkedFootageUnavailableReason::volumeMissing);
        fields["fileMissing"] = countOf(LinkedFootageUnavailableReason::fileMissing);
        fields["permissionDenied"] = countOf(LinkedFootageUnavailableReason::permissionDenied);
        preflightLog().debug(QStringLiteral("Export preflight classified missing source footage."), fields);
        co_return leading;
    } catch (const std::exception &error) {
        // typeid on the reference yields the thrown type, not std::exception. The log gets that
        // type and not the message.
        preflightLog().warning(QStringLiteral("Export preflight could not classify missing source footage."),
                               Json{{"errorType", typeNameOf(typeid(error))}});
    } catch (...) {
        preflightLog().warning(QStringLiteral("Export preflight could not classify missing source footage."),
                               Json{{"errorType", QStringLiteral("unknown")}});
    }
    co_return std::nullopt;
}

} // namespace quintrel
