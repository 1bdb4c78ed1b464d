/*
 * Works out, for each clip group, the offset that maps session time to a position in its footage.
 * resolve() finds the earliest start of each group, decides which clip carries the calibration and
 * places the reference clip, leaving the result in an immutable Fields value. clipOffsetMs() and
 * placementOf() then answer for single clips by walking the same sequence of cases, so a change to
 * one needs the matching change in the other. withPhoneClockLag() and withReferenceOffset() return
 * adjusted copies.
 */
#include "quintrel_core/features/session_video/domain/session_video_alignment.h"

#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"

#include <functional>

namespace quintrel {

namespace {

// An absent key matches nothing, not even an empty string.
bool alignmentKeyEquals(const std::optional<QString> &key, const QString &other)
{
    return key && *key == other;
}

// The result depends on the order of the calls, so equal values must be fed in the same order.
std::size_t alignmentHashCombine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The added 1 keeps a present value that hashes to 0 apart from an absent one.
std::size_t alignmentOptionalHash(const std::optional<QString> &value)
{
    return value ? ::qHash(*value) + 1 : 0;
}

std::size_t alignmentOptionalHash(const std::optional<qint64> &value)
{
    return value ? ::qHash(*value) + 1 : 0;
}

} // namespace

// A clip without a group id forms a group of its own under its path.
QString SessionVideoAlignment::groupKeyOf(const SessionVideoSegment &clip)
{
    return clip.groupId.isEmpty() ? clip.localPath : clip.groupId;
}

SessionVideoAlignment SessionVideoAlignment::resolve(const std::optional<SessionVideoSegment> &referenceClip,
                                                     const QList<SessionVideoSegment> &clips,
                                                     const std::optional<QString> &videoAlignmentFootageId,
                                                     const std::optional<QString> &videoAlignmentId,
                                                     qint64 videoTelemetryOffsetMs)
{
    Fields out;
    // The smallest start wins whatever the list order: clips of one group at 5000 and 2000 give an
    // anchor of 2000.
    for (const SessionVideoSegment &clip : clips) {
        const QString key = groupKeyOf(clip);
        const auto found = out.anchorStartMsByGroup.constFind(key);
        if (found == out.anchorStartMsByGroup.cend() || clip.sessionStartMs < *found)
            out.anchorStartMsByGroup.insert(key, clip.sessionStartMs);
    }
    // The group keys stay absent here, so later lookups go by the no-calibration cases with a
    // reference anchor of 0.
    if (!referenceClip) {
        out.referenceOffsetMs = videoTelemetryOffsetMs;
        out.placement = SessionVideoAlignmentPlacements::calibration.toString();
        return SessionVideoAlignment(std::move(out));
    }

    const SessionVideoSegment &reference = *referenceClip;
    const QString referenceKey = groupKeyOf(reference);
    // The reference may be absent from clips; its own start then serves as the anchor.
    const qint64 referenceAnchor = out.anchorStartMsByGroup.value(referenceKey, reference.sessionStartMs);
    const bool calibrates = sessionVideoSummaryCalibrates(reference, videoAlignmentFootageId);

    std::optional<SessionVideoSegment> calibration;
    // An offset of 0 without a footage id counts as no calibration at all.
    if (videoTelemetryOffsetMs != 0 || videoAlignmentFootageId) {
        // The first clip that the stored footage id names takes precedence over the reference
        // clip.
        if (videoAlignmentFootageId) {
            for (const SessionVideoSegment &clip : clips) {
                if (sessionVideoFootageIdNames(clip, *videoAlignmentFootageId)) {
                    calibration = clip;
                    break;
                }
            }
        }
        if (!calibration && calibrates)
            calibration = reference;
    }
    // A stored offset measured against an older calibration of this footage no longer holds.
    const bool superseded = reference.syncOffsetMs && reference.summaryAlignmentId && calibrates
                            && reference.summaryAlignmentId != videoAlignmentId;
    // An absent videoAlignmentId also differs from the clip's id and supersedes it. The reference
    // then replaces whatever clip was found above, and its own sync offset is ignored below.
    if (superseded)
        calibration = reference;

    const auto anchorOf = [&out](const SessionVideoSegment &clip) {
        return out.anchorStartMsByGroup.value(groupKeyOf(clip), clip.sessionStartMs);
    };

    if (!reference.syncOffsetMs || superseded) {
        const std::optional<QString> calibratedKey
            = calibration ? std::optional<QString>(groupKeyOf(*calibration)) : std::nullopt;
        // Groups are compared, not clips, so another clip of the reference's group calibrates the
        // reference too. An absent calibratedKey never equals the key.
        if (calibratedKey == referenceKey) {
            out.referenceOffsetMs = videoTelemetryOffsetMs;
            out.placement = SessionVideoAlignmentPlacements::calibration.toString();
        } else if (CameraSourceIds::isPhone(reference.sourceId)) {
            // A phone recording is placed by its session start alone: with an anchor of 3000 the
            // offset is -3000, so session time 3000 falls on footage position 0.
            out.referenceOffsetMs = -referenceAnchor;
            out.placement = SessionVideoAlignmentPlacements::native.toString();
        } else {
            out.referenceOffsetMs = 0;
            out.placement = SessionVideoAlignmentPlacements::uncalibrated.toString();
        }
        out.calibratedGroupKey = calibratedKey;
        // The calibration is recorded even when it belongs to another group, because
        // unalignedClipOffsetMs() places the remaining groups from it.
        if (calibration) {
            out.calibratedSourceId = calibration->sourceId;
            out.calibrationOffsetMs = videoTelemetryOffsetMs;
            out.calibratedAnchorStartMs = anchorOf(*calibration);
        }
    } else {
        out.referenceOffsetMs = *reference.syncOffsetMs;
        out.placement = SessionVideoAlignmentPlacements::clip.toString();
        // The reference keeps its own offset, while a calibration on another group stays the base
        // for groups that have none.
        if (calibration && groupKeyOf(*calibration) != referenceKey) {
            out.calibratedGroupKey = groupKeyOf(*calibration);
            out.calibratedSourceId = calibration->sourceId;
            out.calibrationOffsetMs = videoTelemetryOffsetMs;
            out.calibratedAnchorStartMs = anchorOf(*calibration);
        } else {
            // With no other group calibrated, the reference's own offset becomes that base.
            out.calibratedGroupKey = referenceKey;
            out.calibratedSourceId = reference.sourceId;
            out.calibrationOffsetMs = *reference.syncOffsetMs;
            out.calibratedAnchorStartMs = referenceAnchor;
        }
    }
    out.referenceGroupKey = referenceKey;
    out.referenceSourceId = reference.sourceId;
    out.referenceAnchorStartMs = referenceAnchor;
    return SessionVideoAlignment(std::move(out));
}

qint64 SessionVideoAlignment::clipOffsetMs(const SessionVideoSegment &clip) const
{
    const QString key = groupKeyOf(clip);
    // This comes before the clip's own sync offset, so all clips of the reference group share one
    // offset.
    if (alignmentKeyEquals(m_fields.referenceGroupKey, key))
        return m_fields.referenceOffsetMs;
    // A clip's stored offset does not contain the lag, so it is taken off here; the reference and
    // calibration offsets already had it removed in withPhoneClockLag().
    if (clip.syncOffsetMs)
        return *clip.syncOffsetMs - m_fields.phoneClockLagMs;
    return unalignedClipOffsetMs(anchorStartMsOf(key, clip.sessionStartMs), key, clip.sourceId);
}

// The fallback serves groups that were not among the clips given to resolve().
qint64 SessionVideoAlignment::anchorStartMsOf(const QString &groupKey, qint64 fallbackMs) const
{
    return m_fields.anchorStartMsByGroup.value(groupKey, fallbackMs);
}

qint64 SessionVideoAlignment::unalignedClipOffsetMs(qint64 anchorStartMs, const QString &groupKey,
                                                    const QString &sourceId) const
{
    if (alignmentKeyEquals(m_fields.referenceGroupKey, groupKey))
        return m_fields.referenceOffsetMs;
    const bool phone = CameraSourceIds::isPhone(sourceId);
    if (!m_fields.calibratedGroupKey) {
        if (phone)
            return -anchorStartMs - m_fields.phoneClockLagMs;
        // Keeps the distance between the two anchors: a reference offset of 500 at anchor 1000
        // gives a group at anchor 4000 the offset 500 + 1000 - 4000 = -2500.
        return m_fields.referenceOffsetMs + m_fields.referenceAnchorStartMs - anchorStartMs;
    }
    // A calibration from a source that is not a phone says nothing about a phone's placement, so
    // other phone groups keep their session start. A phone calibration does move them.
    if (*m_fields.calibratedGroupKey != groupKey && phone && !CameraSourceIds::isPhone(m_fields.calibratedSourceId))
        return -anchorStartMs - m_fields.phoneClockLagMs;
    // The lag is not subtracted again, as calibrationOffsetMs already includes it. For the
    // calibrated group the anchors cancel out and the calibration offset itself remains.
    return m_fields.calibrationOffsetMs.value_or(0) + m_fields.calibratedAnchorStartMs.value_or(0) - anchorStartMs;
}

// Follows the cases of clipOffsetMs() and unalignedClipOffsetMs() in the same order, so that the
// label fits the offset returned there.
QString SessionVideoAlignment::placementOf(const SessionVideoSegment &clip) const
{
    const QString key = groupKeyOf(clip);
    if (alignmentKeyEquals(m_fields.referenceGroupKey, key))
        return m_fields.placement;
    if (clip.syncOffsetMs)
        return SessionVideoAlignmentPlacements::clip.toString();
    const bool phone = CameraSourceIds::isPhone(clip.sourceId);
    if (!m_fields.calibratedGroupKey)
        return (phone ? SessionVideoAlignmentPlacements::native : SessionVideoAlignmentPlacements::reference).toString();
    if (*m_fields.calibratedGroupKey != key && phone && !CameraSourceIds::isPhone(m_fields.calibratedSourceId))
        return SessionVideoAlignmentPlacements::native.toString();
    return SessionVideoAlignmentPlacements::calibration.toString();
}

SessionVideoAlignment SessionVideoAlignment::withPhoneClockLag(qint64 lagMs) const
{
    // A lag of 0 passes even when one is already applied, since this test precedes the throw.
    if (lagMs == 0)
        return *this;
    if (m_fields.phoneClockLagMs != 0)
        throw SessionVideoAlignmentStateError("The phone-clock lag is already applied.");
    Fields out = m_fields;
    // Shared offsets are shifted once here, for example 500 with a lag of 120 becomes 380; offsets
    // derived per clip subtract the stored lag when they are asked for.
    out.referenceOffsetMs -= lagMs;
    if (out.calibrationOffsetMs)
        *out.calibrationOffsetMs -= lagMs;
    out.phoneClockLagMs = lagMs;
    return SessionVideoAlignment(std::move(out));
}

SessionVideoAlignment SessionVideoAlignment::withReferenceOffset(qint64 offsetMs) const
{
    // An unchanged offset also keeps the old placement label.
    if (offsetMs == m_fields.referenceOffsetMs)
        return *this;
    // Decided on the fields before the change, because the block below overwrites the calibrated
    // group.
    const bool saves = m_fields.referenceGroupKey && savesReferenceOnSummary();
    Fields out = m_fields;
    out.referenceOffsetMs = offsetMs;
    if (m_fields.referenceGroupKey)
        out.placement = (saves ? SessionVideoAlignmentPlacements::calibration : SessionVideoAlignmentPlacements::clip)
                            .toString();
    // Making the reference the calibration lets groups placed from it move along. Otherwise the
    // calibration of the other group stays and only the reference group moves.
    if (saves) {
        out.calibratedGroupKey = m_fields.referenceGroupKey;
        out.calibratedSourceId = m_fields.referenceSourceId;
        out.calibrationOffsetMs = offsetMs;
        out.calibratedAnchorStartMs = m_fields.referenceAnchorStartMs;
    }
    return SessionVideoAlignment(std::move(out));
}

bool SessionVideoAlignment::savesReferenceOnSummary() const
{
    return !m_fields.calibratedGroupKey || calibratesReference();
}

bool SessionVideoAlignment::calibratesReference() const
{
    // The first test matters: two absent keys would compare equal.
    return m_fields.calibratedGroupKey && m_fields.calibratedGroupKey == m_fields.referenceGroupKey;
}

// Covers the same fields as the defaulted comparison, so equal alignments hash alike.
std::size_t SessionVideoAlignment::hash() const
{
    std::size_t seed = 0;
    seed = alignmentHashCombine(seed, ::qHash(m_fields.referenceOffsetMs));
    seed = alignmentHashCombine(seed, alignmentOptionalHash(m_fields.referenceGroupKey));
    seed = alignmentHashCombine(seed, alignmentOptionalHash(m_fields.referenceSourceId));
    seed = alignmentHashCombine(seed, ::qHash(m_fields.referenceAnchorStartMs));
    seed = alignmentHashCombine(seed, ::qHash(m_fields.placement));
    seed = alignmentHashCombine(seed, alignmentOptionalHash(m_fields.calibratedGroupKey));
    seed = alignmentHashCombine(seed, alignmentOptionalHash(m_fields.calibratedSourceId));
    seed = alignmentHashCombine(seed, alignmentOptionalHash(m_fields.calibrationOffsetMs));
    seed = alignmentHashCombine(seed, alignmentOptionalHash(m_fields.calibratedAnchorStartMs));
    seed = alignmentHashCombine(seed, ::qHash(m_fields.phoneClockLagMs));
    // order-independent over the map's pairs
    std::size_t anchors = 0;
    // Equal QHash maps may iterate in different orders, hence the sum. Mixing each key with its
    // value first keeps swapped values from cancelling out.
    for (auto it = m_fields.anchorStartMsByGroup.cbegin(); it != m_fields.anchorStartMsByGroup.cend(); ++it)
        anchors += alignmentHashCombine(::qHash(it.key()), ::qHash(it.value()));
    return alignmentHashCombine(seed, anchors);
}

} // namespace quintrel
