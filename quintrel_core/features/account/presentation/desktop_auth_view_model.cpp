/*
 * Runs the desktop sign-in by link: starting yields a code, a timer polls for its approval, and
 * the approved token goes to the repository. Success is taken from the account stream, where
 * handleState sets the signed-in status and clears the link. The coroutines can be overtaken or
 * outlive the object while suspended, so they copy m_alive before awaiting and test it first
 * afterwards, then the disposed flag and, where a newer link matters, the generation, stage or
 * request.
 */
#include "quintrel_core/features/account/presentation/desktop_auth_view_model.h"

#include "quintrel_core/features/account/data/desktop_link_client.h"
#include "quintrel_core/features/account/domain/auth_repository.h"
#include "quintrel_core/features/account/domain/auth_user_error.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace quintrel {
namespace {

const QString kDesktopAuthScope = QStringLiteral("desktop.auth");

AppLogger &desktopAuthLog() { return AppLog::of(kDesktopAuthScope); }

// Call inside a catch block.
void desktopAuthRecordNonFatal(const QString &reason)
{
    AppObservability::recordNonFatal(ErrorInfo::current(), {}, reason, kDesktopAuthScope);
}

} // namespace

QString nameOf(DesktopAuthStatus status)
{
    switch (status) {
    case DesktopAuthStatus::checking:
        return QStringLiteral("checking");
    case DesktopAuthStatus::signedOut:
        return QStringLiteral("signedOut");
    case DesktopAuthStatus::signedIn:
        return QStringLiteral("signedIn");
    }
    return QStringLiteral("checking");
}

