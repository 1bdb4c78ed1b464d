#pragma once

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <memory>

namespace quintrel {

// The catalogue a widget reads its texts from, kept alive while the widget holds it: a language
// change frees the old catalogue only once every holder took the new one. A catalogue nobody
// shares (one a test made on its own) is only pointed at.
class HeldCatalogue {
public:
    HeldCatalogue(const AppLocalizations &l10n) // NOLINT: stands in for the reference it replaces
        : m_held(l10n.weak_from_this().lock())
        , m_l10n(&l10n)
    {
    }

    const AppLocalizations &operator*() const { return *m_l10n; }
    const AppLocalizations *operator->() const { return m_l10n; }
    const AppLocalizations &get() const { return *m_l10n; }
    operator const AppLocalizations &() const { return *m_l10n; } // NOLINT: as the reference did

private:
    std::shared_ptr<const AppLocalizations> m_held;
    const AppLocalizations *m_l10n;
};

} // namespace quintrel
