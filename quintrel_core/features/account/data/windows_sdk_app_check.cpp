#include "quintrel_core/features/account/data/windows_sdk_app_check.h"

#include "quintrel_core/features/account/data/desktop_app_check.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

namespace quintrel {

namespace {

const QString kSdkAppCheckScope = QStringLiteral("desktop.appcheck");

AppLogger &sdkAppCheckLog() { return AppLog::of(kSdkAppCheckScope); }

std::string sdkAppCheckIso(qint64 ms) { return toStd(isoUtcTextFromUs(ms * 1000)); }

void sdkAppCheckNonFatal(const QString &reason)
{
    AppObservability::recordNonFatal(ErrorInfo::current(), {}, reason, kSdkAppCheckScope);
}

} // namespace

WindowsSdkAppCheck::WindowsSdkAppCheck(DesktopAppCheck &source, QuintrelWindowsAppCheck channel,
    std::function<void()> requestStreamRestart, const Clock &clock, TimerService &timers, qint64 watchIntervalMs)
    : m_source(source)
    , m_channel(channel)
    , m_requestStreamRestart(std::move(requestStreamRestart))
    , m_clock(clock)
    , m_timers(timers)
    , m_watchIntervalMs(watchIntervalMs)
{
}

WindowsSdkAppCheck::~WindowsSdkAppCheck()
{
    *m_alive = false;
    m_signIn.cancel();
}

void WindowsSdkAppCheck::watch(const SignInChanges &changes)
{
    m_signIn.cancel();
    m_signIn = changes([this](const std::optional<QString> &uid) {
        if (uid)
            handleSignedIn();
        else
            handleSignedOut();
    });
}

QCoro::Task<> WindowsSdkAppCheck::ensureAttested()
{
    auto flight = attest();
    try {
        co_await flight;
    } catch (...) {
        // An attempt never fails; callers go on in any case.
    }
}

SharedFuture<> WindowsSdkAppCheck::attest()
{
    if (m_flight && m_flightGeneration == m_generation)
        return *m_flight;
    m_flightGeneration = m_generation;
    auto flight = SharedFuture<>::fromTask(pushCurrentToken());
    m_flight = flight;
    std::weak_ptr<bool> alive = m_alive;
    // Registered after m_flight is set, so an attempt that ended at once is cleared too.
    flight.onComplete([this, alive, flight] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        if (m_flight && *m_flight == flight)
            m_flight.reset();
        publishStatusNow();
    });
    return flight;
}

QCoro::Task<> WindowsSdkAppCheck::pushCurrentToken()
{
    auto alive = m_alive;
    const int g = m_generation;
    std::optional<DesktopAppCheckToken> token;
    try {
        token = co_await m_source.currentTokenWithExpiry();
    } catch (...) {
        if (!*alive)
            co_return;
        if (g == m_generation)
            m_lastCause = QStringLiteral("error:") + ErrorInfo::current().typeName;
        sdkAppCheckNonFatal(QStringLiteral("app_check_sdk_token_unavailable"));
        co_return;
    }
    if (!*alive)
        co_return;
    if (!token) {
        const QString cause = m_source.lastFailureCause().value_or(QStringLiteral("no_token"));
        // A cause that persists is logged once, not at every watch tick.
        if (cause != m_lastCause)
            sdkAppCheckLog().warning(
                "No App Check token for the Windows SDKs; requests go out unattested.", Json {{"cause", toStd(cause)}});
        if (g == m_generation)
            m_lastCause = cause;
        scheduleRetry(g);
        co_return;
    }
    if (g != m_generation) {
        sdkAppCheckLog().info("Discarded an App Check token minted for a signed-out account.");
        co_return;
    }
    if (m_pushedExpiryMs && token->expiresAtMs == *m_pushedExpiryMs) {
        m_lastCause.reset();
        co_return;
    }
    // Report the lapse first, so the listeners that ran without a token get restarted.
    if (m_pushedExpiryMs && m_clock.nowUtcMs() >= *m_pushedExpiryMs)
        publishStatusNow();
    try {
        co_await m_channel.setToken(token->token, token->expiresAtMs);
    } catch (...) {
        if (!*alive)
            co_return;
        if (g == m_generation)
            m_lastCause = QStringLiteral("sdk_push_failed");
        sdkAppCheckNonFatal(QStringLiteral("app_check_sdk_push_failed"));
        co_return;
    }
    // A sign-out while the host took the token has cleared it after us.
    if (!*alive || g != m_generation)
        co_return;
    m_pushedExpiryMs = token->expiresAtMs;
    m_lastCause.reset();
    scheduleRefreshBefore(token->expiresAtMs);
    sdkAppCheckLog().info(
        "App Check token pushed to the Windows SDKs.", Json {{"expiresAt", sdkAppCheckIso(token->expiresAtMs)}});
}

