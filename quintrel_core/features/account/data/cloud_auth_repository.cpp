/*
 * Keeps the app's account session on top of the identity service. Operations that change the user
 * pass through m_queue, while session reads and the state stream filter users through
 * usableAuthState. ensureAnonymousSession joins its callers in one flight, waits once for a
 * restored user and only then queues provisioning, so a sign-in queued earlier can make it
 * unnecessary. Custom-token failures reach the caller as exceptions made for the user, whereas
 * failed anonymous sign-ins are reported and come back as false.
 */
#include "quintrel_core/features/account/data/cloud_auth_repository.h"

#include "quintrel_core/features/account/data/cloud_auth_error_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

namespace quintrel {

namespace {

AppLogger &cloudAuthLog() { return AppLog::of("auth"); }

// An identity-service failure: a CloudBackendException of the identity plugin.
std::optional<CloudBackendException> cloudAuthServiceError(const std::exception_ptr &error)
{
    // An exception_ptr can only be inspected by rethrowing it. A backend exception of another
    // plugin leaves the try block normally and ends in nullopt, like every foreign type.
    try {
        std::rethrow_exception(error);
    } catch (const CloudBackendException &e) {
        if (e.plugin() == cloud_plugin::auth())
            return e;
    } catch (...) {
    }
    return std::nullopt;
}

QString cloudAuthRefusalReason(const std::optional<QString> &message)
{
    // The order decides: a message that matches both tests counts as "app_check". "none" means
    // that the message names no particular reason.
    if (mentionsAppCheck(message))
        return QStringLiteral("app_check");
    if (isGenericAuthFailureMessage(message))
        return QStringLiteral("none");
    return QStringLiteral("other");
}

Json cloudAuthMergedParameters(Json parameters, const Json &more)
{
    // On equal keys the value from the second argument wins.
    for (auto it = more.begin(); it != more.end(); ++it)
        parameters[it.key()] = it.value();
    return parameters;
}

Json cloudAuthProviderNames(const AuthSession &session)
{
    Json names = Json::array();
    for (const QString &name : session.providerNames())
        names.push_back(toStd(name));
    return names;
}

// Started without waiting: an auth refusal because this device could not attest.
QCoro::Task<> cloudAuthReportUnverifiedDevice(QString operation)
{
    // Refreshed first, so that the parameters below are read after the update. The operation is
    // taken by value because the caller does not wait for this coroutine and may be gone when it
    // resumes.
    co_await AppObservability::refreshAppCheckStatus();
    Json parameters = Json::object();
    parameters["operation"] = toStd(operation);
    parameters = cloudAuthMergedParameters(std::move(parameters), AppObservability::appCheckReportParameters());
    cloudAuthLog().debug(QStringLiteral("Auth refused: this device could not attest."), parameters);
    AppObservability::logEvent(QStringLiteral("auth_device_unverified"), parameters);
}

// Rethrows a failed sign-in as the user sees it; non-identity failures pass unchanged.
QCoro::Task<void> cloudAuthThrowMapped(std::exception_ptr failure, QString operation)
{
    // Every path from here ends in a throw. customTokenSignIn relies on that: after a failure it
    // must not go on to its check of the user.
    const auto service = cloudAuthServiceError(failure);
    if (!service)
        std::rethrow_exception(failure);
    const QString code = service->code();
    // Tested before the mapping, so that a user who backs out is logged as information and never
    // shown an error.
    if (isAuthCancelCode(code)) {
        cloudAuthLog().info(QStringLiteral("Firebase auth flow cancelled during %1 (%2).").arg(operation, code));
        throw AuthSignInCancelledError();
    }
    AuthUserError error = authUserErrorForCode(code, service->message());
    // These two codes say nothing about the cause, so the attestation state is consulted as a
    // second source. A more specific code keeps its mapping and skips the refresh.
    if (error != AuthUserError::deviceVerificationFailed
        && (code == QLatin1String("unknown") || code == QLatin1String("internal-error"))) {
        co_await AppObservability::refreshAppCheckStatus();
        if (AppObservability::appCheckRecentlyFailed())
            error = AuthUserError::deviceVerificationFailed;
    }
    cloudAuthLog().warning(
        QStringLiteral("Firebase auth failure during %1 mapped to %2 (%3).").arg(operation, nameOf(error), code));
    if (error == AuthUserError::deviceVerificationFailed)
        SharedFuture<>::fromTask(cloudAuthReportUnverifiedDevice(operation));
    throw AuthUserFacingError(error);
}

} // namespace

CloudAuthRepository::CloudAuthRepository(CloudIdentity &identity, TimerService &timers)
    : m_identity(identity)
    , m_timers(timers)
{
}

AuthState CloudAuthRepository::currentSession() const { return usableAuthState(m_identity.currentUser()); }

AuthStateStream CloudAuthRepository::authStateChanges()
{
    // The stream captures the identity and not this repository, so a subscription uses nothing of
    // the repository's own state.
    CloudIdentity *identity = &m_identity;
    return AuthStateStream([identity](AuthStateListener listener) {
        // distinct() comes after the mapping and therefore compares auth states, not raw users.
        return identity->subscribeUserChanges(
            [onState = std::move(listener.onState)](
                const std::optional<CloudUser> &user) { onState(usableAuthState(user)); });
    }).distinct(&equivalentAuthIdentity);
}

QCoro::Task<bool> CloudAuthRepository::ensureAnonymousSession()
{
    // Callers that arrive during a run get its result, so failure and recovery are reported once
    // per run and not once per caller.
    auto shared = m_anonymousFlight.run([this] { return runEnsureAnonymousSession(); });
    co_return co_await shared;
}

QCoro::Task<bool> CloudAuthRepository::runEnsureAnonymousSession()
{
    // Any user will do, anonymous or not. Going through finishAnonymous also closes an earlier
    // reported failure when a custom-token sign-in has supplied the user meanwhile.
    if (m_identity.currentUser())
        co_return finishAnonymous(AnonymousProvisioningOutcome::ready);
    // Only the first run that finds no user waits, and it does so outside m_queue, so sign-in and
    // sign-out are not held up for up to five seconds.
    if (!m_restoreAwaited) {
        const auto restored = co_await waitForRestoredUser();
        m_restoreAwaited = true;
        if (restored || m_identity.currentUser())
            co_return finishAnonymous(AnonymousProvisioningOutcome::ready);
    }
    auto queued = m_queue.run([this] { return provisionAnonymousSession(); });
    const auto outcome = co_await queued;
    co_return finishAnonymous(outcome);
}

QCoro::Task<std::optional<CloudUser>> CloudAuthRepository::waitForRestoredUser()
{
    // The state of one wait. It owns the timer and the subscription, whose callbacks hold it
    // weakly; strong pointers there would form a cycle that keeps it alive.
    struct RestoreWait {
        SharedPromise<std::optional<CloudUser>> promise;
        Subscription changes;
        TimerHandle timer;
        bool done = false;
    };
    auto wait = std::make_shared<RestoreWait>();
    std::weak_ptr<RestoreWait> weak = wait;
    // Timer and user change race to call this, and the first one wins. The flag is set before
    // anything else so that a second call cannot fulfil the promise again.
    auto finish = [weak](std::optional<CloudUser> user) {
        auto w = weak.lock();
        if (!w || w->done)
            return;
        w->done = true;
        w->timer.cancel();
        w->changes.cancel();
        w->promise.setValue(std::move(user));
    };
    CloudIdentity *identity = &m_identity;
    // Started before the subscription, so that a user delivered while subscribing finds a timer to
    // cancel. On timeout the result is whatever user exists then, possibly none.
    wait->timer = m_timers.singleShot(restoreWaitMs, [finish, identity] { finish(identity->currentUser()); });
    // A change to "no user" is ignored, since it does not yet mean that nothing will be restored.
    wait->changes = m_identity.subscribeUserChanges([finish](const std::optional<CloudUser> &user) {
        if (user)
            finish(user);
    });
    // The local shared pointer keeps the wait alive across this suspension; nothing else holds it
    // strongly.
    auto future = wait->promise.future();
    co_return co_await future;
}

QCoro::Task<AnonymousProvisioningOutcome> CloudAuthRepository::provisionAnonymousSession()
{
    // Checked again because time passes in the queue. If a custom-token sign-in ran first, going
    // on would issue an anonymous sign-in on top of that account.
    if (m_identity.currentUser()) {
        cloudAuthLog().info(QStringLiteral("Anonymous provisioning superseded by a sign-in while queued."));
        co_return AnonymousProvisioningOutcome::ready;
    }
    std::exception_ptr failure;
    try {
        co_await m_identity.signInAnonymously();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Success without a user counts as retryable, but it is only logged: it neither sends a
        // failure report nor sets m_failureReported.
        if (!m_identity.currentUser()) {
            cloudAuthLog().warning(QStringLiteral("Anonymous sign-in completed without a Firebase identity."));
            co_return AnonymousProvisioningOutcome::retryable;
        }
        cloudAuthLog().info(QStringLiteral("Provisioned anonymous device session."));
        co_return AnonymousProvisioningOutcome::ready;
    }

    // ErrorInfo::current() describes the exception being handled, so the stored one is rethrown
    // for it.
    ErrorInfo error;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        error = ErrorInfo::current();
    }
    const auto service = cloudAuthServiceError(failure);
    if (!service) {
        cloudAuthLog().warning(QStringLiteral("Anonymous sign-in failed."), {{"type", toStd(error.typeName)}});
        reportAnonymousFailure(error, Json::object(), AnonymousProvisioningOutcome::retryable, false);
        co_return AnonymousProvisioningOutcome::retryable;
    }
    const QString code = service->code();
    const auto &message = service->message();
    const QString refusal = cloudAuthRefusalReason(message);
    // A recent attestation failure alone is not enough. The message must mention App Check or be
    // generic; one that gives another reason is reported as an ordinary failure.
    const bool unattested = AppObservability::appCheckRecentlyFailed()
        && (mentionsAppCheck(message) || isGenericAuthFailureMessage(message));
    Json fields = {{"code", toStd(code)}, {"refusal_reason", toStd(refusal)}};
    if (unattested) {
        const Json report = AppObservability::appCheckReportParameters();
        fields["app_check_cause"] = jsonString(report, "app_check_cause").value_or(QString()).toStdString();
    }
    cloudAuthLog().warning(QStringLiteral("Anonymous sign-in failed."), fields);
    // Both codes mean that the service refuses this kind of sign-in by its settings. The outcome
    // changes only the report: for either value ensureAnonymousSession returns false.
    const auto outcome
        = code == QLatin1String("operation-not-allowed") || code == QLatin1String("admin-restricted-operation")
        ? AnonymousProvisioningOutcome::permanent
        : AnonymousProvisioningOutcome::retryable;
    reportAnonymousFailure(
        error, {{"firebase_code", toStd(code)}, {"auth_refusal_reason", toStd(refusal)}}, outcome, unattested);
    co_return outcome;
}

