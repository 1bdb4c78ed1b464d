/*
 * Builds the message catalogue for a locale's language. The canonical language code is looked up
 * in the list of catalogue codes, and the match creates a new catalogue, which load hands on under
 * shared ownership.
 */
#include "quintrel_l10n/l10n/app_localizations_delegate.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

namespace {

// The catalogue code for a locale's language, compared by canonical code.
std::optional<std::string_view> supportedCodeFor(const AppLocale &locale)
{
    // Kept in a named variable because wanted only points into its bytes.
    const QByteArray code = canonicalLanguageCode(locale.languageCode).toLatin1();
    const std::string_view wanted(code.constData(), static_cast<size_t>(code.size()));
    for (std::string_view supported : kAppLocalizationsLanguageCodes) {
        // Returns the list's own view; wanted would dangle once code is destroyed.
        if (wanted == supported)
            return supported;
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale &locale)
{
    if (const auto code = supportedCodeFor(locale))
        return createAppLocalizationsForCode(*code);
    // Quotes the locale as it was given, country and script included, rather than the canonical
    // code that was searched for.
    const QString message = QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"")
        + locale.toString()
        + QStringLiteral("\". This is likely an issue with the localizations generation tool. Please file an issue "
                         "on GitHub with a reproducible sample app and the gen-l10n configuration that was used.");
    throw AppLocalizationsLoadError(message.toStdString());
}

std::shared_ptr<const AppLocalizations> AppLocalizationsDelegate::load(const AppLocale &locale) const
{
    return lookupAppLocalizations(locale);
}

} // namespace quintrel