void WindowsSdkAppCheck::scheduleRefreshBefore(qint64 expiresAtMs)
{
    m_refreshTimer.cancel();
    const int g = m_generation;
    const qint64 delay = std::max<qint64>(0, expiresAtMs - kRefreshLeadMs - m_clock.nowUtcMs());
    m_refreshTimer = m_timers.singleShot(delay, [this, g] {
        m_refreshTimer.release();
        // By now the token source no longer serves the old token and mints a new one.
        if (g == m_generation)
            attest();
    });
}

void WindowsSdkAppCheck::scheduleRetry(int generation)
{
    const auto retryNotBefore = m_source.retryNotBeforeMs();
    if (generation != m_generation || !retryNotBefore || m_retryTimer.isActive()
        || m_source.lastFailureCause() != QLatin1String("refused:resource-exhausted"))
        return;
    const qint64 delay = *retryNotBefore - m_clock.nowUtcMs() + kRetryGraceMs;
    sdkAppCheckLog().info("App Check mint will be retried when the hold lifts.", Json {{"retryInS", delay / 1000}});
    m_retryTimer = m_timers.singleShot(std::max<qint64>(0, delay), [this, generation] {
        m_retryTimer.release();
        if (generation == m_generation)
            attest();
    });
}

void WindowsSdkAppCheck::handleSignedIn()
{
    attest();
    if (!m_watchTimer.isActive())
        m_watchTimer = m_timers.periodic(m_watchIntervalMs, [this] { attest(); });
}

void WindowsSdkAppCheck::handleSignedOut()
{
    ++m_generation;
    m_watchTimer.cancel();
    m_retryTimer.cancel();
    m_refreshTimer.cancel();
    m_pushedExpiryMs.reset();
    m_lastCause = QStringLiteral("signed_out");
    publishStatusNow();
    clearHostToken();
}

QCoro::Task<> WindowsSdkAppCheck::clearHostToken()
{
    auto alive = m_alive;
    try {
        co_await m_channel.clearToken();
        if (*alive)
            sdkAppCheckLog().info("App Check token cleared from the Windows SDKs.");
    } catch (...) {
        sdkAppCheckNonFatal(QStringLiteral("app_check_sdk_clear_failed"));
    }
}

QCoro::Task<> WindowsSdkAppCheck::adoptLinkToken(DesktopLinkAttestation attestation)
{
    auto alive = m_alive;
    try {
        m_source.adopt(DesktopAppCheckToken {attestation.appCheckToken, attestation.expiresAtMs, std::nullopt, std::nullopt});
        co_await m_channel.setToken(attestation.appCheckToken, attestation.expiresAtMs);
        if (!*alive)
            co_return;
        m_pushedExpiryMs = attestation.expiresAtMs;
        m_lastCause.reset();
        scheduleRefreshBefore(attestation.expiresAtMs);
        sdkAppCheckLog().info("App Check token from the device link pushed to the Windows SDKs.",
            Json {{"expiresAt", sdkAppCheckIso(attestation.expiresAtMs)}});
    } catch (...) {
        if (!*alive)
            co_return;
        m_lastCause = QStringLiteral("sdk_push_failed");
        sdkAppCheckNonFatal(QStringLiteral("app_check_link_token_push_failed"));
    }
    publishStatusNow();
}

QCoro::Task<> WindowsSdkAppCheck::publishStatus()
{
    publishStatusNow();
    co_return;
}

void WindowsSdkAppCheck::publishStatusNow()
{
    if (m_pushedExpiryMs && m_clock.nowUtcMs() < *m_pushedExpiryMs) {
        AppObservability::setAppCheckTokenStatus(QStringLiteral("available"));
        return;
    }
    const QString cause
        = m_lastCause.value_or(m_pushedExpiryMs ? QStringLiteral("token_expired") : QStringLiteral("no_token_pushed"));
    if (cause != QLatin1String("signed_out"))
        m_restartNeeded = true;
    AppObservability::setAppCheckTokenStatus(QStringLiteral("unavailable"), cause);
}

void WindowsSdkAppCheck::handleRecovery()
{
    if (m_restartNeeded) {
        m_restartNeeded = false;
        if (m_requestStreamRestart)
            m_requestStreamRestart();
        return;
    }
    sdkAppCheckLog().info("App Check token restored after a sign-out; Firestore streams left running.");
}

QCoro::Task<> installDesktopAppCheck(QuintrelWindowsAppCheck channel)
{
    try {
        const bool attached = co_await channel.installProvider();
        // this build's provider is the in-process token holder our own cloud clients read
        sdkAppCheckLog().info("App Check provider installed for the Windows SDKs.",
            Json {{"firebaseApp", attached ? "attached" : "absent"}});
    } catch (...) {
        sdkAppCheckNonFatal(QStringLiteral("app_check_windows_provider_failed"));
    }
}

} // namespace quintrel
