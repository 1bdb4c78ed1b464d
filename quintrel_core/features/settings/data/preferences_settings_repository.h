#pragma once

#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_core/features/settings/domain/delta_reference_kind.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"

#include <QCoro/QCoroTask>

namespace quintrel {

class PreferencesStore;

// The settings kept on this computer. It holds no state of its own: every load reads the
// store again. Only the language preference is ever written here.
class PreferencesSettingsRepository final : public UnitPreferences {
public:
    static constexpr const char *kSpeedUnitKey = "settings.speedUnit";
    static constexpr const char *kSpeedUnitUsesKmhKey = "settings.speedUnitUsesKmh";
    static constexpr const char *kPressureUnitKey = "settings.pressureUnit";
    static constexpr const char *kTemperatureUnitKey = "settings.temperatureUnit";
    static constexpr const char *kDefaultDeltaReferenceKey = "settings.defaultDeltaReference";
    static constexpr const char *kLanguagePreferenceKey = "settings.languagePreference";

    explicit PreferencesSettingsRepository(PreferencesStore &preferences)
        : m_preferences(preferences)
    {
    }

    QCoro::Task<SpeedUnit> loadSpeedUnit() override;
    QCoro::Task<PressureUnit> loadPressureUnit() override;
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override;
    // A remote reference cannot be the default: it reads as sessionBest, like an unknown name.
    QCoro::Task<DeltaReferenceKind> loadDefaultDeltaReference();
    QCoro::Task<AppLanguagePreference> loadLanguagePreference();
    // Whether the store took the write.
    QCoro::Task<bool> saveLanguagePreference(AppLanguagePreference preference);

private:
    PreferencesStore &m_preferences;
};

} // namespace quintrel
