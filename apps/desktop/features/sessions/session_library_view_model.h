#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace quintrel {

class DesktopCloudSessionLibrary;

enum class SessionLibraryErrorKind { offline, permissionDenied, unknown };

SessionLibraryErrorKind classifySessionLibraryFailure(const std::exception_ptr &error);

// The session list behind the sessions page: one load when the page first shows, a reload
// 50 ms after the last of a burst of store changes, and a user-asked refresh from the cloud.
// Runs on the UI thread; the flags alone keep loads, reloads and refreshes from piling up.
class SessionLibraryViewModel final : public ChangeNotifier {
public:
    using SessionList = std::shared_ptr<const std::vector<SessionRecordingSummary>>;

    // What the model needs of the library; `of` takes it from the desktop library.
    struct Library {
        std::function<QCoro::Task<QList<SessionRecordingSummary>>()> loadSessions;
        std::function<QCoro::Task<bool>()> refreshFromCloud;
        BroadcastStream<std::monostate> *changes = nullptr;

        static Library of(DesktopCloudSessionLibrary &library);
    };

    static constexpr qint64 kReloadDebounceMs = 50;

    SessionLibraryViewModel(Library library, TimerService &timers);
    ~SessionLibraryViewModel() override;

    // Completes when the load has ended; never fails.
    QCoro::Task<> load();
    // True when the library's refresh reached the cloud.
    QCoro::Task<bool> refreshFromCloud();
    void dispose() override;

    // Replaced by a new list on every load, never changed in place.
    const SessionList &sessions() const { return m_sessions; }
    // Also true until the first load or reload answers: a list not read yet is not an empty one.
    bool loading() const { return m_loading || !m_answered; }
    bool refreshing() const { return m_refreshing; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<SessionLibraryErrorKind> &errorKind() const { return m_errorKind; }
    bool isEmpty() const { return !loading() && !m_error && m_sessions->empty(); }

private:
    void onStoreChanged();
    QCoro::Task<> reloadFromCacheChange();
    void startReload();
    void setError(const std::exception_ptr &error);

    Library m_library;
    TimerService &m_timers;
    SessionList m_sessions;
    bool m_loading = false;
    bool m_answered = false;
    bool m_refreshing = false;
    bool m_reloadPending = false;
    bool m_reloading = false;
    std::optional<QString> m_error;
    std::optional<SessionLibraryErrorKind> m_errorKind;
    TimerHandle m_debounce;
    Subscription m_changes;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
