/*
 * Decides whether the user should be told that a camera brand's clock is wrong, from one session's
 * measured errors and a ledger of earlier verdicts. assess sorts the brand of each measurable
 * group into right, kept or notice, then records right brands in a copy of the ledger, and finally
 * checks the notices against that updated copy. dismiss marks a notice's brand as told. Both
 * return a new ledger, which the caller has to keep for the next call.
 */
#include "quintrel_core/features/video_sync/domain/camera_clock_notices.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/domain/camera_clock_brand.h"

#include <QtCore/QSet>

#include <algorithm>
#include <set>
#include <vector>

namespace quintrel {

QString cameraClockWithheldReasonName(CameraClockWithheldReason reason)
{
    switch (reason) {
    case CameraClockWithheldReason::alreadyTold: return QStringLiteral("alreadyTold");
    case CameraClockWithheldReason::setSince: return QStringLiteral("setSince");
    case CameraClockWithheldReason::setByQuintrel: return QStringLiteral("setByQuintrel");
    }
    return {};
}

namespace CameraClockNotices {

CameraClockAssessment assess(const SessionVideoSyncAlignment *alignment, const QStringList &clipOrder,
    const CameraClockLedger &ledger, const QList<SessionVideoSegment> &segments, const SessionRecordingSummary &session)
{
    const QDateTime sessionStart = session.startedAtUtc();
    const qint64 sessionStartMs = sessionStart.toMSecsSinceEpoch();

    std::vector<CameraClockNotice> notices;
    std::set<CameraClockBrand> kept;
    std::set<CameraClockBrand> right;
    QSet<QString> seenGroups;
    const auto hasNotice = [&notices](CameraClockBrand brand) {
        return std::any_of(notices.begin(), notices.end(), [brand](const auto &n) { return n.brand == brand; });
    };
    if (alignment) {
        // Arrival order matters: it decides which group speaks for a brand and which brand's
        // notice is returned.
        for (const auto &segment : sessionVideoSegmentsInArrivalOrder(clipOrder, segments)) {
            if (seenGroups.contains(segment.groupId))
                continue;
            // Marked before measuring, so a group that cannot be measured is not tried again at
            // its next chapter.
            seenGroups.insert(segment.groupId);
            const auto error = SessionVideoClockError::measure(*alignment, segment.groupId, segments, session);
            const auto first = SessionVideoClockError::firstChapterOf(segments, segment.groupId);
            if (!error || !first)
                continue;
            const CameraClockBrand brand = cameraClockBrandOf(*first);
            // Groups of one brand may disagree and put it in several sets; the loops below let a
            // notice win over both right and kept.
            if (!error->warrantsWarning())
                right.insert(brand);
            else if (error->isKeptBy(session))
                kept.insert(brand);
            else if (!hasNotice(brand))
                notices.push_back({brand, *error, segment.groupId, sessionStart});
        }
    }

    CameraClockAssessment assessment;
    assessment.ledger = ledger;
    for (const auto brand : right) {
        // Writing ok here with this session's start would make the notice check below answer
        // setSince and silence the brand's own notice.
        if (hasNotice(brand))
            continue;
        const auto entry = assessment.ledger.find(brand);
        // A newer session's verdict is not overwritten by an older one.
        if (entry != assessment.ledger.end() && entry->second.sessionStartedAt.toMSecsSinceEpoch() > sessionStartMs)
            continue;
        // Replacing told with ok is what arms the brand again: told in session 1, right in session
        // 2, wrong in session 3 gives a new notice.
        assessment.ledger[brand] = {CameraClockLedgerState::ok, sessionStart};
    }
    for (const auto &notice : notices) {
        const auto entry = assessment.ledger.find(notice.brand);
        // Strictly older: an ok from 2000 ms withholds a notice for a session starting at 2000 but
        // not at 2001.
        if (entry == assessment.ledger.end()
            || (entry->second.state == CameraClockLedgerState::ok
                && entry->second.sessionStartedAt.toMSecsSinceEpoch() < sessionStartMs)) {
            // Later brands are neither returned nor withheld. Once the first is dismissed, the
            // next assess can return the second.
            if (!assessment.notice)
                assessment.notice = notice;
        } else if (entry->second.state == CameraClockLedgerState::told) {
            assessment.withheld[notice.brand] = CameraClockWithheldReason::alreadyTold;
        } else {
            assessment.withheld[notice.brand] = CameraClockWithheldReason::setSince;
        }
    }
    for (const auto brand : kept) {
        if (!hasNotice(brand))
            assessment.withheld[brand] = CameraClockWithheldReason::setByQuintrel;
    }
    return assessment;
}

CameraClockLedger dismiss(const CameraClockLedger &ledger, const CameraClockNotice &notice)
{
    CameraClockLedger next = ledger;
    // Stamped with the notice's session, not the current time, so assess lets a session starting
    // then or later replace it with ok.
    next[notice.brand] = {CameraClockLedgerState::told, notice.sessionStartedAt};
    return next;
}

} // namespace CameraClockNotices

} // namespace quintrel
