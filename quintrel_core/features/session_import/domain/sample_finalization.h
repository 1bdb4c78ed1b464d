#pragma once

#include "quintrel_core/features/session_import/domain/import_warning.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"

#include <QtCore/QList>

#include <optional>

namespace quintrel {

// Clamps negative times to 0, orders by time and merges samples that share a time (later values
// win field by field). With a sink, reports how many were clamped and merged.
ImportSampleColumns finalizeSamples(ImportSampleColumns samples, QList<ImportWarning> *warningsSink = nullptr);

// The angle in [0, 360).
double normalizeHeading(double degrees);

// Checks the logged accelerations against those implied by GPS speed and heading, flipping an
// axis that runs the wrong way and, when asked, dropping one that does not follow the motion.
ImportSampleColumns calibrateImportedAccelAxes(ImportSampleColumns samples, QList<ImportWarning> &warnings,
                                               bool dropUncorrelated = true, double lateralFlipCorrelation = 0.35);

} // namespace quintrel
