/*
 * Holds the rules for storage clean-up and media scans: which names are unfinished video files,
 * when they are old enough to be stale, and which files or folders a scan skips. The checks look
 * only at names and times passed in and never touch the disk.
 */
#include "quintrel_core/features/session_video/domain/session_storage_maintenance.h"

#include "quintrel_core/features/session_video/domain/session_video_file.h"

#include <QtCore/QStringList>

#include <array>

namespace quintrel {

SessionStorageCleanupResult SessionStorageCleanupResult::operator+(const SessionStorageCleanupResult &other) const
{
    return {candidateFiles + other.candidateFiles, deletedFiles + other.deletedFiles, skippedFiles + other.skippedFiles,
        failedFiles + other.failedFiles, reclaimedBytes + other.reclaimedBytes};
}

namespace {

constexpr std::array<QStringView, 3> kMediaScanExcludedNames
    = {u"$recycle.bin", u"recycler", u"system volume information"};

} // namespace

bool isSupportedSessionVideoPartialPath(QStringView fileName)
{
    const QString name = fileName.toString().toLower();
    static const QString partSuffix = QStringLiteral(".part");
    // The name left without ".part" must itself carry a supported video extension, so
    // notes.txt.part is refused unless txt is one.
    if (name.endsWith(partSuffix))
        return supportedSessionVideoFileExtension(name.chopped(partSuffix.size())).has_value();
    const auto extension = supportedSessionVideoFileExtension(name);
    if (!extension)
        return false;
    // The extra 1 drops the dot, leaving "clip.partial" from a name like clip.partial.mp4.
    const QStringView stem = QStringView(name).chopped(extension->size() + 1);
    return stem.endsWith(u".partial") || stem.endsWith(u".concat.tmp");
}

// The age limit itself counts as stale; a modification time in the future gives a negative age and
// does not.
bool isStaleVideoPartial(qint64 modifiedUs, qint64 nowUs) { return nowUs - modifiedUs >= kStaleVideoPartialAgeUs; }

bool isExcludedFromMediaScan(QStringView name)
{
    if (name.startsWith(u'.'))
        return true;
    const QString lower = name.toString().toLower();
    for (const QStringView excluded : kMediaScanExcludedNames) {
        if (lower == excluded)
            return true;
    }
    return false;
}

bool isPathExcludedFromMediaScan(QStringView relativePath)
{
    QString text = relativePath.toString();
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList segments = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // One excluded folder anywhere excludes the path. Segments "." and ".." start with a dot, so
    // "./a/b.mp4" is excluded as well.
    for (const QString &segment : segments) {
        if (isExcludedFromMediaScan(segment))
            return true;
    }
    return false;
}

} // namespace quintrel
