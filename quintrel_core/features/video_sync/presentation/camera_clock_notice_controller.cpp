/*
 * Decides which camera clock notice to show for the latest session inputs, and remembers
 * dismissals in a stored ledger. assess() and dismiss() put their work on m_queue as steps and
 * return a task that waits for m_tail, the step queued last. Steps share m_ledger, which is loaded
 * from the store on first need and then kept in memory. A step can outlive the controller, so it
 * holds a copy of m_alive and checks it after a wait before touching members again.
 */
#include "quintrel_core/features/video_sync/presentation/camera_clock_notice_controller.h"

#include "quintrel_core/features/video_sync/domain/camera_clock_brand.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <utility>

namespace quintrel {

namespace {

AppLogger &clockNoticeLog() { return AppLog::of("video_sync"); }

// Absent values become null, so a missing offset and an offset of 0 give different fingerprints.
Json optionalIntJson(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }

Json optionalTextJson(const std::optional<QString> &value) { return value ? Json(toStd(*value)) : Json(nullptr); }

Json optionalInstantJson(const std::optional<QDateTime> &value)
{
    return value ? Json(value->toMSecsSinceEpoch()) : Json(nullptr);
}

// The values an assessment depends on; equal fingerprints give equal assessments.
Json clockNoticeFingerprint(const SessionVideoSyncAlignmentPtr &alignment, const QStringList &clipOrder,
    const QList<SessionVideoSegment> &segments, const SessionRecordingSummary &session)
{
    Json otherCameras = Json::array();
    for (const auto &camera : session.videoCaptureWindow.otherCameras)
        otherCameras.push_back(optionalIntJson(camera.window.cameraClockErrorMs));
    // Null means there is no alignment; an alignment without placements gives an empty array
    // instead.
    Json placement = nullptr;
    if (alignment) {
        placement = Json::array();
        for (const auto &value : alignment->placementFingerprint())
            placement.push_back(toStd(value));
    }
    Json order = Json::array();
    for (const auto &group : clipOrder)
        order.push_back(toStd(group));
    Json clips = Json::array();
    // assess() skips inputs whose fingerprint is unchanged, so a segment field the assessment
    // starts to use must be added here too, or a change in it alone goes unnoticed.
    for (const auto &segment : segments) {
        clips.push_back(Json::array({toStd(segment.groupId), segment.chapterIndex, segment.sessionStartMs,
            toStd(segment.sourceId), optionalTextJson(segment.sourceFileName),
            optionalInstantJson(segment.captureStartedAt), optionalIntJson(segment.syncOffsetMs),
            optionalTextJson(segment.syncSource), optionalIntJson(segment.autoSyncOffsetMs),
            optionalTextJson(segment.autoSyncSource)}));
    }
    return Json::array({toStd(session.id), session.startedAtUtc().toMSecsSinceEpoch(), session.importSource.has_value(),
        optionalIntJson(session.videoCaptureWindow.cameraClockErrorMs), otherCameras, placement, order, clips});
}

QString changedBrandKeys(const CameraClockLedger &before, const CameraClockLedger &after)
{
    QStringList keys;
    for (const auto brand : kAllCameraClockBrands) {
        const auto was = before.find(brand);
        const auto is = after.find(brand);
        const bool hadEntry = was != before.end();
        const bool hasEntry = is != after.end();
        // A brand counts as changed when its entry was added, removed or altered. The iterators
        // are dereferenced only when both ledgers have the entry.
        if (hadEntry != hasEntry || (hasEntry && !(was->second == is->second)))
            keys.append(cameraClockBrandKey(brand));
    }
    return keys.join(u',');
}

// Gives the queued lambdas a task of the same type to return when the controller is already gone.
QCoro::Task<> clockNoticeStepSkipped() { co_return; }

} // namespace

CameraClockNoticeController::CameraClockNoticeController(CameraClockLedgerStore &store) : m_store(store) {}

CameraClockNoticeController::~CameraClockNoticeController()
{
    *m_alive = false;
}

QCoro::Task<> CameraClockNoticeController::chain()
{
    // A local copy, because a later call may replace m_tail during the wait. The caller keeps
    // waiting for the step that was last when it called, and no member is read afterwards.
    const SharedFuture<> tail = m_tail;
    co_await tail;
}

void CameraClockNoticeController::replaceLedger(CameraClockLedger ledger)
{
    m_ledger = std::move(ledger);
    // Lets assessStep notice that someone else replaced the ledger while it was saving.
    ++m_ledgerVersion;
}

QCoro::Task<> CameraClockNoticeController::assess(SessionVideoSyncAlignmentPtr alignment, QStringList clipOrder,
    QList<SessionVideoSegment> segments, SessionRecordingSummary session)
{
    Json fingerprint = clockNoticeFingerprint(alignment, clipOrder, segments, session);
    // Nothing new to queue, but the caller still waits for the step already on its way.
    if (m_fingerprint && *m_fingerprint == fingerprint)
        return chain();
    m_fingerprint = std::move(fingerprint);
    Inputs inputs {std::move(alignment), std::move(clipOrder), std::move(segments), std::move(session)};
    // Kept for dismissStep, which assesses these inputs again; the copy has to be made before
    // inputs is moved into the lambda.
    m_latestInputs = inputs;
    auto step = [this, alive = m_alive, inputs = std::move(inputs)]() {
        // The flag is tested before any use of this, since the step may start after the destructor
        // ran.
        return *alive ? assessStep(inputs) : clockNoticeStepSkipped();
    };
    m_tail = SharedFuture<>::fromTask(m_queue.run(std::move(step)));
    return chain();
}

// Takes the inputs by value so that the coroutine owns them across its waits, even if assess()
// replaces m_latestInputs meanwhile.
QCoro::Task<> CameraClockNoticeController::assessStep(Inputs inputs)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString sessionId = inputs.session.id;
    try {
        if (!m_ledger) {
            auto loading = m_store.load();
            CameraClockLedger loaded = co_await loading;
            if (!*alive)
                co_return;
            // Checked again after the load, so a ledger set during the wait is not overwritten by
            // the one read from the store.
            if (!m_ledger)
                replaceLedger(std::move(loaded));
        }
        if (isDisposed())
            co_return;
        const CameraClockAssessment assessment = CameraClockNotices::assess(
            inputs.alignment.get(), inputs.clipOrder, *m_ledger, inputs.segments, inputs.session);
        if (assessment.ledger != *m_ledger) {
            const QString brands = changedBrandKeys(*m_ledger, assessment.ledger);
            // The new ledger goes into memory before the save, so a dismissal arriving during the
            // wait builds on it. That dismissal raises m_ledgerVersion, say from 4 to 5; the step
            // then sees its own 4 is outdated and stops before show() could bring the dismissed
            // notice back.
            replaceLedger(assessment.ledger);
            const quint64 version = m_ledgerVersion;
            auto saving = m_store.save(assessment.ledger);
            co_await saving;
            if (!*alive)
                co_return;
            // A dismissal replaced the ledger while it was saved: that one wins.
            if (version != m_ledgerVersion)
                co_return;
            clockNoticeLog().debug("Camera clock measured right; a later wrong clock will be told",
                {{"sessionId", toStd(sessionId)}, {"brands", toStd(brands)}});
        }
        // Logged on a change only, so repeated assessments with the same result do not fill the
        // log.
        if (assessment.withheld != m_withheld) {
            m_withheld = assessment.withheld;
            if (!m_withheld.empty()) {
                Json fields {{"sessionId", toStd(sessionId)}};
                for (const auto &[brand, reason] : m_withheld)
                    fields[toStd(cameraClockBrandKey(brand))] = toStd(cameraClockWithheldReasonName(reason));
                clockNoticeLog().debug("Camera clock notice withheld", fields);
            }
        }
        show(assessment.notice, sessionId);
    } catch (...) {
        if (!*alive)
            co_return;
        // The same inputs are assessed again next time.
        m_fingerprint.reset();
        clockNoticeLog().warning("Camera clock notice could not be assessed",
            {{"sessionId", toStd(sessionId)}, {"error", toStd(ErrorInfo::current().typeName)}});
    }
}

