/*
 * Decides whether the process may end and gets it ready: a question to the user, then detaching
 * the video callbacks, then a time-bounded closing of the stores. Requests come in through the
 * exit channel, the application's quit event and the process-wide functions at the end, and they
 * meet in the same confirm, prepareForExit and release. Shared futures let overlapping requests
 * join one open question and one release run, while m_exiting and m_poweringOff, when set, make
 * confirm answer yes unasked.
 */
#include "apps/desktop/platform/desktop_exit_guard.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/time_limit.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>

namespace quintrel {

QString nameOf(DesktopExitReason reason)
{
    return reason == DesktopExitReason::update ? QStringLiteral("update") : QStringLiteral("quit");
}

namespace {

class ExitGuardChannel final : public RuntimeChannel {
public:
    explicit ExitGuardChannel(DesktopExitGuard &guard)
        : m_guard(guard)
    {
    }
    QCoro::Task<Json> invoke(QString method, Json) override { return m_guard.onExitChannelCall(std::move(method)); }

private:
    DesktopExitGuard &m_guard;
};

QString currentErrorTypeName() { return ErrorInfo::current().typeName; }

std::unique_ptr<DesktopExitGuard> &exitGuardSlot()
{
    static std::unique_ptr<DesktopExitGuard> slot;
    return slot;
}

} // namespace

// Filters the application object's events: a quit request waits for the guard's answer.
class DesktopExitGuard::ExitRequestListener final : public QObject {
public:
    explicit ExitRequestListener(DesktopExitGuard &guard)
        : m_guard(guard)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Quit || watched != QCoreApplication::instance())
            return false;
        // The event is swallowed now and answered later by answerExitRequest; letting it through
        // would end the application before the question and the release. The end action must
        // therefore not rely on another QEvent::Quit, which this filter would hold back too.
        SharedFuture<>::fromTask(m_guard.answerExitRequest());
        return true;
    }

private:
    DesktopExitGuard &m_guard;
};

DesktopExitGuard::DesktopExitGuard(
    DetachOperation detach, TimerService &timers, const Clock &clock, EndApplication endApplication)
    : m_detach(std::move(detach))
    , m_timers(timers)
    , m_clock(clock)
    , m_channel(std::make_unique<ExitGuardChannel>(*this))
    , m_endApplication(std::move(endApplication))
{
    // Tests the member, as the parameter has been moved from. Without an end action the filter
    // stays off, since nothing could end the application after a swallowed quit.
    if (auto *application = QCoreApplication::instance(); application && m_endApplication) {
        m_listener = std::make_unique<ExitRequestListener>(*this);
        application->installEventFilter(m_listener.get());
    }
}

DesktopExitGuard::~DesktopExitGuard() = default;

QCoro::Task<bool> DesktopExitGuard::confirm(DesktopExitReason reason)
{
    if (!m_asker || m_exiting || m_poweringOff)
        co_return true;
    if (!m_question) {
        auto question = SharedFuture<bool>::fromTask(ask(*m_asker, reason));
        // A question answered at once is not stored, as nobody can join it any more. A pending one
        // is cleared by its own completion, and the comparison keeps that completion from clearing
        // a newer question.
        if (!question.isReady()) {
            m_question = question;
            question.onComplete([this, question] {
                if (m_question && *m_question == question)
                    m_question.reset();
            });
        }
        co_return co_await question;
    }
    // A second caller joins the open question and gets its answer, so its own reason is neither
    // asked about nor logged. The local copy keeps the future when completion resets m_question.
    const SharedFuture<bool> pending = *m_question;
    co_return co_await pending;
}

QCoro::Task<bool> DesktopExitGuard::ask(Asker asker, DesktopExitReason reason)
{
    auto &log = AppLog::of("desktop.video.playback");
    try {
        const bool answer = co_await asker(reason);
        log.info(answer ? QStringLiteral("Quit confirmed.") : QStringLiteral("Quit called off; work keeps running."),
            Json {{"reason", nameOf(reason)}});
        co_return answer;
    } catch (...) {
        log.warning(QStringLiteral("Could not ask before quitting; quitting."),
            Json {{"type", currentErrorTypeName()}, {"reason", nameOf(reason)}});
    }
    // A question that fails counts as yes, so a broken asker cannot keep the program from
    // quitting.
    co_return true;
}

int DesktopExitGuard::prepareForExit(const QString &trigger)
{
    // Set before detaching, so it holds even when m_detach throws; nothing here clears it, and
    // confirm answers true from then on. Unlike release, each call detaches again.
    m_exiting = true;
    auto &log = AppLog::of("desktop.video.playback");
    try {
        const int handles = m_detach ? m_detach() : 0;
        log.info(
            QStringLiteral("Detached video callbacks before exit."), Json {{"handles", handles}, {"trigger", trigger}});
        return handles;
    } catch (...) {
        log.warning(QStringLiteral("Could not detach video callbacks before exit."),
            Json {{"type", currentErrorTypeName()}, {"trigger", trigger}});
    }
    return 0;
}

