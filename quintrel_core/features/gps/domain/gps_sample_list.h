#pragma once

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/samples/domain/sample_row_list.h"

namespace quintrel {

class GpsSampleTable;

using GpsSampleList = SampleRowList<GpsSampleTable, SessionGpsSample>;

// The table when the list is exactly a table's row list; null for subsets and plain lists.
const GpsSampleTable *gpsSampleTableOf(const GpsSampleList &rows);

} // namespace quintrel
