/*
 * Stores each secret as one UTF-8 file in a folder and replaces it through a temporary sibling.
 * read, write and remove first pass the name through pathOf, which throws before the disk is
 * touched. write then creates the folder if needed, fills and syncs the sibling, and renames it
 * over the target; a failure before the rename leaves the old file as it was.
 */
#include "quintrel_core/platform/secret_file_store.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <cstdio>
#include <unistd.h>

namespace quintrel {

namespace {

constexpr QFileDevice::Permissions kSecretFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kSecretFolderPermissions
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// A file with any of these bits has its mode reset by read: 0640 triggers that, 0600 does not.
constexpr QFileDevice::Permissions kSecretForeignPermissions = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

void ensureSecretFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder))
        throw SecretFileError("Cannot create the folder for private files");
    if (!QFile::setPermissions(folder, kSecretFolderPermissions))
        throw SecretFileError("Cannot make the folder for private files private");
}

} // namespace

SecretFileStore::SecretFileStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString SecretFileStore::pathOf(const QString &name) const
{
    // Keeps the path inside the folder: "../x" fails on its leading dot, "a/b" on the separator.
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') || name.contains(u'\\')
        || name.contains(QChar(u'\0')))
        throw SecretFileError("Not a plain name for a private file");
    return m_folder + u'/' + name;
}

std::optional<QString> SecretFileStore::read(const QString &name) const
{
    const QString path = pathOf(name);
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // A file others may read (a copied folder, an old umask) is made private again first.
    if ((QFile::permissions(path) & kSecretForeignPermissions) && !QFile::setPermissions(path, kSecretFilePermissions))
        throw SecretFileError("Cannot make a private file private again");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SecretFileError(QStringLiteral("Cannot read a private file: %1").arg(file.errorString()).toStdString());
    // Checked before readAll so that an oversized file is not loaded; exactly 65536 bytes still
    // pass.
    if (file.size() > kMaxBytes)
        throw SecretFileError("A private file is too large");
    return QString::fromUtf8(file.readAll());
}

void SecretFileStore::write(const QString &name, const QString &value)
{
    const QString path = pathOf(name);
    ensureSecretFolder(m_folder);
    QByteArray bytes = value.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 40000 letters of two bytes each make 80000 and
    // are refused.
    if (bytes.size() > kMaxBytes)
        throw SecretFileError("A secret is too large for a private file");
    // For "token" this gives ".token." and a random hex number. The leading dot keeps it apart
    // from stored names, which pathOf does not let start with one.
    const QString tempPath
        = m_folder + QStringLiteral("/.") + name + u'.' + QString::number(QRandomGenerator::system()->generate64(), 16);
    QFile temp(tempPath);
    // Created with mode 0600; never an existing file someone else prepared.
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly, kSecretFilePermissions))
        throw SecretFileError(QStringLiteral("Cannot create a private file: %1").arg(temp.errorString()).toStdString());
    bool committed = false;
    // Deletes the sibling on each early exit by exception. Declared after temp, it is destroyed
    // first, so its reference is still valid.
    struct TempRemover {
        QFile &file;
        bool &committed;
        ~TempRemover()
        {
            if (!committed)
                file.remove();
        }
    } remover {temp, committed};
    // The mode given to open is subject to the umask; this sets it exactly, before any secret byte
    // is written.
    if (!temp.setPermissions(kSecretFilePermissions))
        throw SecretFileError("Cannot make a private file private");
    // Synced before the rename, or a crash could leave the new name pointing at incomplete data.
    const bool written = temp.write(bytes) == bytes.size() && temp.flush() && ::fsync(temp.handle()) == 0;
    // Comes before the check so that this copy is wiped on a failed write too.
    bytes.fill(0);
    if (!written)
        throw SecretFileError(QStringLiteral("Cannot write a private file: %1").arg(temp.errorString()).toStdString());
    temp.close();
    // rename(2) replaces the old file in one step; QFile::rename would refuse to.
    if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(path).constData()) != 0)
        throw SecretFileError("Cannot put a private file in place");
    committed = true;
}

bool SecretFileStore::remove(const QString &name)
{
    const QString path = pathOf(name);
    // A missing file counts as success; false means the file was there and could not be deleted.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace quintrel
