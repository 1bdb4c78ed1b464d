/*
 * Runs update checks, started by a timer or by request, and reports the outcome to the registered
 * listeners. A check fetches the feed, parses it on a worker, compares it with the running version
 * and then reports. What a check needs lives in a shared State that the check holds itself, so it
 * can outlast the backend. One check runs at a time, guarded by the checking flag.
 */
#include "quintrel_core/features/updater/data/appcast_feed_backend.h"

#include "quintrel_core/features/updater/data/appcast_feed.h"
#include "quintrel_core/platform/app_build_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QUrl>

#include <variant>
#include <vector>

namespace quintrel {

// Shared by the backend and a running check. The timer service is held by reference, so it must
// outlive not just the backend but also a check still under way.
struct AppcastFeedBackend::State {
    TimerService &timers;
    QString runningVersion;
    BoundedHttpGetLimits limits;
    // Not owned: a registered listener must stay valid for as long as the backend can report to
    // it.
    std::vector<UpdateFrameworkListener *> listeners;
    QUrl feedUrl;
    // The update found by the last check that got a feed, kept for reportInstallerDue. A failed
    // check leaves it as it was.
    std::optional<AppcastItem> announced;
    bool checking = false;
    bool disposed = false;
};

namespace {

bool appcastFeedUrlAllowed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    // Plain http only where nobody else can answer for the feed.
    const QString host = url.host();
    // The host must match one of these texts exactly; other spellings of a loopback address are
    // refused. QUrl gives an IPv6 host without its brackets, hence the bare form.
    return url.scheme() == QStringLiteral("http")
        && (host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost")
            || host == QStringLiteral("::1"));
}

template <typename Report>
void reportToAppcastListeners(const std::vector<UpdateFrameworkListener *> &listeners, Report &&report)
{
    // Iterates over a copy because a listener may register another one, or destroy the backend,
    // which clears the list, while the report is going round.
    const auto copy = listeners;
    for (auto *listener : copy)
        report(*listener);
}

// Either feed is set or failure says why not; checkOnce looks at feed to tell the two apart.
struct AppcastCheckOutcome {
    std::optional<AppcastFeed> feed;
    QString failure;
};

// The URL is taken by value because the coroutine suspends: a setFeedUrl during the fetch affects
// the next check, not this one.
QCoro::Task<AppcastCheckOutcome> fetchAppcastFeed(QUrl url, TimerService &timers, BoundedHttpGetLimits limits)
{
    AppcastCheckOutcome outcome;
    BoundedHttpGetResponse response;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    headers.emplace_back(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/rss+xml, application/xml;q=0.9"));
    try {
        response = co_await boundedHttpGet(url, std::move(headers), timers, limits);
    } catch (const BoundedHttpGetException &e) {
        outcome.failure = e.message();
        co_return outcome;
    } catch (const std::exception &e) {
        outcome.failure = QStringLiteral("Could not fetch the update feed: %1").arg(QString::fromUtf8(e.what()));
        co_return outcome;
    }
    // Anything but 200 counts as a failure, including other success codes such as 204, which
    // brings no feed to parse.
    if (response.statusCode != 200) {
        outcome.failure = QStringLiteral("The update feed answered HTTP %1.").arg(response.statusCode);
        co_return outcome;
    }
    // Owns the body, as it runs on another thread. A format error is turned into text there and
    // comes back as the variant's second alternative.
    auto parse = [body = std::move(response.body)]() -> std::variant<AppcastFeed, QString> {
        try {
            return AppcastFeed::parse(body);
        } catch (const AppcastFormatError &e) {
            return QString::fromUtf8(e.what());
        }
    };
    auto parsed = co_await runOnWorker(std::move(parse));
    if (auto *feed = std::get_if<AppcastFeed>(&parsed))
        outcome.feed = std::move(*feed);
    else
        outcome.failure = std::get<QString>(parsed);
    co_return outcome;
}

} // namespace

AppcastFeedBackend::AppcastFeedBackend(TimerService &timers, QString runningVersion, BoundedHttpGetLimits limits)
    : m_state(std::make_shared<State>(State {
        timers, runningVersion.isEmpty() ? QString::fromUtf8(app_build::kVersion) : std::move(runningVersion), limits}))
{
}

AppcastFeedBackend::~AppcastFeedBackend()
{
    // The flag tells a check that is still waiting to stop before it reports; clearing the list
    // drops the pointers to listeners that may go away next.
    m_state->disposed = true;
    m_state->listeners.clear();
}

void AppcastFeedBackend::addListener(UpdateFrameworkListener *listener) { m_state->listeners.push_back(listener); }

QCoro::Task<> AppcastFeedBackend::setScheduledCheckInterval(qint64 seconds)
{
    // Thrown inside a coroutine, so the caller meets the exception when awaiting the task, not at
    // the call itself.
    if (seconds <= 0)
        throw AppcastFeedConfigError("The update check interval must be positive.");
    std::weak_ptr<State> weak = m_state;
    // Seconds become milliseconds, so 3600 is passed on as 3,600,000. The weak pointer is tested
    // before the backend is touched and does not keep the state alive by itself.
    m_schedule = m_state->timers.periodic(seconds * 1000, [this, weak] {
        if (weak.lock())
            startCheck();
    });
    co_return;
}

QCoro::Task<> AppcastFeedBackend::setFeedUrl(QString url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // Tested before the assignment, so a refused address leaves the earlier feed in force.
    if (!appcastFeedUrlAllowed(parsed))
        throw AppcastFeedConfigError("The update feed must be an https address.");
    m_state->feedUrl = parsed;
    co_return;
}

QCoro::Task<> AppcastFeedBackend::checkForUpdates(bool inBackground)
{
    if (m_state->feedUrl.isEmpty())
        throw AppcastFeedConfigError("No update feed is set.");
    // The returned task ends once the check is started, not when it is done. If one is already
    // running, no second one is queued.
    startCheck();
    co_return;
}

bool AppcastFeedBackend::isChecking() const { return m_state->checking; }

void AppcastFeedBackend::startCheck()
{
    if (m_state->checking || m_state->feedUrl.isEmpty())
        return;
    // A check still running when the backend goes runs to its end silently: it holds the state.
    m_backgroundCheck.emplace(checkOnce(m_state));
}

// The item is copied first, so all listeners get the same one even if the announced update changes
// meanwhile.
void AppcastFeedBackend::reportInstallerDue()
{
    const AppcastItem item = m_state->announced.value_or(AppcastItem {});
    reportToAppcastListeners(m_state->listeners, [&](UpdateFrameworkListener &l) { l.onBeforeQuitForUpdate(item); });
}

QCoro::Task<> AppcastFeedBackend::runCheckForTesting() { co_await checkOnce(m_state); }

// Static and given the state by value, so it does not touch the backend, which may be gone after
// the wait.
QCoro::Task<> AppcastFeedBackend::checkOnce(std::shared_ptr<State> state)
{
    // Repeated here because runCheckForTesting does not go through startCheck; it returns at once,
    // without a report, if a check is running.
    if (state->checking)
        co_return;
    state->checking = true;
    const AppcastCheckOutcome outcome = co_await fetchAppcastFeed(state->feedUrl, state->timers, state->limits);
    // Cleared before any report, so a listener that asks isChecking is told the check is over.
    state->checking = false;
    if (state->disposed)
        co_return;
    if (!outcome.feed) {
        AppLog::of("updater").debug(
            QStringLiteral("Update feed check failed."), Json {{"reason", toStd(outcome.failure)}});
        const std::optional<QString> message = outcome.failure;
        reportToAppcastListeners(state->listeners, [&](UpdateFrameworkListener &l) { l.onUpdaterError(message); });
        co_return;
    }
    const int count = static_cast<int>(outcome.feed->items.size());
    // Goes out once the feed has arrived, with the number of all its items, and before the verdict
    // on a newer version.
    reportToAppcastListeners(state->listeners, [&](UpdateFrameworkListener &l) { l.onCheckingForUpdate(count); });
    if (const auto newest = outcome.feed->newestAfter(state->runningVersion)) {
        state->announced = *newest;
        reportToAppcastListeners(state->listeners, [&](UpdateFrameworkListener &l) { l.onUpdateAvailable(*newest); });
        co_return;
    }
    // Forgets an update announced earlier, for instance one since withdrawn from the feed, so
    // reportInstallerDue no longer names it.
    state->announced.reset();
    const QString detail = QStringLiteral("Version %1 is the newest on this track.").arg(state->runningVersion);
    reportToAppcastListeners(state->listeners, [&](UpdateFrameworkListener &l) { l.onUpdateNotAvailable(detail); });
}

} // namespace quintrel
