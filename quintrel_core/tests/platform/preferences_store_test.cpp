/*
 * Checks the rules of a typed key-value store through two implementations: a fake kept in memory
 * and one backed by a JSON file. The fake covers type matching and refused writes. The file store
 * covers what needs a disk: values surviving into a new store object, failed replaces, damaged
 * files and file permissions. Setters and remove answer whether the change was taken, and a
 * refused change must leave the earlier value readable. Tests that check persistence open a second
 * store on the same path, so the value has to come from the file and not from memory.
 */
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/json_file_preferences_store.h"
#include "quintrel_core/tests/support/file_mode.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace quintrel;
using quintrel::testing::fileModeOf;

namespace {
// Returns void because ASSERT_TRUE needs that. A failed open leaves this helper but not the
// calling test. The destructor closes the file, so the bytes are written out on return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A file that cannot be opened reads as empty, so a missing file compares unequal to any non-empty
// expectation.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(PreferencesStore, TypedValuesRoundTripThroughTheFile)
{
    QTemporaryDir dir;
    // The prefs folder does not exist yet, so the first setter has to create it.
    const QString path = dir.filePath(QStringLiteral("prefs/preferences.json"));
    {
        JsonFilePreferencesStore store(path);
        EXPECT_TRUE(store.setBool(QStringLiteral("a.flag"), true));
        // This is 2^53 + 1, the smallest positive integer a double cannot hold. Passing through a
        // double would turn it into 9007199254740992.
        EXPECT_TRUE(store.setInt(QStringLiteral("a.count"), 9'007'199'254'740'993LL));
        EXPECT_TRUE(store.setReal(QStringLiteral("a.ratio"), 0.1));
        EXPECT_TRUE(store.setString(QStringLiteral("settings.speedUnit"), QStringLiteral("kmh ü")));
        EXPECT_TRUE(store.setStringList(QStringLiteral("a.list"), {QStringLiteral("x"), QString()}));
        EXPECT_TRUE(store.setInt(QStringLiteral("gone"), 1));
        EXPECT_TRUE(store.remove(QStringLiteral("gone")));
    }
    // The writing store is gone by now, so the values below can come only from the file.
    JsonFilePreferencesStore store(path);
    EXPECT_TRUE(store.loadError().isEmpty());
    EXPECT_EQ(store.getBool(QStringLiteral("a.flag")), true);
    EXPECT_EQ(store.getInt(QStringLiteral("a.count")), 9'007'199'254'740'993LL);
    // Compared exactly, so the number must be written with enough digits to read back as the same
    // double.
    EXPECT_EQ(store.getReal(QStringLiteral("a.ratio")), 0.1);
    EXPECT_EQ(store.getString(QStringLiteral("settings.speedUnit")), QStringLiteral("kmh ü"));
    EXPECT_EQ(store.getStringList(QStringLiteral("a.list")), (QStringList{QStringLiteral("x"), QString()}));
    EXPECT_FALSE(store.contains(QStringLiteral("gone")));
    // Six keys were set and one was removed again.
    EXPECT_EQ(store.keys().size(), 5);
}

TEST(PreferencesStore, GetOfAnotherTypeGivesNothing)
{
    FakePreferencesStore store;
    store.setString(QStringLiteral("s"), QStringLiteral("1"));
    store.setInt(QStringLiteral("i"), 3);
    store.setReal(QStringLiteral("r"), 2.5);
    store.setBool(QStringLiteral("b"), false);
    // Text is not parsed: the string "1" is not the integer 1.
    EXPECT_EQ(store.getInt(QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(store.getBool(QStringLiteral("i")), std::nullopt);
    EXPECT_EQ(store.getString(QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(store.getStringList(QStringLiteral("s")), std::nullopt);
    // An integer can be read as a real, as the next line shows, but 2.5 is not cut down to 2.
    EXPECT_EQ(store.getInt(QStringLiteral("r")), std::nullopt);
    EXPECT_EQ(store.getReal(QStringLiteral("i")), 3.0);
    EXPECT_EQ(store.getBool(QStringLiteral("missing")), std::nullopt);
}

TEST(PreferencesStore, RefusedWritesKeepTheOldValueAndSayNo)
{
    FakePreferencesStore store;
    ASSERT_TRUE(store.setInt(QStringLiteral("k"), 1));
    store.setRefuseWrites(true);
    EXPECT_FALSE(store.setInt(QStringLiteral("k"), 2));
    EXPECT_FALSE(store.setString(QStringLiteral("new"), QStringLiteral("v")));
    EXPECT_FALSE(store.remove(QStringLiteral("k")));
    // Neither the refused set nor the refused remove touched the stored 1.
    EXPECT_EQ(store.getInt(QStringLiteral("k")), 1);
    EXPECT_FALSE(store.contains(QStringLiteral("new")));
    // Writes are allowed again, so the refusals below come from the values themselves. JSON has no
    // form for NaN or infinity.
    store.setRefuseWrites(false);
    EXPECT_FALSE(store.setReal(QStringLiteral("nan"), std::nan("")));
    EXPECT_FALSE(store.setReal(QStringLiteral("inf"), std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(store.contains(QStringLiteral("nan")));
}

TEST(PreferencesStore, UnwritableFileSaysNoAndKeepsTheStoredValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    JsonFilePreferencesStore store(path);
    ASSERT_TRUE(store.setInt(QStringLiteral("k"), 1));
    // A folder in place of the file makes every replace fail.
    QFile::remove(path);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("preferences.json")));
    EXPECT_FALSE(store.setInt(QStringLiteral("k"), 2));
    // The value in memory may change only once the file has been replaced. Otherwise the running
    // program would see 2 while the next start could not.
    EXPECT_EQ(store.getInt(QStringLiteral("k")), 1);
}

TEST(PreferencesStore, CorruptFileStartsEmptyAndIsKeptAsideBeforeTheFirstWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // Cut-off JSON, valid JSON whose root is not an object, and bytes that are not UTF-8. They
    // share one path, so from the second pass on a .corrupt file from the pass before is already
    // there.
    for (const QByteArray &bad : {QByteArray("{\"values\": {\"a\": 1"), QByteArray("[1,2]"), QByteArray("\xff\xfe")}) {
        writeFile(path, bad);
        JsonFilePreferencesStore store(path);
        EXPECT_FALSE(store.loadError().isEmpty());
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_EQ(readFile(path), bad); // reading never rewrites
        ASSERT_TRUE(store.setBool(QStringLiteral("b"), true));
        // Must hold the bytes of this pass, so an older copy set aside earlier has to be replaced.
        EXPECT_EQ(readFile(path + QStringLiteral(".corrupt")), bad);
        EXPECT_EQ(JsonFilePreferencesStore(path).getBool(QStringLiteral("b")), true);
    }
}

TEST(PreferencesStore, TheFileAndAFolderItMakesArePrivate)
{
    // The second pass starts from a file that others can read, which shows that a write tightens
    // an existing file and not just a new one.
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left readable by an earlier run" : "new");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("support"));
        const QString path = QDir(folder).filePath(QStringLiteral("preferences.json"));
        if (leftOpen) {
            ASSERT_TRUE(QDir().mkpath(folder));
            writeFile(path, "{\"schemaVersion\": 1, \"values\": {\"a\": 1}}");
            // Set explicitly because the mode of a newly created file depends on the umask of the
            // process.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        }
        JsonFilePreferencesStore store(path);
        ASSERT_TRUE(store.setString(QStringLiteral("k"), QStringLiteral("v")));
        EXPECT_EQ(fileModeOf(path), 0600);
        // The folder mode is checked only where the store created the folder. For one that was
        // already there, nothing is expected.
        if (!leftOpen) {
            EXPECT_EQ(fileModeOf(folder), 0700);
        }
        EXPECT_EQ(JsonFilePreferencesStore(path).getString(QStringLiteral("k")), QStringLiteral("v"));
    }
}
