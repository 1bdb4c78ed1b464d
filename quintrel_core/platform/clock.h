#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QtGlobal>

namespace quintrel {

// Source of time for all logic: UTC wall time and a monotonic time that never jumps.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowUtcMs() const = 0;
    virtual qint64 nowUtcUs() const { return nowUtcMs() * 1000; }
    virtual qint64 monotonicMs() const = 0;
    QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowUtcMs(), Qt::UTC); }
};

class SystemClock final : public Clock {
public:
    qint64 nowUtcMs() const override;
    qint64 nowUtcUs() const override;
    qint64 monotonicMs() const override;
};

} // namespace quintrel
