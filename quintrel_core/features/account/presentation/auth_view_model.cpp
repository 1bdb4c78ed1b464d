/*
 * Mirrors the repository's session for the screens and keeps the telemetry user id in step with
 * it. The constructor takes a snapshot, later states come through setSession, and disposal ends
 * both.
 */
#include "quintrel_core/features/account/presentation/auth_view_model.h"

#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/platform/observability/app_observability.h"

namespace quintrel {

AuthViewModel::AuthViewModel(AuthRepository &repository)
{
    // The stream's first state comes from the event loop, so the snapshot gives screens a session
    // before that.
    m_session = repository.currentSession();
    AppObservability::setTelemetryUserId(m_session ? std::optional<QString>(m_session->uid) : std::nullopt);
    m_subscription = repository.authStateChanges().listen({[this](const AuthState &state) { setSession(state); }, {}, {}});
}

AuthViewModel::~AuthViewModel() { m_subscription.cancel(); }

void AuthViewModel::setSession(const AuthState &state)
{
    if (m_disposed)
        return;
    m_session = state;
    AppObservability::setTelemetryUserId(state ? std::optional<QString>(state->uid) : std::nullopt);
    notifyListeners();
}

void AuthViewModel::dispose()
{
    // Set before the cancellation, so setSession drops any state that still comes through.
    m_disposed = true;
    m_subscription.cancel();
    ChangeNotifier::dispose();
}

} // namespace quintrel
