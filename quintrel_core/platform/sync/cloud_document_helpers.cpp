/*
 * Merges what a cloud document already holds into the one about to be written, so that fields
 * unknown to this build survive, and converts the timestamp forms such documents contain.
 * preserveUnknownFields() carries over unknown top-level fields, then pairs the elements of the
 * listed arrays by id and lets mergeElement() do the same one level down. Where a stored list
 * element has too high a schema version, the merge throws CloudDocumentSchemaNewerException
 * instead of returning a document. Inputs are not modified; results are copies.
 */
#include "quintrel_core/platform/sync/cloud_document_helpers.h"

#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/iso_time.h"

namespace quintrel {

namespace {

// Anything but an integer under the key, such as 2.0 or "2", counts as no version, and the
// comparisons below then let the value through.
std::optional<qint64> schemaVersionOf(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find("schemaVersion");
    if (it == value.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

std::optional<QString> stringId(const Json &element, const QString &idField)
{
    if (!element.is_object())
        return std::nullopt;
    auto it = element.find(toStd(idField));
    if (it == element.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

QString quoted(const QString &text) { return u'"' + text + u'"'; }

Json mergeElement(const Json &element, const UnknownFieldListSpec &spec, const std::map<QString, const Json *> &stored)
{
    const auto id = stringId(element, spec.idField);
    if (!id)
        return element;
    auto it = stored.find(*id);
    if (it == stored.end())
        return element;
    const Json &counterpart = *it->second;
    const auto mine = schemaVersionOf(element);
    const auto theirs = schemaVersionOf(counterpart);
    if (mine && theirs && *theirs > *mine)
        throw CloudDocumentSchemaNewerException(QStringLiteral("element ") + quoted(*id));
    std::optional<Json> copy;
    for (auto m = counterpart.begin(); m != counterpart.end(); ++m) {
        const QString name = fromStd(m.key());
        auto own = element.find(m.key());
        if (own != element.end()) {
            // The outgoing value wins whole, with no merge inside it, so a nested object stored
            // under a higher version would lose its newer fields. With 2 stored and 1 outgoing
            // this throws.
            const auto a = schemaVersionOf(*own);
            const auto b = schemaVersionOf(m.value());
            if (own->is_object() && m.value().is_object() && a && b && *b > *a)
                throw CloudDocumentSchemaNewerException(QStringLiteral("field ") + quoted(name) + QStringLiteral(" of element ") + quoted(*id));
            continue;
        }
        // A known field missing from the outgoing element counts as removed and stays out, unless
        // preserveWhenAbsent names it. With the telemetry spec, a stored sampleCount is dropped
        // while captureClock is carried over.
        if (spec.knownFields.contains(name) && !spec.preserveWhenAbsent.contains(name))
            continue;
        if (!copy)
            copy = element;
        (*copy)[m.key()] = m.value();
    }
    return copy ? *copy : element;
}

} // namespace

CloudDocumentSchemaNewerException::CloudDocumentSchemaNewerException(QString description)
    : std::runtime_error((QStringLiteral("CloudDocumentSchemaNewerException: ") + description
                          + QStringLiteral(" is newer than this build supports; update the app to push this change."))
                             .toStdString())
    , m_description(std::move(description))
{
}

// The limit of 1 makes a stored preset of version 2 stop the merge even when the outgoing one also
// says 2, a case mergeElement() alone would let pass.
const UnknownFieldListSpec &UnknownFieldListSpec::layoutPresets()
{
    static const UnknownFieldListSpec spec{
        QStringLiteral("id"),
        {QStringLiteral("schemaVersion"), QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("updatedAt"),
         QStringLiteral("orientation"), QStringLiteral("mainCameraSourceId"), QStringLiteral("mainCameraMirrorImage"),
         QStringLiteral("mainCameraRotationQuarterTurns"), QStringLiteral("mainCameraZoomScale"), QStringLiteral("mainCameraPanX"),
         QStringLiteral("mainCameraPanY"), QStringLiteral("widgets")},
        1,
        {}};
    return spec;
}

const UnknownFieldListSpec &UnknownFieldListSpec::sessionTelemetryStreams()
{
    static const UnknownFieldListSpec spec{
        QStringLiteral("streamId"),
        {QStringLiteral("streamId"), QStringLiteral("deviceType"), QStringLiteral("format"), QStringLiteral("schemaVersion"),
         QStringLiteral("localPath"), QStringLiteral("storagePath"), QStringLiteral("contentType"), QStringLiteral("encoding"),
         QStringLiteral("sampleCount"), QStringLiteral("fileSizeBytes"), QStringLiteral("storageSizeBytes"),
         QStringLiteral("nominalSampleRateHz"), QStringLiteral("gearSource"), QStringLiteral("captureClock"),
         QStringLiteral("gpsTimeCalibration"), QStringLiteral("checksumSha256"), QStringLiteral("uploadedAt")},
        std::nullopt,
        {QStringLiteral("captureClock"), QStringLiteral("gpsTimeCalibration")}};
    return spec;
}

Json preserveUnknownFields(const Json &outgoing, const QStringList &knownTopLevelFields, const Json *stored,
                           const std::vector<std::pair<QString, UnknownFieldListSpec>> &listSpecs)
{
    if (!stored || !stored->is_object() || stored->empty())
        return outgoing;
    Json copy = outgoing;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        // A known field that the outgoing document lacks stays absent; it isn't brought back from
        // the stored one.
        if (knownTopLevelFields.contains(fromStd(it.key())) || copy.contains(it.key()))
            continue;
        copy[it.key()] = it.value();
    }
    for (const auto &[key, spec] : listSpecs) {
        const std::string k = toStd(key);
        if (!copy.contains(k) || !copy[k].is_array() || !stored->contains(k) || !(*stored)[k].is_array())
            continue;
        // Points into the stored document, which isn't changed here, so the pointers hold while
        // copy[k] is replaced. Of stored elements sharing an id, the last one wins.
        std::map<QString, const Json *> index;
        for (const Json &element : (*stored)[k]) {
            if (const auto id = stringId(element, spec.idField))
                index[*id] = &element;
        }
        if (index.empty())
            continue;
        // Looks at pairs only: a stored element whose id is gone from the outgoing list neither
        // throws nor returns in the result.
        if (spec.maxSchemaVersion) {
            for (const Json &element : copy[k]) {
                const auto id = stringId(element, spec.idField);
                if (!id)
                    continue;
                auto s = index.find(*id);
                if (s == index.end())
                    continue;
                const auto version = schemaVersionOf(*s->second);
                if (version && *version > *spec.maxSchemaVersion)
                    throw CloudDocumentSchemaNewerException(QStringLiteral("list ") + quoted(key) + QStringLiteral(" element ") + quoted(*id));
            }
        }
        Json merged = Json::array();
        for (const Json &element : copy[k])
            merged.push_back(mergeElement(element, spec, index));
        copy[k] = std::move(merged);
    }
    return copy;
}

bool cloudDocumentSchemaIsNewer(const Json *stored, qint64 writtenVersion)
{
    if (!stored)
        return false;
    const auto version = schemaVersionOf(*stored);
    return version && *version > writtenVersion;
}

Json cloudTimestampForTesting(qint64 utcUs)
{
    qint64 seconds = utcUs / 1'000'000;
    qint64 micros = utcUs % 1'000'000;
    // C++ division truncates towards zero, so times before 1970 need a borrow to keep the
    // nanoseconds non-negative: -1 splits into 0 and -1, which become seconds -1 and nanoseconds
    // 999999000.
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    return Json{{"__timestamp", {{"seconds", seconds}, {"nanoseconds", micros * 1000}}}};
}

// The size test keeps an object with other keys beside __timestamp from being taken for a time.
bool isCloudTimestamp(const Json &value)
{
    if (!value.is_object() || value.size() != 1)
        return false;
    auto it = value.find("__timestamp");
    return it != value.end() && it->is_object() && jsonInt(*it, "seconds") && jsonInt(*it, "nanoseconds");
}

std::optional<qint64> readFirestoreTimestamp(const Json &value)
{
    // The document store's own timestamps, as documents read back from it hold them.
    if (const auto stored = cloudTimestampFromJson(value))
        return stored->micros;
    if (isCloudTimestamp(value)) {
        // isCloudTimestamp() has found the key and both integers, so neither access can miss.
        // Nanoseconds are cut to microseconds: 5 seconds and 1500 nanoseconds give 5000001.
        const Json &t = value["__timestamp"];
        return *jsonInt(t, "seconds") * 1'000'000 + *jsonInt(t, "nanoseconds") / 1000;
    }
    if (value.is_string())
        return parseIsoDateTimeUs(fromStd(value.get<std::string>()));
    return std::nullopt;
}

std::map<QString, qint64> readFirestoreTombstones(const Json &value)
{
    std::map<QString, qint64> out;
    if (!value.is_object())
        return out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        // An entry whose value can't be read as a time is left out, so its key looks as if it had
        // no tombstone.
        if (const auto t = readFirestoreTimestamp(it.value()))
            out[fromStd(it.key())] = *t;
    }
    return out;
}

} // namespace quintrel
