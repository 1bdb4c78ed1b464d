#pragma once

// The camera's media list and media-info documents read into import records, and the camera's
// local list times turned into UTC by an offset learned from files whose media info carries a
// true instant. Every number is range-checked: a value that does not fit reads as absent and
// its entry stays, so one odd file never hides the rest of the card.

#include "quintrel_core/features/media_import/domain/import_media_file.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>

#include <optional>
#include <set>

namespace quintrel {

struct GoProListTimes {
    QList<ImportMediaFile> files;
    std::set<qint64> offsetsMinutes; // camera-local minus UTC
    int listTimedCount = 0;
    bool leftOnCameraTime = false;

    bool operator==(const GoProListTimes &) const = default;
};

// One card file before the times are converted.
struct GoProListEntry {
    ImportMediaFile listed;
    ImportMediaFile enriched; // media info merged, thumbnail attached
    std::optional<QDateTime> infoCreatedAt;
};

// Integers read leniently: integers, finite reals rounded half away from zero, decimal texts.
std::optional<qint64> goProLenientInt(const Json &value);
// Epoch seconds (up to 100,000,000,000) or milliseconds, or an ISO-8601 text; none outside
// years 1 to 9999.
std::optional<QDateTime> goProLenientTime(const Json &value);
// Seconds, as a number or a text, in milliseconds.
std::optional<qint64> goProLenientDurationMs(const Json &value);

QList<ImportMediaFile> parseGoProMediaList(const Json &document);
std::optional<QDateTime> goProMediaInfoCreatedAt(const Json &info);
ImportMediaFile mergeGoProMediaInfo(const ImportMediaFile &file, const Json &info);
GoProListTimes goProListTimesToUtc(const QList<GoProListEntry> &entries);

} // namespace quintrel
