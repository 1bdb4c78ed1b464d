#pragma once

#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/logging/diagnostic_log_entry.h"
#include "quintrel_core/platform/logging/diagnostic_log_level.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

class Clock;
class DiagnosticLogWriter;
class PreferencesStore;
class TimerService;

// Raised when an export of the log text is cancelled.
class DiagnosticLogExportCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "DiagnosticLogExportCancelled"; }
};

// The persistent log of a run: every named-logger record becomes an entry kept in memory
// and in one NDJSON file, for at most 24 hours and 50,000 entries. Owns the verbosity with a
// temporary override that expires after 24 hours. Listeners hear of new entries (coalesced
// per event-loop turn), of clear and of setVerbosity.
class DiagnosticLog : public ChangeNotifier {
public:
    static constexpr const char *fileName = "diagnostic_log.ndjson";
    static constexpr const char *verbosityKey = "diagnostic_log.verbosity";
    static constexpr const char *verbosityExpiresAtKey = "diagnostic_log.verbosityExpiresAt";
    static constexpr const char *legacyEntriesKey = "diagnostic_log_entries";
    static constexpr qint64 maxAgeUs = 86'400'000'000LL;
    static constexpr int maxEntries = 50'000;
    static constexpr int rewriteAfterDrops = 2'500;
    static constexpr qint64 overrideLifetimeMs = 86'400'000LL;

    explicit DiagnosticLog(const Clock &clock);
    ~DiagnosticLog() override;
    DiagnosticLog(const DiagnosticLog &) = delete;
    DiagnosticLog &operator=(const DiagnosticLog &) = delete;

    // The log of this thread: the UI thread's is the run's log; a worker thread has its own,
    // never initialised.
    static DiagnosticLog &instance();
    // Makes a log this thread's instance while it lives (tests and workers).
    class ScopedInstance {
    public:
        explicit ScopedInstance(DiagnosticLog &log);
        ~ScopedInstance();
        ScopedInstance(const ScopedInstance &) = delete;
        ScopedInstance &operator=(const ScopedInstance &) = delete;

    private:
        DiagnosticLog *m_previous;
    };

    // Loads and merges the stored entries; a second call does nothing.
    QCoro::Task<> initialize(const QString &folder, PreferencesStore *preferences);
    bool isInitialized() const { return m_initialized; }
    QString filePath() const;

    bool isEnabled(DiagnosticLogLevel level);
    void addRecord(const QString &scope, DiagnosticLogLevel level, const QString &message, std::optional<Json> fields = std::nullopt);
    template <typename Producer>
    void addRecord(const QString &scope, DiagnosticLogLevel level, Producer &&message, std::optional<Json> fields = std::nullopt)
        requires std::is_invocable_r_v<QString, Producer>
    {
        if (isEnabled(level))
            addRecord(scope, level, QString(message()), std::move(fields));
    }

    DiagnosticLogVerbosity verbosity();
    std::optional<qint64> verbosityExpiresAtMs();
    QCoro::Task<> setVerbosity(DiagnosticLogVerbosity verbosity);
    // Called with the new verbosity on every change and when an override expires.
    void setVerbosityChangeCallback(std::function<void(DiagnosticLogVerbosity)> callback) { m_verbosityChanged = std::move(callback); }

    // Entries that pass the current verbosity, oldest first; with a limit, the last ones.
    std::vector<DiagnosticLogEntry> visibleEntriesSnapshot(std::optional<int> limit = std::nullopt);
    QCoro::Task<> clear();

    // Text of every visible entry, one formatted line each, yielding to the event loop before
    // the first entry and every 250 entries; fails with DiagnosticLogExportCancelled.
    QCoro::Task<QString> formatEntriesForExportIncrementally(std::function<bool()> shouldCancel, TimerService &timers);

    // Completes when every write enqueued so far has reached the file.
    QCoro::Task<> flushWrites();

private:
    using EntryPtr = std::shared_ptr<const DiagnosticLogEntry>;
    DiagnosticLogVerbosity currentVerbosity() const { return m_override.value_or(DiagnosticLogVerbosity::debug); }
    void expireOverride();
    int trimEntries(std::optional<qint64> nowUs = std::nullopt);
    void scheduleNotification();
    void persistEntry(const EntryPtr &entry);
    SharedFuture<> startSnapshot();
    QCoro::Task<> persistSnapshot();
    QCoro::Task<> persistKeptEntries();
    void loadVerbosity();
    void removeVerbosityKeys();

    const Clock &m_clock;
    std::deque<EntryPtr> m_entries;
    PreferencesStore *m_preferences = nullptr;
    std::unique_ptr<DiagnosticLogWriter> m_writer;
    QString m_folder;
    std::optional<DiagnosticLogVerbosity> m_override;
    std::optional<qint64> m_expiresAtMs;
    bool m_initialized = false;
    bool m_initializing = false;
    bool m_notificationScheduled = false;
    int m_droppedSinceRewrite = 0;
    std::function<void(DiagnosticLogVerbosity)> m_verbosityChanged;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
