#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/keyed_single_flight.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>

#include <functional>
#include <memory>

namespace quintrel {

enum class DesktopSessionDeletionOutcome {
    deleted, // this call deleted it: the caller tells the user
    joined, // another place is deleting it or deleted it: that place tells the user
    failed, // refused or failed: the session stays
};

// One deletion per session however many places ask: a request while one runs joins it, and a
// session once deleted is not deleted again, so the user hears of it once.
class DesktopSessionDeletion {
public:
    using Remove = std::function<QCoro::Task<>(SessionRecordingSummary)>;

    explicit DesktopSessionDeletion(Remove remove) : m_remove(std::move(remove)) {}

    QCoro::Task<DesktopSessionDeletionOutcome> deleteSession(SessionRecordingSummary session);

private:
    QCoro::Task<bool> run(SessionRecordingSummary session);

    Remove m_remove;
    KeyedSingleFlight<QString, bool> m_running;
    QSet<QString> m_deleted;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
