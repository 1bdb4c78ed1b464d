/*
 * Declares a heart-rate reading that is either a plain record or a light reference to a table row,
 * behind one set of getters.
 */
#pragma once

#include "quintrel_core/features/samples/domain/sample_instant.h"

#include <QtCore/QtGlobal>

#include <optional>
#include <variant>

namespace quintrel {

class HeartRateSampleTable;

struct HeartRateSampleRecord {
    qint64 elapsedMs = 0;
    SampleInstant timestamp;
    qint64 heartRateBpm = 0;
    std::optional<bool> sensorContactDetected;
    bool operator==(const HeartRateSampleRecord &) const = default;
};

// One heart-rate reading: a view of a table row (valid while the table lives) or a
// free-standing record.
class SessionHeartRateSample {
public:
    // Not explicit, so a record can be returned where a sample is expected, as copyWith does.
    SessionHeartRateSample(HeartRateSampleRecord record) : value_(record) {}
    SessionHeartRateSample(const HeartRateSampleTable &table, int row) : value_(RowRef{&table, row}) {}

    // Index 0 is RowRef, so this depends on the order of the variant's alternatives.
    bool isRowView() const { return value_.index() == 0; }
    qint64 elapsedMs() const;
    SampleInstant timestamp() const;
    qint64 heartRateBpm() const;
    std::optional<bool> sensorContactDetected() const;

    HeartRateSampleRecord stored() const;
    SessionHeartRateSample copyWith(qint64 elapsedMs, SampleInstant timestamp) const;

    bool operator==(const SessionHeartRateSample &other) const;

private:
    // Holds a bare pointer without ownership, which keeps views cheap to copy but does not keep
    // the table alive.
    struct RowRef {
        const HeartRateSampleTable *table;
        int row;
    };
    std::variant<RowRef, HeartRateSampleRecord> value_;
};

} // namespace quintrel
