/*
 * Converts a QDateTime to epoch microseconds; its millisecond source leaves the last three digits
 * zero.
 */
#include "quintrel_core/features/samples/domain/sample_instant.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>

namespace quintrel {

SampleInstant SampleInstant::fromDateTime(const QDateTime &value)
{
    return {value.toMSecsSinceEpoch() * 1000, value.timeSpec() == Qt::UTC};
}

} // namespace quintrel
