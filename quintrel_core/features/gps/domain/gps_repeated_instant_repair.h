#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"

namespace quintrel {

struct GpsRepeatedInstantRepair {
    int repairedRowCount = 0;
    // The input itself when nothing changed.
    GpsSampleList rows;
};

// Some receivers repeat a fix's position on rows flagged not fresh and report an inflated
// acceleration there. When a table shows that (a least-squares gain of at least 1.05 over 32 or
// more pairs), every repeated row takes the acceleration of the row that opened its fix.
GpsRepeatedInstantRepair repairGpsRowsSharingOneInstant(const GpsSampleList &rows);

} // namespace quintrel
