/*
 * Builds the callbacks through which the sync controllers detect, apply and save on the page. The
 * returned functions hold a plain pointer, so the page must outlive them and the tasks they start.
 * The page is checked again after awaits that lead to further page access, because it may have
 * been disposed or, for detection, may show another group by then. Failed saves are recorded and
 * become false, while an exception from resolving the clip passes to whoever awaits detection.
 */
#include "quintrel_core/features/video_sync/presentation/session_video_sync_page_callbacks.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <utility>

namespace quintrel {

namespace {

const QString kPageSyncScope = QStringLiteral("desktop.video.sync");

bool pageShowsGroup(const SessionVideoSyncPage &page, const QString &groupId)
{
    return !page.isDisposed() && page.selectedGroupId() == groupId;
}

QCoro::Task<bool> applyOnPage(SessionVideoSyncPage *page, QString groupId, qint64 offsetMs, QString source)
{
    if (!pageShowsGroup(*page, groupId))
        co_return false;
    try {
        auto saving = page->saveAutoSyncOffset(groupId, offsetMs, source);
        co_await saving;
    } catch (...) {
        AppObservability::recordNonFatal(ErrorInfo::current(), {}, QStringLiteral("desktop_video_auto_sync_apply_failed"),
            kPageSyncScope);
        co_return false;
    }
    // Only disposal matters now: the offset is already saved for its group, so a change of
    // selection meanwhile still counts as success.
    if (page->isDisposed())
        co_return false;
    page->rebuildSyncConfiguration();
    AppLog::of(kPageSyncScope).info("Desktop video automatic sync applied.",
        {{"groupId", toStd(groupId)}, {"offsetMs", offsetMs}, {"source", toStd(source)}});
    co_return true;
}

QCoro::Task<std::optional<VideoAutoSyncBreakdown>> detectOnPage(SessionVideoSyncPage *page,
    SessionVideoAutoSyncController::Apply apply, QString groupId, SessionVideoAutoSyncProgress progress,
    VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only)
{
    // Null makes the controller's run end as failed, provided the run is still current.
    if (!pageShowsGroup(*page, groupId) || !page->canDetect(groupId))
        co_return std::nullopt;
    auto resolving = page->resolveSelectedClip(groupId, std::move(progress), mode, only);
    VideoAutoSyncBreakdown breakdown = co_await resolving;
    if (!pageShowsGroup(*page, groupId))
        co_return std::nullopt;
    // Only automatic runs give way here; an on-demand result is kept.
    if (mode == VideoAutoSyncMode::automatic && page->importedAutoSyncOvertaken(groupId)) {
        AppLog::of(kPageSyncScope).info("Automatic sync result for imported video dropped.", {{"groupId", toStd(groupId)}});
        co_return std::nullopt;
    }
    // A full run must save its result before returning, since the controller takes appliedResult
    // as already in effect. If that fails, the breakdown is withheld. A single-method run applies
    // nothing.
    if (!only && breakdown.appliedResult) {
        auto applying = apply(groupId, breakdown.appliedResult->offsetMs, breakdown.appliedResult->source);
        const bool applied = co_await applying;
        if (!applied)
            co_return std::nullopt;
    }
    co_return breakdown;
}

// Unlike applyOnPage, this does not require the group to be the selected one.
QCoro::Task<bool> saveSecondaryOnPage(SessionVideoSyncPage *page, QString groupId, qint64 syncOffsetMs)
{
    if (page->isDisposed())
        co_return false;
    try {
        auto saving = page->saveGroupOffset(groupId, syncOffsetMs);
        co_await saving;
    } catch (...) {
        AppObservability::recordNonFatal(ErrorInfo::current(), {},
            QStringLiteral("session_secondary_video_sync_save_failed"), kPageSyncScope);
        co_return false;
    }
    co_return true;
}

} // namespace

SessionVideoAutoSyncController::Apply sessionVideoAutoSyncApply(SessionVideoSyncPage &page)
{
    // The arguments are moved into the coroutine's by-value parameters, so they live in its frame
    // after this lambda has returned.
    return [page = &page](QString groupId, qint64 offsetMs, QString source) {
        return applyOnPage(page, std::move(groupId), offsetMs, std::move(source));
    };
}

SessionVideoAutoSyncController::Detect sessionVideoAutoSyncDetect(
    SessionVideoSyncPage &page, SessionVideoAutoSyncController::Apply apply)
{
    return [page = &page, apply = std::move(apply)](QString groupId, SessionVideoAutoSyncProgress progress,
               VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only) {
        // Each detection gets its own copy of apply, which stays valid while the task is
        // suspended.
        return detectOnPage(page, apply, std::move(groupId), std::move(progress), mode, only);
    };
}

SessionVideoSyncSelectionController::SaveOffset sessionSecondaryVideoSyncSave(SessionVideoSyncPage &page)
{
    return [page = &page](QString groupId, qint64 syncOffsetMs) {
        return saveSecondaryOnPage(page, std::move(groupId), syncOffsetMs);
    };
}

} // namespace quintrel
