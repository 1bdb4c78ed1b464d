#pragma once

// A session folder a user-requested deletion moved aside ("sessions/.deleting-<uuid>"). When the
// deletion fails and the folder cannot be put back at once, the folder is marked with where it
// came from, so the start-up sweep restores it instead of removing a still-listed session's files.

#include <QtCore/QString>

namespace quintrel {

// The name of the marker file inside a staged folder; it holds the session folder's name.
inline constexpr char kStagedSessionRestoreMarker[] = ".restore-to";

// Where the marker goes when the staged folder takes no file: beside it in sessions/, as
// ".restore-<uuid>", a name the sweep of ".deleting-" folders passes over.
QString stagedSessionRestoreSiblingMarkerPath(const QString &stagedPath);

// Writes the marker, inside the staged folder or else beside it; false when neither could be written.
bool markStagedSessionDeletionForRestore(const QString &stagedPath, const QString &sessionFolderName);

enum class StagedSessionDeletionSweep {
    remove,   // no marker: an abandoned deletion, the sweep's to remove
    restored, // put back under sessions/
    kept,     // marked, but it could not be put back: left alone
};

// What the start-up sweep does with one staged folder under `sessionsFolder`.
StagedSessionDeletionSweep restoreMarkedStagedSessionDeletion(const QString &sessionsFolder, const QString &stagedPath);

} // namespace quintrel
