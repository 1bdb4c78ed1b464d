/*
 * Checks an object store kept in a local folder: what it writes and reads back, whom it refuses,
 * and which paths it rejects. Most tests call the store directly and name the caller with each
 * call; the last one goes through the asynchronous storage interface, which asks a function for
 * the caller instead. The fixture keeps folder and clock apart from the store, so a test can
 * replace the store and find the earlier objects again. Refusals are compared by error code, since
 * the code shows which check stopped the call.
 */
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <functional>
#include <vector>

using namespace quintrel;
using quintrel::testing::runTask;

namespace {

// Its uid matches the users/u1/ prefix of the test paths, which is what gives it access under the
// standard rules.
const CloudCaller kObjectOwner = CloudCaller::user(QStringLiteral("u1"));

// With createOnly set, the upload is meant for a path that holds nothing yet; by default it may
// replace an object.
CloudObjectUpload objectTestUpload(const QString &path, const QByteArray &bytes, bool createOnly = false)
{
    return CloudObjectUpload {path, bytes, QStringLiteral("application/zip"),
        {{QStringLiteral("session"), QStringLiteral("s1")}}, createOnly};
}

// Returns the code of a storage failure, or a text that matches no expected code when the call
// succeeds.
QString objectFailureCode(const std::function<void()> &call)
{
    try {
        call();
    } catch (const CloudBackendException &e) {
        EXPECT_EQ(e.plugin(), cloud_plugin::storage());
        return e.code();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

// The store must stay the last member: its initialiser calls open(), which uses folder and time,
// and members are initialised in the order they are declared.
class LocalCloudObjectStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<LocalCloudObjectStore> open()
    {
        return std::make_shared<LocalCloudObjectStore>(folder, CloudAccessRules::standard(), time);
    }

    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/objects");
    FakeTime time;
    std::shared_ptr<LocalCloudObjectStore> store = open();
};

TEST_F(LocalCloudObjectStoreTest, WritesReadsDescribesAndRemovesAnObject)
{
    const QString path = QStringLiteral("users/u1/sessions/s1/archive.zip");
    const QByteArray bytes("zip bytes");
    const CloudObjectMetadata written = store->put(kObjectOwner, objectTestUpload(path, bytes));
    EXPECT_EQ(written.path, path);
    EXPECT_EQ(written.size, bytes.size());
    EXPECT_EQ(written.contentType, QStringLiteral("application/zip"));
    EXPECT_EQ(written.customMetadata.value(QStringLiteral("session")), QStringLiteral("s1"));
    EXPECT_EQ(
        written.md5Base64, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64()));
    // A first write takes its generation from the clock, in microseconds.
    EXPECT_EQ(written.generation, time.nowUtcUs());
    EXPECT_EQ(store->read(kObjectOwner, path, 1024), bytes);
    EXPECT_EQ(store->metadata(kObjectOwner, path), written);

    // Same microsecond, later write: the generation still grows.
    const CloudObjectMetadata rewritten = store->put(kObjectOwner, objectTestUpload(path, QByteArray("other")));
    EXPECT_EQ(rewritten.generation, written.generation + 1);
    time.advance(1000);
    // The clock moved 1000 ms, or 1'000'000 microseconds, well past the single step added above,
    // so the generation follows the clock again.
    EXPECT_EQ(store->put(kObjectOwner, objectTestUpload(path, QByteArray("third"))).generation, time.nowUtcUs());

    // A new store over the folder finds it.
    store = open();
    EXPECT_EQ(store->read(kObjectOwner, path, 1024), QByteArray("third"));
    store->remove(kObjectOwner, path);
    EXPECT_EQ(objectFailureCode([&] { store->read(kObjectOwner, path, 1024); }), cloud_code::objectNotFound());
    EXPECT_EQ(objectFailureCode([&] { store->metadata(kObjectOwner, path); }), cloud_code::objectNotFound());
    // Removing an object twice is an error, not a silent success.
    EXPECT_EQ(objectFailureCode([&] { store->remove(kObjectOwner, path); }), cloud_code::objectNotFound());
    // Removing the last object also clears the folders that led to it, so nothing of u1 remains
    // under users.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/data/users")).isEmpty());
}

TEST_F(LocalCloudObjectStoreTest, RefusesWhatTheRulesAndLimitsDo)
{
    const QString path = QStringLiteral("users/u1/report.zip");
    store->put(kObjectOwner, objectTestUpload(path, QByteArray(100, 'x'), true));

    // Even the owner cannot overwrite with createOnly set, and the refusal comes back as
    // unauthorized, not as a separate "already exists" code.
    EXPECT_EQ(objectFailureCode([&] { store->put(kObjectOwner, objectTestUpload(path, "again", true)); }),
        cloud_code::unauthorized());
    // The limit is inclusive: 100 bytes fail against 99 and pass against 100. An oversized object
    // raises an error and is not cut short.
    EXPECT_EQ(objectFailureCode([&] { store->read(kObjectOwner, path, 99); }), cloud_code::downloadSizeExceeded());
    EXPECT_EQ(store->read(kObjectOwner, path, 100).size(), 100);

    const CloudCaller other = CloudCaller::user(QStringLiteral("u2"));
    EXPECT_EQ(objectFailureCode([&] { store->read(other, path, 1024); }), cloud_code::unauthorized());
    EXPECT_EQ(
        objectFailureCode([&] { store->put(other, objectTestUpload(path, "mine")); }), cloud_code::unauthorized());
    EXPECT_EQ(objectFailureCode([&] { store->remove(other, path); }), cloud_code::unauthorized());
    // A caller without a sign-in gets unauthenticated, while a signed-in user without the right,
    // as above, gets unauthorized.
    EXPECT_EQ(objectFailureCode([&] { store->metadata(CloudCaller::nobody(), path); }), cloud_code::unauthenticated());
    // The backend caller passes the access rules for a user's path, so it learns that the object
    // is missing.
    EXPECT_EQ(objectFailureCode([&] { store->metadata(CloudCaller::backend(), QStringLiteral("users/u1/none")); }),
        cloud_code::objectNotFound());
    // None of the refused writes and removals above changed the stored bytes.
    EXPECT_EQ(store->read(kObjectOwner, path, 1024), QByteArray(100, 'x'));
}

TEST_F(LocalCloudObjectStoreTest, RefusesPathsThatCouldLeaveTheirPlace)
{
    // These cover dot segments, doubled, leading and trailing slashes, backslashes and an embedded
    // null character. The last is well formed but 9 + 1020 = 1029 characters long, so its length
    // is what gets it refused.
    const std::vector<QString> paths = {
        QStringLiteral(""),
        QStringLiteral("users/u1/.."),
        QStringLiteral("users/u1/../u2/a"),
        QStringLiteral("users/u1//a"),
        QStringLiteral("/users/u1/a"),
        QStringLiteral("users/u1/a/"),
        QStringLiteral("users/u1/a\\..\\b"),
        QStringLiteral("users/u1/./a"),
        QStringLiteral("users/u1/a") + QChar(u'\0') + QStringLiteral("b"),
        QStringLiteral("users/u1/") + QString(1020, u'a'),
    };
    for (const QString &path : paths) {
        // Writing and reading both report an invalid argument, so a bad path is caught as such and
        // does not surface as a missing object or a lack of rights.
        EXPECT_EQ(objectFailureCode([&] { store->put(kObjectOwner, objectTestUpload(path, "x")); }),
            cloud_code::invalidArgument())
            << path.toStdString();
        EXPECT_EQ(objectFailureCode([&] { store->read(kObjectOwner, path, 10); }), cloud_code::invalidArgument())
            << path.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/u2")));

    // A link planted inside the store is not followed.
    QTemporaryDir outside;
    // Creates users but not u1, because the link needs that name to be free.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/data/users")));
    ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/data/users/u1")));
    // The path text is valid and belongs to the caller, so this refusal has to come from looking
    // at what is on disk.
    EXPECT_EQ(objectFailureCode([&] { store->put(kObjectOwner, objectTestUpload(QStringLiteral("users/u1/a"), "x")); }),
        cloud_code::unauthorized());
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST_F(LocalCloudObjectStoreTest, ObjectsNamedLikeMetadataKeepTheirOwn)
{
    // Names chosen to collide if metadata sat beside its object under an added .json: x.json would
    // be both an object and the metadata of x, and in b it would also have to be a folder. The
    // JSON content claims size 1 but is 11 bytes long, so reading it as metadata would show.
    const std::vector<std::pair<QString, QByteArray>> objects = {
        {QStringLiteral("users/u1/a/x"), "plain"},
        {QStringLiteral("users/u1/a/x.json"), R"({"size": 1})"},
        {QStringLiteral("users/u1/b/x"), "beside a folder"},
        {QStringLiteral("users/u1/b/x.json/y"), "nested"},
    };
    // Everything is written before anything is read, so an object damaged by a later write is
    // noticed.
    for (const auto &[path, bytes] : objects)
        store->put(kObjectOwner, objectTestUpload(path, bytes));
    for (const auto &[path, bytes] : objects) {
        EXPECT_EQ(store->read(kObjectOwner, path, 100), bytes) << path.toStdString();
        EXPECT_EQ(store->metadata(kObjectOwner, path).size, bytes.size()) << path.toStdString();
    }
}

TEST_F(LocalCloudObjectStoreTest, StorageInterfaceRunsOnWorkersForTheCallerOfTheMoment)
{
    CloudCaller caller = kObjectOwner;
    // The lambda reads the local variable by reference, so assigning to it changes who later calls
    // run as. The variable is declared first and therefore outlives the storage.
    auto storage = localCloudObjectStorage(store, [&] { return caller; });
    const QString path = QStringLiteral("users/u1/clip.bin");

    const CloudObjectMetadata written = runTask(storage->upload(objectTestUpload(path, "clip")));
    EXPECT_EQ(runTask(storage->metadata(path)), written);
    EXPECT_EQ(runTask(storage->download(path, 10)), QByteArray("clip"));

    // Safe to change here because runTask has already returned the results of the earlier tasks.
    // The same storage object now refuses a download it allowed before.
    caller = CloudCaller::nobody();
    EXPECT_EQ(objectFailureCode([&] { runTask(storage->download(path, 10)); }), cloud_code::unauthenticated());
    caller = kObjectOwner;
    runTask(storage->remove(path));
    // Failures raised inside the task reach the caller through runTask with their code intact.
    EXPECT_EQ(objectFailureCode([&] { runTask(storage->remove(path)); }), cloud_code::objectNotFound());
}
