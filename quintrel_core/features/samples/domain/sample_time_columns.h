#pragma once

#include "quintrel_core/features/samples/domain/sample_bool_column.h"
#include "quintrel_core/features/samples/domain/sample_instant.h"
#include "quintrel_core/features/samples/domain/sample_int_column.h"
#include "quintrel_core/features/samples/domain/sample_offset_column.h"

#include <optional>

namespace quintrel {

// The time columns every sample table starts with: session time in ms, the instant stored as
// an offset from it, and the local-time mark; and whether session time never went back.
struct SampleTimeColumns {
    SampleIntColumnPtr elapsed;
    SampleOffsetColumnPtr timestamps;
    SampleBoolColumnPtr localTime;
    bool elapsedOrdered = true;
};

class SampleTimeColumnsBuilder {
public:
    explicit SampleTimeColumnsBuilder(int capacityHint)
        : elapsed_(capacityHint), timestamps_(capacityHint), localTime_(capacityHint)
    {
    }

    void add(qint64 elapsedMs, const SampleInstant &timestamp)
    {
        if (lastElapsed_ && elapsedMs < *lastElapsed_)
            ordered_ = false;
        lastElapsed_ = elapsedMs;
        elapsed_.add(elapsedMs);
        timestamps_.add(timestamp.micros, elapsedMs * 1000);
        localTime_.add(timestamp.isUtc ? std::nullopt : std::optional<bool>(true));
    }

    SampleTimeColumns build()
    {
        SampleTimeColumns out{elapsed_.build(), timestamps_.build(), localTime_.build(), ordered_};
        if (!out.elapsed)
            out.elapsed = std::make_shared<SampleIntColumn>();
        if (!out.timestamps)
            out.timestamps = std::make_shared<SampleOffsetColumn>();
        return out;
    }

private:
    SampleIntColumnBuilder elapsed_;
    SampleOffsetColumnBuilder timestamps_;
    SampleBoolColumnBuilder localTime_;
    std::optional<qint64> lastElapsed_;
    bool ordered_ = true;
};

} // namespace quintrel
