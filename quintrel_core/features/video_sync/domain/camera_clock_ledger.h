#pragma once

#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <map>
#include <optional>

namespace quintrel {

// told: the user was told the brand's clock was wrong; ok: a session measured it right.
enum class CameraClockLedgerState { told, ok };

QString cameraClockLedgerStateName(CameraClockLedgerState state);

// What the ledger remembers of one brand, and the start of the session that set it.
struct CameraClockLedgerEntry {
    CameraClockLedgerState state = CameraClockLedgerState::ok;
    QDateTime sessionStartedAt; // UTC

    // {"state": "told"|"ok", "sessionStartedAtMs": UTC ms, rounded down}
    Json toJson() const;
    // Anything but an object with a known state and an integer time gives none.
    static std::optional<CameraClockLedgerEntry> tryFromJson(const Json &value);

    bool operator==(const CameraClockLedgerEntry &other) const
    {
        return state == other.state && sessionStartedAt.toMSecsSinceEpoch() == other.sessionStartedAt.toMSecsSinceEpoch();
    }
};

// Kept in brand order.
using CameraClockLedger = std::map<CameraClockBrand, CameraClockLedgerEntry>;

// Where the ledger lives between runs.
class CameraClockLedgerStore {
public:
    virtual ~CameraClockLedgerStore() = default;
    virtual QCoro::Task<CameraClockLedger> load() = 0;
    // Failures reach the caller.
    virtual QCoro::Task<> save(CameraClockLedger ledger) = 0;
};

} // namespace quintrel
