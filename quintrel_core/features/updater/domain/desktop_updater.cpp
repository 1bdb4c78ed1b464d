/*
 * Drives a feed checker and turns its callbacks into two results: the current offer, which
 * listeners watch, and an outcome for each check the user is waiting on. forHost builds the
 * updater only when a feed can be resolved, and start arms the checker with that feed. checkNow
 * arms first if that has not happened yet, then asks for a check, whose result comes back later
 * through the on... callbacks. The state is plain members without locks, so it relies on
 * everything running on one loop.
 */
#include "quintrel_core/features/updater/domain/desktop_updater.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <cstdlib>
#include <stdexcept>

namespace quintrel {

namespace {

AppLogger &updaterLog() { return AppLog::of("updater"); }

class UpdaterReportedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

// Returns null when self-update is off, so callers must test the result. The platform is tested
// before the feed so that its reason is the one logged when both apply. The backend is kept by
// reference and has to outlive the updater.
std::unique_ptr<DesktopUpdater> DesktopUpdater::forHost(UpdateFrameworkBackend &backend,
    QuitForInstaller quitForInstaller, DesktopUpdateTrack track, const QString &feedBase)
{
    std::optional<UpdaterDisabledReason> reason;
    if (!desktopAppcastFileName(track))
        reason = UpdaterDisabledReason::unsupportedPlatform;
    const auto feed = desktopUpdateFeedUrl(feedBase, track);
    if (!reason && !feed)
        reason = UpdaterDisabledReason::noFeedConfigured;
    if (!reason)
        return std::unique_ptr<DesktopUpdater>(
            new DesktopUpdater(backend, std::move(quitForInstaller), track, feedBase, *feed));
    updaterLog().info(QStringLiteral("Self-update is off for this build."),
        Json {{"reason", toStd(nameOf(*reason))}, {"platform", kDesktopUpdatePlatform}, {"releaseBuild", true}});
    return nullptr;
}

DesktopUpdater::DesktopUpdater(UpdateFrameworkBackend &backend, QuitForInstaller quitForInstaller,
    DesktopUpdateTrack track, QString feedBase, QString feedUrl)
    : m_backend(backend)
    , m_quitForInstaller(std::move(quitForInstaller))
    , m_track(track)
    , m_feedBase(std::move(feedBase))
    , m_feedUrl(std::move(feedUrl))
{
}

DesktopUpdater::~DesktopUpdater() = default;

QCoro::Task<bool> DesktopUpdater::start()
{
    auto flight = m_startFlight.run([this] { return runStart(); });
    co_return co_await flight;
}

// Failures are recorded and become false, so awaiting start does not throw for a backend error.
// m_armed then stays as it was, and a later start or checkNow can try again.
QCoro::Task<bool> DesktopUpdater::runStart()
{
    try {
        // Registration comes before the backend calls so that reports made during arming are
        // heard. The flag survives a failed start, which keeps a retry from registering the same
        // listener twice.
        if (!m_listening) {
            m_backend.addListener(this);
            m_listening = true;
        }
        co_await m_backend.setScheduledCheckInterval(kCheckIntervalSeconds);
        // One copy serves both the backend call and m_armedFeedUrl, so the recorded feed is the
        // one handed over, whatever m_feedUrl holds after the suspension.
        const QString feed = m_feedUrl;
        co_await m_backend.setFeedUrl(feed);
        m_armed = true;
        m_armedFeedUrl = feed;
        updaterLog().info(QStringLiteral("Self-update armed."),
            Json {{"feedUrl", toStd(feed)}, {"checkIntervalSeconds", kCheckIntervalSeconds},
                {"quitsForInstaller", true}});
        co_return true;
    } catch (...) {
        AppObservability::recordNonFatal(
            ErrorInfo::current(), QString(), QStringLiteral("updater_start_failed"), QStringLiteral("updater"));
    }
    co_return false;
}

QCoro::Task<> DesktopUpdater::startAndCheckForUpdates()
{
    // Awaited into a local: g++ 12 leaks the frame of a task awaited inside an if condition.
    const bool armed = co_await start();
    if (!armed)
        co_return;
    updaterLog().debug(QStringLiteral("Checking for updates at launch."));
    co_await checkNow(true);
}

// True means only that the backend's check call finished without throwing. Whether there is an
// update arrives through the callbacks, possibly before this returns.
QCoro::Task<bool> DesktopUpdater::checkNow(bool inBackground)
{
    if (!m_armed) {
        updaterLog().debug(QStringLiteral("Update check requested before the feed was armed. Re-arming."),
            Json {{"feedUrl", toStd(m_feedUrl)}});
        const bool armed = co_await start();
        if (!armed)
            co_return false;
    }
    try {
        co_await m_backend.checkForUpdates(inBackground);
        co_return true;
    } catch (...) {
        AppObservability::recordNonFatal(
            ErrorInfo::current(), QString(), QStringLiteral("updater_check_failed"), QStringLiteral("updater"));
    }
    co_return false;
}

QCoro::Task<std::optional<DesktopUpdateCheckOutcome>> DesktopUpdater::checkInForeground()
{
    // Waiting before asking: a checker may report before its check call returns.
    auto waiting = std::make_shared<SharedPromise<DesktopUpdateCheckOutcome>>();
    m_foreground.push_back(waiting);
    const SharedFuture<DesktopUpdateCheckOutcome> outcome = waiting->future();
    const bool accepted = co_await checkNow(false);
    // A refused check must leave the list, or a later unrelated report would settle it. If a
    // report already settled it before the call threw, the erase finds nothing and the caller
    // still gets none.
    if (!accepted) {
        std::erase(m_foreground, waiting);
        co_return std::nullopt;
    }
    co_return co_await outcome;
}

// Answers every waiting check with the same outcome, including when the report came from a
// background check. The list is emptied before any promise is set, because a resumed caller may at
// once start another check; its new entry must neither disturb this loop nor receive the old
// outcome.
void DesktopUpdater::settleForeground(DesktopUpdateCheckOutcome outcome)
{
    auto waiting = std::move(m_foreground);
    m_foreground.clear();
    for (const auto &promise : waiting)
        promise->setValue(outcome);
}

QCoro::Task<UpdateTrackChange> DesktopUpdater::setTrack(DesktopUpdateTrack track)
{
    // A track change never interleaves with an arming.
    if (auto running = m_startFlight.current())
        co_await *running;
    if (track == m_track)
        co_return UpdateTrackChange::applied;
    const auto feed = desktopUpdateFeedUrl(m_feedBase, track);
    if (!feed) {
        updaterLog().warning(QStringLiteral("Cannot switch update track: this build resolves no feed for it."),
            Json {{"track", toStd(nameOf(track))}, {"platform", kDesktopUpdatePlatform}});
        co_return UpdateTrackChange::refused;
    }
    const DesktopUpdateTrack previous = m_track;
    m_track = track;
    m_feedUrl = *feed;
    // The offer came from the previous track's feed, so it is withdrawn before the new track is
    // reported.
    setOffer(std::nullopt);
    if (m_armed) {
        // The checker keeps the feed it was armed with until the next launch.
        m_feedUrl = m_armedFeedUrl;
        updaterLog().info(QStringLiteral("Update track changed; it takes effect on the next launch."),
            Json {{"from", toStd(nameOf(previous))}, {"to", toStd(nameOf(track))},
                {"armedFeedUrl", toStd(m_armedFeedUrl)}, {"feedUrlAfterRestart", toStd(*feed)}});
        co_return UpdateTrackChange::appliedAfterRestart;
    }
    updaterLog().info(QStringLiteral("Update track selected before the updater armed."),
        Json {{"track", toStd(nameOf(track))}, {"feedUrl", toStd(*feed)}});
    co_return UpdateTrackChange::applied;
}

// Finding the same release again is not a change, so listeners are not notified twice. The member
// is updated before the notification because listeners read the new value through offer().
void DesktopUpdater::setOffer(std::optional<DesktopUpdateOffer> offer)
{
    if (offer == m_offer)
        return;
    m_offer = std::move(offer);
    notifyListeners();
}

void DesktopUpdater::onCheckingForUpdate(std::optional<int> itemCount)
{
    // A new check forgets the last no-update text, so that an error in this check is not mistaken
    // for the echo of an earlier one.
    m_lastNoUpdateDetail.reset();
    updaterLog().info(
        QStringLiteral("Checking the update feed."), Json {{"items", itemCount ? Json(*itemCount) : Json(nullptr)}});
}

void DesktopUpdater::onUpdateAvailable(const AppcastItem &item)
{
    updaterLog().info(QStringLiteral("Update available."),
        Json {{"version", toStd(item.version)}, {"displayVersion", toStd(item.displayVersion)}});
    // The offer is set before the waiting checks are settled, so a caller resumed with
    // updateAvailable already finds it in offer().
    setOffer(DesktopUpdateOffer {item.version, item.displayVersion, item.infoLink});
    settleForeground(DesktopUpdateCheckOutcome::updateAvailable);
}

void DesktopUpdater::onUpdateNotAvailable(const QString &message)
{
    updaterLog().info(QStringLiteral("No update available."), Json {{"detail", toStd(message)}});
    m_lastNoUpdateDetail = message;
    setOffer(std::nullopt);
    settleForeground(DesktopUpdateCheckOutcome::upToDate);
}

void DesktopUpdater::onUpdateDownloaded(const AppcastItem &item)
{
    updaterLog().info(QStringLiteral("Update downloaded."), Json {{"version", toStd(item.version)}});
}

// A no-update report may be followed by an error with the same text. After
// onUpdateNotAvailable("x"), the first onUpdaterError("x") is dropped, but a second one counts as
// a failure because the stored text is used up. An error without text never matches.
void DesktopUpdater::onUpdaterError(const std::optional<QString> &message)
{
    const bool followsNoUpdate = m_lastNoUpdateDetail && message && *m_lastNoUpdateDetail == *message;
    m_lastNoUpdateDetail.reset();
    if (followsNoUpdate) {
        updaterLog().debug(QStringLiteral("Ignoring the no-update abort that follows a completed check."),
            Json {{"detail", toStd(*message)}});
        return;
    }
    const QString text = message.value_or(QStringLiteral("unknown updater error"));
    AppObservability::recordExpectedFailure(ErrorInfo::make(UpdaterReportedError(text.toStdString())),
        QStringLiteral("updater_error"), QStringLiteral("updater"));
    settleForeground(DesktopUpdateCheckOutcome::failed);
}

void DesktopUpdater::onBeforeQuitForUpdate(const AppcastItem &item)
{
    updaterLog().info(QStringLiteral("Quitting for the update installer."), Json {{"version", toStd(item.version)}});
    // An installer that asks again while the member is still being asked starts no second quit.
    if (m_quitTask && !m_quitTask->isReady())
        return;
    // The task is kept so that the next call can tell whether this quit is still running. Once it
    // has finished, another request may start a new one.
    if (m_quitForInstaller)
        m_quitTask.emplace(m_quitForInstaller());
}

// Reaching exitNormally means the quick way did not work: either terminateCurrentProcess returned,
// or binding or calling it threw. Both cases are logged and then share the same exit code 0.
void endProcessForInstaller(
    const std::function<std::unique_ptr<ProcessTermination>()> &bind, const std::function<void(int)> &exitNormally)
{
    try {
        const std::unique_ptr<ProcessTermination> termination = bind();
        termination->terminateCurrentProcess(0);
        updaterLog().warning(QStringLiteral("TerminateProcess refused to end the app; exiting normally."));
    } catch (...) {
        updaterLog().warning(QStringLiteral("TerminateProcess unavailable; exiting normally."),
            Json {{"error", logbridge::failureTypeName(std::current_exception()).toStdString()}});
    }
    exitNormally(0);
}

void endProcessForInstaller()
{
    endProcessForInstaller(bindWindowsProcessTermination, [](int code) { std::exit(code); });
    // std::exit does not return, so this is not reached; it upholds the noreturn promise, since
    // the overload called above is allowed to return.
    std::abort();
}

} // namespace quintrel
