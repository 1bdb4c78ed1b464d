#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quintrel {

struct ErrorInfo;

// Numeric record levels; other values may be logged directly on the facility.
struct RecordLevel {
    const char *name;
    int value;

    static constexpr RecordLevel trace() { return {"TRACE", 400}; }
    static constexpr RecordLevel debug() { return {"DEBUG", 500}; }
    static constexpr RecordLevel info() { return {"INFO", 800}; }
    static constexpr RecordLevel warning() { return {"WARNING", 900}; }
    static constexpr RecordLevel error() { return {"ERROR", 1000}; }
    // The canonical level of a value, or a generic name for other values.
    static RecordLevel ofValue(int value);
};

// What an AppLogger attaches to every record: the redacted message and named fields.
struct LogPayload {
    QString message;
    const Json *fields = nullptr; // a JSON object, insertion order kept; null when none
};

struct LoggerRecord {
    RecordLevel level;
    QString message;
    QString loggerName;
    qint64 timeUtcUs = 0;
    const ErrorInfo *error = nullptr;
    QString stackTrace;
    const LogPayload *payload = nullptr;
};

class LogFacility;

// Cancels a record subscription when destroyed.
class LogSubscription {
public:
    LogSubscription() = default;
    LogSubscription(LogSubscription &&other) noexcept;
    LogSubscription &operator=(LogSubscription &&other) noexcept;
    LogSubscription(const LogSubscription &) = delete;
    LogSubscription &operator=(const LogSubscription &) = delete;
    ~LogSubscription() { cancel(); }
    void cancel();
    bool isActive() const { return m_alive != nullptr; }

private:
    friend class Logger;
    std::shared_ptr<bool> m_alive;
};

// A named logger of the hierarchy below "quintrel". Records are delivered synchronously to
// the listeners of the logger and then of each ancestor.
class Logger {
public:
    const QString &name() const { return m_name; }
    Logger *parent() const { return m_parent; }
    std::optional<int> level() const { return m_level; }
    void setLevel(std::optional<int> level) { m_level = level; }
    int effectiveLevel() const;
    bool isLoggable(int value) const { return value >= effectiveLevel(); }

    void log(RecordLevel level, const QString &message, const LogPayload *payload = nullptr,
             const ErrorInfo *error = nullptr, const QString &stackTrace = {});

    [[nodiscard]] LogSubscription onRecord(std::function<void(const LoggerRecord &)> listener);
    bool hasListeners() const;

private:
    friend class LogFacility;
    Logger(QString name, Logger *parent) : m_name(std::move(name)), m_parent(parent) {}
    struct Listener {
        std::shared_ptr<bool> alive;
        std::function<void(const LoggerRecord &)> callback;
    };
    void deliver(const LoggerRecord &record);

    QString m_name;
    Logger *m_parent;
    std::optional<int> m_level;
    std::vector<std::shared_ptr<Listener>> m_listeners;
};

// The logging facility of one thread: a background worker has its own, with no handler.
class LogFacility {
public:
    static LogFacility &current();
    static constexpr const char *rootName = "quintrel";

    Logger &root() { return *m_root; }
    // The logger of a dotted name; every missing ancestor below the root is created too.
    Logger &logger(const QString &name);

private:
    LogFacility();
    std::unique_ptr<Logger> m_root;
    std::unordered_map<QString, std::unique_ptr<Logger>> m_loggers;
};

} // namespace quintrel
