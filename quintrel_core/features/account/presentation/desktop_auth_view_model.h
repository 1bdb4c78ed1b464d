#pragma once

#include "quintrel_core/features/account/domain/auth_session.h"
#include "quintrel_core/features/account/domain/desktop_link.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class AuthRepository;
class Clock;
class DesktopLinkClient;

enum class DesktopAuthStatus { checking, signedOut, signedIn };

enum class DesktopLinkStage {
    idle, // no link
    starting, // waiting for the start answer
    waiting, // a code is shown and polled
    signingIn, // approved: adopting the attestation and signing in
    failed, // the link ended; failure() says why
};

QString nameOf(DesktopAuthStatus status);
QString nameOf(DesktopLinkStage stage);

// Hands the App Check token of an approval to the attestation bridge before the sign-in.
using DesktopLinkAttestationAdopter = std::function<QCoro::Task<>(DesktopLinkAttestation)>;

// The desktop's sign-in state for the whole run: the usable account, and while nobody is
// signed in the progress of the current desktop link. Starts a link, polls it on a one-shot
// timer until the phone approves it, adopts the approval's attestation, signs in with its
// custom token, and signs out on request. Outcomes of a superseded or ended link, or of a
// disposed view model, are dropped. UI thread only; logs to "desktop.auth" and never logs the
// link secret or any token. The repository, link client, timers and clock must outlive it.
class DesktopAuthViewModel final : public ChangeNotifier {
public:
    // Without a link client (local mode) every start fails with "unavailable"; without an
    // adopter an approval's attestation is ignored.
    DesktopAuthViewModel(DesktopLinkAttestationAdopter adopter, AuthRepository &repository,
        DesktopLinkClient *linkClient, TimerService &timers, const Clock &clock);
    ~DesktopAuthViewModel() override;

    DesktopAuthStatus status() const { return m_status; }
    const std::optional<AuthSession> &session() const { return m_session; }
    DesktopLinkStage stage() const { return m_stage; }
    const std::optional<DesktopLinkRequest> &request() const { return m_request; }
    std::optional<DesktopLinkFailure> failure() const { return m_failure; }
    bool isSigningOut() const { return m_signingOut; }

    // Starts a link unless one is starting, waiting or signing in.
    QCoro::Task<> startLink();
    // Starts a new link even while one is starting or waiting; ignored while signing in.
    QCoro::Task<> restartLink();
    QCoro::Task<> signOut();
    void dispose() override;

private:
    QCoro::Task<> beginLink(bool forced);
    void schedulePoll(const DesktopLinkRequest &request, std::optional<std::chrono::milliseconds> delay);
    QCoro::Task<> pollRequest(DesktopLinkRequest request);
    QCoro::Task<> signInApproved(DesktopLinkApproved approved);
    void endLink(DesktopLinkFailure failure, const char *reason);
    bool startIsCurrent(quint64 generation) const;
    bool pollIsCurrent(const DesktopLinkRequest &request) const;
    void handleState(const AuthState &state);
    void handleStreamError(const std::exception_ptr &error);

    DesktopLinkAttestationAdopter m_adopter;
    AuthRepository &m_repository;
    DesktopLinkClient *m_linkClient;
    TimerService &m_timers;
    const Clock &m_clock;

    DesktopAuthStatus m_status = DesktopAuthStatus::checking;
    std::optional<AuthSession> m_session;
    DesktopLinkStage m_stage = DesktopLinkStage::idle;
    std::optional<DesktopLinkRequest> m_request;
    std::optional<DesktopLinkFailure> m_failure;
    bool m_signingOut = false;
    bool m_disposed = false;
    quint64 m_generation = 0;
    TimerHandle m_pollTimer;
    Subscription m_account;
    // Pending steps check this before touching the view model: it may be gone when they resume.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
