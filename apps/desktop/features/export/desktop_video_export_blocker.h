#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"

#include <QtCore/QList>

namespace quintrel {

// Why a footage check holds an export back.
enum class DesktopVideoExportBlocker { noLinkedFootage, sourceFileMissing, targetNotCovered, optimalLapUnavailable };

// The laps a lap export refuses, and of those the ones the footage reaches in part: they read as
// the session inspector reads them ("Part of the lap" or "Not covered").
struct DesktopRefusedLaps {
    QList<SessionLapSummary> refused;
    QList<SessionLapSummary> partlyCovered;
    bool operator==(const DesktopRefusedLaps &) const = default;
};

} // namespace quintrel
