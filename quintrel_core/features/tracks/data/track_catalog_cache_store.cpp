/*
 * Keeps a downloaded catalogue and its metadata as two files and guards them as a pair. Public
 * operations wrap their file work in a job and pass it to m_chain, so a read followed by a
 * decision to delete is one step that no queued write can split. The methods ending in Now do the
 * work itself and rely on being called from inside such a job. Damaged or absent files read as no
 * value, whereas a failed write throws.
 */
#include "quintrel_core/features/tracks/data/track_catalog_cache_store.h"

#include "quintrel_core/features/tracks/domain/track_catalog_document.h"
#include "quintrel_core/platform/atomic_write.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <utility>

namespace quintrel {

namespace {

constexpr auto kTrackCatalogCacheFileName = "track_catalog.json";
constexpr auto kTrackCatalogMetaFileName = "track_catalog_meta.json";

// Wraps a finished value in a task, so the queued lambdas can stay plain functions. A lambda that
// is itself a coroutine would reach its captures through the closure object, which must then
// outlive each suspension.
template <typename T> QCoro::Task<T> readyTrackCatalogValue(T value) { co_return value; }

// None for a missing, unreadable or non-UTF-8 file. A link is not followed: the cache reads
// only files that lie in its folder.
std::optional<QString> readTrackCatalogCacheUtf8(const QString &path)
{
    if (QFileInfo(path).isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The decoder puts replacement characters in place of bad bytes and goes on, so damage shows
    // up in hasError() and not in the text.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString trackCatalogFetchedAtText(const QDateTime &at)
{
    // Local time without a zone designator, as earlier builds wrote it.
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace

bool TrackCatalogCacheMetadata::wins() const
{
    // The version comparison is strict: a cached catalogue with the same version as the built-in
    // one loses, and the built-in one is served.
    return schemaVersion <= kSupportedTrackCatalogSchemaVersion && catalogVersion > kBuiltInTrackCatalogVersion;
}

Json TrackCatalogCacheMetadata::toJson() const
{
    Json json = Json::object();
    json["catalogVersion"] = catalogVersion;
    json["schemaVersion"] = schemaVersion;
    if (etag)
        json["etag"] = *etag;
    if (fetchedAt)
        json["fetchedAt"] = trackCatalogFetchedAtText(*fetchedAt);
    return json;
}

std::optional<TrackCatalogCacheMetadata> TrackCatalogCacheMetadata::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const Json *catalog = jsonField(json, "catalogVersion");
    const Json *schema = jsonField(json, "schemaVersion");
    // Both numbers are required, because wins() and the refresher's version comparison depend on
    // them. The optional fields below may be dropped without losing the entry.
    if (!catalog || !schema || !catalog->is_number_integer() || !schema->is_number_integer())
        return std::nullopt;
    const auto catalogVersion = jsonInt(*catalog);
    const auto schemaVersion = jsonInt(*schema);
    if (!catalogVersion || !schemaVersion)
        return std::nullopt;
    TrackCatalogCacheMetadata metadata;
    metadata.catalogVersion = *catalogVersion;
    metadata.schemaVersion = *schemaVersion;
    metadata.etag = jsonString(json, "etag");
    if (const auto text = jsonString(json, "fetchedAt")) {
        // Text without an offset is read as local time, which fits what
        // trackCatalogFetchedAtText() writes. The equality below depends on that, as it also
        // compares the kind of time.
        const QDateTime at = QDateTime::fromString(*text, Qt::ISODateWithMs);
        if (at.isValid())
            metadata.fetchedAt = at;
    }
    return metadata;
}

bool TrackCatalogCacheMetadata::operator==(const TrackCatalogCacheMetadata &other) const
{
    if (catalogVersion != other.catalogVersion || schemaVersion != other.schemaVersion || etag != other.etag)
        return false;
    if (fetchedAt.has_value() != other.fetchedAt.has_value())
        return false;
    // QDateTime's own comparison looks at the instant, so 12:00 UTC and 14:00 local time two hours
    // ahead would be equal without the timeSpec() test. The has_value() test above makes both
    // dereferences valid.
    return !fetchedAt || (fetchedAt->timeSpec() == other.fetchedAt->timeSpec() && *fetchedAt == *other.fetchedAt);
}

TrackCatalogCacheStore::TrackCatalogCacheStore(QString folder)
    : m_folder(std::move(folder))
{
}

QString TrackCatalogCacheStore::catalogFilePath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kTrackCatalogCacheFileName));
}

QString TrackCatalogCacheStore::metadataFilePath() const
{
    return QDir(m_folder).filePath(QString::fromLatin1(kTrackCatalogMetaFileName));
}

// An absent file, text that is not JSON and JSON of the wrong shape all give the same empty
// result, so callers treat each as having no metadata.
std::optional<TrackCatalogCacheMetadata> TrackCatalogCacheStore::readMetadataNow() const
{
    const auto text = readTrackCatalogCacheUtf8(metadataFilePath());
    if (!text)
        return std::nullopt;
    const auto json = tryParseJson(text->toUtf8());
    return json ? TrackCatalogCacheMetadata::fromJson(*json) : std::nullopt;
}

std::optional<QString> TrackCatalogCacheStore::readCatalogTextNow() const
{
    return readTrackCatalogCacheUtf8(catalogFilePath());
}

void TrackCatalogCacheStore::clearFilesNow() const
{
    // Each file on its own: a failure on one must not keep the other.
    for (const QString &path : {catalogFilePath(), metadataFilePath()}) {
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well
        // to have such a link removed too.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            QFile::remove(path);
    }
}

QCoro::Task<> TrackCatalogCacheStore::write(QString catalogText, TrackCatalogCacheMetadata metadata)
{
    // The job owns the text and metadata, since it may have to wait for earlier jobs. It also
    // holds this, so the store has to outlive what it has queued.
    auto action = [this, text = std::move(catalogText), metadata = std::move(metadata)]() -> QCoro::Task<> {
        return writeNow(text, metadata);
    };
    auto queued = m_chain.run(std::move(action));
    co_await queued;
}

QCoro::Task<> TrackCatalogCacheStore::writeNow(QString catalogText, TrackCatalogCacheMetadata metadata)
{
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(m_folder))
        throw FileWriteError(m_folder, QStringLiteral("the folder cannot be created"));
    // An atomic save follows links; drop one so the file is written inside the folder.
    for (const QString &path : {catalogFilePath(), metadataFilePath()}) {
        // Both paths are checked before either file is written, so a link that cannot be removed
        // leaves the existing content as it was.
        if (QFileInfo(path).isSymLink() && !QFile::remove(path))
            throw FileWriteError(path, QStringLiteral("a link stands in the way"));
    }
    // If the metadata write fails, the old version and tag remain, and a later check can still
    // replace the pair. In the reverse order, new metadata could end up describing the old text,
    // which would then pass for up to date.
    co_await atomicWriteString(catalogFilePath(), std::move(catalogText));
    co_await atomicWriteString(metadataFilePath(), fromStd(metadata.toJson().dump()));
}

