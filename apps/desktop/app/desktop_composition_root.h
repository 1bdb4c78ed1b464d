#pragma once

#include "apps/desktop/app/desktop_capabilities.h"

#include <memory>

namespace quintrel {

class DesktopChaseFramePrerenderer;
class DesktopUpdater;
class HttpsCallableFunctions;
class ObservabilityBackend;
class PerformanceTraceRecorder;
class SessionVideoExportService;

// The build's capabilities and platform services as start-up resolved them. install() makes
// the observability back end and the trace recorder process-wide and logs what the build can
// do. Absent services are null; nothing here is owned.
struct DesktopCompositionRoot {
    DesktopCapabilities capabilities;
    HttpsCallableFunctions *callableFunctions = nullptr;
    std::shared_ptr<ObservabilityBackend> observabilityBackend;
    std::shared_ptr<PerformanceTraceRecorder> performanceTraceRecorder;
    DesktopUpdater *updater = nullptr;
    DesktopChaseFramePrerenderer *chasePrerenderer = nullptr;
    // The ffmpeg export service; null when no ffmpeg was found.
    SessionVideoExportService *videoExportService = nullptr;

    void install() const;
};

} // namespace quintrel
