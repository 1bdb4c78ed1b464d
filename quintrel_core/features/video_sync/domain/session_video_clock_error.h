#pragma once

#include <QtCore/QtGlobal>

namespace quintrel {

enum class SessionVideoClockErrorKind { clock, timeZone };

// A clock error's size in whole units, rounded as the notice states it.
struct SessionVideoClockErrorMagnitude {
    qint64 days = 0;
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;

    bool operator==(const SessionVideoClockErrorMagnitude &) const = default;
};

// How wrong a camera's clock was; positive when the camera ran ahead of the session.
struct SessionVideoClockError {
    qint64 errorMs = 0;
    SessionVideoClockErrorKind kind = SessionVideoClockErrorKind::clock;

    SessionVideoClockErrorMagnitude magnitude() const;

    bool operator==(const SessionVideoClockError &) const = default;
};

enum class CameraClockBrand { goPro, dji, insta360, other };

struct CameraClockNotice {
    CameraClockBrand brand = CameraClockBrand::other;
    SessionVideoClockError error;

    bool operator==(const CameraClockNotice &) const = default;
};

} // namespace quintrel
