#pragma once

#include "quintrel_core/features/session_video/domain/session_video_alignment.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QString>

#include <QtCore/QStringList>

#include <memory>

namespace quintrel {

// What the sync controllers and the clock notices read of a session's saved video
// alignment beyond a clip's offset; the export timeline's alignment implements it.
class SessionVideoSyncAlignment {
public:
    virtual ~SessionVideoSyncAlignment() = default;
    // The segment's offset to the telemetry in ms.
    virtual qint64 clipOffsetMs(const SessionVideoSegment &segment) const = 0;
    // The recorded anchor start of a clip group, else the fallback.
    virtual qint64 anchorStartMsOf(const QString &groupKey, qint64 fallbackMs) const = 0;
    // The alignment as it is once the reference group's offset is changed to this value.
    virtual std::shared_ptr<const SessionVideoSyncAlignment> withReferenceOffset(qint64 referenceOffsetMs) const = 0;
    // The values that move a clip's place: reference offset, video-to-telemetry offset and the
    // clip identities it records. Equal lists mean the same placement.
    virtual QStringList placementFingerprint() const = 0;
};

using SessionVideoSyncAlignmentPtr = std::shared_ptr<const SessionVideoSyncAlignment>;

// The session's own video alignment as the sync screens read it.
class SessionVideoSyncAlignmentOf final : public SessionVideoSyncAlignment {
public:
    explicit SessionVideoSyncAlignmentOf(SessionVideoAlignment alignment) : m_alignment(std::move(alignment)) {}
    static SessionVideoSyncAlignmentPtr of(SessionVideoAlignment alignment);

    qint64 clipOffsetMs(const SessionVideoSegment &segment) const override { return m_alignment.clipOffsetMs(segment); }
    qint64 anchorStartMsOf(const QString &groupKey, qint64 fallbackMs) const override
    {
        return m_alignment.anchorStartMsOf(groupKey, fallbackMs);
    }
    SessionVideoSyncAlignmentPtr withReferenceOffset(qint64 referenceOffsetMs) const override;
    QStringList placementFingerprint() const override;
    const SessionVideoAlignment &alignment() const { return m_alignment; }

private:
    SessionVideoAlignment m_alignment;
};

} // namespace quintrel
