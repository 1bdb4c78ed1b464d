#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

class PreferencesStore;

// Window and lap-analysis layout preferences. Reads go to the preferences store every time
// and are clamped; writes clamp too and never fail outward: a refused or failed write is
// logged on "desktop.shell" and the value reverts at the next launch.
class DesktopShellLayoutStore {
public:
    static constexpr double kSidebarMin = 240, kSidebarMax = 320;
    static constexpr double kInspectorMin = 240, kInspectorMax = 460, kInspectorDefault = 300;
    static constexpr double kVideoBandMin = 120, kVideoBandMax = 700;
    static constexpr double kMapMin = 180, kMapMax = 620, kMapDefault = 280;

    explicit DesktopShellLayoutStore(PreferencesStore &preferences) : m_preferences(preferences) {}

    double readWidth() const;
    bool readCollapsed() const;
    double readInspectorWidth() const;
    bool readInspectorCollapsed() const;
    bool readLapVideoOverlays() const;
    std::optional<QStringList> readHiddenComparisonGraphs() const;
    std::optional<QStringList> readLapChannels() const;
    std::optional<QStringList> readCollapsedLapSections() const;
    QStringList readLapChartOrder() const;
    bool readLapMapSatellite() const;
    std::optional<double> readLapVideoBandHeight() const;
    double readLapMapWidth() const;

    QCoro::Task<> writeWidth(double width);
    QCoro::Task<> writeCollapsed(bool collapsed);
    QCoro::Task<> writeInspectorWidth(double width);
    QCoro::Task<> writeInspectorCollapsed(bool collapsed);
    QCoro::Task<> writeLapVideoOverlays(bool shown);
    // The set's members in first-insertion order.
    QCoro::Task<> writeHiddenComparisonGraphs(QStringList ids);
    QCoro::Task<> writeLapChannels(QStringList ids);
    QCoro::Task<> writeCollapsedLapSections(QStringList ids);
    QCoro::Task<> writeLapChartOrder(QStringList order);
    QCoro::Task<> writeLapMapSatellite(bool satellite);
    QCoro::Task<> writeLapVideoBandHeight(double height);
    QCoro::Task<> writeLapMapWidth(double width);

private:
    PreferencesStore &m_preferences;
};

} // namespace quintrel
