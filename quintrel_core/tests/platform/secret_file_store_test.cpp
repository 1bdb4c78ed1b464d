/*
 * Checks a store that keeps each secret in a file of its own: missing and overwritten values, file
 * and folder permissions, removal, and refused names.
 */
#include "quintrel_core/platform/secret_file_store.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quintrel {
namespace {

// Returns the permission bits alone, without the file type. A failed stat gives 0, which matches
// neither of the expected modes.
unsigned secretModeOf(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

TEST(SecretFileStoreTest, SecretsLiveInPrivateFilesReplacedWholeAndMadePrivateAgain)
{
    QTemporaryDir dir;
    // Neither of the two nested folders exists yet, so the first write has to create them.
    SecretFileStore store(dir.path() + QStringLiteral("/private/keys"));
    const QString name = QStringLiteral("desktop.appCheck.sdkToken.v1");
    EXPECT_FALSE(store.read(name));
    store.write(name, QStringLiteral("first"));
    store.write(name, QStringLiteral("second"));
    EXPECT_EQ(store.read(name), QStringLiteral("second"));
    EXPECT_EQ(secretModeOf(store.pathOf(name)), 0600u);
    EXPECT_EQ(secretModeOf(store.folder()), 0700u);
    // No temporary sibling is left behind.
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden), QStringList {name});

    // Opens the file to other users. The read that follows must still return the secret and also
    // set the mode back to 0600.
    QFile::setPermissions(
        store.pathOf(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_EQ(store.read(name), QStringLiteral("second"));
    EXPECT_EQ(secretModeOf(store.pathOf(name)), 0600u);

    EXPECT_TRUE(store.remove(name));
    EXPECT_FALSE(store.read(name));
    // A name becomes a file name inside the folder, so anything that could point elsewhere is
    // refused, and so are the empty name, a leading dot and an embedded null character, at which C
    // file functions would cut the path.
    for (const QString &bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"),
             QStringLiteral("a/b"), QStringLiteral(".hidden"), QStringLiteral("a") + QChar(u'\0')})
        EXPECT_THROW(store.write(bad, QStringLiteral("x")), SecretFileError) << bad.toStdString();
}

} // namespace
} // namespace quintrel
