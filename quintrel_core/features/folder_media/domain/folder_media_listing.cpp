/*
 * Sorts the entries of a volume listing into videos and audio files, and decides in which order
 * their headers are read. Hidden entries are counted and left out before the type is looked at.
 * The resulting file lists carry only what the listing tells, and the entry list is kept in step
 * with them. The two read orders work on copies: videos by modification time, audio files by
 * distance from one span laid around all sessions.
 */
#include "quintrel_core/features/folder_media/domain/folder_media_listing.h"

#include "quintrel_core/features/media_import/domain/session_media_file_paths.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_storage_maintenance.h"

#include <algorithm>
#include <optional>

namespace quintrel {

namespace {

bool liesInsideDcim(const QString &relativePath)
{
    // Matches a top-level folder with exactly this spelling and either separator;
    // "backup/DCIM/a.wav" counts as outside.
    return relativePath.startsWith(QLatin1String("DCIM/")) || relativePath.startsWith(QLatin1String("DCIM\\"));
}

// A missing time counts as 0, which puts such a file behind files dated after 1970 when the newest
// come first.
qint64 modifiedMsOf(const ImportMediaFile &file) { return file.modifiedAt ? file.modifiedAt->toMSecsSinceEpoch() : 0; }

} // namespace

QString folderMediaFolderOf(const UsbDocumentEntry &entry)
{
    const QString folder = entry.parentFolder();
    return folder.isEmpty() ? QStringLiteral("DCIM") : folder;
}

bool isHiddenFolderMediaEntry(const UsbDocumentEntry &entry)
{
    return isExcludedFromMediaScan(entry.name) || isPathExcludedFromMediaScan(entry.relativePath);
}

QList<UsbDocumentEntry> dcimEntriesWithAudioBeside(
    const QList<UsbDocumentEntry> &dcimEntries, const QList<UsbDocumentEntry> &wholeVolume)
{
    QList<UsbDocumentEntry> entries = dcimEntries;
    for (const UsbDocumentEntry &entry : wholeVolume) {
        // Audio inside DCIM is left out here because the first list is the DCIM listing and would
        // then hold it twice.
        if (!liesInsideDcim(entry.relativePath) && isSupportedSessionAudioFilePath(entry.name))
            entries.append(entry);
    }
    return entries;
}

FolderMediaListing folderMediaListingOf(const QList<UsbDocumentEntry> &entries)
{
    FolderMediaListing listing;
    // Kept apart until the end so that entries line up with videos followed by audioFiles. With 3
    // videos and 2 audio files, entries[3] belongs to audioFiles[0].
    QList<UsbDocumentEntry> audioEntries;
    for (const UsbDocumentEntry &entry : entries) {
        if (isHiddenFolderMediaEntry(entry)) {
            ++listing.hiddenEntries;
            continue;
        }
        ImportMediaFile file {folderMediaFolderOf(entry), entry.name, entry.sizeBytes, std::nullopt};
        // An invalid time is left unset, so later code sees no time instead of a bad one.
        if (entry.modifiedAt.isValid())
            file.modifiedAt = entry.modifiedAt;
        // The video test comes first, so a name accepted by both tests is filed as a video only.
        if (isSupportedSessionVideoFilePath(entry.name)) {
            listing.videos.append(file);
            listing.entries.append(entry);
        } else if (isSupportedSessionAudioFilePath(entry.name)) {
            listing.audioFiles.append(file);
            audioEntries.append(entry);
        }
    }
    listing.entries.append(audioEntries);
    return listing;
}

QList<ImportMediaFile> videoHeaderReadOrder(const QList<ImportMediaFile> &videos)
{
    QList<ImportMediaFile> ordered = videos;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ImportMediaFile &a, const ImportMediaFile &b) {
        if (modifiedMsOf(a) != modifiedMsOf(b))
            return modifiedMsOf(a) > modifiedMsOf(b);
        return a.name > b.name;
    });
    return ordered;
}

QList<ImportMediaFile> audioHeaderReadOrder(
    const QList<ImportMediaFile> &audioFiles, const QList<SessionRecordingSummary> &sessions)
{
    // Without a session there is no span to measure from, and the first() calls below need one, so
    // the listing order stands.
    if (sessions.isEmpty())
        return audioFiles;
    // One span covers all sessions, including the breaks between them. For sessions 10:00 to 11:00
    // and 15:00 to 16:00, a file modified at 13:00 has distance 0 and one at 17:00 has 3,600,000
    // ms.
    QDateTime spanStart = sessions.first().startedAtUtc();
    QDateTime spanEnd = sessions.first().stoppedAtUtc();
    for (const SessionRecordingSummary &session : sessions) {
        spanStart = std::min(spanStart, session.startedAtUtc());
        spanEnd = std::max(spanEnd, session.stoppedAtUtc());
    }
    const auto distance = [&](const ImportMediaFile &file) -> std::optional<qint64> {
        if (!file.modifiedAt)
            return std::nullopt;
        const QDateTime at = file.modifiedAt->toUTC();
        if (at < spanStart)
            return at.msecsTo(spanStart);
        if (at > spanEnd)
            return spanEnd.msecsTo(at);
        return 0;
    };
    QList<ImportMediaFile> ordered = audioFiles;
    std::stable_sort(ordered.begin(), ordered.end(), [&](const ImportMediaFile &a, const ImportMediaFile &b) {
        const auto da = distance(a);
        const auto db = distance(b);
        if (da.has_value() != db.has_value())
            return da.has_value();
        // Two untimed files compare as equal, so the stable sort leaves them in listing order.
        return da && *da < *db;
    });
    return ordered;
}

} // namespace quintrel
