/*
 * Maps typed settings to and from text and flags in the local preferences store under fixed keys.
 * Loads pass the stored value through the matching parser and replace what it cannot name with a
 * default, so a missing or unknown entry is not reported to the caller. No method suspends, so the
 * work is done by the time the task is returned.
 */
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"

#include "quintrel_core/platform/preferences_store.h"

namespace quintrel {

namespace {

QString settingsKey(const char *key) { return QString::fromLatin1(key); }

} // namespace

QCoro::Task<SpeedUnit> PreferencesSettingsRepository::loadSpeedUnit()
{
    const auto text = m_preferences.getString(settingsKey(kSpeedUnitKey));
    // An absent flag counts as false; the parser receives both the unit text and this flag and
    // settles the unit from them.
    const bool usesKmh = m_preferences.getBool(settingsKey(kSpeedUnitUsesKmhKey)).value_or(false);
    co_return speedUnitFromStorageValue(text, usesKmh);
}

QCoro::Task<PressureUnit> PreferencesSettingsRepository::loadPressureUnit()
{
    co_return pressureUnitFromStorageValue(m_preferences.getString(settingsKey(kPressureUnitKey)))
        .value_or(PressureUnit::kpa);
}

QCoro::Task<TemperatureUnit> PreferencesSettingsRepository::loadTemperatureUnit()
{
    co_return temperatureUnitFromStorageValue(m_preferences.getString(settingsKey(kTemperatureUnitKey)))
        .value_or(TemperatureUnit::celsius);
}

QCoro::Task<DeltaReferenceKind> PreferencesSettingsRepository::loadDefaultDeltaReference()
{
    const auto kind
        = deltaReferenceKindFromStorageValue(m_preferences.getString(settingsKey(kDefaultDeltaReferenceKey)));
    // The kind must be both recognised and allowed as a default; the order matters, as an empty
    // kind must not be dereferenced.
    co_return kind &&canBeDefaultReference(*kind) ? *kind : DeltaReferenceKind::sessionBest;
}

QCoro::Task<AppLanguagePreference> PreferencesSettingsRepository::loadLanguagePreference()
{
    co_return appLanguagePreferenceFromStorageValue(m_preferences.getString(settingsKey(kLanguagePreferenceKey)));
}

QCoro::Task<bool> PreferencesSettingsRepository::saveLanguagePreference(AppLanguagePreference preference)
{
    co_return m_preferences.setString(settingsKey(kLanguagePreferenceKey), storageValue(preference));
}

} // namespace quintrel
