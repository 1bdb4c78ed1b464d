/*
 * Fetches one account's settings document and decodes it into a snapshot of units and garage cars.
 * loadSettings() builds the document path from the user id, awaits the fetch and passes the data
 * to decode(), which tolerates bad parts but rejects a document without a readable time. Nothing
 * is cached here, so each call fetches again.
 */
#include "quintrel_core/features/settings/data/cloud_settings_store.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/sync/cloud_document_helpers.h"

namespace quintrel {

DocumentRef CloudSettingsStore::documentFor(const QString &uid)
{
    // The id becomes one path segment; a separator would address another user's tree.
    if (uid.isEmpty() || uid.contains(u'/'))
        throw CloudBackendException(cloud_plugin::documents(), cloud_code::invalidArgument(),
            QStringLiteral("A user id must be one path segment."));
    return DocumentRef::at(QStringLiteral("users/") + uid + QStringLiteral("/settings/app"));
}

std::optional<CloudSettingsSnapshot> CloudSettingsStore::decode(const std::optional<Json> &data)
{
    if (!data || !data->is_object())
        return std::nullopt;
    // The time serves purely as a gate: its value is not kept, but without it the units and cars
    // are ignored too.
    const Json *updatedAt = jsonField(*data, "updatedAt");
    if (!updatedAt || !readFirestoreTimestamp(*updatedAt))
        return std::nullopt;

    SettingsSnapshot settings;
    const Json *usesKmh = jsonField(*data, "speedUnitUsesKmh");
    // The flag counts only as a real JSON true; a missing key, the text "true" or the number 1 all
    // pass false.
    settings.speedUnit = speedUnitFromStorageValue(
        jsonString(*data, "speedUnit"), usesKmh && usesKmh->is_boolean() && usesKmh->get<bool>());
    if (const Json *cars = jsonField(*data, "cars"); cars && cars->is_array()) {
        for (const Json &element : *cars) {
            if (!element.is_object())
                continue;
            // Each car is decoded on its own, so one malformed entry is skipped while the others
            // keep their order: with the second of three broken, the first and third remain.
            std::optional<TrackCar> car;
            try {
                car = TrackCar::fromJson(element);
            } catch (const std::exception &) {
                car.reset();
            }
            if (car)
                settings.garageCars.push_back(std::move(*car));
        }
    }
    settings.temperatureUnit = temperatureUnitFromStorageValue(jsonString(*data, "temperatureUnit"));
    settings.pressureUnit = pressureUnitFromStorageValue(jsonString(*data, "pressureUnit"));
    return CloudSettingsSnapshot {std::move(settings)};
}

QCoro::Task<std::optional<CloudSettingsSnapshot>> CloudSettingsStore::loadSettings(QString uid)
{
    // A rejected id throws inside the coroutine, so the caller meets the exception when awaiting
    // the task.
    const DocumentRef ref = documentFor(uid);
    const CloudDocumentSnapshot snapshot = co_await m_documents.get(ref);
    co_return decode(snapshot.data);
}

} // namespace quintrel
