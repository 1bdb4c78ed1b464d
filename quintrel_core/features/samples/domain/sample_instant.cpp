#include "quintrel_core/features/samples/domain/sample_instant.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

namespace quintrel {

QDateTime SampleInstant::toDateTime() const
{
    // Floor division keeps instants before the epoch on the right millisecond.
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms, isUtc ? QTimeZone::utc() : QTimeZone::systemTimeZone());
}

SampleInstant SampleInstant::fromDateTime(const QDateTime &value)
{
    return {value.toMSecsSinceEpoch() * 1000, value.timeSpec() == Qt::UTC};
}

} // namespace quintrel
