/*
 * Holds the current message catalogue and swaps it when the locale changes. A language preference
 * is first turned into one locale and then takes the same path through setLocale.
 */
#include "quintrel_l10n/l10n/localization_service.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <stdexcept>

namespace quintrel {

LocalizationService::LocalizationService(QObject *parent) : QObject(parent) {}

LocalizationService::~LocalizationService() = default;

const AppLocalizations &LocalizationService::l10n() const
{
    if (!m_catalogue)
        throw std::logic_error("no message catalogue is loaded");
    return *m_catalogue;
}

void LocalizationService::setLocale(const AppLocale &locale)
{
    if (m_locale == locale && m_catalogue)
        return;
    // Loading comes before both assignments: if it throws, locale and catalogue still match each
    // other and no signal goes out.
    auto catalogue = m_delegate.load(locale);
    m_locale = locale;
    m_catalogue = std::move(catalogue);
    Q_EMIT catalogueChanged();
}

void LocalizationService::applyLanguagePreference(AppLanguagePreference preference,
                                                  const std::optional<QList<AppLocale>> &systemPreferredLocales)
{
    const std::optional<AppLocale> fixed = appLocaleForLanguagePreference(preference);
    setLocale(fixed ? *fixed : resolveQuintrelLocales(systemPreferredLocales, supportedAppLocales()));
}

} // namespace quintrel
