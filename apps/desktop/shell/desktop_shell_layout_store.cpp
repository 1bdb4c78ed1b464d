/*
 * Reads and writes the shell and lap-analysis layout preferences through the preferences store,
 * one key per value. A read fetches the stored value, puts a default in place of a missing one
 * where the return type has no room for "unset", and forces numbers into their range. A write
 * cleans its value, wraps it in a tagged ShellLayoutValue and passes it to shellLayoutWrite(), the
 * one place where refusals and exceptions become log entries. Nothing is cached here, so a read
 * after a refused write does not see the new value from this class.
 */
#include "apps/desktop/shell/desktop_shell_layout_store.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace quintrel {
namespace {

// These strings are the stored identity of each preference: renaming one makes the value users
// already saved unreachable, and the read falls back to its default.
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
// Plain functions, so the writers' coroutine frames hold no lambdas.
enum class ShellLayoutValueKind { boolean, real, list };

// A tagged value: kind says which one of the three fields counts, and the others keep their empty
// defaults.
struct ShellLayoutValue {
    ShellLayoutValueKind kind;
    bool boolean = false;
    double real = 0;
    QStringList list;
};

bool shellLayoutStore(PreferencesStore &preferences, const QString &key, const ShellLayoutValue &value)
{
    switch (value.kind) {
    case ShellLayoutValueKind::boolean:
        return preferences.setBool(key, value.boolean);
    case ShellLayoutValueKind::real:
        return preferences.setReal(key, value.real);
    case ShellLayoutValueKind::list:
        return preferences.setStringList(key, value.list);
    }
    // Reached only by a kind outside the enumeration; it counts as a refused write, so the caller
    // logs it.
    return false;
}

// Turns both ways a write can fail, a false result and an exception, into a warning. The label
// names the preference in the log in place of its key.
void shellLayoutWrite(PreferencesStore &preferences, const QString &key, const ShellLayoutValue &value, const char *label)
{
    auto &log = AppLog::of("desktop.shell");
    try {
        if (!shellLayoutStore(preferences, key, value)) {
            log.warning(QStringLiteral("Could not persist a shell layout preference; it will revert at the next launch."),
                {{"preference", label}});
        }
    } catch (const std::exception &error) {
        // Only the type of the exception is logged, not its message.
        log.warning(QStringLiteral("Writing a shell layout preference failed; it will revert at the next launch."),
            {{"preference", label}, {"error", typeNameOf(typeid(error))}});
    } catch (...) {
        log.warning(QStringLiteral("Writing a shell layout preference failed; it will revert at the next launch."),
            {{"preference", label}, {"error", "unknown"}});
    }
}

// The three makers fill the struct by position, so the order of its fields must stay as it is or
// these have to change with it.
ShellLayoutValue shellLayoutBool(bool v) { return {ShellLayoutValueKind::boolean, v, 0, {}}; }
ShellLayoutValue shellLayoutReal(double v) { return {ShellLayoutValueKind::real, false, v, {}}; }
ShellLayoutValue shellLayoutList(QStringList v) { return {ShellLayoutValueKind::list, false, 0, std::move(v)}; }

} // namespace

double DesktopShellLayoutStore::readWidth() const
{
    // A missing width reads as the minimum, 240. Clamping after the fallback also covers a stored
    // number outside the range: 500 comes back as 320.
    return shellLayoutClamp(m_preferences.getReal(kSidebarWidthKey).value_or(kSidebarMin), kSidebarMin, kSidebarMax);
}

bool DesktopShellLayoutStore::readCollapsed() const { return m_preferences.getBool(kSidebarCollapsedKey).value_or(false); }

double DesktopShellLayoutStore::readInspectorWidth() const
{
    // Unlike the sidebar, the inspector has a default of its own, 300, that lies above its
    // minimum.
    return shellLayoutClamp(m_preferences.getReal(kInspectorWidthKey).value_or(kInspectorDefault), kInspectorMin, kInspectorMax);
}

bool DesktopShellLayoutStore::readInspectorCollapsed() const
{
    return m_preferences.getBool(kInspectorCollapsedKey).value_or(false);
}

// Overlays count as shown until the user has stored a choice.
bool DesktopShellLayoutStore::readLapVideoOverlays() const { return m_preferences.getBool(kLapVideoOverlaysKey).value_or(true); }

std::optional<QStringList> DesktopShellLayoutStore::readHiddenComparisonGraphs() const
{
    // An unset preference stays distinct from a stored empty list: the first lets the caller
    // choose its own default, the second says that nothing is hidden.
    return m_preferences.getStringList(kLapComparisonHiddenKey);
}

