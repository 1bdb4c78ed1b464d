#include "apps/desktop/shell/desktop_shell_layout_store.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace quintrel {
namespace {

const QString kSidebarWidthKey = QStringLiteral("desktop.shell.sidebarWidth");
const QString kSidebarCollapsedKey = QStringLiteral("desktop.shell.sidebarCollapsed");
const QString kInspectorWidthKey = QStringLiteral("desktop.shell.inspectorWidth");
const QString kInspectorCollapsedKey = QStringLiteral("desktop.shell.inspectorCollapsed");
const QString kLapVideoOverlaysKey = QStringLiteral("desktop.lapAnalysis.videoOverlays");
const QString kLapComparisonHiddenKey = QStringLiteral("desktop.lapAnalysis.comparisonHidden");
const QString kLapChannelsKey = QStringLiteral("desktop.lapAnalysis.channels");
const QString kLapCollapsedSectionsKey = QStringLiteral("desktop.lapAnalysis.collapsedSections");
const QString kLapChartOrderKey = QStringLiteral("desktop.lapAnalysis.chartOrder");
const QString kLapMapSatelliteKey = QStringLiteral("desktop.lapAnalysis.mapSatellite");
const QString kLapVideoBandHeightKey = QStringLiteral("desktop.lapAnalysis.videoBandHeight");
const QString kLapMapWidthKey = QStringLiteral("desktop.lapAnalysis.mapWidth");

double shellLayoutClamp(double value, double low, double high) { return std::clamp(value, low, high); }

// Refused and failed writes are logged, never thrown: the value reverts at the next launch.
template <typename Write>
QCoro::Task<> shellLayoutWrite(const char *label, Write write)
{
    auto &log = AppLog::of("desktop.shell");
    try {
        if (!write()) {
            log.warning(QStringLiteral("Could not persist a shell layout preference; it will revert at the next launch."),
                {{"preference", label}});
        }
    } catch (const std::exception &error) {
        log.warning(QStringLiteral("Writing a shell layout preference failed; it will revert at the next launch."),
            {{"preference", label}, {"error", typeid(error).name()}});
    } catch (...) {
        log.warning(QStringLiteral("Writing a shell layout preference failed; it will revert at the next launch."),
            {{"preference", label}, {"error", "unknown"}});
    }
    co_return;
}

} // namespace

double DesktopShellLayoutStore::readWidth() const
{
    return shellLayoutClamp(m_preferences.getReal(kSidebarWidthKey).value_or(kSidebarMin), kSidebarMin, kSidebarMax);
}

bool DesktopShellLayoutStore::readCollapsed() const { return m_preferences.getBool(kSidebarCollapsedKey).value_or(false); }

double DesktopShellLayoutStore::readInspectorWidth() const
{
    return shellLayoutClamp(m_preferences.getReal(kInspectorWidthKey).value_or(kInspectorDefault), kInspectorMin, kInspectorMax);
}

bool DesktopShellLayoutStore::readInspectorCollapsed() const
{
    return m_preferences.getBool(kInspectorCollapsedKey).value_or(false);
}

bool DesktopShellLayoutStore::readLapVideoOverlays() const { return m_preferences.getBool(kLapVideoOverlaysKey).value_or(true); }

std::optional<QStringList> DesktopShellLayoutStore::readHiddenComparisonGraphs() const
{
    return m_preferences.getStringList(kLapComparisonHiddenKey);
}

std::optional<QStringList> DesktopShellLayoutStore::readLapChannels() const { return m_preferences.getStringList(kLapChannelsKey); }

std::optional<QStringList> DesktopShellLayoutStore::readCollapsedLapSections() const
{
    return m_preferences.getStringList(kLapCollapsedSectionsKey);
}

QStringList DesktopShellLayoutStore::readLapChartOrder() const
{
    return m_preferences.getStringList(kLapChartOrderKey).value_or(QStringList());
}

bool DesktopShellLayoutStore::readLapMapSatellite() const { return m_preferences.getBool(kLapMapSatelliteKey).value_or(true); }

