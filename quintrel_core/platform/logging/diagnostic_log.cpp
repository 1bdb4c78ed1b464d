/*
 * Keeps recent log entries in memory, oldest first, and mirrors them to a file through a writer. A
 * record that passes the verbosity is stamped, stored, trimmed by age and count, announced to
 * listeners and appended to the file. The file lags behind the trimming, so after enough drops the
 * writer is told to keep just the tail. Initialisation parses the stored lines on a worker, sorts
 * and trims them, and starts a fresh snapshot; until then nothing is written. The verbosity
 * override has no timer of its own: calls that depend on it check the clock.
 */
#include "quintrel_core/platform/logging/diagnostic_log.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/diagnostic_log_writer.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/parallel_parts.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/platform/preferences_store.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/timer_service.h"


#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>

#include <algorithm>

namespace quintrel {

namespace {

thread_local DiagnosticLog *t_current = nullptr;

QString key(const char *k) { return QString::fromLatin1(k); }

// Takes the future by value, so the coroutine's own frame keeps it alive while it waits.
QCoro::Task<> awaitDone(SharedFuture<> done)
{
    co_await done;
}

// The stored lines in file order. A full log holds tens of thousands, so they are parsed in
// parts on the pool, each part from a line's start to a line's start.
std::vector<std::shared_ptr<const DiagnosticLogEntry>> parseStoredLines(const QByteArray &bytes, qint64 nowUtcUs)
{
    constexpr long long kBytesPerPart = 16 * 1024;
    const int parts = parallelPartCount(bytes.size(), kBytesPerPart);
    // Part i covers starts[i] up to starts[i + 1]; the extra last element is the end of the data.
    std::vector<qsizetype> starts(static_cast<size_t>(parts) + 1, bytes.size());
    starts[0] = 0;
    for (int i = 1; i < parts; ++i) {
        // Searches from the even split or the previous start, whichever is later, so starts cannot
        // run backwards. With 100 bytes in two parts and a newline at 57, the search begins at 50
        // and part 1 starts at 58. A line longer than a part leaves the next part empty.
        const qsizetype newline = bytes.indexOf('\n', std::max(starts[i - 1], bytes.size() * i / parts));
        starts[i] = newline < 0 ? bytes.size() : newline + 1;
    }
    // Each part fills its own vector, so the workers need no lock, and joining them by index
    // restores the file order.
    std::vector<std::vector<std::shared_ptr<const DiagnosticLogEntry>>> parsed(static_cast<size_t>(parts));
    runParallelParts(parts, [&](int part) {
        const qsizetype end = starts[part + 1];
        for (qsizetype at = starts[part]; at < end;) {
            qsizetype newline = bytes.indexOf('\n', at);
            // Covers a last line without a newline at its end.
            if (newline < 0 || newline >= end)
                newline = end;
            const QByteArrayView line(bytes.constData() + at, newline - at);
            if (auto entry = DiagnosticLogEntry::parseStorageLine(QString::fromUtf8(line), nowUtcUs))
                parsed[part].push_back(std::make_shared<const DiagnosticLogEntry>(std::move(*entry)));
            at = newline + 1;
        }
    }, parts > 1);
    std::vector<std::shared_ptr<const DiagnosticLogEntry>> entries;
    for (auto &part : parsed)
        entries.insert(entries.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    return entries;
}

} // namespace

DiagnosticLog::DiagnosticLog(const Clock &clock) : m_clock(clock) {}

DiagnosticLog::~DiagnosticLog()
{
    *m_alive = false;
    // Without this, instance() would go on returning a destroyed log on this thread.
    if (t_current == this)
        t_current = nullptr;
}

DiagnosticLog &DiagnosticLog::instance()
{
    if (t_current)
        return *t_current;
    static const SystemClock systemClock;
    thread_local DiagnosticLog log(systemClock);
    return log;
}

// Scopes nest: each restores the log it found, so they must end in reverse order and on the thread
// that made them.
DiagnosticLog::ScopedInstance::ScopedInstance(DiagnosticLog &log) : m_previous(t_current)
{
    t_current = &log;
}

DiagnosticLog::ScopedInstance::~ScopedInstance()
{
    t_current = m_previous;
}

QString DiagnosticLog::filePath() const
{
    return m_writer ? m_writer->filePath() : QString();
}

void DiagnosticLog::expireOverride()
{
    if (!m_override || !m_expiresAtMs)
        return;
    // The override ends at the very millisecond it expires, not one later.
    if (m_clock.nowUtcMs() < *m_expiresAtMs)
        return;
    // The state is reset before the callback runs, so a callback that asks for the verbosity sees
    // debug and does not expire the override again.
    m_override.reset();
    m_expiresAtMs.reset();
    removeVerbosityKeys();
    if (m_verbosityChanged)
        m_verbosityChanged(DiagnosticLogVerbosity::debug);
}

void DiagnosticLog::removeVerbosityKeys()
{
    if (!m_preferences)
        return;
    m_preferences->remove(key(verbosityKey));
    m_preferences->remove(key(verbosityExpiresAtKey));
}

bool DiagnosticLog::isEnabled(DiagnosticLogLevel level)
{
    // The usual case skips the clock: with no override, debug and more severe levels pass and
    // trace does not.
    if (!m_override)
        return isAtLeastAsSevere(level, DiagnosticLogLevel::debug);
    expireOverride();
    return isAtLeastAsSevere(level, levelOf(currentVerbosity()));
}

DiagnosticLogVerbosity DiagnosticLog::verbosity()
{
    expireOverride();
    return currentVerbosity();
}

std::optional<qint64> DiagnosticLog::verbosityExpiresAtMs()
{
    expireOverride();
    return m_expiresAtMs;
}

void DiagnosticLog::addRecord(const QString &scope, DiagnosticLogLevel level, const QString &message, std::optional<Json> fields)
{
    if (!isEnabled(level))
        return;
    if (fields && (!fields->is_object() || fields->empty()))
        fields.reset();
    // One reading of the clock serves both the entry's timestamp and the age limit.
    const qint64 now = m_clock.nowUtcUs();
    auto entry = std::make_shared<const DiagnosticLogEntry>(DiagnosticLogEntry{now, level, scope, message, std::move(fields)});
    m_entries.push_back(entry);
    // Dropped entries remain in the file until the next rewrite, so this counts its surplus lines.
    m_droppedSinceRewrite += trimEntries(now);
    scheduleNotification();
    // The append must come before the rewrite below: keepLast counts from the end of what the
    // writer holds, and the new entry is part of that count.
    persistEntry(entry);
    // Once the log is full, each new entry pushes one out. The 2,500th drop then cuts the file
    // from about 52,500 lines back to 50,000, instead of rewriting it for every record. The task
    // is not awaited; it runs at once up to its first suspension, so the request is queued before
    // this call returns.
    if (m_droppedSinceRewrite >= rewriteAfterDrops)
        persistKeptEntries();
}

int DiagnosticLog::trimEntries(std::optional<qint64> nowUs)
{
    // An entry exactly at the cutoff stays. Looking just at the front relies on the deque being
    // oldest first.
    const qint64 cutoff = nowUs.value_or(m_clock.nowUtcUs()) - maxAgeUs;
    int dropped = 0;
    while (!m_entries.empty() && m_entries.front()->timestampUs < cutoff) {
        m_entries.pop_front();
        ++dropped;
    }
    while (m_entries.size() > static_cast<size_t>(maxEntries)) {
        m_entries.pop_front();
        ++dropped;
    }
    return dropped;
}

void DiagnosticLog::scheduleNotification()
{
    if (m_notificationScheduled)
        return;
    m_notificationScheduled = true;
    // The posted call may run after the log is destroyed, so it checks the shared flag before it
    // touches any member.
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (alive.expired() || !*alive.lock())
            return;
        // Cleared before the listeners run, so a record added by a listener schedules a
        // notification of its own.
        m_notificationScheduled = false;
        notifyListeners();
    });
}

