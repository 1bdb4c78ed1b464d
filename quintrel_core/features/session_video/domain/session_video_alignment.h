#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <stdexcept>

namespace quintrel {

// How the offset of a clip group was obtained; "reference" comes from placementOf only.
namespace SessionVideoAlignmentPlacements {
inline constexpr QStringView calibration = u"calibration";
inline constexpr QStringView native = u"native";
inline constexpr QStringView uncalibrated = u"uncalibrated";
inline constexpr QStringView clip = u"clip";
inline constexpr QStringView reference = u"reference";
} // namespace SessionVideoAlignmentPlacements

// Asked to apply a phone clock lag twice.
class SessionVideoAlignmentStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Where the footage of each clip group lies on the session timeline. An offset is footage
// position minus session time, counted from the group's anchor start (its earliest clip).
// Immutable; derived without any input or output.
class SessionVideoAlignment {
public:
    struct Fields {
        qint64 referenceOffsetMs = 0;
        std::optional<QString> referenceGroupKey;
        std::optional<QString> referenceSourceId;
        qint64 referenceAnchorStartMs = 0;
        QString placement = SessionVideoAlignmentPlacements::calibration.toString();
        std::optional<QString> calibratedGroupKey;
        std::optional<QString> calibratedSourceId;
        std::optional<qint64> calibrationOffsetMs;
        std::optional<qint64> calibratedAnchorStartMs;
        QHash<QString, qint64> anchorStartMsByGroup;
        qint64 phoneClockLagMs = 0;

        bool operator==(const Fields &) const = default;
    };

    SessionVideoAlignment() = default;
    explicit SessionVideoAlignment(Fields fields) : m_fields(std::move(fields)) {}

    // The calibration values are those stored on the session summary.
    static SessionVideoAlignment resolve(const std::optional<SessionVideoSegment> &referenceClip,
                                         const QList<SessionVideoSegment> &clips,
                                         const std::optional<QString> &videoAlignmentFootageId,
                                         const std::optional<QString> &videoAlignmentId, qint64 videoTelemetryOffsetMs);

    // The group id, else the local path.
    static QString groupKeyOf(const SessionVideoSegment &clip);

    qint64 referenceOffsetMs() const { return m_fields.referenceOffsetMs; }
    const std::optional<QString> &referenceGroupKey() const { return m_fields.referenceGroupKey; }
    const std::optional<QString> &referenceSourceId() const { return m_fields.referenceSourceId; }
    qint64 referenceAnchorStartMs() const { return m_fields.referenceAnchorStartMs; }
    const QString &placement() const { return m_fields.placement; }
    const std::optional<QString> &calibratedGroupKey() const { return m_fields.calibratedGroupKey; }
    const std::optional<QString> &calibratedSourceId() const { return m_fields.calibratedSourceId; }
    std::optional<qint64> calibrationOffsetMs() const { return m_fields.calibrationOffsetMs; }
    std::optional<qint64> calibratedAnchorStartMs() const { return m_fields.calibratedAnchorStartMs; }
    const QHash<QString, qint64> &anchorStartMsByGroup() const { return m_fields.anchorStartMsByGroup; }
    qint64 phoneClockLagMs() const { return m_fields.phoneClockLagMs; }
    const Fields &fields() const { return m_fields; }

    qint64 clipOffsetMs(const SessionVideoSegment &clip) const;
    qint64 anchorStartMsOf(const QString &groupKey, qint64 fallbackMs) const;
    // The offset of a group without a sync offset of its own.
    qint64 unalignedClipOffsetMs(qint64 anchorStartMs, const QString &groupKey, const QString &sourceId) const;
    QString placementOf(const SessionVideoSegment &clip) const;

    // Throws SessionVideoAlignmentStateError when a lag is already applied.
    SessionVideoAlignment withPhoneClockLag(qint64 lagMs) const;
    SessionVideoAlignment withReferenceOffset(qint64 offsetMs) const;
    // Whether a new reference offset becomes the session's calibration rather than the clip's own.
    bool savesReferenceOnSummary() const;
    bool calibratesReference() const;

    std::size_t hash() const;
    bool operator==(const SessionVideoAlignment &) const = default;

private:
    Fields m_fields;
};

inline size_t qHash(const SessionVideoAlignment &alignment, size_t seed = 0)
{
    return alignment.hash() ^ seed;
}

} // namespace quintrel
