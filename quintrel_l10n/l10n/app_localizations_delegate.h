#pragma once

#include "quintrel_l10n/l10n/app_locale.h"

#include <memory>
#include <stdexcept>

namespace quintrel {

class AppLocalizations;

// Raised when a catalogue is asked for a language it does not have.
class AppLocalizationsLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new catalogue of the locale's language (by canonical code, so every variant such as
// pt_BR gets its language's class); throws AppLocalizationsLoadError for other languages.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const AppLocale &locale);

// How windows load the catalogue for a locale.
class AppLocalizationsDelegate {
public:
    // Loads at once, so a window has its texts in the same frame.
    std::shared_ptr<const AppLocalizations> load(const AppLocale &locale) const;
    // Catalogues never change while loaded, so a new delegate never forces a reload.
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};

} // namespace quintrel
