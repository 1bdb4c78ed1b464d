#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QHashFunctions>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <optional>

namespace quintrel {

class SessionVideoSyncAlignment;
struct SessionRecordingSummary;
struct SessionVideoSegment;

enum class SessionVideoClockErrorKind { clock, timeZone };

// A clock error's size in whole units, rounded as the notice states it.
struct SessionVideoClockErrorMagnitude {
    qint64 days = 0;
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;

    bool operator==(const SessionVideoClockErrorMagnitude &) const = default;
};

QString sessionVideoClockErrorKindName(SessionVideoClockErrorKind kind);

// How wrong a camera's clock was, measured from a saved alignment: the camera's start time
// minus the true start time (positive: the camera ran ahead), and the sync source the
// alignment came from ("chirp", "goproGps", "rpm" or "manual").
struct SessionVideoClockError {
    static constexpr qint64 kWarningThresholdMs = 30'000;
    static constexpr qint64 kKeptToleranceMs = 30'000;

    qint64 errorMs = 0;
    SessionVideoClockErrorKind kind = SessionVideoClockErrorKind::clock;
    QString source;

    // The error of the group's first chapter under the alignment, when the group's offset is
    // known from a measured method or by hand.
    static std::optional<SessionVideoClockError> measure(const SessionVideoSyncAlignment &alignment,
        const QString &groupId, const QList<SessionVideoSegment> &chapters, const SessionRecordingSummary &session);
    static std::optional<SessionVideoClockError> ofClip(const SessionVideoSegment &chapter, qint64 offsetMs,
        const SessionRecordingSummary &session, const QString &source);
    // A whole number of quarter hours (2 or more, within 26 h, 2 min residue) is a time zone.
    static SessionVideoClockErrorKind classify(qint64 errorMs);
    static std::optional<SessionVideoSegment> firstChapterOf(
        const QList<SessionVideoSegment> &chapters, const QString &groupId);
    static SessionVideoClockErrorMagnitude magnitudeOf(qint64 errorMs, SessionVideoClockErrorKind kind);

    bool warrantsWarning() const;
    // The session's own capture window already recorded about this error.
    bool isKeptBy(const SessionRecordingSummary &session) const;
    SessionVideoClockErrorMagnitude magnitude() const { return magnitudeOf(errorMs, kind); }
    // "SessionVideoClockError(errorMs: -95000, kind: clock, source: chirp)"
    QString toString() const;

    bool operator==(const SessionVideoClockError &) const = default;
};

size_t qHash(const SessionVideoClockError &error, size_t seed = 0);

// Measures the group's error and logs it with the trigger ("auto_sync", "manual_save").
std::optional<SessionVideoClockError> logSessionVideoClockError(const SessionVideoSyncAlignment &alignment,
    const QString &groupId, const QList<SessionVideoSegment> &chapters, const SessionRecordingSummary &session,
    const QString &trigger);

enum class CameraClockBrand { goPro, dji, insta360, other };

// A wrong camera clock to tell the user about: the brand, the error, the clip group that showed
// it and the start of the session it was measured in (UTC).
struct CameraClockNotice {
    CameraClockBrand brand = CameraClockBrand::other;
    SessionVideoClockError error;
    QString groupId;
    QDateTime sessionStartedAt;

    bool operator==(const CameraClockNotice &other) const
    {
        return brand == other.brand && error == other.error && groupId == other.groupId
            && sessionStartedAt.toMSecsSinceEpoch() == other.sessionStartedAt.toMSecsSinceEpoch();
    }
};

} // namespace quintrel