QCoro::Task<> DesktopExitGuard::release(const QString &trigger)
{
    if (!m_releaseStep)
        co_return;
    // The first caller starts the step, and its trigger is the one logged; later callers wait for
    // the same run, or pass at once when it has ended. A step set after that is not run. A call
    // with no step set stores nothing, so a later call can still start one.
    if (!m_releaseRun)
        m_releaseRun = SharedFuture<>::fromTask(runRelease(*m_releaseStep, trigger));
    const SharedFuture<> run = *m_releaseRun;
    co_await run;
}

QCoro::Task<> DesktopExitGuard::runRelease(ReleaseStep step, QString trigger)
{
    auto &log = AppLog::of("desktop.exit");
    const qint64 startedMs = m_clock.monotonicMs();
    try {
        // The step runs on past the bound; only the wait ends.
        auto closing = SharedFuture<>::fromTask(step());
        m_releaseStepRun = closing;
        bool closed = true;
        try {
            // A step of 400 ms ends inside the bound and logs its elapsed time; one of 2000 ms
            // logs the warning at 1500 ms and goes on for its last 500 ms. Other failures reach
            // the outer catch, so the run itself still completes normally.
            co_await withTimeLimit(closing, kReleaseBoundMs, m_timers);
        } catch (const TimeoutError &) {
            closed = false;
        }
        if (closed)
            log.info(QStringLiteral("Closed stores before exit."),
                Json {{"trigger", trigger}, {"elapsed_ms", m_clock.monotonicMs() - startedMs}});
        else
            log.warning(QStringLiteral("Stores were still closing when the exit went ahead."),
                Json {{"trigger", trigger}, {"timeout_ms", kReleaseBoundMs}});
    } catch (...) {
        log.warning(QStringLiteral("Could not close stores before exit."),
            Json {{"type", currentErrorTypeName()}, {"trigger", trigger}});
    }
}

QCoro::Task<Json> DesktopExitGuard::onExitChannelCall(QString method)
{
    auto &log = AppLog::of("desktop.video.playback");
    if (method == QLatin1String("confirmExit"))
        co_return Json(co_await confirm(DesktopExitReason::quit));
    if (method == QLatin1String("prepareForExit")) {
        const QString trigger = QStringLiteral("window_close");
        const int handles = prepareForExit(trigger);
        // The reply waits for the release, so the host gets the handle count only once the stores
        // are closed, have failed to close or the bound has passed.
        co_await release(trigger);
        co_return Json(handles);
    }
    if (method == QLatin1String("systemWillPowerOff")) {
        m_poweringOff = true;
        log.info(QStringLiteral("The computer is shutting down; quitting without asking."));
        co_return Json();
    }
    if (method == QLatin1String("systemPowerOffCancelled")) {
        m_poweringOff = false;
        log.info(QStringLiteral("The shutdown was called off; quits are asked about again."));
        co_return Json();
    }
    throw MissingChannelHandlerError(method);
}

QCoro::Task<bool> DesktopExitGuard::onExitRequested()
{
    const auto confirmed = co_await confirm(DesktopExitReason::quit);
    if (!confirmed)
        co_return false;
    const QString trigger = QStringLiteral("exit_request");
    prepareForExit(trigger);
    co_await release(trigger);
    co_return true;
}

QCoro::Task<> DesktopExitGuard::answerExitRequest()
{
    const bool exit = co_await onExitRequested();
    // The end action needs no check here: only the listener starts this task, and it is installed
    // only when there is one.
    if (exit)
        m_endApplication();
}

DesktopExitGuard *desktopExitGuard() { return exitGuardSlot().get(); }

DesktopExitGuard &installDesktopExitGuard(DesktopExitGuard::DetachOperation detach, TimerService &timers,
    const Clock &clock, DesktopExitGuard::EndApplication endApplication)
{
    // The guard keeps timers and clock by reference, so those of the first call must outlive it.
    auto &slot = exitGuardSlot();
    if (!slot)
        slot = std::make_unique<DesktopExitGuard>(std::move(detach), timers, clock, std::move(endApplication));
    return *slot;
}

void desktopExitGate(std::optional<DesktopExitGuard::Asker> asker)
{
    if (auto *guard = desktopExitGuard())
        guard->setAsker(std::move(asker));
}

void desktopExitRelease(std::optional<DesktopExitGuard::ReleaseStep> step)
{
    if (auto *guard = desktopExitGuard())
        guard->setReleaseStep(std::move(step));
}

QCoro::Task<bool> confirmDesktopExit()
{
    auto *guard = desktopExitGuard();
    if (!guard)
        co_return true;
    // A yes only permits the exit; detaching and closing are left to the two functions below.
    co_return co_await guard->confirm(DesktopExitReason::update);
}

void prepareDesktopVideoForProcessExit()
{
    if (auto *guard = desktopExitGuard())
        guard->prepareForExit(QStringLiteral("process_exit"));
}

QCoro::Task<> releaseDesktopForProcessExit()
{
    auto *guard = desktopExitGuard();
    if (!guard)
        co_return;
    co_await guard->release(QStringLiteral("process_exit"));
}

} // namespace quintrel
