/*
 * Converts ledger entries to and from JSON. The state names are spelled out both where they are
 * written and where they are read, so a change to one needs the same change to the other, or
 * stored entries stop loading.
 */
#include "quintrel_core/features/video_sync/domain/camera_clock_ledger.h"

#include <QtCore/QTimeZone>

namespace quintrel {

QString cameraClockLedgerStateName(CameraClockLedgerState state)
{
    return state == CameraClockLedgerState::told ? QStringLiteral("told") : QStringLiteral("ok");
}

Json CameraClockLedgerEntry::toJson() const
{
    return Json {{"state", toStd(cameraClockLedgerStateName(state))},
        {"sessionStartedAtMs", sessionStartedAt.toMSecsSinceEpoch()}};
}

std::optional<CameraClockLedgerEntry> CameraClockLedgerEntry::tryFromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *state = jsonField(value, "state");
    const Json *startedAt = jsonField(value, "sessionStartedAtMs");
    // Kinds are checked before get is called, because get throws on a value of the wrong kind. A
    // fractional time such as 1.5 is refused too.
    if (!state || !state->is_string() || !startedAt || !startedAt->is_number_integer())
        return std::nullopt;
    const QString stateName = fromStd(state->get<std::string>());
    CameraClockLedgerEntry entry;
    if (stateName == u"told")
        entry.state = CameraClockLedgerState::told;
    else if (stateName == u"ok")
        entry.state = CameraClockLedgerState::ok;
    else
        return std::nullopt;
    entry.sessionStartedAt = QDateTime::fromMSecsSinceEpoch(startedAt->get<qint64>(), QTimeZone::utc());
    return entry;
}

} // namespace quintrel
