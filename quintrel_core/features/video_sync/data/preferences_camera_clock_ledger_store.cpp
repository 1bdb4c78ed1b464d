/*
 * Keeps the camera clock ledger as a JSON object in the preferences, one member per brand key.
 * load() turns absent or damaged text into an empty ledger, so the caller cannot tell these cases
 * apart, while save() replaces the whole text and throws if the store reports a failure.
 */
#include "quintrel_core/features/video_sync/data/preferences_camera_clock_ledger_store.h"

#include "quintrel_core/features/video_sync/domain/camera_clock_brand.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/preferences_store.h"

namespace quintrel {

PreferencesCameraClockLedgerStore::PreferencesCameraClockLedgerStore(PreferencesStore &preferences)
    : m_preferences(preferences)
{
}

QCoro::Task<CameraClockLedger> PreferencesCameraClockLedgerStore::load()
{
    CameraClockLedger ledger;
    const auto text = m_preferences.getString(QString::fromLatin1(kKey));
    if (!text || text->isEmpty())
        co_return ledger;
    Json decoded;
    try {
        decoded = parseJson(text->toUtf8());
    } catch (const JsonParseError &) {
        // A parse failure becomes null so that it takes the same path as valid JSON that is not an
        // object.
        decoded = nullptr;
    }
    if (!decoded.is_object()) {
        AppLog::of("video_sync").debug("Stored camera clock notices were unreadable; starting afresh.");
        co_return ledger;
    }
    for (const auto &[name, value] : decoded.items()) {
        const auto brand = cameraClockBrandForKey(fromStd(name));
        // An entry skipped here is gone once the loaded ledger is saved again, as save() writes
        // the full object.
        if (!brand)
            continue;
        if (auto entry = CameraClockLedgerEntry::tryFromJson(value))
            ledger[*brand] = *entry;
    }
    co_return ledger;
}

QCoro::Task<> PreferencesCameraClockLedgerStore::save(CameraClockLedger ledger)
{
    Json object = Json::object();
    for (const auto &[brand, entry] : ledger)
        object[toStd(cameraClockBrandKey(brand))] = entry.toJson();
    const bool stored = m_preferences.setString(QString::fromLatin1(kKey), fromStd(object.dump()));
    if (!stored)
        throw CameraClockLedgerSaveError();
    co_return;
}

} // namespace quintrel
