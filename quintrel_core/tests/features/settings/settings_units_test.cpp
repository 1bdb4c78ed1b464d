/*
 * Covers the settings enums in three layers: unit conversion and display text, the codes they are
 * stored under, and the repository that reads those codes from a preferences store. Unknown or
 * missing codes are not errors: a parser returns a default or nullopt, and the repository tests
 * expect a default in either case. The last test saves a language and checks that a refused write
 * is reported and changes nothing.
 */
#include "quintrel_core/features/settings/data/preferences_settings_repository.h"
#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_core/features/settings/domain/delta_reference_kind.h"
#include "quintrel_core/features/settings/domain/pressure_unit.h"
#include "quintrel_core/features/settings/domain/speed_unit.h"
#include "quintrel_core/features/settings/domain/temperature_unit.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

TEST(SettingsUnits, ConversionsAndSpeedTexts)
{
    EXPECT_NEAR(SpeedUnitFormatting::fromKph(SpeedUnit::mph, 100), 62.1371, 1e-9);
    EXPECT_EQ(SpeedUnitFormatting::fromKph(SpeedUnit::kph, 100), 100);
    // kph and kmh are the same quantity and differ in their label alone, as the text table below
    // shows.
    EXPECT_EQ(SpeedUnitFormatting::fromKph(SpeedUnit::kmh, 100), 100);
    EXPECT_DOUBLE_EQ(PressureUnitFormatting::fromKpa(PressureUnit::kpa, 200), 200);
    EXPECT_DOUBLE_EQ(PressureUnitFormatting::fromKpa(PressureUnit::bar, 200), 2.0);
    EXPECT_NEAR(PressureUnitFormatting::fromKpa(PressureUnit::psi, 200), 29.0075, 1e-4);
    // -40 is the point where both scales meet: -40 * 9 / 5 + 32 = -40. At 100 the same formula
    // gives 180 + 32 = 212.
    EXPECT_DOUBLE_EQ(TemperatureUnitFormatting::fromCelsius(TemperatureUnit::fahrenheit, -40), -40);
    EXPECT_DOUBLE_EQ(TemperatureUnitFormatting::fromCelsius(TemperatureUnit::fahrenheit, 100), 212);
    EXPECT_DOUBLE_EQ(TemperatureUnitFormatting::fromCelsius(TemperatureUnit::celsius, 21.5), 21.5);

    struct Case {
        SpeedUnit unit;
        std::optional<double> kph;
        const char *number;
        const char *withUnit;
    };
    // 100 km/h is 62.1371 mph and prints as 62. -0.2 must print as 0 without a minus sign, and a
    // missing speed prints as dashes with no unit after them.
    const Case cases[] = {
        {SpeedUnit::mph, 100, "62", "62 mph"},
        {SpeedUnit::kph, 100, "100", "100 kph"},
        {SpeedUnit::kmh, 100, "100", "100 km/h"},
        {SpeedUnit::kmh, 99.5, "100", "100 km/h"}, // halves round away from zero
        {SpeedUnit::kph, -0.2, "0", "0 kph"},
        {SpeedUnit::mph, std::nullopt, "--", "--"},
        {SpeedUnit::kmh, std::nullopt, "--", "--"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SpeedUnitFormatting::formatSpeed(c.unit, c.kph), QString::fromUtf8(c.number)) << c.withUnit;
        EXPECT_EQ(SpeedUnitFormatting::formatSpeedWithUnit(c.unit, c.kph), QString::fromUtf8(c.withUnit));
    }
}