void CloudAuthRepository::reportAnonymousFailure(
    const ErrorInfo &error, Json parameters, AnonymousProvisioningOutcome outcome, bool unattested)
{
    parameters["outcome"] = toStd(nameOf(outcome));
    parameters = cloudAuthMergedParameters(std::move(parameters), AppObservability::appCheckReportParameters());
    const QString scope = QStringLiteral("auth");
    // The first ordinary failure is recorded as non-fatal, and repeats as expected until a session
    // is ready. Failure, failure, success, failure gives non-fatal, expected, a recovery event,
    // non-fatal. Unattested failures leave m_failureReported alone, so they neither use up the
    // non-fatal report nor cause a recovery event.
    if (unattested) {
        AppObservability::recordExpectedFailure(
            error, QStringLiteral("anonymous_sign_in_unattested"), scope, parameters);
    } else if (m_failureReported) {
        AppObservability::recordExpectedFailure(
            error, QStringLiteral("anonymous_sign_in_retry_failed"), scope, parameters);
    } else {
        m_failureReported = true;
        AppObservability::publishAppCheckAge();
        AppObservability::recordNonFatal(
            error, QString(), QStringLiteral("anonymous_sign_in_failed"), scope, std::nullopt, parameters);
    }
}

bool CloudAuthRepository::finishAnonymous(AnonymousProvisioningOutcome outcome)
{
    if (outcome != AnonymousProvisioningOutcome::ready)
        return false;
    if (m_failureReported) {
        cloudAuthLog().info(QStringLiteral("Anonymous device session recovered after an earlier failure."));
        AppObservability::logEvent(QStringLiteral("anonymous_sign_in_recovered"), Json {{"scope", "auth"}});
        // Rearms the non-fatal report for the next failure.
        m_failureReported = false;
    }
    return true;
}

