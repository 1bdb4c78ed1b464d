#include "quintrel_core/features/account/data/desktop_link_client.h"

#include "quintrel_core/features/account/domain/desktop_link_code.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <cmath>
#include <stdexcept>

namespace quintrel {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLinkDefaultExpiry {300'000};
constexpr milliseconds kLinkDefaultPollInterval {2'000};
constexpr milliseconds kLinkMaxApprovedGrace {600'000};
constexpr milliseconds kLinkMaxRetryAfter {3'600'000};
// The span of instants a date can hold: 100,000,000 days either side of the epoch.
constexpr double kLinkMaxInstantMs = 8.64e15;

AppLogger &desktopLinkLog() { return AppLog::of("auth.desktop_link"); }

std::optional<double> linkNumber(const Json &object, std::string_view key)
{
    const Json *value = jsonField(object, key);
    if (!value || !value->is_number())
        return std::nullopt;
    return jsonReal(*value);
}

// A positive count of milliseconds, truncated, at most the bound; none for anything else.
std::optional<milliseconds> boundedLinkMillis(const std::optional<double> &value, milliseconds bound)
{
    if (!value || !std::isfinite(*value) || *value <= 0)
        return std::nullopt;
    if (*value >= static_cast<double>(bound.count()))
        return bound;
    return milliseconds(static_cast<qint64>(std::trunc(*value)));
}

// Positive millisecond counts of the start answer; absurdly large ones are held at the
// largest instant rather than overflowing.
std::optional<milliseconds> positiveLinkMillis(const std::optional<double> &value)
{
    return boundedLinkMillis(value, milliseconds(static_cast<qint64>(kLinkMaxInstantMs)));
}

qint64 linkInstantMs(double ms)
{
    if (!std::isfinite(ms) || std::fabs(ms) > kLinkMaxInstantMs)
        throw std::out_of_range("The App Check expiry of the approval is out of range.");
    return static_cast<qint64>(std::trunc(ms));
}

Json linkAnswer(const std::optional<Json> &result) { return result && result->is_object() ? *result : Json::object(); }

} // namespace

DesktopLinkClient::DesktopLinkClient(
    HttpsCallableFunctions &callables, QString appId, bool needsSdkAppCheck, const Clock &clock, OwnerProof ownerProof)
    : m_callables(callables)
    , m_appId(std::move(appId))
    , m_needsSdkAppCheck(needsSdkAppCheck)
    , m_clock(clock)
    , m_ownerProof(std::move(ownerProof))
{
}

DesktopLinkFailure DesktopLinkClient::failureForCallableCode(const QString &code)
{
    if (code == QLatin1String("unavailable") || code == QLatin1String("deadline-exceeded"))
        return DesktopLinkFailure::networkUnavailable;
    if (code == QLatin1String("permission-denied") || code == QLatin1String("unimplemented")
        || code == QLatin1String("unauthenticated"))
        return DesktopLinkFailure::unavailable;
    if (code == QLatin1String("failed-precondition") || code == QLatin1String("not-found")
        || code == QLatin1String("invalid-argument") || code == QLatin1String("aborted"))
        return DesktopLinkFailure::expired;
    if (code == QLatin1String("resource-exhausted"))
        return DesktopLinkFailure::rateLimited;
    return DesktopLinkFailure::failed;
}

std::optional<milliseconds> DesktopLinkClient::retryAfterFromDetails(const std::optional<Json> &details)
{
    if (!details || !details->is_object())
        return std::nullopt;
    return boundedLinkMillis(linkNumber(*details, "retryAfterMs"), kLinkMaxRetryAfter);
}

QCoro::Task<DesktopLinkRequest> DesktopLinkClient::start()
{
    Json data {{"appId", toStd(m_appId)}, {"needsSdkAppCheck", m_needsSdkAppCheck}};
    if (const auto proof = m_ownerProof ? m_ownerProof() : std::nullopt; proof && !proof->isEmpty())
        data["ownerProof"] = toStd(*proof);
    std::optional<Json> result;
    std::optional<CallableFunctionsException> failure;
    try {
        result = co_await m_callables.call(QStringLiteral("startDesktopLink"), data);
    } catch (const CallableFunctionsException &e) {
        failure = e;
    }
    if (failure) {
        desktopLinkLog().warning(
            QStringLiteral("Desktop link could not be started."), Json {{"code", toStd(failure->code())}});
        throw DesktopLinkException(failureForCallableCode(failure->code()), retryAfterFromDetails(failure->details()));
    }

    const qint64 now = m_clock.nowUtcMs();
    const Json answer = linkAnswer(result);
    const auto userCode = DesktopLinkCode::normalize(jsonString(answer, "userCode").value_or(QString()));
    const auto secret = jsonString(answer, "secret");
    if (!userCode || !secret || secret->isEmpty()) {
        desktopLinkLog().warning(QStringLiteral("Desktop link start returned no usable code."));
        throw DesktopLinkException(DesktopLinkFailure::failed);
    }

    DesktopLinkRequest request;
    request.userCode = *userCode;
    request.secret = *secret;
    request.expiresAtMs
        = now + positiveLinkMillis(linkNumber(answer, "expiresInMillis")).value_or(kLinkDefaultExpiry).count();
    request.pollInterval
        = positiveLinkMillis(linkNumber(answer, "pollIntervalMillis")).value_or(kLinkDefaultPollInterval);
    request.approvedGrace
        = boundedLinkMillis(linkNumber(answer, "approvedGraceMillis"), kLinkMaxApprovedGrace).value_or(milliseconds(0));
    co_return request;
}

QCoro::Task<DesktopLinkPollResult> DesktopLinkClient::poll(DesktopLinkRequest request)
{
    const Json data {{"userCode", toStd(request.userCode)}, {"secret", toStd(request.secret)}};
    std::optional<Json> result;
    std::optional<CallableFunctionsException> failure;
    try {
        result = co_await m_callables.call(QStringLiteral("redeemDesktopLink"), data);
    } catch (const CallableFunctionsException &e) {
        failure = e;
    }
    if (failure) {
        const DesktopLinkFailure mapped = failureForCallableCode(failure->code());
        if (mapped == DesktopLinkFailure::networkUnavailable) {
            desktopLinkLog().debug(QStringLiteral("Desktop link poll failed; will retry."));
            co_return DesktopLinkPending {};
        }
        if (mapped == DesktopLinkFailure::rateLimited) {
            desktopLinkLog().debug(QStringLiteral("Desktop link poll throttled; backing off."));
            co_return DesktopLinkPending {retryAfterFromDetails(failure->details())};
        }
        desktopLinkLog().warning(QStringLiteral("Desktop link poll refused."), Json {{"code", toStd(failure->code())}});
        co_return DesktopLinkRejected {mapped};
    }

    const Json answer = linkAnswer(result);
    const QString status = jsonString(answer, "status").value_or(QString());
    if (status == QLatin1String("approved")) {
        const auto token = jsonString(answer, "token");
        if (!token || token->isEmpty()) {
            desktopLinkLog().warning(QStringLiteral("Desktop link approved without a token."));
            co_return DesktopLinkRejected {DesktopLinkFailure::failed};
        }
        co_return DesktopLinkApproved {*token, attestationOf(answer)};
    }
    if (status == QLatin1String("pending"))
        co_return DesktopLinkPending {};
    co_return DesktopLinkRejected {DesktopLinkFailure::expired};
}

std::optional<DesktopLinkAttestation> DesktopLinkClient::attestationOf(const Json &answer) const
{
    const auto token = jsonString(answer, "appCheckToken");
    const auto expireTime = linkNumber(answer, "appCheckExpireTimeMillis");
    if (!token || token->isEmpty() || !expireTime)
        return std::nullopt;
    qint64 expiresAtMs = 0;
    if (const auto ttl = linkNumber(answer, "appCheckTtlMillis"); ttl && *ttl > 0)
        expiresAtMs = linkInstantMs(static_cast<double>(m_clock.nowUtcMs()) + std::trunc(*ttl));
    else
        expiresAtMs = linkInstantMs(*expireTime);
    return DesktopLinkAttestation {*token, expiresAtMs};
}

} // namespace quintrel