void DiagnosticLog::persistEntry(const EntryPtr &entry)
{
    if (!m_initialized || !m_writer)
        return;
    m_writer->append(entry);
}

QCoro::Task<> DiagnosticLog::persistKeptEntries()
{
    if (!m_initialized || !m_writer)
        co_return;
    // Reset before the wait, so drops that happen during the write count towards the next rewrite.
    m_droppedSinceRewrite = 0;
    // The writer holds every entry it wrote since the last snapshot; the kept ones are their end.
    auto done = m_writer->keepLast(m_entries.size());
    auto task = PerformanceMonitor::trace(QStringLiteral("diagnostic_log_snapshot_write"), [done] { return awaitDone(done); });
    co_await task;
}

SharedFuture<> DiagnosticLog::startSnapshot()
{
    // Needs a writer, which the callers ensure. The list shares the immutable entries instead of
    // copying their texts.
    m_droppedSinceRewrite = 0;
    return m_writer->rewrite(std::vector<EntryPtr>(m_entries.begin(), m_entries.end()));
}

QCoro::Task<> DiagnosticLog::persistSnapshot()
{
    if (!m_initialized || !m_writer)
        co_return;
    auto done = startSnapshot();
    // The task is made in a statement of its own: g++ 12 frees lambda captures inside co_await twice.
    auto task = PerformanceMonitor::trace(QStringLiteral("diagnostic_log_snapshot_write"), [done] { return awaitDone(done); });
    co_await task;
}

