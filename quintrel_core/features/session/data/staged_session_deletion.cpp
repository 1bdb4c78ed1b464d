/*
 * Puts a session folder that was moved aside back under its old name when its deletion did not go
 * through. Marking stores the old folder name in a small file, inside the staged folder or beside
 * it. The sweep later looks for that file, checks the name, and renames the folder back. The two
 * halves share no state but the disk, so both take the marker paths from the same helpers.
 * Whenever a marker is found but cannot be followed, the folder and its marker stay as they are.
 */
#include "quintrel_core/features/session/data/staged_session_deletion.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <cstdio>

namespace quintrel {

namespace {

// The marker is a file on disk: only a plain folder name that stays inside sessions/ is followed.
bool isPlainRestoreFolderName(const QString &name)
{
    // Refusing a leading dot rules out "." and "..", and also names such as ".deleting-x", which
    // would turn a restored folder into a staged one again.
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(u'\\')
        && !name.contains(QChar(u'\0'));
}

bool writeMarker(const QString &path, const QString &sessionFolderName)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a half-written name never
    // appears under the marker's path. A failed write needs no check of its own, because commit
    // then returns false.
    QSaveFile marker(path);
    if (!marker.open(QIODevice::WriteOnly))
        return false;
    marker.write(sessionFolderName.toUtf8());
    return marker.commit();
}

QString innerMarkerPath(const QString &stagedPath)
{
    return QDir(stagedPath).filePath(QString::fromLatin1(kStagedSessionRestoreMarker));
}

} // namespace

QString stagedSessionRestoreSiblingMarkerPath(const QString &stagedPath)
{
    const QFileInfo staged(stagedPath);
    QString name = staged.fileName();
    // Cuts the 10 characters of the prefix: "sessions/.deleting-ab12" gives
    // "sessions/.restore-ab12". A name without the prefix is kept whole.
    if (name.startsWith(u".deleting-"))
        name.remove(0, int(sizeof(".deleting-") - 1));
    return QDir(staged.absolutePath()).filePath(QStringLiteral(".restore-") + name);
}

bool markStagedSessionDeletionForRestore(const QString &stagedPath, const QString &sessionFolderName)
{
    if (writeMarker(innerMarkerPath(stagedPath), sessionFolderName))
        return true;
    // A staged folder that takes no file: the marker goes beside it, where the sweep looks too.
    return writeMarker(stagedSessionRestoreSiblingMarkerPath(stagedPath), sessionFolderName);
}

StagedSessionDeletionSweep restoreMarkedStagedSessionDeletion(const QString &sessionsFolder, const QString &stagedPath)
{
    // QFileInfo::isDir follows links, so a link to a folder needs the separate test. Neither case
    // is searched for a marker.
    const QFileInfo staged(stagedPath);
    if (staged.isSymLink() || !staged.isDir())
        return StagedSessionDeletionSweep::remove;
    const QString sibling = stagedSessionRestoreSiblingMarkerPath(stagedPath);
    const QFileInfo siblingInfo(sibling);
    // The marker beside the folder wins over the one inside. A link whose target is gone reports
    // exists() as false, so isSymLink is asked too; such a marker then ends as kept rather than
    // passing for no marker.
    const QString markerPath = siblingInfo.exists() || siblingInfo.isSymLink() ? sibling : innerMarkerPath(stagedPath);
    if (QFileInfo(markerPath).isSymLink())
        return StagedSessionDeletionSweep::kept;
    QFile marker(markerPath);
    if (!marker.exists())
        return StagedSessionDeletionSweep::remove;
    if (!marker.open(QIODevice::ReadOnly))
        return StagedSessionDeletionSweep::kept;
    const QString name = QString::fromUtf8(marker.read(1024)).trimmed();
    marker.close();
    if (!isPlainRestoreFolderName(name))
        return StagedSessionDeletionSweep::kept;
    const QString target = QDir(sessionsFolder).filePath(name);
    // Must come before the rename, since POSIX rename may replace an empty folder at the target. A
    // dangling link counts as taken too.
    const QFileInfo place(target);
    if (place.exists() || place.isSymLink())
        return StagedSessionDeletionSweep::kept;
    if (std::rename(QFile::encodeName(stagedPath).constData(), QFile::encodeName(target).constData()) != 0)
        return StagedSessionDeletionSweep::kept;
    // The markers go only after the rename has succeeded, so a failed attempt leaves them for the
    // next sweep. The inner one moved along with the folder and is therefore removed under the
    // target path.
    QFile::remove(QDir(target).filePath(QString::fromLatin1(kStagedSessionRestoreMarker)));
    QFile::remove(sibling);
    return StagedSessionDeletionSweep::restored;
}

} // namespace quintrel
