/*
 * Keeps the process's one trace recorder and does the work behind the trace template in the
 * header. startTrace and stopTrace turn recorder failures into a null trace or a console warning,
 * so that they do not fail the traced operation. The sanitising functions are separate: startTrace
 * hands name, attributes and metrics over as given, and cleaning happens only where those
 * functions are called.
 */
#include "quintrel_core/platform/observability/performance_monitor.h"

#include <QtCore/QDebug>
#include <QtCore/QRegularExpression>

namespace quintrel {

namespace {

std::shared_ptr<PerformanceTraceRecorder> &installed()
{
    static std::shared_ptr<PerformanceTraceRecorder> recorder;
    return recorder;
}

// Shortens each run of underscores to one and trims both ends: "__a___b_" gives "a_b", and a text
// of underscores alone gives an empty string.
QString collapseUnderscores(QString text)
{
    static const QRegularExpression runs(QStringLiteral("_+"));
    text.replace(runs, QStringLiteral("_"));
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == u'_')
        ++start;
    while (end > start && text[end - 1] == u'_')
        --end;
    return text.mid(start, end - start);
}

QString attributeValue(const QString &value)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QString text = value;
    text.replace(whitespace, QStringLiteral("_"));
    return collapseUnderscores(text).left(100);
}

} // namespace

void PerformanceMonitor::installRecorder(std::shared_ptr<PerformanceTraceRecorder> recorder)
{
    installed() = std::move(recorder);
}

// The pointer does not own the recorder, and installing another one may destroy it. trace() holds
// recorderShared() across its awaits for that reason.
PerformanceTraceRecorder *PerformanceMonitor::recorder()
{
    return installed().get();
}

std::shared_ptr<PerformanceTraceRecorder> PerformanceMonitor::recorderShared()
{
    return installed();
}

QString PerformanceMonitor::traceName(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // ASCII only, so "Sync: café #2" ends up as "Sync_caf_2".
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!keep)
            c = u'_';
    }
    out = collapseUnderscores(out);
    if (out.isEmpty())
        return QStringLiteral("unnamed_trace");
    return out.left(100);
}

TraceAttributes PerformanceMonitor::sanitizeTraceAttributes(const TraceAttributes &attributes)
{
    TraceAttributes out;
    for (const auto &[key, value] : attributes) {
        if (out.size() >= 5)
            break;
        const QString name = traceName(key).left(40);
        const QString cleaned = attributeValue(value);
        if (name.isEmpty() || cleaned.isEmpty())
            continue;
        // Names are compared after cleaning and the cut to 40 characters, and the first pair wins.
        // Skipped pairs do not count towards the five.
        if (std::any_of(out.begin(), out.end(), [&](const auto &p) { return p.first == name; }))
            continue;
        out.emplace_back(name, cleaned);
    }
    return out;
}

TraceMetrics PerformanceMonitor::sanitizeTraceMetrics(const TraceMetrics &metrics)
{
    TraceMetrics out;
    for (const auto &[key, value] : metrics) {
        const QString name = traceName(key);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto &p) { return p.first == name; });
        // Here the last value wins but keeps the first one's place: "a b" = 1 and "a-b" = 2 give
        // the single metric a_b = 2.
        if (it != out.end())
            it->second = value;
        else
            out.emplace_back(name, value);
    }
    return out;
}

QCoro::Task<std::unique_ptr<PerformanceTrace>> PerformanceMonitor::startTrace(PerformanceTraceRecorder &recorder, const QString &name,
                                                                              const TraceAttributes &attributes, const TraceMetrics &metrics)
{
    try {
        co_return co_await recorder.start(name, attributes, metrics);
    } catch (...) {
        co_return std::unique_ptr<PerformanceTrace>();
    }
}

QCoro::Task<> PerformanceMonitor::stopTrace(std::unique_ptr<PerformanceTrace> trace)
{
    // Null is normal here: it means no trace was started.
    if (!trace)
        co_return;
    try {
        co_await trace->stop();
    } catch (const std::exception &error) {
        qWarning().noquote() << "Performance trace did not stop:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Performance trace did not stop: unknown failure";
    }
}

} // namespace quintrel