TEST(SettingsUnits, StoredCodes)
{
    struct SpeedCase {
        std::optional<QString> text;
        bool usesKmh;
        SpeedUnit expected;
    };
    // The flag matters for the text kph, which it turns into kmh. The text kmh is not a stored
    // code, so it ends up as mph even with the flag set, and the spelling KPH is not recognised
    // either.
    const SpeedCase speeds[] = {
        {QStringLiteral("kph"), false, SpeedUnit::kph},
        {QStringLiteral("kph"), true, SpeedUnit::kmh},
        {QStringLiteral("mph"), true, SpeedUnit::mph},
        {QStringLiteral("kmh"), true, SpeedUnit::mph},
        {QStringLiteral("KPH"), false, SpeedUnit::mph},
        {std::nullopt, true, SpeedUnit::mph},
    };
    for (const SpeedCase &c : speeds)
        EXPECT_EQ(speedUnitFromStorageValue(c.text, c.usesKmh), c.expected)
            << c.text.value_or("<none>").toStdString() << c.usesKmh;
    // The km/h flag is set for kmh alone.
    for (SpeedUnit unit : kSpeedUnits)
        EXPECT_EQ(speedUnitFromStorageValue(storageValue(unit), unit == SpeedUnit::kmh), unit);

    // Unlike the speed parser, these two answer nullopt for an unknown code and leave the default
    // to the caller. Matching is case-sensitive, so PSI is unknown.
    EXPECT_EQ(pressureUnitFromStorageValue(QStringLiteral("bar")), PressureUnit::bar);
    EXPECT_EQ(pressureUnitFromStorageValue(QStringLiteral("PSI")), std::nullopt);
    EXPECT_EQ(temperatureUnitFromStorageValue(QStringLiteral("fahrenheit")), TemperatureUnit::fahrenheit);
    EXPECT_EQ(temperatureUnitFromStorageValue(QStringLiteral("kelvin")), std::nullopt);

    // Each kind is either remote or allowed as the default, never both and never neither, which is
    // what comparing the two booleans for inequality checks.
    for (DeltaReferenceKind kind : kDeltaReferenceKinds) {
        EXPECT_EQ(deltaReferenceKindFromStorageValue(enumName(kind)), kind);
        EXPECT_NE(isRemoteReference(kind), canBeDefaultReference(kind));
    }
    EXPECT_TRUE(canBeDefaultReference(DeltaReferenceKind::optimal));
    EXPECT_FALSE(canBeDefaultReference(DeltaReferenceKind::friendsTodayBest));
    EXPECT_EQ(deltaReferenceKindFromStorageValue(QStringLiteral("SessionBest")), std::nullopt);

    for (AppLanguagePreference preference : kAppLanguagePreferences)
        EXPECT_EQ(appLanguagePreferenceFromStorageValue(storageValue(preference)), preference);
    EXPECT_EQ(storageValue(AppLanguagePreference::system), QStringLiteral("system"));
    EXPECT_EQ(storageValue(AppLanguagePreference::hungarian), QStringLiteral("hu"));
    // Codes can differ from the enum names: hungarian is stored as hu, and likewise the text
    // english is unknown and reads as system.
    EXPECT_EQ(appLanguagePreferenceFromStorageValue(QStringLiteral("english")), AppLanguagePreference::system);
    EXPECT_EQ(appLanguagePreferenceFromStorageValue(std::nullopt), AppLanguagePreference::system);
}

