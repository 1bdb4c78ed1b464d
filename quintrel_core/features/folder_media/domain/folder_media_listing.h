#pragma once

#include "quintrel_core/features/media_import/domain/import_media_file.h"
#include "quintrel_core/features/media_import/domain/usb_volume.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace quintrel {

struct SessionRecordingSummary;

// The folder a listed file is filed under: the folder directly holding it, "DCIM" for a file
// at the top of the granted folder.
QString folderMediaFolderOf(const UsbDocumentEntry &entry);

// Hidden files, files inside hidden or system folders, and the removable-drive bins.
bool isHiddenFolderMediaEntry(const UsbDocumentEntry &entry);

// A card's DCIM listing followed by the audio files of the whole listing that lie outside DCIM.
QList<UsbDocumentEntry> dcimEntriesWithAudioBeside(
    const QList<UsbDocumentEntry> &dcimEntries, const QList<UsbDocumentEntry> &wholeVolume);

// The supported videos and audio files of a listing as listed (no header facts), in listing order.
struct FolderMediaListing {
    QList<ImportMediaFile> videos;
    QList<ImportMediaFile> audioFiles;
    QList<UsbDocumentEntry> entries; // the entry of each file, videos then audio files
    int hiddenEntries = 0;
    bool operator==(const FolderMediaListing &) const = default;
};
FolderMediaListing folderMediaListingOf(const QList<UsbDocumentEntry> &entries);

// The order headers are read in: the newest videos first (ties: the greater name first) ...
QList<ImportMediaFile> videoHeaderReadOrder(const QList<ImportMediaFile> &videos);
// ... and the audio files nearest the sessions' span first, untimed ones last.
QList<ImportMediaFile> audioHeaderReadOrder(
    const QList<ImportMediaFile> &audioFiles, const QList<SessionRecordingSummary> &sessions);

} // namespace quintrel