void DiagnosticLog::loadVerbosity()
{
    if (!m_preferences)
        return;
    const auto text = m_preferences->getString(key(verbosityKey));
    const auto expires = m_preferences->getInt(key(verbosityExpiresAtKey));
    // Both values are needed: an override without an expiry would never end.
    if (!text || !expires)
        return;
    const auto verbosity = diagnosticLogVerbosityFromStorageValue(*text);
    if (verbosity == DiagnosticLogVerbosity::debug)
        return;
    m_override = verbosity;
    m_expiresAtMs = *expires;
    // The time may have run out while the application was closed; this drops such an override and
    // its stored keys at once.
    expireOverride();
}

QCoro::Task<> DiagnosticLog::initialize(const QString &folder, PreferencesStore *preferences)
{
    // The second flag stops a call that arrives while the first is still waiting for the worker.
    if (m_initialized || m_initializing)
        co_return;
    m_initializing = true;
    auto task = PerformanceMonitor::trace(QStringLiteral("diagnostic_log_initialize"), [this, folder, preferences]() -> QCoro::Task<> {
        m_preferences = preferences;
        m_folder = folder;
        m_writer = std::make_unique<DiagnosticLogWriter>(QDir(folder).filePath(QString::fromLatin1(fileName)));
        loadVerbosity();

        const qint64 now = m_clock.nowUtcUs();
        const QStringList legacy = m_preferences ? m_preferences->getStringList(key(legacyEntriesKey)).value_or(QStringList {})
                                                 : QStringList {};
        // A day of entries takes a while to parse; the window's thread goes on meanwhile.
        auto read = [path = m_writer->filePath(), legacy, now] {
            std::vector<EntryPtr> entries;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                entries = parseStoredLines(file.readAll(), now);
            for (const QString &text : legacy)
                entries.push_back(std::make_shared<const DiagnosticLogEntry>(DiagnosticLogEntry::parseLegacy(text, now)));
            return entries;
        };
        auto reading = runOnWorker(std::move(read));
        std::vector<EntryPtr> loaded = co_await std::move(reading);
        // The sort is stable, so entries with equal times keep their order: file lines come before
        // legacy ones, and legacy texts without a readable time, which all get the same now, stay
        // in sequence.
        std::stable_sort(loaded.begin(), loaded.end(), [](const EntryPtr &a, const EntryPtr &b) { return a->timestampUs < b->timestampUs; });
        m_entries.assign(loaded.begin(), loaded.end());
        trimEntries();
        m_droppedSinceRewrite = 0;
        // Must be set before the snapshot, because persistSnapshot returns without writing while
        // it is false.
        m_initialized = true;
        if (legacy.isEmpty()) {
            // The writer keeps the order of its requests, so the snapshot lands ahead of every
            // later append: the start-up need not wait for the file.
            (void)startSnapshot();
            // Leaves just the lambda; the outer coroutine still goes on to clear m_initializing.
            co_return;
        }
        // The old entries leave the preferences only once the file holds them.
        co_await persistSnapshot();
        if (m_preferences)
            m_preferences->remove(key(legacyEntriesKey));
    });
    co_await task;
    m_initializing = false;
}

