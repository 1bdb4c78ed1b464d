/*
 * Maps the log's severities and verbosities to stored names, display labels and numeric record
 * levels, and reads them back from text. Parsing compares the text with what storageName() and
 * label() return, so a renamed level is read and written alike. Text that matches nothing gives
 * debug, as does a value outside the enumerators. A verbosity becomes a threshold in two steps,
 * through levelOf() and then canonicalRecordLevel().
 */
#include "quintrel_core/platform/logging/diagnostic_log_level.h"

namespace quintrel {

QString storageName(DiagnosticLogLevel level)
{
    switch (level) {
    case DiagnosticLogLevel::error: return QStringLiteral("error");
    case DiagnosticLogLevel::warning: return QStringLiteral("warning");
    case DiagnosticLogLevel::info: return QStringLiteral("info");
    case DiagnosticLogLevel::debug: return QStringLiteral("debug");
    case DiagnosticLogLevel::trace: return QStringLiteral("trace");
    }
    return QStringLiteral("debug");
}

QString label(DiagnosticLogLevel level)
{
    switch (level) {
    case DiagnosticLogLevel::error: return QStringLiteral("ERROR");
    case DiagnosticLogLevel::warning: return QStringLiteral("WARN");
    case DiagnosticLogLevel::info: return QStringLiteral("INFO");
    case DiagnosticLogLevel::debug: return QStringLiteral("DEBUG");
    case DiagnosticLogLevel::trace: return QStringLiteral("TRACE");
    }
    return QStringLiteral("DEBUG");
}

// These numbers equal the RecordLevel constants of the log facility and must change with them.
// They grow with severity, whereas the enum's own order falls.
int canonicalRecordLevel(DiagnosticLogLevel level)
{
    switch (level) {
    case DiagnosticLogLevel::error: return 1000;
    case DiagnosticLogLevel::warning: return 900;
    case DiagnosticLogLevel::info: return 800;
    case DiagnosticLogLevel::debug: return 500;
    case DiagnosticLogLevel::trace: return 400;
    }
    return 500;
}

DiagnosticLogLevel diagnosticLogLevelFromStorageValue(const std::optional<QString> &text)
{
    if (text) {
        for (auto level : {DiagnosticLogLevel::error, DiagnosticLogLevel::warning, DiagnosticLogLevel::info,
                           DiagnosticLogLevel::debug, DiagnosticLogLevel::trace}) {
            // The comparison is exact and case-sensitive: "warning" and "WARN" are both read as
            // warning, but "Warning" falls through to debug.
            if (*text == storageName(level) || *text == label(level))
                return level;
        }
    }
    return DiagnosticLogLevel::debug;
}

QString storageName(DiagnosticLogVerbosity verbosity)
{
    switch (verbosity) {
    case DiagnosticLogVerbosity::warning: return QStringLiteral("warning");
    case DiagnosticLogVerbosity::info: return QStringLiteral("info");
    case DiagnosticLogVerbosity::debug: return QStringLiteral("debug");
    case DiagnosticLogVerbosity::trace: return QStringLiteral("trace");
    }
    return QStringLiteral("debug");
}

// There is no error verbosity, so "error" gives debug here. Labels such as "WARN" are not accepted
// either.
DiagnosticLogVerbosity diagnosticLogVerbosityFromStorageValue(const QString &text)
{
    for (auto v : {DiagnosticLogVerbosity::warning, DiagnosticLogVerbosity::info, DiagnosticLogVerbosity::debug, DiagnosticLogVerbosity::trace}) {
        if (text == storageName(v))
            return v;
    }
    return DiagnosticLogVerbosity::debug;
}

DiagnosticLogLevel levelOf(DiagnosticLogVerbosity verbosity)
{
    switch (verbosity) {
    case DiagnosticLogVerbosity::warning: return DiagnosticLogLevel::warning;
    case DiagnosticLogVerbosity::info: return DiagnosticLogLevel::info;
    case DiagnosticLogVerbosity::debug: return DiagnosticLogLevel::debug;
    case DiagnosticLogVerbosity::trace: return DiagnosticLogLevel::trace;
    }
    return DiagnosticLogLevel::debug;
}

int recordThreshold(DiagnosticLogVerbosity verbosity)
{
    // Verbosity warning gives 900, so a logger set to it passes 900 and 1000 and drops info at
    // 800.
    return canonicalRecordLevel(levelOf(verbosity));
}

} // namespace quintrel