QString nameOf(DesktopLinkStage stage)
{
    switch (stage) {
    case DesktopLinkStage::idle:
        return QStringLiteral("idle");
    case DesktopLinkStage::starting:
        return QStringLiteral("starting");
    case DesktopLinkStage::waiting:
        return QStringLiteral("waiting");
    case DesktopLinkStage::signingIn:
        return QStringLiteral("signingIn");
    case DesktopLinkStage::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

DesktopAuthViewModel::DesktopAuthViewModel(DesktopLinkAttestationAdopter adopter, AuthRepository &repository,
    DesktopLinkClient *linkClient, TimerService &timers, const Clock &clock)
    : m_adopter(std::move(adopter))
    , m_repository(repository)
    , m_linkClient(linkClient)
    , m_timers(timers)
    , m_clock(clock)
{
    // A session that is already usable shows as signed in at once, without waiting for the
    // stream's first state.
    const AuthState current = m_repository.currentSession();
    if (current && current->hasUsableSession()) {
        m_session = current;
        m_status = DesktopAuthStatus::signedIn;
    }
    m_account = m_repository.authStateChanges().listen({
        [this](const AuthState &state) { handleState(state); },
        [this](std::exception_ptr error) { handleStreamError(error); },
        {},
    });
}

// Suspended coroutines share m_alive; once it is false they return without touching a member.
DesktopAuthViewModel::~DesktopAuthViewModel()
{
    *m_alive = false;
    m_pollTimer.cancel();
    m_account.cancel();
}

QCoro::Task<> DesktopAuthViewModel::startLink() { return beginLink(false); }

QCoro::Task<> DesktopAuthViewModel::restartLink() { return beginLink(true); }

QCoro::Task<> DesktopAuthViewModel::beginLink(bool forced)
{
    // A sign-in under way is not interrupted, not even by a forced restart.
    if (m_disposed || m_stage == DesktopLinkStage::signingIn)
        co_return;
    // An unforced call leaves a pending start or a displayed code as it is; a forced one replaces
    // it.
    if (!forced && (m_stage == DesktopLinkStage::starting || m_stage == DesktopLinkStage::waiting))
        co_return;
    if (!m_linkClient) {
        m_stage = DesktopLinkStage::failed;
        m_failure = DesktopLinkFailure::unavailable;
        desktopAuthLog().warning("Desktop link requested but no callable backend is configured.");
        notifyListeners();
        co_return;
    }

    m_pollTimer.cancel();
    // Makes an earlier start that is still suspended stale: it holds 4, say, while the member is
    // now 5, so startIsCurrent rejects its answer.
    const quint64 generation = ++m_generation;
    m_stage = DesktopLinkStage::starting;
    m_failure.reset();
    m_request.reset();
    notifyListeners();

    const std::shared_ptr<bool> alive = m_alive;
    std::optional<DesktopLinkRequest> started;
    std::optional<DesktopLinkFailure> failure;
    try {
        started = co_await m_linkClient->start();
    } catch (const DesktopLinkException &e) {
        if (*alive && startIsCurrent(generation))
            failure = e.failure();
    } catch (...) {
        if (*alive && startIsCurrent(generation)) {
            desktopAuthRecordNonFatal(QStringLiteral("desktop_link_start_failed"));
            failure = DesktopLinkFailure::failed;
        }
    }
    // *alive has to be tested first, because startIsCurrent reads members. A stale start ends here
    // without changing the newer state.
    if (!(*alive && startIsCurrent(generation)))
        co_return;
    if (failure) {
        m_stage = DesktopLinkStage::failed;
        m_failure = failure;
        notifyListeners();
        co_return;
    }
    m_request = started;
    m_stage = DesktopLinkStage::waiting;
    desktopAuthLog().info("Desktop link started; waiting for approval.",
        Json {{"pollIntervalMs", static_cast<qint64>(started->pollInterval.count())}});
    notifyListeners();
    schedulePoll(*started, std::nullopt);
}

// The delay can lengthen the wait but not shorten it: with an interval of 5000 ms, a delay of 2000
// waits 5000 and one of 8000 waits 8000.
void DesktopAuthViewModel::schedulePoll(
    const DesktopLinkRequest &request, std::optional<std::chrono::milliseconds> delay)
{
    m_pollTimer.cancel();
    const qint64 delayMs = std::max(request.pollInterval, delay.value_or(request.pollInterval)).count();
    // The request is captured by value, so pollIsCurrent can tell it from a newer one in
    // m_request.
    m_pollTimer = m_timers.singleShot(delayMs, [this, request] {
        m_pollTimer.release();
        // The poll keeps itself alive until it ends; it checks m_alive before each step.
        pollRequest(request);
    });
}

bool DesktopAuthViewModel::startIsCurrent(quint64 generation) const
{
    // The stage is tested too, as a start counts only until it has been answered.
    return !m_disposed && generation == m_generation && m_stage == DesktopLinkStage::starting;
}

bool DesktopAuthViewModel::pollIsCurrent(const DesktopLinkRequest &request) const
{
    // The secret is unique to one start, so it identifies the link.
    return !m_disposed && m_stage == DesktopLinkStage::waiting && m_request && m_request->secret == request.secret
        && m_request->userCode == request.userCode;
}

// Takes the request by value, since the coroutine can outlive the timer callback that passed it.
QCoro::Task<> DesktopAuthViewModel::pollRequest(DesktopLinkRequest request)
{
    if (!pollIsCurrent(request))
        co_return;
    // The grace period counts: with an expiry of 100000 and a grace of 30000, a poll at 129999
    // goes out and one at 130000 ends the link.
    if (!request.isPollableAt(m_clock.nowUtcMs())) {
        endLink(DesktopLinkFailure::expired, "expired_locally");
        co_return;
    }
    if (!m_linkClient) {
        endLink(DesktopLinkFailure::unavailable, "no_backend");
        co_return;
    }

    const std::shared_ptr<bool> alive = m_alive;
    std::optional<DesktopLinkPollResult> result;
    bool threw = false;
    try {
        result = co_await m_linkClient->poll(request);
    } catch (...) {
        threw = true;
        if (*alive && pollIsCurrent(request))
            desktopAuthRecordNonFatal(QStringLiteral("desktop_link_poll_failed"));
    }
    if (!(*alive && pollIsCurrent(request)))
        co_return;
    if (threw) {
        endLink(DesktopLinkFailure::failed, "poll_threw");
        co_return;
    }

    // The result is set here, because a poll that threw has already returned.
    if (const auto *pending = std::get_if<DesktopLinkPending>(&*result)) {
        if (!pending->retryAfter) {
            schedulePoll(request, std::nullopt);
            co_return;
        }
        // Waiting is pointless if the next poll would come too late. At 100000 with a limit of
        // 130000, a wait of 30000 ends the link as rate limited, while 29999 is still scheduled.
        const qint64 wait = std::max(*pending->retryAfter, request.pollInterval).count();
        if (m_clock.nowUtcMs() + wait >= request.pollUntilMs()) {
            desktopAuthLog().warning("Desktop link poll backoff outlives the code.",
                Json {{"retryAfterMs", static_cast<qint64>(pending->retryAfter->count())}});
            endLink(DesktopLinkFailure::rateLimited, "poll_throttled");
            co_return;
        }
        schedulePoll(request, pending->retryAfter);
    } else if (const auto *rejected = std::get_if<DesktopLinkRejected>(&*result)) {
        endLink(rejected->failure, "rejected");
    } else {
        co_await signInApproved(std::get<DesktopLinkApproved>(std::move(*result)));
    }
}

QCoro::Task<> DesktopAuthViewModel::signInApproved(DesktopLinkApproved approved)
{
    m_pollTimer.cancel();
    // While the stage is signingIn, beginLink refuses to run, so a changed generation means that a
    // usable session arrived through the stream.
    const quint64 generation = m_generation;
    // Set before the first await: from here pollIsCurrent fails and neither startLink nor
    // restartLink can begin another link.
    m_stage = DesktopLinkStage::signingIn;
    notifyListeners();
    // A listener may have disposed the view model during the notification.
    if (m_disposed)
        co_return;

    const std::shared_ptr<bool> alive = m_alive;
    // The sign-in waits until the adoption has ended, so the attestation is handed over before the
    // custom token is used.
    if (approved.attestation && m_adopter) {
        try {
            co_await m_adopter(*approved.attestation);
        } catch (...) {
            // Adoption is best effort: the sign-in goes ahead without it.
            if (*alive && !m_disposed)
                desktopAuthRecordNonFatal(QStringLiteral("desktop_link_attestation_adopt_failed"));
        }
        if (!*alive || m_disposed || generation != m_generation)
            co_return;
    }

    std::optional<AuthUserError> refused;
    bool threw = false;
    try {
        co_await m_repository.signInWithCustomToken(approved.token);
        if (*alive && !m_disposed)
            desktopAuthLog().info("Desktop link sign-in accepted.");
        // The stage stays signingIn until handleState receives the usable session and resets it to
        // idle.
        co_return;
    } catch (const AuthUserFacingError &e) {
        // A refusal is an expected answer and is only logged. Other exceptions, a cancelled
        // sign-in included, are recorded as non-fatal; both end the link as failed.
        refused = e.error();
    } catch (...) {
        threw = true;
        if (*alive && !m_disposed)
            desktopAuthRecordNonFatal(QStringLiteral("desktop_link_sign_in_failed"));
    }
    if (!*alive || m_disposed)
        co_return;
    if (refused) {
        desktopAuthLog().warning("Desktop link sign-in rejected.", Json {{"error", nameOf(*refused).toStdString()}});
        endLink(DesktopLinkFailure::failed, "sign_in_rejected");
    } else if (threw) {
        endLink(DesktopLinkFailure::failed, "sign_in_threw");
    }
}

// Clearing the request and leaving the waiting stage makes a poll in flight stale. From the failed
// stage, startLink works again without force.
void DesktopAuthViewModel::endLink(DesktopLinkFailure failure, const char *reason)
{
    m_pollTimer.cancel();
    m_request.reset();
    m_stage = DesktopLinkStage::failed;
    m_failure = failure;
    desktopAuthLog().info("Desktop link ended.", Json {{"failure", nameOf(failure).toStdString()}, {"reason", reason}});
    notifyListeners();
}

void DesktopAuthViewModel::handleState(const AuthState &state)
{
    if (m_disposed)
        return;
    const bool usable = state && state->hasUsableSession();
    m_session = usable ? state : std::nullopt;
    m_status = usable ? DesktopAuthStatus::signedIn : DesktopAuthStatus::signedOut;
    // A usable session ends whatever link is in progress, and the new generation stops a start or
    // an adoption still suspended. A signed-out state leaves the link alone, so the stream's first
    // report of no session does not remove a displayed code.
    if (usable) {
        m_pollTimer.cancel();
        ++m_generation;
        m_request.reset();
        m_stage = DesktopLinkStage::idle;
        m_failure.reset();
    }
    notifyListeners();
}

// Treats the account as signed out but keeps the subscription and any link in progress, as an
// error does not end the stream.
void DesktopAuthViewModel::handleStreamError(const std::exception_ptr &error)
{
    if (m_disposed)
        return;
    m_session.reset();
    m_status = DesktopAuthStatus::signedOut;
    try {
        // Rethrowing a null pointer is undefined, so an exception is made up for that case. Either
        // way the recording below runs inside a catch block, as it must.
        if (error)
            std::rethrow_exception(error);
        throw std::runtime_error("The account stream failed");
    } catch (...) {
        desktopAuthRecordNonFatal(QStringLiteral("auth_state_stream_failed"));
    }
    notifyListeners();
}

QCoro::Task<> DesktopAuthViewModel::signOut()
{
    if (m_signingOut || m_disposed)
        co_return;
    // Blocks a second call while the first is suspended. The session and status are not changed
    // here; they follow from the account stream.
    m_signingOut = true;
    notifyListeners();
    const std::shared_ptr<bool> alive = m_alive;
    try {
        co_await m_repository.signOut();
        if (*alive && !m_disposed)
            desktopAuthLog().info("Desktop signed out.");
    } catch (...) {
        if (*alive && !m_disposed)
            desktopAuthRecordNonFatal(QStringLiteral("desktop_sign_out_failed"));
    }
    if (!*alive)
        co_return;
    // Cleared after a failure too, so the user can try again.
    m_signingOut = false;
    notifyListeners();
}

void DesktopAuthViewModel::dispose()
{
    // The object still exists after this, so m_alive stays true and suspended coroutines stop on
    // m_disposed instead.
    m_disposed = true;
    m_pollTimer.cancel();
    m_account.cancel();
    ChangeNotifier::dispose();
}

} // namespace quintrel
