#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// From most to least severe.
enum class DiagnosticLogLevel { error, warning, info, debug, trace };

QString storageName(DiagnosticLogLevel level);
QString label(DiagnosticLogLevel level);
int canonicalRecordLevel(DiagnosticLogLevel level);
// The first level whose storage name or label equals the text; debug when none does.
DiagnosticLogLevel diagnosticLogLevelFromStorageValue(const std::optional<QString> &text);
// Whether a is at least as severe as b.
inline bool isAtLeastAsSevere(DiagnosticLogLevel a, DiagnosticLogLevel b) { return static_cast<int>(a) <= static_cast<int>(b); }

// How detailed the log is; each keeps its own level and every more severe one.
enum class DiagnosticLogVerbosity { warning, info, debug, trace };

QString storageName(DiagnosticLogVerbosity verbosity);
DiagnosticLogVerbosity diagnosticLogVerbosityFromStorageValue(const QString &text);
DiagnosticLogLevel levelOf(DiagnosticLogVerbosity verbosity);
// The record level the root logger is set to for a verbosity.
int recordThreshold(DiagnosticLogVerbosity verbosity);

} // namespace quintrel