std::optional<double> DesktopShellLayoutStore::readLapVideoBandHeight() const
{
    const auto stored = m_preferences.getReal(kLapVideoBandHeightKey);
    if (!stored)
        return std::nullopt;
    return shellLayoutClamp(*stored, kVideoBandMin, kVideoBandMax);
}

double DesktopShellLayoutStore::readLapMapWidth() const
{
    return shellLayoutClamp(m_preferences.getReal(kLapMapWidthKey).value_or(kMapDefault), kMapMin, kMapMax);
}

QCoro::Task<> DesktopShellLayoutStore::writeWidth(double width)
{
    const double value = shellLayoutClamp(width, kSidebarMin, kSidebarMax);
    co_await shellLayoutWrite("sidebar width", [&] { return m_preferences.setReal(kSidebarWidthKey, value); });
}

QCoro::Task<> DesktopShellLayoutStore::writeCollapsed(bool collapsed)
{
    co_await shellLayoutWrite("sidebar collapsed", [&] { return m_preferences.setBool(kSidebarCollapsedKey, collapsed); });
}

QCoro::Task<> DesktopShellLayoutStore::writeInspectorWidth(double width)
{
    const double value = shellLayoutClamp(width, kInspectorMin, kInspectorMax);
    co_await shellLayoutWrite("inspector width", [&] { return m_preferences.setReal(kInspectorWidthKey, value); });
}

QCoro::Task<> DesktopShellLayoutStore::writeInspectorCollapsed(bool collapsed)
{
    co_await shellLayoutWrite("inspector collapsed", [&] { return m_preferences.setBool(kInspectorCollapsedKey, collapsed); });
}

QCoro::Task<> DesktopShellLayoutStore::writeLapVideoOverlays(bool shown)
{
    co_await shellLayoutWrite("lap analysis video overlays", [&] { return m_preferences.setBool(kLapVideoOverlaysKey, shown); });
}

QCoro::Task<> DesktopShellLayoutStore::writeHiddenComparisonGraphs(QStringList ids)
{
    ids.removeDuplicates();
    co_await shellLayoutWrite("lap analysis comparison graphs", [&] { return m_preferences.setStringList(kLapComparisonHiddenKey, ids); });
}

QCoro::Task<> DesktopShellLayoutStore::writeLapChannels(QStringList ids)
{
    ids.removeDuplicates();
    co_await shellLayoutWrite("lap analysis channels", [&] { return m_preferences.setStringList(kLapChannelsKey, ids); });
}

QCoro::Task<> DesktopShellLayoutStore::writeCollapsedLapSections(QStringList ids)
{
    ids.removeDuplicates();
    co_await shellLayoutWrite("lap analysis collapsed sections", [&] { return m_preferences.setStringList(kLapCollapsedSectionsKey, ids); });
}

QCoro::Task<> DesktopShellLayoutStore::writeLapChartOrder(QStringList order)
{
    co_await shellLayoutWrite("lap analysis chart order", [&] { return m_preferences.setStringList(kLapChartOrderKey, order); });
}

QCoro::Task<> DesktopShellLayoutStore::writeLapMapSatellite(bool satellite)
{
    co_await shellLayoutWrite("lap analysis map satellite", [&] { return m_preferences.setBool(kLapMapSatelliteKey, satellite); });
}

QCoro::Task<> DesktopShellLayoutStore::writeLapVideoBandHeight(double height)
{
    const double value = shellLayoutClamp(height, kVideoBandMin, kVideoBandMax);
    co_await shellLayoutWrite("lap analysis video band height", [&] { return m_preferences.setReal(kLapVideoBandHeightKey, value); });
}

QCoro::Task<> DesktopShellLayoutStore::writeLapMapWidth(double width)
{
    const double value = shellLayoutClamp(width, kMapMin, kMapMax);
    co_await shellLayoutWrite("lap analysis map width", [&] { return m_preferences.setReal(kLapMapWidthKey, value); });
}

} // namespace quintrel