void CameraClockNoticeController::show(const std::optional<CameraClockNotice> &notice, const QString &sessionId)
{
    // An equal notice returns here, so listeners are told only about real changes. m_notice is set
    // before they are notified and they read the new value.
    if (isDisposed() || notice == m_notice)
        return;
    m_notice = notice;
    if (notice) {
        clockNoticeLog().info("Showing the camera clock notice",
            {{"sessionId", toStd(sessionId)}, {"brand", toStd(cameraClockBrandKey(notice->brand))},
                {"clockErrorMs", notice->error.errorMs}, {"kind", toStd(sessionVideoClockErrorKindName(notice->error.kind))},
                {"source", toStd(notice->error.source)}});
    }
    notifyListeners();
}

QCoro::Task<> CameraClockNoticeController::dismiss()
{
    if (!m_notice)
        return chain();
    // Copied first, because show() clears m_notice. The notice disappears at once, without waiting
    // for the save.
    const CameraClockNotice notice = *m_notice;
    show(std::nullopt, {});
    // With no ledger in memory yet, dismissStep applies the dismissal after loading it.
    if (m_ledger)
        replaceLedger(CameraClockNotices::dismiss(*m_ledger, notice));
    auto step = [this, alive = m_alive, notice]() { return *alive ? dismissStep(notice) : clockNoticeStepSkipped(); };
    m_tail = SharedFuture<>::fromTask(m_queue.run(std::move(step)));
    return chain();
}

QCoro::Task<> CameraClockNoticeController::dismissStep(CameraClockNotice notice)
{
    const std::shared_ptr<bool> alive = m_alive;
    const QString brand = cameraClockBrandKey(notice.brand);
    try {
        if (!m_ledger) {
            auto loading = m_store.load();
            CameraClockLedger loaded = co_await loading;
            if (!*alive)
                co_return;
            replaceLedger(CameraClockNotices::dismiss(loaded, notice));
        }
        // Taken when the step runs, so the save includes ledger changes made since the dismissal
        // was queued.
        const CameraClockLedger ledger = *m_ledger;
        auto saving = m_store.save(ledger);
        co_await saving;
        clockNoticeLog().info("Camera clock notice acknowledged", {{"brand", toStd(brand)}});
        if (!*alive)
            co_return;
    } catch (...) {
        // Uses locals only, so it needs no m_alive check. The notice stays hidden and the
        // dismissal stays in the ledger in memory.
        clockNoticeLog().warning("Camera clock notice acknowledgement was not saved",
            {{"brand", toStd(brand)}, {"error", toStd(ErrorInfo::current().typeName)}});
        co_return;
    }
    // Another brand's notice may be due now.
    if (m_latestInputs && !isDisposed()) {
        // Calls the step directly: assess() would compare fingerprints, find these inputs
        // unchanged and do nothing, although the ledger has changed.
        auto reassessing = assessStep(*m_latestInputs);
        co_await reassessing;
    }
}

} // namespace quintrel
