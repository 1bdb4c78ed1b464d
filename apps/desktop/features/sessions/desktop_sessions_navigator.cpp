/*
 * Sends a session id to the attached opener, or keeps it until one attaches.
 */
#include "apps/desktop/features/sessions/desktop_sessions_navigator.h"

namespace quintrel {

DesktopSessionsNavigator::OpenerId DesktopSessionsNavigator::attach(Opener opener)
{
    m_opener = std::make_shared<const Opener>(std::move(opener));
    if (m_pending) {
        // Emptied before the call, so a request that becomes pending during it is not wiped.
        const QString id = *std::exchange(m_pending, std::nullopt);
        const OpenerId held = m_opener;
        (*held)(id);
    }
    return m_opener;
}

void DesktopSessionsNavigator::detach(const OpenerId &opener)
{
    if (opener && opener == m_opener)
        m_opener.reset();
}

void DesktopSessionsNavigator::openSession(const QString &sessionId)
{
    if (m_opener) {
        // Keeps the function alive while it runs, even if it detaches itself.
        const OpenerId held = m_opener;
        (*held)(sessionId);
        return;
    }
    m_pending = sessionId;
}

} // namespace quintrel
