#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/samples/domain/sample_instant.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"

namespace quintrel {

// The stored GPS record of an imported sample, timed from `base`.
GpsSampleRecord importedGpsRecord(const ParsedImportSample &sample, const SampleInstant &base);

// The GPS table of a log's samples that have a position. Columns are built side by side on the
// worker pool when `sideBySide` and the log is long; the table is the one a row-by-row build
// makes.
GpsSampleList importedGpsRows(const ImportSampleColumns &samples, const SampleInstant &base, bool sideBySide = true);

} // namespace quintrel
