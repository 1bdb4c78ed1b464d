/*
 * Obtains, holds and hands out the desktop's App Check tokens. serve() tries the held token, then
 * a mint already running for the same account, then the hold left by a failure, and only then
 * starts mint(), whose result goes to m_current and the store. Tokens and failures are matched
 * against the current uid, so a change of account hides both. Coroutines may finish after the
 * object is gone, so they check m_alive before they touch a member.
 */
#include "quintrel_core/features/account/data/desktop_app_check.h"

#include "quintrel_core/features/account/data/preferences_desktop_app_check_token_store.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <cmath>

namespace quintrel {

namespace {

const QString kDesktopAppCheckScope = QStringLiteral("desktop.appcheck");
const QString kMintFunction = QStringLiteral("mintDesktopAppCheckToken");
const QString kResourceExhaustedCause = QStringLiteral("refused:resource-exhausted");
// The instants a date can hold, in milliseconds either side of the epoch.
constexpr double kMintMaxInstantMs = 8.64e15;

AppLogger &desktopAppCheckLog() { return AppLog::of(kDesktopAppCheckScope); }

// The helper takes microseconds. Even the largest accepted mint expiry, 8.64e15 ms, becomes
// 8.64e18 and still fits a qint64.
std::string desktopAppCheckIso(qint64 ms) { return toStd(isoUtcTextFromUs(ms * 1000)); }

// The back-off a refusal asks for: only "resource-exhausted" with details {"retryAfterMs": n > 0},
// capped at an hour.
std::optional<qint64> mintRetryAfterMs(const CallableFunctionsException &error)
{
    if (error.code() != QLatin1String("resource-exhausted") || !error.details() || !error.details()->is_object())
        return std::nullopt;
    const auto ms = jsonReal(*error.details(), "retryAfterMs");
    if (!ms || *ms <= 0)
        return std::nullopt;
    // Capped as a double first, since converting one beyond the range of qint64 is undefined.
    // 90500.7 gives 90500 and 7200000 gives 3600000; 0.5 gives 0, which recordFailure raises to
    // the minimum hold.
    return std::min<qint64>(static_cast<qint64>(std::min(std::floor(*ms), 1e15)), DesktopAppCheck::kMaximumHoldMs);
}

QCoro::Task<> persistAppCheckToken(
    PreferencesDesktopAppCheckTokenStore &store, DesktopAppCheckToken token, std::shared_ptr<bool> alive)
{
    // A failed write costs no more than the stored copy, as the token in memory stays in use. It
    // is a free function with its own share of the flag, so it can outlast the DesktopAppCheck
    // that started it.
    try {
        co_await store.write(std::move(token));
    } catch (...) {
        if (*alive)
            desktopAppCheckLog().warning("Could not store the App Check token for the next launch.",
                Json {{"error", toStd(ErrorInfo::current().typeName)}});
    }
}

} // namespace

DesktopAppCheck::DesktopAppCheck(QString appId, HttpsCallableFunctions &mintClient, CurrentUid currentUid,
    PreferencesDesktopAppCheckTokenStore &store, const Clock &clock)
    : m_appId(std::move(appId))
    , m_mintClient(mintClient)
    , m_currentUid(std::move(currentUid))
    , m_store(store)
    , m_clock(clock)
{
    readStore();
}

// Running coroutines share this flag and see the change when they resume.
DesktopAppCheck::~DesktopAppCheck() { *m_alive = false; }

QCoro::Task<std::optional<QString>> DesktopAppCheck::currentToken()
{
    const auto record = co_await serve(false);
    if (!record)
        co_return std::nullopt;
    co_return copyOf(record->token);
}

QCoro::Task<std::optional<DesktopAppCheckToken>> DesktopAppCheck::currentTokenWithExpiry()
{
    co_return co_await serve(true);
}

QCoro::Task<std::optional<DesktopAppCheckToken>> DesktopAppCheck::serve(bool honourEveryHold)
{
    const auto uid = m_currentUid();
    const qint64 now = m_clock.nowUtcMs();
    // The comparison is strict: a token expiring at 1000000 is served up to 699999, and from
    // 700000 on a new one is needed.
    if (auto held = servableFor(uid); held && now < held->expiresAtMs - kRefreshMarginMs)
        co_return held;
    if (m_inFlight && m_inFlight->uid == uid) {
        // Copied out before suspending, because m_inFlight can be cleared or replaced during the
        // wait.
        auto shared = m_inFlight->result;
        try {
            co_return co_await shared;
        } catch (...) {
            co_return std::nullopt;
        }
    }
    // A hold binds only the account that failed. Askers that do not honour every hold are stopped
    // by "resource-exhausted" alone.
    if (m_retryNotBeforeMs && m_lastFailureUid == uid && now < *m_retryNotBeforeMs
        && (honourEveryHold || m_lastFailureCause == kResourceExhaustedCause))
        co_return std::nullopt;

    auto result = SharedFuture<std::optional<DesktopAppCheckToken>>::fromTask(mint(uid));
    // The id tells mints apart. If the account changes during mint 1, mint 2 takes over
    // m_inFlight, and the end of mint 1 must not clear that entry.
    const quint64 id = ++m_lastMintId;
    m_inFlight = InFlightMint {id, uid, result};
    std::weak_ptr<bool> alive = m_alive;
    result.onComplete([this, alive, id] {
        if (auto a = alive.lock(); a && *a && m_inFlight && m_inFlight->id == id)
            m_inFlight.reset();
    });
    try {
        co_return co_await result;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Matches by account only; the caller checks the expiry. A token of another account is not served
// but stays in m_current, so switching back finds it unless a new token has replaced it.
std::optional<DesktopAppCheckToken> DesktopAppCheck::servableFor(const std::optional<QString> &uid)
{
    if (!m_current)
        return std::nullopt;
    if (m_current->uid == uid)
        return m_current;
    // An adopted token has no uid, so the test above serves it while nobody is signed in. The
    // first account to ask then claims it, and from there on it matches no other.
    if (m_awaitingAccount && !m_current->uid && uid) {
        m_current = m_current->forAccount(*uid);
        m_awaitingAccount = false;
        persist(*m_current);
        return m_current;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<DesktopAppCheckToken>> DesktopAppCheck::mint(std::optional<QString> uid)
{
    // A copy of its own, because the object may be destroyed during the call; members are used
    // only after the flag has been checked.
    auto alive = m_alive;
    std::optional<Json> reply;
    // Built apart from the co_await: g++ 12 mishandles braced literals kept across a suspension.
    Json request = Json::object();
    request["appId"] = toStd(m_appId);
    try {
        reply = co_await m_mintClient.call(kMintFunction, std::move(request));
    } catch (const CallableFunctionsException &error) {
        if (!*alive)
            co_return std::nullopt;
        const auto retryAfter = mintRetryAfterMs(error);
        Json fields {{"code", toStd(error.code())}};
        if (retryAfter)
            fields["retryAfterS"] = *retryAfter / 1000;
        desktopAppCheckLog().warning("App Check mint refused.", fields);
        // serve() compares this text with kResourceExhaustedCause, so prefix and code must keep
        // this form.
        const QString cause = QStringLiteral("refused:") + error.code();
        // One event per account and cause, not one per refused request.
        if (m_currentUid() == uid && !(cause == m_lastFailureCause && uid == m_lastFailureUid))
            AppObservability::logEvent(QStringLiteral("app_check_mint_refused"),
                Json {{"scope", toStd(kDesktopAppCheckScope)}, {"code", toStd(error.code())}});
        // Has to follow the event check above, which compares with the previous failure that this
        // call overwrites.
        recordFailure(uid, cause, retryAfter);
        co_return std::nullopt;
    } catch (...) {
        if (!*alive)
            co_return std::nullopt;
        const ErrorInfo info = ErrorInfo::current();
        AppObservability::recordNonFatal(info, {}, QStringLiteral("app_check_mint_failed"), kDesktopAppCheckScope);
        recordFailure(uid, QStringLiteral("error:") + info.typeName);
        co_return std::nullopt;
    }
    if (!*alive)
        co_return std::nullopt;

    // A reply that is no object becomes an empty one, finds no fields and ends as
    // "malformed_response".
    const Json body = reply && reply->is_object() ? *reply : Json::object();
    const auto token = jsonString(body, "token");
    const auto issuerExpiry = jsonReal(body, "expireTimeMillis");
    const qint64 now = m_clock.nowUtcMs();
    const auto ttl = jsonReal(body, "ttlMillis");
    const bool ttlUsed = ttl && *ttl > 0;
    // Only instants a date can hold become expiries; anything beyond is no usable answer.
    const bool inRange = issuerExpiry && std::abs(*issuerExpiry) <= kMintMaxInstantMs
        && (!ttlUsed || double(now) + *ttl <= kMintMaxInstantMs);
    if (!token || token->isEmpty() || !inRange) {
        desktopAppCheckLog().warning("App Check mint returned no usable token.");
        recordFailure(uid, QStringLiteral("malformed_response"));
        co_return std::nullopt;
    }
    const qint64 issuerExpiresAt = static_cast<qint64>(*issuerExpiry);
    // A lifetime counted from the local clock is preferred, as it holds even when that clock is
    // wrong: now 1000000 and ttl 1800000 give 2800000, whatever the issuer's instant. That instant
    // is still required and kept in the record.
    const qint64 expiresAt = ttlUsed ? now + static_cast<qint64>(*ttl) : issuerExpiresAt;
    DesktopAppCheckToken record {*token, expiresAt, issuerExpiresAt, uid};
    // The account changed while the mint ran: its askers get it, nobody keeps it.
    if (m_currentUid() != uid)
        co_return record;
    m_current = record;
    // Ends any pending adoption. A token minted while signed out also has no uid, and without this
    // the next account could claim it.
    m_awaitingAccount = false;
    persist(record);
    // Lifts the hold and lets the next refusal log its event again, even for the same cause.
    m_lastFailureCause.reset();
    m_retryNotBeforeMs.reset();
    desktopAppCheckLog().info("App Check token minted.", Json {{"expiresAt", desktopAppCheckIso(expiresAt)}});
    co_return record;
}

void DesktopAppCheck::recordFailure(
    const std::optional<QString> &uid, const QString &cause, std::optional<qint64> retryAfterMs)
{
    // A failure of an account that is no longer current is dropped, so it cannot hold back the new
    // one.
    if (m_currentUid() != uid)
        return;
    m_lastFailureUid = uid;
    m_lastFailureCause = cause;
    // 4000 or no request gives a hold of 10000 ms; 90000 stays 90000.
    const qint64 hold = retryAfterMs && *retryAfterMs > kMinimumHoldMs ? *retryAfterMs : kMinimumHoldMs;
    m_retryNotBeforeMs = m_clock.nowUtcMs() + hold;
}

void DesktopAppCheck::persist(const DesktopAppCheckToken &token)
{
    // A link token is never stored: only one minted for a known account.
    if (!token.uid || !token.issuerExpiresAtMs)
        return;
    // Not awaited, so the token is served without waiting for the write.
    persistAppCheckToken(m_store, token, m_alive);
}

void DesktopAppCheck::adopt(const DesktopAppCheckToken &token)
{
    DesktopAppCheckToken adopted = token;
    // Clearing the uid is what lets servableFor hand the token to the next account that asks.
    adopted.uid.reset();
    m_current = adopted;
    m_awaitingAccount = true;
    m_lastFailureCause.reset();
    m_retryNotBeforeMs.reset();
    desktopAppCheckLog().info("Adopted an App Check token issued with the device link.",
        Json {{"expiresAt", desktopAppCheckIso(adopted.expiresAtMs)}});
}

std::optional<qint64> DesktopAppCheck::retryNotBeforeMs() const
{
    if (m_lastFailureUid != m_currentUid())
        return std::nullopt;
    // May lie in the past, as nothing clears a hold when it runs out; compare it with the clock.
    return m_retryNotBeforeMs;
}

std::optional<QString> DesktopAppCheck::lastFailureCause() const
{
    if (m_lastFailureUid != m_currentUid())
        return std::nullopt;
    return m_lastFailureCause;
}

void DesktopAppCheck::readStore()
{
    auto stored = m_store.read();
    if (!stored || !stored->uid)
        return;
    // The earlier of the two expiries counts.
    if (stored->issuerExpiresAtMs && *stored->issuerExpiresAtMs < stored->expiresAtMs)
        stored->expiresAtMs = *stored->issuerExpiresAtMs;
    // Exactly one hour left is accepted, one millisecond more is not. A token with 300 s or less
    // left is loaded, but serve() will mint a new one.
    const qint64 left = stored->expiresAtMs - m_clock.nowUtcMs();
    // A token that claims more than an hour is not one the backend gave us.
    if (left > 0 && left <= kMaximumHoldMs)
        m_current = stored;
}

} // namespace quintrel
