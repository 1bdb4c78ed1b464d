#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

class AppLocalizations;
enum class AppLanguagePreference;

// A locale as the window and the catalogue see it: a language code with an optional script
// and country ("zh_Hant_TW").
struct AppLocale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    // Reads "pt_BR", "pt-BR" or "zh_Hant_TW"; a four-letter second part is the script.
    static AppLocale fromString(QStringView text);
    QString toString() const;

    bool operator==(const AppLocale &) const = default;
};

// The language code with a deprecated code ("in", "iw", ...) replaced by its current one.
QString canonicalLanguageCode(QStringView languageCode);

// The fourteen catalogue languages as language-only locales, in lookup order.
QList<AppLocale> supportedAppLocales();

// Chooses the locale to run in: the first preferred locale whose language is supported
// decides (the supported entry itself is returned); English when none matches or none is given.
AppLocale resolveQuintrelLocales(const std::optional<QList<AppLocale>> &preferred, const QList<AppLocale> &supported);

// The window's fixed locale for a language preference; none for the system default.
std::optional<AppLocale> appLocaleForLanguagePreference(AppLanguagePreference preference);

namespace AppLanguagePreferenceLocalizations {
// The name of a preference value as the language picker shows it.
QString localizedLabel(AppLanguagePreference preference, const AppLocalizations &l10n);
} // namespace AppLanguagePreferenceLocalizations

} // namespace quintrel
