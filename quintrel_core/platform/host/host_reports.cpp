/*
 * Feeds facts about the host into the log and crash reports: the lifecycle state, the machine's
 * hardware and window resizing. The lifecycle and resize reports each hold a subscription to a
 * source and act inside its callback, while the hardware facts are read and logged in one call.
 * The resize report starts with attach, which records a baseline size for later changes to be
 * compared with.
 */
#include "quintrel_core/platform/host/host_reports.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QSysInfo>
#include <QtCore/QThread>

namespace quintrel {

AppLifecycleReport::AppLifecycleReport(AppLifecycleSource &source)
{
    // The listener hears changes only, so the state already reached is stored first.
    if (const auto state = source.currentState())
        AppObservability::setAppLifecycle(*state);
    m_subscription = source.onStateChanged([](const QString &state) { AppObservability::setAppLifecycle(state); });
}

DesktopHostHardware DesktopHostHardware::read()
{
    DesktopHostHardware facts;
    QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("x86_64"))
        arch = QStringLiteral("x64");
    else if (arch == QLatin1String("i386"))
        arch = QStringLiteral("ia32");
    // An architecture other than the two renamed above keeps Qt's own name, such as "arm64". The
    // model, cpu and memoryGiB stay unset here.
    facts.abi = QSysInfo::kernelType() + u'_' + arch;
    facts.logicalProcessors = QThread::idealThreadCount();
    return facts;
}

Json DesktopHostHardware::toLogFields() const
{
    Json j = Json::object();
    j["abi"] = toStd(abi);
    j["logicalProcessors"] = logicalProcessors;
    // An unset fact is written as null, so each log entry has the same five keys.
    j["model"] = model ? Json(toStd(*model)) : Json();
    j["cpu"] = cpu ? Json(toStd(*cpu)) : Json();
    j["memoryGiB"] = memoryGiB ? Json(*memoryGiB) : Json();
    return j;
}

void logDesktopHostHardware(const std::function<DesktopHostHardware()> &read)
{
    auto &log = AppLog::of("startup");
    // Reading, converting and logging all sit inside the try, so a failure in one of them costs a
    // warning and not the start-up.
    try {
        log.info("Desktop host hardware.", read().toLogFields());
    } catch (...) {
        log.warning("Desktop host hardware could not be read.", {{"type", toStd(ErrorInfo::current().typeName)}});
    }
}

DesktopWindowResizeReport::DesktopWindowResizeReport(WindowMetricsSource &source, const Clock &clock) : m_source(source), m_clock(clock) {}

std::optional<std::pair<int, int>> DesktopWindowResizeReport::logicalSize() const
{
    const auto metrics = m_source.mainViewMetrics();
    // Written as a negated comparison so that a NaN ratio is turned away along with zero and
    // negative ones.
    if (!metrics || !(metrics->devicePixelRatio > 0))
        return std::nullopt;
    // 2560 x 1440 physical pixels at a ratio of 1.25 give 2048 x 1152.
    return std::make_pair(static_cast<int>(roundHalfAwayFromZero(metrics->physicalWidth / metrics->devicePixelRatio)),
                          static_cast<int>(roundHalfAwayFromZero(metrics->physicalHeight / metrics->devicePixelRatio)));
}

void DesktopWindowResizeReport::attach()
{
    m_lastSize = logicalSize();
    m_subscription = m_source.onMetricsChanged([this] { didChangeMetrics(); });
}

void DesktopWindowResizeReport::didChangeMetrics()
{
    const auto size = logicalSize();
    // Metrics can change without a new logical size; such calls must not touch the time of the
    // last change.
    if (!size || (m_lastSize && *m_lastSize == *size))
        return;
    const auto previousSize = m_lastSize;
    const auto previousChange = m_lastChangeUs;
    const qint64 now = m_clock.nowUtcUs();
    // Both values are stored before the quiet check, because the pause is measured from the last
    // change and not from the last report. Changes at 0, 0.4, 0.8 and 2.0 seconds give reports at
    // 0 and 2.0 only.
    m_lastSize = size;
    m_lastChangeUs = now;
    if (previousChange && now - *previousChange < quietUs)
        return;
    Json fields = {{"width", size->first}, {"height", size->second}};
    if (previousSize) {
        fields["previousWidth"] = previousSize->first;
        fields["previousHeight"] = previousSize->second;
    }
    AppObservability::logEvent(QStringLiteral("window_resize_started"), fields);
    AppLog::of("desktop_window").debug("Window resize started", fields);
}

} // namespace quintrel
