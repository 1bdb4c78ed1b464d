#pragma once

#include "quintrel_core/features/account/domain/desktop_app_check_token.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class HttpsCallableFunctions;
class PreferencesDesktopAppCheckTokenStore;

// The desktop's attestation token source: one token per signed-in account, minted by the
// backend's "mintDesktopAppCheckToken" callable, served while more than 300 s remain, one
// mint at a time per account shared by every asker, a hold of at least 10 s after a failure
// (as long as the backend asks after "resource-exhausted", at most an hour), kept across
// launches, and able to adopt the token that comes with a desktop link. Never fails; askers
// get none and go out unattested. Tokens are never logged. UI loop only.
class DesktopAppCheck {
public:
    using CurrentUid = std::function<std::optional<QString>()>;

    DesktopAppCheck(QString appId, HttpsCallableFunctions &mintClient, CurrentUid currentUid,
        PreferencesDesktopAppCheckTokenStore &store, const Clock &clock);
    ~DesktopAppCheck();
    DesktopAppCheck(const DesktopAppCheck &) = delete;
    DesktopAppCheck &operator=(const DesktopAppCheck &) = delete;

    // For the HTTP clients: a failure other than "resource-exhausted" is tried again per request.
    QCoro::Task<std::optional<QString>> currentToken();
    // For the attestation bridge: waits out every hold.
    QCoro::Task<std::optional<DesktopAppCheckToken>> currentTokenWithExpiry();
    // The token of an approved desktop link; it belongs to the next account that asks and is
    // never stored.
    void adopt(const DesktopAppCheckToken &token);

    // Only for a failure recorded for the current account.
    std::optional<qint64> retryNotBeforeMs() const;
    std::optional<QString> lastFailureCause() const;

    const std::optional<DesktopAppCheckToken> &heldToken() const { return m_current; }

    static constexpr qint64 kRefreshMarginMs = 300'000;
    static constexpr qint64 kMinimumHoldMs = 10'000;
    static constexpr qint64 kMaximumHoldMs = 3'600'000;

private:
    QCoro::Task<std::optional<DesktopAppCheckToken>> serve(bool honourEveryHold);
    std::optional<DesktopAppCheckToken> servableFor(const std::optional<QString> &uid);
    QCoro::Task<std::optional<DesktopAppCheckToken>> mint(std::optional<QString> uid);
    void recordFailure(
        const std::optional<QString> &uid, const QString &cause, std::optional<qint64> retryAfterMs = std::nullopt);
    void persist(const DesktopAppCheckToken &token);
    void readStore();

    struct InFlightMint {
        quint64 id = 0;
        std::optional<QString> uid;
        SharedFuture<std::optional<DesktopAppCheckToken>> result;
    };

    QString m_appId;
    HttpsCallableFunctions &m_mintClient;
    CurrentUid m_currentUid;
    PreferencesDesktopAppCheckTokenStore &m_store;
    const Clock &m_clock;
    std::optional<DesktopAppCheckToken> m_current;
    std::optional<InFlightMint> m_inFlight;
    quint64 m_lastMintId = 0;
    bool m_awaitingAccount = false;
    std::optional<QString> m_lastFailureUid;
    std::optional<QString> m_lastFailureCause;
    std::optional<qint64> m_retryNotBeforeMs;
    // Mints and writes still running when this object goes away touch nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
