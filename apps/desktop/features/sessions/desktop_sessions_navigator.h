#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// Lets the main window open a session in the sessions page, holding the request until a page
// is there to take it. Only the last request made without a page survives.
class DesktopSessionsNavigator {
public:
    using Opener = std::function<void(const QString &sessionId)>;
    // Identifies an attached opener, so only its owner can detach it.
    using OpenerId = std::shared_ptr<const Opener>;

    // A request held pending is handed to the opener at once.
    OpenerId attach(Opener opener);
    void detach(const OpenerId &opener);
    void openSession(const QString &sessionId);

    bool hasOpener() const { return static_cast<bool>(m_opener); }
    const std::optional<QString> &pendingSessionId() const { return m_pending; }

private:
    OpenerId m_opener;
    std::optional<QString> m_pending;
};

} // namespace quintrel
