/*
 * Delivers log records synchronously through a tree of named loggers, one tree per thread.
 * Logger::log() checks the level once, builds a record and hands it to its own listeners and then
 * to those of each ancestor up to the root. A subscription and its listener share one alive flag:
 * cancelling clears the flag, and the logger removes the dead listener later.
 */
#include "quintrel_core/platform/logging/log_facility.h"

#include "quintrel_core/platform/error_info.h"

#include <QtCore/QDateTime>

namespace quintrel {

RecordLevel RecordLevel::ofValue(int value)
{
    for (const RecordLevel level : {trace(), debug(), info(), warning(), error()}) {
        if (level.value == value)
            return level;
    }
    switch (value) {
    case 0: return {"ALL", 0};
    case 300: return {"FINEST", 300};
    case 700: return {"CONFIG", 700};
    case 1200: return {"SHOUT", 1200};
    default: return {"LEVEL", value};
    }
}

// The moved-from subscription is left empty, so its destructor cancels nothing.
LogSubscription::LogSubscription(LogSubscription &&other) noexcept : m_alive(std::move(other.m_alive)) {}

LogSubscription &LogSubscription::operator=(LogSubscription &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_alive = std::move(other.m_alive);
    }
    return *this;
}

void LogSubscription::cancel()
{
    if (m_alive) {
        *m_alive = false;
        m_alive.reset();
    }
}

int Logger::effectiveLevel() const
{
    // The nearest level set on the way to the root wins; with none set, 0 lets all non-negative
    // values through.
    for (const Logger *l = this; l; l = l->m_parent) {
        if (l->m_level)
            return *l->m_level;
    }
    return 0;
}

void Logger::log(RecordLevel level, const QString &message, const LogPayload *payload, const ErrorInfo *error, const QString &stackTrace)
{
    if (!isLoggable(level.value))
        return;
    // The record points at the caller's error and payload, so a listener that keeps them must copy
    // them. Ancestors' own levels are not checked during delivery.
    LoggerRecord record{level, message, m_name, QDateTime::currentMSecsSinceEpoch() * 1000, error, stackTrace, payload};
    for (Logger *l = this; l; l = l->m_parent)
        l->deliver(record);
}

void Logger::deliver(const LoggerRecord &record)
{
    if (m_listeners.empty())
        return;
    // Listeners may subscribe or cancel while a record is delivered; new ones wait for the next.
    const size_t count = m_listeners.size();
    bool sawCancelled = false;
    for (size_t i = 0; i < count && i < m_listeners.size(); ++i) {
        // This copy keeps the callback alive if a nested call changes the list. The size is tested
        // on each pass because such a call can also shrink it.
        const std::shared_ptr<Listener> listener = m_listeners[i];
        if (*listener->alive)
            listener->callback(record);
        else
            sawCancelled = true;
    }
    if (sawCancelled)
        std::erase_if(m_listeners, [](const auto &l) { return !*l->alive; });
}

bool Logger::hasListeners() const
{
    return std::any_of(m_listeners.begin(), m_listeners.end(), [](const auto &l) { return *l->alive; });
}

LogSubscription Logger::onRecord(std::function<void(const LoggerRecord &)> listener)
{
    LogSubscription subscription;
    subscription.m_alive = std::make_shared<bool>(true);
    std::erase_if(m_listeners, [](const auto &l) { return !*l->alive; });
    m_listeners.push_back(std::make_shared<Listener>(Listener{subscription.m_alive, std::move(listener)}));
    return subscription;
}

LogFacility::LogFacility() : m_root(new Logger(QString::fromLatin1(rootName), nullptr)) {}

LogFacility &LogFacility::current()
{
    // One facility per thread, so no locks are taken; a Logger must stay on the thread it came
    // from.
    thread_local LogFacility facility;
    return facility;
}

Logger &LogFacility::logger(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(rootName))
        return *m_root;
    if (auto it = m_loggers.find(name); it != m_loggers.end())
        return *it->second;
    Logger *parent = m_root.get();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0)
        parent = &logger(name.left(dot));
    auto [it, inserted] = m_loggers.emplace(name, std::unique_ptr<Logger>(new Logger(name, parent)));
    return *it->second;
}

} // namespace quintrel
