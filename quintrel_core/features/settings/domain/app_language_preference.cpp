/*
 * Translates the language choice to its two-letter code, to its stored text and back.
 * languageCodeOf() is the single table: storageValue() derives from it, and parsing compares
 * against storageValue() for each listed preference, so the two directions cannot drift apart.
 */
#include "quintrel_core/features/settings/domain/app_language_preference.h"

namespace quintrel {

std::optional<QString> languageCodeOf(AppLanguagePreference preference)
{
    // With no default label, compilers can warn about an enumerator lacking a case. The return
    // after the switch covers values outside the enumeration.
    switch (preference) {
    case AppLanguagePreference::system: return std::nullopt;
    case AppLanguagePreference::english: return QStringLiteral("en");
    case AppLanguagePreference::german: return QStringLiteral("de");
    case AppLanguagePreference::french: return QStringLiteral("fr");
    case AppLanguagePreference::spanish: return QStringLiteral("es");
    case AppLanguagePreference::italian: return QStringLiteral("it");
    case AppLanguagePreference::portuguese: return QStringLiteral("pt");
    case AppLanguagePreference::japanese: return QStringLiteral("ja");
    case AppLanguagePreference::dutch: return QStringLiteral("nl");
    case AppLanguagePreference::chinese: return QStringLiteral("zh");
    case AppLanguagePreference::arabic: return QStringLiteral("ar");
    case AppLanguagePreference::indonesian: return QStringLiteral("id");
    case AppLanguagePreference::thai: return QStringLiteral("th");
    case AppLanguagePreference::polish: return QStringLiteral("pl");
    case AppLanguagePreference::hungarian: return QStringLiteral("hu");
    }
    return std::nullopt;
}

QString storageValue(AppLanguagePreference preference)
{
    return languageCodeOf(preference).value_or(QStringLiteral("system"));
}

AppLanguagePreference appLanguagePreferenceFromStorageValue(const std::optional<QString> &text)
{
    if (!text)
        return AppLanguagePreference::system;
    // The comparison is exact and case-sensitive: "de" gives german, "DE" falls through to system.
    // A new language needs an entry in kAppLanguagePreferences as well as a case above, or its
    // saved code reads back as system.
    for (AppLanguagePreference preference : kAppLanguagePreferences) {
        if (storageValue(preference) == *text)
            return preference;
    }
    return AppLanguagePreference::system;
}

} // namespace quintrel
