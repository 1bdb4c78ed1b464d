#pragma once

// The sort of a day's session table: which column, which way, and the order it gives.

#include "apps/desktop/widgets/desktop_grid_sort.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

class AppLocalizations;

enum class SessionDayColumn { time, car, laps, weather, bestLap };

QString sessionDayColumnName(SessionDayColumn column);
std::optional<SessionDayColumn> sessionDayColumnNamed(const QString &name);

// Laps of type timed that lasted longer than zero.
int sessionTimedLapCount(const SessionRecordingSummary &session);

struct SessionWorkspaceSort {
    DesktopGridSort<SessionDayColumn> sort{SessionDayColumn::time, false};

    // Another column starts descending for time and laps, ascending for the rest.
    SessionWorkspaceSort toggled(SessionDayColumn column) const;
    // Negative, zero or positive, ascending.
    static int compareBy(SessionDayColumn column, const SessionRecordingSummary &a, const SessionRecordingSummary &b,
        const AppLocalizations &l10n);
    // Newest first, then the sort; sessions without a timed lap come last when sorted by best lap.
    std::vector<SessionRecordingSummary> sorted(std::vector<SessionRecordingSummary> sessions, const AppLocalizations &l10n) const;

    bool operator==(const SessionWorkspaceSort &) const = default;
};

} // namespace quintrel
