/*
 * Passes the resolved back end and recorder to their process-wide holders, then logs the build's
 * flags beside the services that are present, so a true flag next to a false "installed" entry
 * shows a service that came in null.
 */
#include "apps/desktop/app/desktop_composition_root.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/platform/observability/performance_monitor.h"

namespace quintrel {

void DesktopCompositionRoot::install() const
{
    // A null back end is not passed on, so AppObservability keeps what it has.
    if (observabilityBackend)
        AppObservability::setBackend(observabilityBackend);
    // Unlike the back end, the recorder is passed on even when null.
    PerformanceMonitor::installRecorder(performanceTraceRecorder);
    AppLog::of("startup").info(QStringLiteral("Desktop capabilities resolved."),
        Json {{"callableFunctions", capabilities.callableFunctions}, {"crashReporting", capabilities.crashReporting},
            {"socialSignIn", capabilities.socialSignIn}, {"chaseMapExport", capabilities.chaseMapExport},
            {"selfUpdate", capabilities.selfUpdate}, {"installedCallables", callableFunctions != nullptr},
            {"installedObservability", observabilityBackend != nullptr},
            {"installedPerformance", performanceTraceRecorder != nullptr}, {"installedChasePrerenderer", chasePrerenderer != nullptr},
            {"nativeVideoExport", capabilities.nativeVideoExport}, {"installedVideoExport", videoExportService != nullptr},
            {"installedUpdater", updater != nullptr}});
}

} // namespace quintrel
