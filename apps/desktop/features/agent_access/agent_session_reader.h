#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

// The agent tools' only way into the session library: every read needs the signed-in
// account and is refused when it changed meanwhile; quitting and being offline become
// refusals the agent can read.
class AgentSessionReader {
public:
    using CurrentAccount = std::function<std::optional<QString>()>;
    using LoadSessions = std::function<QCoro::Task<QList<SessionRecordingSummary>>()>;

    AgentSessionReader(CurrentAccount currentAccount, LoadSessions loadSessions);

    // Newest start first.
    QCoro::Task<QList<SessionRecordingSummary>> sessions();

private:
    QString requireAccount() const;
    void requireSameAccount(const QString &userId) const;

    CurrentAccount m_currentAccount;
    LoadSessions m_loadSessions;
};

// Turns a library failure into the refusal the agent reads, or rethrows it as it is.
[[noreturn]] void rethrowAgentReadFailure(const std::exception_ptr &failure);

} // namespace quintrel
