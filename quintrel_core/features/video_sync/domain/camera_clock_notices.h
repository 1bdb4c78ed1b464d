#pragma once

#include "quintrel_core/features/video_sync/domain/camera_clock_ledger.h"
#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <optional>

namespace quintrel {

class SessionVideoSyncAlignment;
struct SessionRecordingSummary;
struct SessionVideoSegment;

// alreadyTold: the brand was told; setSince: a session at least as new measured it right;
// setByQuintrel: the session's own capture windows hold this error already.
enum class CameraClockWithheldReason { alreadyTold, setSince, setByQuintrel };

QString cameraClockWithheldReasonName(CameraClockWithheldReason reason);

struct CameraClockAssessment {
    std::optional<CameraClockNotice> notice;
    CameraClockLedger ledger;
    std::map<CameraClockBrand, CameraClockWithheldReason> withheld;

    bool operator==(const CameraClockAssessment &) const = default;
};

// Once per brand: a wrong camera clock is told until the user acknowledges it, and again only
// after a later session has measured that brand's clock right. Pure.
namespace CameraClockNotices {

// alignment may be null: then no clock error can be measured.
CameraClockAssessment assess(const SessionVideoSyncAlignment *alignment, const QStringList &clipOrder,
    const CameraClockLedger &ledger, const QList<SessionVideoSegment> &segments, const SessionRecordingSummary &session);
CameraClockLedger dismiss(const CameraClockLedger &ledger, const CameraClockNotice &notice);

} // namespace CameraClockNotices

} // namespace quintrel
