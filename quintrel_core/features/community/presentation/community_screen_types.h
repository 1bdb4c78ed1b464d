#pragma once

#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <functional>
#include <optional>

namespace quintrel {

class DataShareRepository;
class DesktopShellLayoutStore;
class UnitPreferences;

// A friend's session opened from the activity feed; no lap while the session page shows.
struct OpenSharedSession {
    QString ownerUid;
    QString ownerName;
    SessionRecordingSummary session;
    std::optional<SessionLapSummary> lap;

    OpenSharedSession withLap(std::optional<SessionLapSummary> newLap) const
    {
        OpenSharedSession copy = *this;
        copy.lap = std::move(newLap);
        return copy;
    }
    bool operator==(const OpenSharedSession &) const = default;
};

// What every view of a friend's session needs, built once by the community page. The pointers
// must outlive every view that holds the bundle.
struct SharedSessionAccess {
    DataShareRepository *dataShareRepository = nullptr;
    UnitPreferences *units = nullptr;
    DesktopShellLayoutStore *layoutStore = nullptr;
};

} // namespace quintrel
