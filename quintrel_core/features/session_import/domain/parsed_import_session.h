#pragma once

#include "quintrel_core/features/session_import/domain/import_source_app.h"
#include "quintrel_core/features/session_import/domain/import_warning.h"
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"
#include "quintrel_core/features/session_import/domain/parsed_import_extra_channel.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace quintrel {

struct ParsedImportMetadata {
    std::optional<QString> title;
    std::optional<QString> trackName;
    std::optional<QString> driverName;
    std::optional<QString> vehicleName;
    std::optional<QDateTime> startedAt; // UTC instant of elapsed 0
    std::optional<int> utcOffsetMinutes;
    std::optional<std::chrono::microseconds> utcTimeOfDay;
    QStringList sourceFiles;
    std::optional<double> deviceUpdateRateHz;

    bool operator==(const ParsedImportMetadata &) const = default;
};

// Canonical field id to the trimmed source column header, in the order the reader matched them.
using ChannelSourceLabels = QList<std::pair<QString, QString>>;
std::optional<QString> channelSourceLabel(const ChannelSourceLabels &labels, const QString &fieldId);

// The one model every reader fills. Lists and the sample columns are implicitly shared, so a
// derived session that keeps them costs no copy.
struct ParsedImportSession {
    ImportSourceApp sourceApp = ImportSourceApp::unknown;
    ImportSampleColumns samples; // strictly increasing elapsedMs, all >= 0
    ParsedImportMetadata metadata;
    QList<qint64> lapBoundariesMs;
    QList<ParsedImportExtraChannel> extraChannels;
    QList<ParsedImportExtraChannel> canonicalSeries;
    QList<ImportWarning> warnings;
    ChannelSourceLabels channelSourceLabels;

    qint64 durationMs() const { return samples.isEmpty() ? 0 : samples.elapsedMs(samples.size() - 1); }
    bool hasGps() const;
    bool hasObd() const;
    // First series with exactly this id and at least one value.
    const ParsedImportExtraChannel *canonicalSeriesFor(const QString &id) const;

    bool operator==(const ParsedImportSession &) const = default;
};

using ParsedImportSessionPtr = std::shared_ptr<const ParsedImportSession>;

} // namespace quintrel