QCoro::Task<> DiagnosticLog::setVerbosity(DiagnosticLogVerbosity verbosity)
{
    bool stored = true;
    if (verbosity == DiagnosticLogVerbosity::debug) {
        m_override.reset();
        m_expiresAtMs.reset();
        if (m_preferences) {
            // The preference call stands first in the condition, so the second key is removed even
            // when the first removal failed.
            stored = m_preferences->remove(key(verbosityKey)) && stored;
            stored = m_preferences->remove(key(verbosityExpiresAtKey)) && stored;
        }
    } else {
        m_override = verbosity;
        m_expiresAtMs = m_clock.nowUtcMs() + overrideLifetimeMs;
        if (m_preferences) {
            stored = m_preferences->setString(key(verbosityKey), storageName(verbosity)) && stored;
            stored = m_preferences->setInt(key(verbosityExpiresAtKey), *m_expiresAtMs) && stored;
        }
    }
    if (!stored)
        throw std::runtime_error("The diagnostic log verbosity could not be stored");
    notifyListeners();
    if (m_verbosityChanged)
        m_verbosityChanged(verbosity);
    // Nothing is awaited here, but this makes the function a coroutine, so the exception above
    // reaches the caller through the task.
    co_return;
}

std::vector<DiagnosticLogEntry> DiagnosticLog::visibleEntriesSnapshot(std::optional<int> limit)
{
    expireOverride();
    trimEntries();
    if (limit && *limit < 1)
        return {};
    const DiagnosticLogLevel threshold = levelOf(currentVerbosity());
    std::vector<DiagnosticLogEntry> out;
    if (limit) {
        // Walks back from the newest entry so that the limit counts visible entries alone. For
        // debug 1, trace 2 and debug 3 at debug verbosity, a limit of 2 collects 3 and 1, and the
        // reversal gives 1, 3.
        for (auto it = m_entries.rbegin(); it != m_entries.rend() && static_cast<int>(out.size()) < *limit; ++it) {
            if (isAtLeastAsSevere((*it)->level, threshold))
                out.push_back(**it);
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
    out.reserve(m_entries.size());
    for (const auto &entry : m_entries) {
        if (isAtLeastAsSevere(entry->level, threshold))
            out.push_back(*entry);
    }
    return out;
}

QCoro::Task<> DiagnosticLog::clear()
{
    m_entries.clear();
    m_droppedSinceRewrite = 0;
    notifyListeners();
    if (m_preferences)
        m_preferences->remove(key(legacyEntriesKey));
    // Writes a snapshot of the now empty list, which clears the file too. Listeners have already
    // heard of the change by then.
    co_await persistSnapshot();
}

QCoro::Task<> DiagnosticLog::flushWrites()
{
    if (!m_writer)
        co_return;
    co_await m_writer->barrier();
}

QCoro::Task<QString> DiagnosticLog::formatEntriesForExportIncrementally(std::function<bool()> shouldCancel, TimerService &timers)
{
    // Works on a copy, so records added or trimmed during the pauses do not change the export. The
    // timers object must outlive the task.
    const auto entries = visibleEntriesSnapshot();
    auto check = [&] {
        if (shouldCancel && shouldCancel())
            throw DiagnosticLogExportCancelled();
    };
    check();
    co_await timers.delay(0);
    check();
    QString text;
    const size_t count = entries.size();
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += u'\n';
        text += entries[i].formatted();
        const size_t done = i + 1;
        const bool last = done == count;
        // With 600 entries this checks after 250, 500 and 600, and pauses after the first two. The
        // check after each pause catches a cancellation made while the event loop ran.
        if (done % 250 == 0 || last)
            check();
        if (done % 250 == 0 && !last) {
            co_await timers.delay(0);
            check();
        }
    }
    co_return text;
}

} // namespace quintrel
