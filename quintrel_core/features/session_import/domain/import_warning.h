#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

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
    gpxWholeSecondTimes,
    archiveLapsBeyondData,
    fileTooLarge,
    clockSteppedBack,
};

struct ImportWarning {
    ImportWarningKind kind = ImportWarningKind::unrecognisedFile;
    std::optional<qint64> count;
    std::optional<QString> detail;
    // Of how many `count` is a part (the laps an archive lists, of which it holds `count`).
    std::optional<qint64> total;
    // An unrecognised file: the formats whose readers tried it, best first, and the refusal of
    // the best of them ("no telemetry rows").
    QStringList formatsTried;
    std::optional<QString> refusal;
    // A clock that stepped back: its first step, as the times into the log before and after it.
    std::optional<std::pair<qint64, qint64>> clockStepMs;

    static ImportWarning of(ImportWarningKind kind) { return {kind, std::nullopt, std::nullopt}; }
    static ImportWarning counted(ImportWarningKind kind, qint64 n) { return {kind, n, std::nullopt}; }

    bool operator==(const ImportWarning &) const = default;
};

// The kind's name as logs write it: "gpxTimingApproximate".
QString importWarningKindName(ImportWarningKind kind);

} // namespace quintrel
