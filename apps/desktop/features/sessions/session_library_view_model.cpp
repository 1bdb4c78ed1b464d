/*
 * Keeps a session list in step with a store by reading it on load, after store changes and after a
 * cloud refresh. A request that finds a read running sets m_reloadPending, and the running read
 * starts one more when it ends, so many requests fold into one. The model can be destroyed while a
 * coroutine is suspended, so each coroutine holds a copy of m_alive and tests it after an await
 * before it touches a member. dispose() clears that flag and cancels the timer and the
 * subscription, whose callbacks hold a bare this.
 */
#include "apps/desktop/features/sessions/session_library_view_model.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/features/sessions/desktop_cloud_session_library.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"

namespace quintrel {
namespace {

const QString kLibraryScope = QStringLiteral("desktop.sessions");

bool isLibraryClosedForQuit(const std::exception_ptr &error)
{
    // An exception_ptr shows its type only when rethrown. The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const SessionStoreClosedForQuitError &) {
        return true;
    } catch (...) {
        return false;
    }
}

ErrorInfo describeLibraryFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return ErrorInfo::current();
    }
}

SessionLibraryViewModel::SessionList librarySessionList(QList<SessionRecordingSummary> sessions)
{
    return std::make_shared<const std::vector<SessionRecordingSummary>>(sessions.begin(), sessions.end());
}

} // namespace

SessionLibraryErrorKind classifySessionLibraryFailure(const std::exception_ptr &error)
{
    // An unnamed storage failure also counts as transient; it is still no offline state.
    if (isUnnamedWindowsStorageFailure(error))
        return SessionLibraryErrorKind::unknown;
    if (isExpectedTransientCloudFailure(error))
        return SessionLibraryErrorKind::offline;
    const std::optional<QString> code = cloudFailureCode(error);
    // A failure without a code leaves the optional empty, which equals neither string and falls
    // through to unknown.
    if (code == QStringLiteral("cloud_firestore/permission-denied") || code == QStringLiteral("firebase_storage/unauthorized"))
        return SessionLibraryErrorKind::permissionDenied;
    return SessionLibraryErrorKind::unknown;
}

SessionLibraryViewModel::Library SessionLibraryViewModel::Library::of(DesktopCloudSessionLibrary &library)
{
    // The callbacks and the stream pointer refer to the library without owning it, so it must
    // outlive the model.
    return {[&library] { return library.loadSessions(); }, [&library] { return library.refreshFromCloud(); },
        &library.changes()};
}

SessionLibraryViewModel::SessionLibraryViewModel(Library library, TimerService &timers)
    : m_library(std::move(library))
    , m_timers(timers)
    , m_sessions(std::make_shared<const std::vector<SessionRecordingSummary>>())
{
    // Without a change stream the model reads only when load() or refreshFromCloud() is called.
    if (m_library.changes)
        m_changes = m_library.changes->subscribe([this](const std::monostate &) { onStoreChanged(); });
}

SessionLibraryViewModel::~SessionLibraryViewModel()
{
    dispose();
}

void SessionLibraryViewModel::dispose()
{
    if (isDisposed())
        return;
    *m_alive = false;
    m_debounce.cancel();
    m_changes.cancel();
    ChangeNotifier::dispose();
}

void SessionLibraryViewModel::setError(const std::exception_ptr &error)
{
    m_error = describeLibraryFailure(error).text;
    m_errorKind = classifySessionLibraryFailure(error);
}

