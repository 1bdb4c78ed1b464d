#pragma once

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// The order is the enumeration's index and is stored; append only.
enum class ImportWarningKind {
    unrecognisedFile,
    noGpsData,
    negativeTimestampsClamped,
    overlappingSamplesMerged,
    gpxTimingApproximate,
    lapCountFromSummary,
    extraFilesIgnored,
    accelAxesInverted,
    accelChannelsDropped,
    extraChannelsDropped,
    mappedValuesOutOfRange,
    fileTooLarge,
};

struct ImportWarning {
    ImportWarningKind kind = ImportWarningKind::unrecognisedFile;
    std::optional<qint64> count;
    std::optional<QString> detail;

    static ImportWarning of(ImportWarningKind kind) { return {kind, std::nullopt, std::nullopt}; }
    static ImportWarning counted(ImportWarningKind kind, qint64 n) { return {kind, n, std::nullopt}; }

    bool operator==(const ImportWarning &) const = default;
};

} // namespace quintrel
