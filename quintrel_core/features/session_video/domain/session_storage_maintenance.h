#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

namespace quintrel {

// Counts of one storage maintenance pass; results of several passes add up.
struct SessionStorageCleanupResult {
    qint64 candidateFiles = 0;
    qint64 deletedFiles = 0;
    qint64 skippedFiles = 0;
    qint64 failedFiles = 0;
    qint64 reclaimedBytes = 0;

    SessionStorageCleanupResult operator+(const SessionStorageCleanupResult &other) const;
    bool operator==(const SessionStorageCleanupResult &) const = default;
};

// A partial file this much older than now is left over from an import that will not finish.
inline constexpr qint64 kStaleVideoPartialAgeUs = 86'400'000'000;

// Names (with a supported video extension, session_video_file.h) that an import writes before the finished file:
// name.ext.part, stem.partial.ext and stem.concat.tmp.ext, in any letter case.
bool isSupportedSessionVideoPartialPath(QStringView fileName);

// Whether a partial file modified at modifiedUs is old enough at nowUs to be removed.
// A time in the future (a clock set back) keeps the file.
bool isStaleVideoPartial(qint64 modifiedUs, qint64 nowUs);

// Hidden names and the system folders of removable drives that media scans skip.
bool isExcludedFromMediaScan(QStringView name);
// A relative path ("/" or "\" separated) with any excluded segment.
bool isPathExcludedFromMediaScan(QStringView relativePath);

} // namespace quintrel
