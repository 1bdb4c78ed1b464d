#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

namespace quintrel {

// The user's display-language choice: the system default or one fixed catalogue language.
enum class AppLanguagePreference {
    system,
    english,
    german,
    french,
    spanish,
    italian,
    portuguese,
    japanese,
    dutch,
    chinese,
    arabic,
    indonesian,
    thai,
    polish,
    hungarian,
};

inline constexpr std::array<AppLanguagePreference, 15> kAppLanguagePreferences = {
    AppLanguagePreference::system,     AppLanguagePreference::english,  AppLanguagePreference::german,
    AppLanguagePreference::french,     AppLanguagePreference::spanish,  AppLanguagePreference::italian,
    AppLanguagePreference::portuguese, AppLanguagePreference::japanese, AppLanguagePreference::dutch,
    AppLanguagePreference::chinese,    AppLanguagePreference::arabic,   AppLanguagePreference::indonesian,
    AppLanguagePreference::thai,       AppLanguagePreference::polish,   AppLanguagePreference::hungarian,
};

// The two-letter catalogue language the value names; none for the system default.
std::optional<QString> languageCodeOf(AppLanguagePreference preference);
// The stored text: "system" or the language code.
QString storageValue(AppLanguagePreference preference);
// The first value whose stored text equals the text; system for anything else (also the
// value names such as "english") and for none.
AppLanguagePreference appLanguagePreferenceFromStorageValue(const std::optional<QString> &text);

} // namespace quintrel
