/*
 * Walks one engine field of a log without building whole samples: the target picks a column, and a
 * shared loop hands over each present value with its sample's index. A target without a case here
 * gives no calls.
 */
#pragma once

#include "quintrel_core/features/session_import/domain/import_channel_target.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"

namespace quintrel {

// f(index, value) for each sample with an engine value for a sample-field target, in order; read
// from the target's column alone.
template <typename F>
void forEachSampleFieldValue(const ImportSampleColumns &samples, ImportChannelTarget target, F &&f)
{
    using S = ParsedImportSample;
    // Generic over the column's type, so int and double columns share one loop. `values` is null
    // when no sample has the field, and the loop then ends before reading.
    const auto each = [&samples, &f](const auto *values) {
        for (qsizetype i = 0; values && i < samples.size(); ++i) {
            if (values[i])
                f(i, double(*values[i]));
        }
    };
    switch (target) {
    case ImportChannelTarget::rpm: each(samples.column(&S::rpm)); break;
    case ImportChannelTarget::throttlePlate: each(samples.column(&S::throttlePlate)); break;
    case ImportChannelTarget::acceleratorPedal: each(samples.column(&S::acceleratorPedal)); break;
    case ImportChannelTarget::brake: each(samples.column(&S::brake)); break;
    case ImportChannelTarget::engineLoad: each(samples.column(&S::engineLoad)); break;
    case ImportChannelTarget::gear: each(samples.column(&S::gear)); break;
    case ImportChannelTarget::coolant: each(samples.column(&S::coolant)); break;
    default: break;
    }
}

} // namespace quintrel
