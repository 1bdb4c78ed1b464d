#pragma once

#include "quintrel_core/platform/runtime_channel.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace quintrel {

class Clock;
class TimerService;

enum class DesktopExitReason { quit, update };
QString nameOf(DesktopExitReason reason);

inline constexpr char kDesktopAppExitChannelName[] = "com.quintrel.desktop/app_exit";

// The one place that learns the process is about to end: asks the user while work runs
// (through the installed asker), detaches the video players' native callbacks and closes the
// stores once, bounded at 1500 ms inside the host's 2000 ms wait. At most one question is in
// flight; the release step runs at most once. With an end action, the application object's
// quit request (QEvent::Quit) is held back and answered here: ended only once confirmed and
// prepared. UI loop only; never disposed.
class DesktopExitGuard {
public:
    using DetachOperation = std::function<int()>;
    using Asker = std::function<QCoro::Task<bool>(DesktopExitReason)>;
    using ReleaseStep = std::function<QCoro::Task<>()>;
    using EndApplication = std::function<void()>;

    static constexpr qint64 kReleaseBoundMs = 1500;

    DesktopExitGuard(
        DetachOperation detach, TimerService &timers, const Clock &clock, EndApplication endApplication = {});
    ~DesktopExitGuard();
    DesktopExitGuard(const DesktopExitGuard &) = delete;
    DesktopExitGuard &operator=(const DesktopExitGuard &) = delete;

    void setAsker(std::optional<Asker> asker) { m_asker = std::move(asker); }
    void setReleaseStep(std::optional<ReleaseStep> step) { m_releaseStep = std::move(step); }

    // True lets the exit go on.
    QCoro::Task<bool> confirm(DesktopExitReason reason);
    // The number of detached player handles; 0 when detaching failed.
    int prepareForExit(const QString &trigger);
    // Completes when the stores are closed or the bound has passed; never fails.
    QCoro::Task<> release(const QString &trigger);
    // The release step itself, which goes on past the bound; none before a release began.
    std::optional<SharedFuture<>> releaseStepRun() const { return m_releaseStepRun; }
    // The application side of "com.quintrel.desktop/app_exit".
    RuntimeChannel &channel() { return *m_channel; }
    QCoro::Task<Json> onExitChannelCall(QString method);

    bool isExitingForTesting() const { return m_exiting; }

private:
    class ExitRequestListener;

    QCoro::Task<bool> ask(Asker asker, DesktopExitReason reason);
    // The engine's own request to end the application: true to exit, false to cancel.
    QCoro::Task<bool> onExitRequested();
    QCoro::Task<> answerExitRequest();
    QCoro::Task<> runRelease(ReleaseStep step, QString trigger);

    DetachOperation m_detach;
    TimerService &m_timers;
    const Clock &m_clock;
    std::optional<Asker> m_asker;
    std::optional<ReleaseStep> m_releaseStep;
    std::optional<SharedFuture<>> m_releaseRun;
    std::optional<SharedFuture<>> m_releaseStepRun;
    std::optional<SharedFuture<bool>> m_question;
    bool m_exiting = false;
    bool m_poweringOff = false;
    std::unique_ptr<RuntimeChannel> m_channel;
    EndApplication m_endApplication;
    std::unique_ptr<QObject> m_listener;
};

// The process-wide guard: installDesktopExitGuard fills the slot once (later calls keep
// the first guard); null until then.
DesktopExitGuard *desktopExitGuard();
DesktopExitGuard &installDesktopExitGuard(DesktopExitGuard::DetachOperation detach, TimerService &timers,
    const Clock &clock, DesktopExitGuard::EndApplication endApplication);

// Setters and calls on the process-wide guard; without a guard the setters store nothing,
// confirmDesktopExit gives true and releaseDesktopForProcessExit completes at once.
void desktopExitGate(std::optional<DesktopExitGuard::Asker> asker);
void desktopExitRelease(std::optional<DesktopExitGuard::ReleaseStep> step);
QCoro::Task<bool> confirmDesktopExit();
void prepareDesktopVideoForProcessExit();
QCoro::Task<> releaseDesktopForProcessExit();

} // namespace quintrel
