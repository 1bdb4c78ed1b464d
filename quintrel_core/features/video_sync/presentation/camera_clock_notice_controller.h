#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/domain/camera_clock_notices.h"
#include "quintrel_core/features/video_sync/domain/session_video_sync_alignment.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <optional>

namespace quintrel {

// Publishes the one camera clock notice to show for the open session. Assessments and ledger
// writes run one after another on a serial queue in the order asked; a dismissal changes the
// ledger in memory at once, so an assessment saving at that moment shows nothing. UI thread
// only; steps still queued when the controller goes end without touching it (the store must
// outlive them). Logs to "video_sync".
class CameraClockNoticeController final : public ChangeNotifier {
public:
    explicit CameraClockNoticeController(CameraClockLedgerStore &store);
    ~CameraClockNoticeController() override;

    // The step that will have assessed these inputs; unchanged inputs queue nothing.
    QCoro::Task<> assess(SessionVideoSyncAlignmentPtr alignment, QStringList clipOrder,
        QList<SessionVideoSegment> segments, SessionRecordingSummary session);
    // The step that will have recorded the acknowledgement of the shown notice.
    QCoro::Task<> dismiss();

    const std::optional<CameraClockNotice> &notice() const { return m_notice; }
    const std::map<CameraClockBrand, CameraClockWithheldReason> &withheld() const { return m_withheld; }

private:
    struct Inputs {
        SessionVideoSyncAlignmentPtr alignment;
        QStringList clipOrder;
        QList<SessionVideoSegment> segments;
        SessionRecordingSummary session;
    };

    QCoro::Task<> assessStep(Inputs inputs);
    QCoro::Task<> dismissStep(CameraClockNotice notice);
    void show(const std::optional<CameraClockNotice> &notice, const QString &sessionId);
    void replaceLedger(CameraClockLedger ledger);
    QCoro::Task<> chain();

    CameraClockLedgerStore &m_store;
    // Queued steps hold a copy and stop once the controller is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    SerialQueue m_queue;
    SharedFuture<> m_tail = SharedFuture<>::ready();
    std::optional<CameraClockLedger> m_ledger;
    quint64 m_ledgerVersion = 0; // moves on whenever the ledger in memory is replaced
    std::optional<Inputs> m_latestInputs;
    std::optional<Json> m_fingerprint;
    std::optional<CameraClockNotice> m_notice;
    std::map<CameraClockBrand, CameraClockWithheldReason> m_withheld;
};

} // namespace quintrel