std::optional<QStringList> DesktopShellLayoutStore::readLapChannels() const { return m_preferences.getStringList(kLapChannelsKey); }

std::optional<QStringList> DesktopShellLayoutStore::readCollapsedLapSections() const
{
    return m_preferences.getStringList(kLapCollapsedSectionsKey);
}

QStringList DesktopShellLayoutStore::readLapChartOrder() const
{
    // Here unset and empty mean the same to the caller: no order was saved.
    return m_preferences.getStringList(kLapChartOrderKey).value_or(QStringList());
}

bool DesktopShellLayoutStore::readLapMapSatellite() const { return m_preferences.getBool(kLapMapSatelliteKey).value_or(true); }

std::optional<double> DesktopShellLayoutStore::readLapVideoBandHeight() const
{
    // No default is made up for the height; nullopt tells the caller that none was ever stored,
    // and only a stored one is clamped.
    const auto stored = m_preferences.getReal(kLapVideoBandHeightKey);
    if (!stored)
        return std::nullopt;
    return shellLayoutClamp(*stored, kVideoBandMin, kVideoBandMax);
}

double DesktopShellLayoutStore::readLapMapWidth() const
{
    return shellLayoutClamp(m_preferences.getReal(kLapMapWidthKey).value_or(kMapDefault), kMapMin, kMapMax);
}

// The writers await nothing, and a QCoro task starts running when it is called, so the write has
// been tried by the time the caller holds the task.
QCoro::Task<> DesktopShellLayoutStore::writeWidth(double width)
{
    const double value = shellLayoutClamp(width, kSidebarMin, kSidebarMax);
    shellLayoutWrite(m_preferences, kSidebarWidthKey, shellLayoutReal(value), "sidebar width");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeCollapsed(bool collapsed)
{
    shellLayoutWrite(m_preferences, kSidebarCollapsedKey, shellLayoutBool(collapsed), "sidebar collapsed");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeInspectorWidth(double width)
{
    const double value = shellLayoutClamp(width, kInspectorMin, kInspectorMax);
    shellLayoutWrite(m_preferences, kInspectorWidthKey, shellLayoutReal(value), "inspector width");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeInspectorCollapsed(bool collapsed)
{
    shellLayoutWrite(m_preferences, kInspectorCollapsedKey, shellLayoutBool(collapsed), "inspector collapsed");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeLapVideoOverlays(bool shown)
{
    shellLayoutWrite(m_preferences, kLapVideoOverlaysKey, shellLayoutBool(shown), "lap analysis video overlays");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeHiddenComparisonGraphs(QStringList ids)
{
    // The list stands for a set. The first occurrence of each id stays in place: b, a, b is stored
    // as b, a.
    ids.removeDuplicates();
    shellLayoutWrite(m_preferences, kLapComparisonHiddenKey, shellLayoutList(ids), "lap analysis comparison graphs");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeLapChannels(QStringList ids)
{
    ids.removeDuplicates();
    shellLayoutWrite(m_preferences, kLapChannelsKey, shellLayoutList(ids), "lap analysis channels");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeCollapsedLapSections(QStringList ids)
{
    ids.removeDuplicates();
    shellLayoutWrite(m_preferences, kLapCollapsedSectionsKey, shellLayoutList(ids), "lap analysis collapsed sections");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeLapChartOrder(QStringList order)
{
    // Stored exactly as given, repeated entries included, since the sequence itself is the value.
    shellLayoutWrite(m_preferences, kLapChartOrderKey, shellLayoutList(order), "lap analysis chart order");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeLapMapSatellite(bool satellite)
{
    shellLayoutWrite(m_preferences, kLapMapSatelliteKey, shellLayoutBool(satellite), "lap analysis map satellite");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeLapVideoBandHeight(double height)
{
    // The same limits apply on reading, so a height of 90 is stored as 120 and comes back as 120.
    const double value = shellLayoutClamp(height, kVideoBandMin, kVideoBandMax);
    shellLayoutWrite(m_preferences, kLapVideoBandHeightKey, shellLayoutReal(value), "lap analysis video band height");
    co_return;
}

QCoro::Task<> DesktopShellLayoutStore::writeLapMapWidth(double width)
{
    const double value = shellLayoutClamp(width, kMapMin, kMapMax);
    shellLayoutWrite(m_preferences, kLapMapWidthKey, shellLayoutReal(value), "lap analysis map width");
    co_return;
}

} // namespace quintrel
