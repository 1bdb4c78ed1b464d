#pragma once

#include "quintrel_core/features/account/data/quintrel_windows_app_check.h"
#include "quintrel_core/features/account/domain/desktop_link.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class DesktopAppCheck;

// Sign-in changes: subscribing delivers the current state first (the signed-in uid or none),
// then every change, until the subscription ends.
using SignInChanges = std::function<Subscription(std::function<void(const std::optional<QString> &uid)>)>;

// The application side of the attestation bridge: follows sign-in and sign-out, pushes each
// new token of the token source to the host over the channel, refreshes it 300 s before it
// expires, retries when a "resource-exhausted" hold lifts, checks every 900 s while signed in,
// clears the token on sign-out and reports the token status to the observability hooks.
// Never fails: without a token the cloud clients work unattested. A sign-out starts a new
// generation, which discards late results of earlier attempts. UI loop only.
class WindowsSdkAppCheck {
public:
    WindowsSdkAppCheck(DesktopAppCheck &source, QuintrelWindowsAppCheck channel,
        std::function<void()> requestStreamRestart, const Clock &clock, TimerService &timers,
        qint64 watchIntervalMs = kWatchIntervalMs);
    ~WindowsSdkAppCheck();
    WindowsSdkAppCheck(const WindowsSdkAppCheck &) = delete;
    WindowsSdkAppCheck &operator=(const WindowsSdkAppCheck &) = delete;

    void watch(const SignInChanges &changes);
    // Completes when a push attempt of the current generation has ended, whatever its outcome.
    QCoro::Task<> ensureAttested();
    // Pushes the token of an approved desktop link at once, before the sign-in.
    QCoro::Task<> adoptLinkToken(DesktopLinkAttestation attestation);
    // The observability's token status probe.
    QCoro::Task<> publishStatus();
    // The observability's recovery handler: restarts the document listeners once when they ran
    // without a token.
    void handleRecovery();

    std::optional<qint64> pushedExpiryMs() const { return m_pushedExpiryMs; }
    const std::optional<QString> &lastCause() const { return m_lastCause; }
    int generation() const { return m_generation; }
    bool restartNeeded() const { return m_restartNeeded; }

    static constexpr qint64 kWatchIntervalMs = 900'000;
    static constexpr qint64 kRefreshLeadMs = 300'000;
    static constexpr qint64 kRetryGraceMs = 1'000;

private:
    SharedFuture<> attest();
    QCoro::Task<> pushCurrentToken();
    void scheduleRefreshBefore(qint64 expiresAtMs);
    void scheduleRetry(int generation);
    void handleSignedIn();
    void handleSignedOut();
    void publishStatusNow();
    QCoro::Task<> clearHostToken();

    DesktopAppCheck &m_source;
    QuintrelWindowsAppCheck m_channel;
    std::function<void()> m_requestStreamRestart;
    const Clock &m_clock;
    TimerService &m_timers;
    qint64 m_watchIntervalMs;

    std::optional<qint64> m_pushedExpiryMs;
    std::optional<QString> m_lastCause;
    bool m_restartNeeded = false;
    int m_generation = 0;
    std::optional<SharedFuture<>> m_flight;
    int m_flightGeneration = -1;
    TimerHandle m_watchTimer;
    TimerHandle m_retryTimer;
    TimerHandle m_refreshTimer;
    Subscription m_signIn;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Installs the host's pushed-token provider at start-up; never fails.
QCoro::Task<> installDesktopAppCheck(QuintrelWindowsAppCheck channel);

} // namespace quintrel
