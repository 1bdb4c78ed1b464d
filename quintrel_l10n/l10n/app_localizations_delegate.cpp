#include "quintrel_l10n/l10n/app_localizations_delegate.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

namespace {

std::unique_ptr<AppLocalizations> createForCanonicalCode(const QString &code)
{
    const QByteArray latin1 = code.toLatin1();
    for (std::string_view supported : kAppLocalizationsLanguageCodes) {
        if (std::string_view(latin1.constData(), static_cast<size_t>(latin1.size())) == supported)
            return createAppLocalizationsForCode(supported);
    }
    return nullptr;
}

} // namespace

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale &locale)
{
    if (auto catalogue = createForCanonicalCode(canonicalLanguageCode(locale.languageCode)))
        return catalogue;
    const QString message = QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"")
        + locale.toString()
        + QStringLiteral("\". This is likely an issue with the localizations generation tool. Please file an issue "
                         "on GitHub with a reproducible sample app and the gen-l10n configuration that was used.");
    throw AppLocalizationsLoadError(message.toStdString());
}

bool AppLocalizationsDelegate::isSupported(const AppLocale &locale) const
{
    const QByteArray code = canonicalLanguageCode(locale.languageCode).toLatin1();
    for (std::string_view supported : kAppLocalizationsLanguageCodes) {
        if (std::string_view(code.constData(), static_cast<size_t>(code.size())) == supported)
            return true;
    }
    return false;
}

std::shared_ptr<const AppLocalizations> AppLocalizationsDelegate::load(const AppLocale &locale) const
{
    return lookupAppLocalizations(locale);
}

} // namespace quintrel
