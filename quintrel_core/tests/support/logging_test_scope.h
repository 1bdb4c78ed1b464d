#pragma once

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/observability/app_observability.h"
#include "quintrel_core/tests/support/recording_observability_backend.h"

#include <memory>

namespace quintrel::testing {

// For one test: virtual time, a diagnostic log of its own with logging installed, and the
// observability hooks sending to a recording back end while `consent` is true.
struct LoggingTestScope {
    LoggingTestScope()
    {
        AppObservability::reset();
        AppObservability::configure(&time, &time);
        AppObservability::setBackend(backend);
        AppObservability::setReportConsent([this] { return consent; });
        installAppLogging();
    }
    ~LoggingTestScope()
    {
        uninstallAppLogging();
        AppObservability::reset();
    }
    LoggingTestScope(const LoggingTestScope &) = delete;
    LoggingTestScope &operator=(const LoggingTestScope &) = delete;

    std::vector<DiagnosticLogEntry> entries() { return log.visibleEntriesSnapshot(); }

    FakeTime time;
    DiagnosticLog log{time};
    DiagnosticLog::ScopedInstance current{log};
    std::shared_ptr<RecordingObservabilityBackend> backend = std::make_shared<RecordingObservabilityBackend>();
    bool consent = true;
};

} // namespace quintrel::testing
