#pragma once

#include <QtCore/QtGlobal>

class QDateTime;

namespace quintrel {

// An instant to the microsecond, marked UTC or local; the mark only chooses the zone of
// its calendar fields.
struct SampleInstant {
    qint64 micros = 0;
    bool isUtc = true;

    bool operator==(const SampleInstant &) const = default;
    SampleInstant plusMicros(qint64 delta) const { return {micros + delta, isUtc}; }
    static SampleInstant fromDateTime(const QDateTime &value);
};

} // namespace quintrel