QCoro::Task<> SessionLibraryViewModel::load()
{
    // A second call returns at once instead of waiting; the running load sees the mark and reads
    // once more.
    if (m_loading) {
        m_reloadPending = true;
        co_return;
    }
    // The copy lives in the coroutine's frame, so it can still be read when the model itself is
    // gone.
    auto alive = m_alive;
    m_loading = true;
    m_error.reset();
    m_errorKind.reset();
    notifyListeners();
    std::exception_ptr failure;
    try {
        QList<SessionRecordingSummary> loaded = co_await m_library.loadSessions();
        if (!*alive)
            co_return;
        m_sessions = librarySessionList(std::move(loaded));
        AppLog::of(kLibraryScope).info(QStringLiteral("Session library loaded."), {{"count", m_sessions->size()}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        // A read cut off by quitting is no error for the user: the list stays as it was and
        // nothing is reported.
        if (isLibraryClosedForQuit(failure)) {
            AppLog::of(kLibraryScope).debug(QStringLiteral("Session library load cut off by quit."));
        } else {
            setError(failure);
            AppObservability::recordNonFatal(describeLibraryFailure(failure), {}, QStringLiteral("session_library_load_failed"), kLibraryScope);
        }
    }
    // Both flags change before the listeners run, so they see the end of loading together with the
    // new list or error.
    m_loading = false;
    m_answered = true;
    notifyListeners();
    if (m_reloadPending) {
        // Cleared first, because the reload may set it again. m_loading must be false by now, or
        // the reload would only leave another mark.
        m_reloadPending = false;
        startReload();
    }
}

void SessionLibraryViewModel::onStoreChanged()
{
    if (isDisposed())
        return;
    // Each change starts the wait afresh: changes at 0, 30 and 60 ms give one reload at 110 ms.
    m_debounce = m_timers.singleShot(kReloadDebounceMs, [this] {
        m_debounce.release();
        startReload();
    });
}

void SessionLibraryViewModel::startReload()
{
    startDetached(reloadFromCacheChange());
}

QCoro::Task<> SessionLibraryViewModel::reloadFromCacheChange()
{
    if (isDisposed())
        co_return;
    if (m_loading || m_reloading) {
        m_reloadPending = true;
        co_return;
    }
    auto alive = m_alive;
    m_reloading = true;
    std::exception_ptr failure;
    try {
        QList<SessionRecordingSummary> loaded = co_await m_library.loadSessions();
        if (!*alive)
            co_return;
        m_sessions = librarySessionList(std::move(loaded));
        // A reload counts as an answer too, so loading() can turn false without load() having
        // succeeded. The old error goes with the old list.
        m_answered = true;
        m_error.reset();
        m_errorKind.reset();
        AppLog::of(kLibraryScope).debug(QStringLiteral("Session library cache refresh applied."), {{"count", m_sessions->size()}});
        notifyListeners();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        if (isLibraryClosedForQuit(failure)) {
            AppLog::of(kLibraryScope).debug(QStringLiteral("Session library refresh cut off by quit."));
        } else {
            // A list on screen stays; only an empty one gives way to the error.
            if (m_sessions->empty()) {
                m_answered = true;
                setError(failure);
                notifyListeners();
            }
            // Reported even when the old list stays on screen and the user sees no error.
            AppObservability::recordNonFatal(
                describeLibraryFailure(failure), {}, QStringLiteral("session_library_cache_refresh_failed"), kLibraryScope);
        }
    }
    m_reloading = false;
    // While a load runs the mark is left standing, and the end of that load picks it up.
    if (m_reloadPending && !m_loading) {
        m_reloadPending = false;
        startReload();
    }
}

QCoro::Task<bool> SessionLibraryViewModel::refreshFromCloud()
{
    if (m_refreshing || isDisposed())
        co_return false;
    auto alive = m_alive;
    m_refreshing = true;
    notifyListeners();
    const bool reached = co_await m_library.refreshFromCloud();
    if (!*alive)
        co_return reached;
    AppLog::of(kLibraryScope).info(QStringLiteral("Session library refresh finished."), {{"reached", reached}});
    // Reads at once rather than waiting for the debounce, so unless another read is already
    // running, refreshing() stays true until the new list is in place.
    co_await reloadFromCacheChange();
    if (!*alive)
        co_return reached;
    m_refreshing = false;
    notifyListeners();
    co_return reached;
}

} // namespace quintrel
