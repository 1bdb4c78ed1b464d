/*
 * Stores each object as two files under one folder, its bytes in data and its JSON description in
 * meta, both at the object's own path. An operation holds the store's mutex while it checks the
 * path, then the caller's access, then whether the object exists, so a refused caller does not
 * learn what is there. Reads may be widened by rules that look at documents; writes follow the
 * fixed rules alone. Failures are thrown as CloudBackendException. The client class runs these
 * blocking calls on a worker, for the caller who is current when the call starts.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <algorithm>

namespace quintrel {

namespace {

// Counts UTF-8 bytes, not characters: 512 two-byte letters such as é make exactly 1024 and pass,
// 513 make 1026 and are refused.
constexpr qsizetype kObjectPathMaxUtf8Bytes = 1024;

// Callers rely on this not returning: metadata, for one, dereferences its optional right after the
// check that ends here.
[[noreturn]] void objectStoreFail(const QString &code, const QString &message)
{
    throw CloudBackendException(cloud_plugin::storage(), code, message);
}

[[noreturn]] void objectStoreRejectPath(const char *why)
{
    objectStoreFail(cloud_code::invalidArgument(), QStringLiteral("Invalid object path: %1.").arg(QLatin1String(why)));
}

// Throws unless the path can serve as a relative file path as it stands; otherwise returns at
// least one segment. The UTF-16 check comes before toUtf8, which would replace a broken surrogate
// instead of reporting it. The paths a//b and a/ fail for an empty segment and a/../b for its
// dots, while .a and a..b pass.
QStringList objectStoreSegments(const QString &path)
{
    if (path.isEmpty())
        objectStoreRejectPath("empty");
    if (!QStringView(path).isValidUtf16())
        objectStoreRejectPath("not valid text");
    if (path.toUtf8().size() > kObjectPathMaxUtf8Bytes)
        objectStoreRejectPath("longer than 1024 bytes");
    if (path.contains(QLatin1Char('\\')) || path.contains(QChar(u'\0')))
        objectStoreRejectPath("backslash or NUL");
    if (path.startsWith(QLatin1Char('/')))
        objectStoreRejectPath("leading slash");
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral(".."))
            objectStoreRejectPath("empty, \".\" or \"..\" segment");
    }
    return segments;
}

// A link anywhere below the store could lead a write or read out of it.
void objectStoreRefuseLinks(QString current, const QStringList &segments)
{
    // The round with i = -1 tests the tree's root itself; for a/b the next rounds test a and then
    // a/b below it. The walk ends at the first name that does not exist, since nothing can lie
    // below it.
    for (qsizetype i = -1; i < segments.size(); ++i) {
        if (i >= 0)
            current += u'/' + segments[i];
        const QFileInfo info(current);
        // Tested before exists(), which follows a link and answers false when its target is
        // missing; the other order would let a dangling link through.
        if (info.isSymLink())
            objectStoreFail(cloud_code::unauthorized(), QStringLiteral("The object path passes through a link."));
        if (!info.exists())
            return;
    }
}

struct ObjectStoreFiles {
    QString data;
    QString meta;

    // Both halves must be regular files. A folder is no object, so with only a/b stored, a does
    // not exist; nor do bytes without metadata.
    bool exist() const { return QFileInfo(data).isFile() && QFileInfo(meta).isFile(); }
};

ObjectStoreFiles objectStoreFiles(const QString &root, const QString &path)
{
    const QStringList segments = objectStoreSegments(path);
    const QString dataRoot = root + QStringLiteral("/data");
    const QString metaRoot = root + QStringLiteral("/meta");
    ObjectStoreFiles files {dataRoot + u'/' + path, metaRoot + u'/' + path};
    for (const QString *file : {&files.data, &files.meta}) {
        // Compares with the cleaned form, so root must already be clean, which the constructor
        // sees to; with a trailing slash on root every path would be refused.
        if (QDir::cleanPath(*file) != *file || !file->startsWith(root + u'/'))
            objectStoreRejectPath("outside the store");
    }
    objectStoreRefuseLinks(dataRoot, segments);
    objectStoreRefuseLinks(metaRoot, segments);
    return files;
}

void objectStoreCheckAccess(
    const CloudAccessRules &rules, const CloudCaller &caller, const QString &path, CloudAccess access)
{
    switch (rules.check(caller, CloudResource::Object, path, access)) {
    case CloudAccessVerdict::Allowed:
        return;
    case CloudAccessVerdict::Unauthenticated:
        objectStoreFail(cloud_code::unauthenticated(), QStringLiteral("Sign in to use the object storage."));
    case CloudAccessVerdict::Denied:
        break;
    }
    objectStoreFail(cloud_code::unauthorized(), QStringLiteral("Not allowed to access this object."));
}

// Gives the same empty result for a file that is missing, unreadable or not a JSON object. put
// takes that as no earlier generation, while metadata reports an error.
std::optional<Json> objectStoreReadMeta(const QString &metaPath)
{
    QFile file(metaPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto json = tryParseJson(file.readAll());
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

CloudObjectMetadata objectStoreMetadataFromJson(const QString &path, const Json &json)
{
    CloudObjectMetadata metadata;
    metadata.path = path;
    metadata.contentType = jsonString(json, "contentType").value_or(QString());
    // Custom values that are not strings are dropped, and a missing field gets an empty or zero
    // default rather than failing the call.
    if (const Json *custom = jsonField(json, "customMetadata"); custom && custom->is_object()) {
        for (auto it = custom->begin(); it != custom->end(); ++it) {
            if (it->is_string())
                metadata.customMetadata.insert(fromStd(it.key()), fromStd(it->get<std::string>()));
        }
    }
    metadata.size = jsonInt(json, "size").value_or(0);
    metadata.generation = jsonInt(json, "generation").value_or(0);
    metadata.md5Base64 = jsonString(json, "md5Base64").value_or(QString());
    return metadata;
}

void objectStoreMakeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder))
        objectStoreFail(cloud_code::unknown(), QStringLiteral("Cannot create the object's folder."));
}

void objectStoreWrite(const QString &file, const QByteArray &bytes)
{
    objectStoreMakeFolder(QFileInfo(file).absolutePath());
    try {
        writeFileAtomically(file, bytes);
    } catch (const FileWriteError &) {
        objectStoreFail(cloud_code::unknown(), QStringLiteral("Cannot write the object."));
    }
}

// Leaves no empty folders behind a removed object, up to the tree's own root.
void objectStorePruneFolders(const QString &treeRoot, const QString &file)
{
    QString folder = QFileInfo(file).absolutePath();
    while (folder.size() > treeRoot.size() && folder.startsWith(treeRoot + u'/')) {
        // rmdir removes only an empty folder, and its refusal ends the climb: after removing a/b/c
        // with a/d still stored, a/b goes and a stays. The loop condition fails at treeRoot, so
        // that is kept. remove holds the mutex meanwhile, so no put of this store can be between
        // making a folder and writing into it.
        if (!QDir().rmdir(folder))
            return;
        folder = QFileInfo(folder).absolutePath();
    }
}

class LocalCloudObjectStorageClient final : public CloudObjectStorage {
public:
    LocalCloudObjectStorageClient(std::shared_ptr<LocalCloudObjectStore> store, std::function<CloudCaller()> caller)
        : m_store(std::move(store))
        , m_caller(std::move(caller))
    {
    }

    QCoro::Task<CloudObjectMetadata> upload(CloudObjectUpload upload) override
    {
        // The caller is asked here, before the job goes to the worker, so a sign-in or sign-out
        // during the work does not change whose rights apply. The job owns its data, and its share
        // of the store keeps the store alive if this client goes first.
        auto job
            = [store = m_store, caller = m_caller(), upload = std::move(upload)] { return store->put(caller, upload); };
        auto task = runOnWorker(std::move(job));
        co_return co_await task;
    }

    QCoro::Task<QByteArray> download(QString path, qint64 maxBytes) override
    {
        auto job = [store = m_store, caller = m_caller(), path = std::move(path), maxBytes] {
            return store->read(caller, path, maxBytes);
        };
        auto task = runOnWorker(std::move(job));
        co_return co_await task;
    }

    QCoro::Task<CloudObjectMetadata> metadata(QString path) override
    {
        auto job
            = [store = m_store, caller = m_caller(), path = std::move(path)] { return store->metadata(caller, path); };
        auto task = runOnWorker(std::move(job));
        co_return co_await task;
    }

    QCoro::Task<void> remove(QString path) override
    {
        auto job = [store = m_store, caller = m_caller(), path = std::move(path)] { store->remove(caller, path); };
        auto task = runOnWorker(std::move(job));
        co_await task;
    }

private:
    std::shared_ptr<LocalCloudObjectStore> m_store;
    std::function<CloudCaller()> m_caller;
};

} // namespace

void LocalCloudObjectStore::setReadRules(std::vector<LocalObjectReadRule> rules, std::shared_ptr<const LocalDocumentView> documents)
{
    // The lock lets a concurrent read see the rules and the documents they are checked against as
    // a matching pair. Null documents turn the extra rules off.
    std::lock_guard lock(m_mutex);
    m_readRules = std::move(rules);
    m_documents = std::move(documents);
}

void LocalCloudObjectStore::checkRead(const CloudCaller &caller, const QString &path) const
{
    // Needs m_mutex held, as read and metadata do. The extra rules are asked only when the fixed
    // rules deny a caller with a uid, and one that allows is enough. Otherwise the fixed check
    // runs again below and throws its own refusal.
    if (m_documents && caller.uid && !caller.uid->isEmpty()
        && m_rules.check(caller, CloudResource::Object, path, CloudAccess::Read) == CloudAccessVerdict::Denied) {
        for (const auto &rule : m_readRules) {
            const auto captures = matchLocalDocumentPattern(rule.pattern, path);
            if (captures && rule.allows(*caller.uid, *captures, *m_documents))
                return;
        }
    }
    objectStoreCheckAccess(m_rules, caller, path, CloudAccess::Read);
}

LocalCloudObjectStore::LocalCloudObjectStore(QString folder, CloudAccessRules rules, const Clock &clock)
    : m_folder(QDir::cleanPath(QDir(folder).absolutePath()))
    , m_rules(std::move(rules))
    , m_clock(clock)
{
}

CloudObjectMetadata LocalCloudObjectStore::put(const CloudCaller &caller, const CloudObjectUpload &upload)
{
    std::lock_guard lock(m_mutex);
    const ObjectStoreFiles files = objectStoreFiles(m_folder, upload.path);
    objectStoreCheckAccess(m_rules, caller, upload.path, CloudAccess::Write);
    // Refused with the same code as a denied access; only the message differs.
    if (upload.createOnly && files.exist())
        objectStoreFail(cloud_code::unauthorized(), QStringLiteral("The object exists already."));

    qint64 previousGeneration = 0;
    if (const auto previous = objectStoreReadMeta(files.meta))
        previousGeneration = jsonInt(*previous, "generation").value_or(0);
    const qint64 nowUs = m_clock.nowUtcUs();

    CloudObjectMetadata metadata;
    metadata.path = upload.path;
    metadata.contentType = upload.contentType;
    metadata.customMetadata = upload.customMetadata;
    metadata.size = upload.bytes.size();
    // An overwrite gets a higher generation even if the clock was set back: after 1000, a clock at
    // 900 gives 1001 and a clock at 5000 gives 5000.
    metadata.generation = std::max(previousGeneration + 1, nowUs);
    metadata.md5Base64
        = QString::fromLatin1(QCryptographicHash::hash(upload.bytes, QCryptographicHash::Md5).toBase64());

    Json custom = Json::object();
    for (auto it = metadata.customMetadata.cbegin(); it != metadata.customMetadata.cend(); ++it)
        custom[toStd(it.key())] = it.value();
    Json json = Json::object();
    json["contentType"] = metadata.contentType;
    json["customMetadata"] = std::move(custom);
    json["size"] = metadata.size;
    json["generation"] = metadata.generation;
    json["md5Base64"] = metadata.md5Base64;
    json["updated"] = isoUtcTextFromUs(nowUs);

    // Has to come before the first write: objectStoreWrite would make the missing folders itself,
    // without the owner-only permissions set here.
    if (!QFileInfo::exists(m_folder)) {
        objectStoreMakeFolder(m_folder);
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The bytes first: the object is there only once its metadata is.
    objectStoreWrite(files.data, upload.bytes);
    objectStoreWrite(files.meta, toJsonBytes(json, 2));
    return metadata;
}

QByteArray LocalCloudObjectStore::read(const CloudCaller &caller, const QString &path, qint64 maxBytes) const
{
    QFile file;
    {
        std::lock_guard lock(m_mutex);
        const ObjectStoreFiles files = objectStoreFiles(m_folder, path);
        checkRead(caller, path);
        if (!files.exist())
            objectStoreFail(cloud_code::objectNotFound(), QStringLiteral("No object exists at this path."));
        file.setFileName(files.data);
        if (!file.open(QIODevice::ReadOnly))
            objectStoreFail(cloud_code::unknown(), QStringLiteral("Cannot read the object."));
    }
    // Objects are replaced by renaming a new file over the old one, so the open file stays whole
    // and the bytes are read without holding other readers and writers back.
    if (file.size() > maxBytes)
        objectStoreFail(cloud_code::downloadSizeExceeded(),
            QStringLiteral("The object has %1 bytes, more than the %2 allowed.").arg(file.size()).arg(maxBytes));
    QByteArray bytes = file.readAll();
    // readAll can return fewer bytes after an error without throwing; comparing the lengths keeps
    // a truncated object from passing as whole.
    if (bytes.size() != file.size())
        objectStoreFail(cloud_code::unknown(), QStringLiteral("Cannot read the object."));
    return bytes;
}

CloudObjectMetadata LocalCloudObjectStore::metadata(const CloudCaller &caller, const QString &path) const
{
    std::lock_guard lock(m_mutex);
    const ObjectStoreFiles files = objectStoreFiles(m_folder, path);
    checkRead(caller, path);
    if (!files.exist())
        objectStoreFail(cloud_code::objectNotFound(), QStringLiteral("No object exists at this path."));
    const auto json = objectStoreReadMeta(files.meta);
    if (!json)
        objectStoreFail(cloud_code::unknown(), QStringLiteral("Cannot read the object's metadata."));
    return objectStoreMetadataFromJson(path, *json);
}

void LocalCloudObjectStore::remove(const CloudCaller &caller, const QString &path)
{
    std::lock_guard lock(m_mutex);
    const ObjectStoreFiles files = objectStoreFiles(m_folder, path);
    objectStoreCheckAccess(m_rules, caller, path, CloudAccess::Write);
    // Removing an absent object is an error, so a second remove of the same path fails.
    if (!files.exist())
        objectStoreFail(cloud_code::objectNotFound(), QStringLiteral("No object exists at this path."));
    // The metadata first: once it is gone the object is.
    if (!QFile::remove(files.meta) || !QFile::remove(files.data))
        objectStoreFail(cloud_code::unknown(), QStringLiteral("Cannot remove the object."));
    objectStorePruneFolders(m_folder + QStringLiteral("/meta"), files.meta);
    objectStorePruneFolders(m_folder + QStringLiteral("/data"), files.data);
}

std::unique_ptr<CloudObjectStorage> localCloudObjectStorage(
    std::shared_ptr<LocalCloudObjectStore> store, std::function<CloudCaller()> caller)
{
    // Clients made here can share one store, each with its own source for the caller.
    return std::make_unique<LocalCloudObjectStorageClient>(std::move(store), std::move(caller));
}

} // namespace quintrel