// Metadata and file presence are taken in one job, so they describe the same moment between
// writes.
QCoro::Task<TrackCatalogCacheStatus> TrackCatalogCacheStore::readStatus()
{
    auto action = [this]() -> QCoro::Task<TrackCatalogCacheStatus> {
        return readyTrackCatalogValue(
            TrackCatalogCacheStatus {readMetadataNow(), QFileInfo::exists(catalogFilePath())});
    };
    auto queued = m_chain.run(std::move(action));
    co_return co_await queued;
}

QCoro::Task<TrackCatalogCacheEntry> TrackCatalogCacheStore::readEntryIfMetadataWins()
{
    auto action = [this]() -> QCoro::Task<TrackCatalogCacheEntry> {
        TrackCatalogCacheEntry entry {readMetadataNow(), std::nullopt};
        // An empty catalogText has two causes, metadata that does not win or a body that could not
        // be read. The caller tells them apart by asking wins() again.
        if (entry.metadata && entry.metadata->wins())
            entry.catalogText = readCatalogTextNow();
        return readyTrackCatalogValue(std::move(entry));
    };
    auto queued = m_chain.run(std::move(action));
    co_return co_await queued;
}

// Absent or unreadable metadata counts as no match here: nothing is deleted and the result is
// false.
QCoro::Task<bool> TrackCatalogCacheStore::clearIfMetadataMatches(TrackCatalogCacheMetadata expected)
{
    auto action = [this, expected = std::move(expected)]() -> QCoro::Task<bool> {
        const auto stored = readMetadataNow();
        const bool matches = stored && *stored == expected;
        if (matches)
            clearFilesNow();
        return readyTrackCatalogValue(matches);
    };
    auto queued = m_chain.run(std::move(action));
    co_return co_await queued;
}

QCoro::Task<bool> TrackCatalogCacheStore::clearUnlessMetadataReplaced(TrackCatalogCacheMetadata expected)
{
    auto action = [this, expected = std::move(expected)]() -> QCoro::Task<bool> {
        const auto stored = readMetadataNow();
        // Missing metadata does not count as replaced. With version 5 expected, a stored version 6
        // is kept and gives false, while unreadable metadata leads to a clear and gives true.
        const bool replaced = stored && !(*stored == expected);
        if (!replaced)
            clearFilesNow();
        return readyTrackCatalogValue(!replaced);
    };
    auto queued = m_chain.run(std::move(action));
    co_return co_await queued;
}

} // namespace quintrel