TEST(PreferencesSettingsRepository, ReadsStoredSettingsWithTheirDefaults)
{
    struct Case {
        // The first six fields are what is stored, with nullopt meaning the key is absent; the
        // last five are what the repository must return.
        std::optional<QString> speed;
        std::optional<bool> usesKmh;
        std::optional<QString> pressure;
        std::optional<QString> temperature;
        std::optional<QString> delta;
        std::optional<QString> language;
        SpeedUnit speedUnit;
        PressureUnit pressureUnit;
        TemperatureUnit temperatureUnit;
        DeltaReferenceKind deltaReference;
        AppLanguagePreference languagePreference;
    };
    // Keys fall back independently. In the fourth row PSI and Kelvin give kpa and celsius while de
    // still gives german. friendLap and leaderboardLap read as sessionBest, but todayBest is
    // accepted.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, SpeedUnit::mph,
            PressureUnit::kpa, TemperatureUnit::celsius, DeltaReferenceKind::sessionBest,
            AppLanguagePreference::system},
        {"kph", std::nullopt, "bar", "fahrenheit", "optimal", "en", SpeedUnit::kph, PressureUnit::bar,
            TemperatureUnit::fahrenheit, DeltaReferenceKind::optimal, AppLanguagePreference::english},
        {"kph", true, "psi", "celsius", "friendLap", "english", SpeedUnit::kmh, PressureUnit::psi,
            TemperatureUnit::celsius, DeltaReferenceKind::sessionBest, AppLanguagePreference::system},
        {"kmh", true, "PSI", "Kelvin", "leaderboardLap", "de", SpeedUnit::mph, PressureUnit::kpa,
            TemperatureUnit::celsius, DeltaReferenceKind::sessionBest, AppLanguagePreference::german},
        {"mph", true, "", "", "todayBest", "system", SpeedUnit::mph, PressureUnit::kpa, TemperatureUnit::celsius,
            DeltaReferenceKind::todayBest, AppLanguagePreference::system},
    };
    for (const Case &c : cases) {
        // A new store for each case, so a key left out here is truly absent and not left over from
        // the row before.
        FakePreferencesStore store;
        // Skips nullopt instead of writing an empty string, because an empty string is a case of
        // its own in the last row.
        auto put = [&store](const char *key, const std::optional<QString> &value) {
            if (value)
                store.setString(QString::fromLatin1(key), *value);
        };
        put(PreferencesSettingsRepository::kSpeedUnitKey, c.speed);
        if (c.usesKmh)
            store.setBool(QString::fromLatin1(PreferencesSettingsRepository::kSpeedUnitUsesKmhKey), *c.usesKmh);
        put(PreferencesSettingsRepository::kPressureUnitKey, c.pressure);
        put(PreferencesSettingsRepository::kTemperatureUnitKey, c.temperature);
        put(PreferencesSettingsRepository::kDefaultDeltaReferenceKey, c.delta);
        put(PreferencesSettingsRepository::kLanguagePreferenceKey, c.language);

        PreferencesSettingsRepository repository(store);
        SCOPED_TRACE(c.speed.value_or("<none>").toStdString() + " " + c.delta.value_or("<none>").toStdString());
        EXPECT_EQ(runTask(repository.loadSpeedUnit()), c.speedUnit);
        EXPECT_EQ(runTask(repository.loadPressureUnit()), c.pressureUnit);
        EXPECT_EQ(runTask(repository.loadTemperatureUnit()), c.temperatureUnit);
        EXPECT_EQ(runTask(repository.loadDefaultDeltaReference()), c.deltaReference);
        EXPECT_EQ(runTask(repository.loadLanguagePreference()), c.languagePreference);
    }
}

TEST(PreferencesSettingsRepository, SavesTheLanguageAndReportsARefusedWrite)
{
    FakePreferencesStore store;
    PreferencesSettingsRepository repository(store);
    const QString key = QString::fromLatin1(PreferencesSettingsRepository::kLanguagePreferenceKey);

    // Loading goes back through the stored code, so the pair ja and japanese is checked in both
    // directions.
    EXPECT_TRUE(runTask(repository.saveLanguagePreference(AppLanguagePreference::japanese)));
    EXPECT_EQ(store.getString(key), QStringLiteral("ja"));
    EXPECT_EQ(runTask(repository.loadLanguagePreference()), AppLanguagePreference::japanese);
    EXPECT_TRUE(runTask(repository.saveLanguagePreference(AppLanguagePreference::system)));
    EXPECT_EQ(store.getString(key), QStringLiteral("system"));

    // From here writes are refused: saving french must return false and leave the earlier system
    // code in place.
    store.setRefuseWrites(true);
    EXPECT_FALSE(runTask(repository.saveLanguagePreference(AppLanguagePreference::french)));
    EXPECT_EQ(store.getString(key), QStringLiteral("system"));
    // Only the language is ever written.
    EXPECT_EQ(store.keys(), QStringList {key});
}

} // namespace
} // namespace quintrel