QCoro::Task<AuthSession> CloudAuthRepository::signInWithCustomToken(QString token)
{
    cloudAuthLog().info(QStringLiteral("Signing in from a backend custom token."));
    // The token moves into the lambda because the queue may start it after other operations have
    // finished.
    auto queued = m_queue.run([this, token = std::move(token)] { return customTokenSignIn(token); });
    co_return co_await queued;
}

QCoro::Task<AuthSession> CloudAuthRepository::customTokenSignIn(QString token)
{
    std::optional<CloudUser> user;
    std::exception_ptr failure;
    try {
        user = co_await m_identity.signInWithCustomToken(std::move(token));
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a handler, and the mapping below has
        // to suspend.
        failure = std::current_exception();
    }
    if (failure)
        co_await cloudAuthThrowMapped(failure, QStringLiteral("custom_token_sign_in"));
    auto session = usableAuthState(user);
    if (!session) {
        cloudAuthLog().warning(QStringLiteral("Custom token signed in an account this app cannot use; signing out."));
        // Called directly and not through signOut(): this coroutine already occupies m_queue, so
        // waiting for another queued operation would never end.
        co_await platformSignOut();
        throw AuthUserFacingError(AuthUserError::authenticationFailed);
    }
    cloudAuthLog().info(
        QStringLiteral("Custom token sign-in accepted."), {{"providers", cloudAuthProviderNames(*session)}});
    co_return std::move(*session);
}

QCoro::Task<void> CloudAuthRepository::signOut()
{
    // A sign-out requested during a sign-in runs after it and ends the session it created.
    auto queued = m_queue.run([this] { return platformSignOut(); });
    co_await queued;
}

// No Google sign-in client runs on the desktop, so the backend's sign-out is all there is.
QCoro::Task<void> CloudAuthRepository::platformSignOut() { co_await m_identity.signOut(); }

} // namespace quintrel
