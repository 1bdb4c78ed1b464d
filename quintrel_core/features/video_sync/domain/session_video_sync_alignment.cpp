/*
 * Adapts a session's video alignment to the interface used for syncing, wrapping each changed
 * alignment in a new shared immutable object, and flattens the values that decide a clip's place
 * into a list of strings for comparison.
 */
#include "quintrel_core/features/video_sync/domain/session_video_sync_alignment.h"

namespace quintrel {

namespace {

QString syncAlignmentOptionalText(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

QString syncAlignmentOptionalNumber(const std::optional<qint64> &value)
{
    return value ? QString::number(*value) : QString();
}

} // namespace

SessionVideoSyncAlignmentPtr SessionVideoSyncAlignmentOf::of(SessionVideoAlignment alignment)
{
    return std::make_shared<SessionVideoSyncAlignmentOf>(std::move(alignment));
}

SessionVideoSyncAlignmentPtr SessionVideoSyncAlignmentOf::withReferenceOffset(qint64 referenceOffsetMs) const
{
    return of(m_alignment.withReferenceOffset(referenceOffsetMs));
}

QStringList SessionVideoSyncAlignmentOf::placementFingerprint() const
{
    const SessionVideoAlignment::Fields &f = m_alignment.fields();
    // Entries are compared by position, so their order must stay fixed. A missing number becomes
    // an empty string and stays distinct from "0", while a missing text equals an empty one.
    return {QString::number(f.referenceOffsetMs), syncAlignmentOptionalText(f.referenceGroupKey),
            syncAlignmentOptionalText(f.referenceSourceId), QString::number(f.referenceAnchorStartMs), f.placement,
            syncAlignmentOptionalText(f.calibratedGroupKey), syncAlignmentOptionalText(f.calibratedSourceId),
            syncAlignmentOptionalNumber(f.calibrationOffsetMs), QString::number(f.phoneClockLagMs)};
}

} // namespace quintrel
