// The fuzz targets log nothing. The readers' log calls stop at the level gate, so the
// diagnostic log and the crash reporter behind it (files, threads, the event loop) stay out
// of the fuzz build.

#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

DiagnosticLogLevel toDiagnosticLevel(int)
{
    return DiagnosticLogLevel::error;
}

bool diagnosticLogEnabled(DiagnosticLogLevel)
{
    return false;
}

AppLogger::AppLogger(QString scope) : m_scope(std::move(scope)) {}

const Json &AppLogger::noFields()
{
    static const Json none;
    return none;
}

void AppLogger::write(RecordLevel, const QString &, const Json &) {}

AppLogger &AppLog::of(const QString &)
{
    thread_local AppLogger logger{QString()};
    return logger;
}

} // namespace quintrel
