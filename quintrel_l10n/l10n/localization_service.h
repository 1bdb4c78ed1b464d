#pragma once

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"

#include <QtCore/QObject>

#include <memory>
#include <optional>

namespace quintrel {

class AppLocalizations;

// The catalogue of the window's current language, handed to every screen. Screens read
// their texts through l10n() and listen to catalogueChanged() to re-read them.
class LocalizationService : public QObject {
    Q_OBJECT
public:
    explicit LocalizationService(QObject *parent = nullptr);
    ~LocalizationService() override;

    // The catalogue, or null before a locale was set.
    std::shared_ptr<const AppLocalizations> of() const { return m_catalogue; }
    // The catalogue; asking before a locale was set is a programming error and throws.
    const AppLocalizations &l10n() const;
    const std::optional<AppLocale> &locale() const { return m_locale; }

    // Switches to the locale's catalogue; an unsupported locale throws and keeps the current one.
    void setLocale(const AppLocale &locale);
    // The locale a preference gives: its fixed language, else the first supported system locale.
    void applyLanguagePreference(AppLanguagePreference preference,
                                 const std::optional<QList<AppLocale>> &systemPreferredLocales);

Q_SIGNALS:
    void catalogueChanged();

private:
    AppLocalizationsDelegate m_delegate;
    std::optional<AppLocale> m_locale;
    std::shared_ptr<const AppLocalizations> m_catalogue;
};

} // namespace quintrel
