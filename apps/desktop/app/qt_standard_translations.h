#pragma once

#include "quintrel_l10n/l10n/app_locale.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class QTranslator;

namespace quintrel {

class AppLocalizations;
class ToolkitCatalogueTranslator;

// The toolkit's own texts (OK and Cancel, the file dialogs, the text fields' menus) in the
// program's language, from the translations the system's Qt ships, and from the program's own
// catalogue where those leave a dialog's text English.
class QtStandardTranslations {
public:
    // An empty folder is the one Qt was built to read its translations from.
    explicit QtStandardTranslations(QString folder = {});
    ~QtStandardTranslations();

    // Replaces the installed translations; English installs none, and a language Qt has none
    // for only the catalogue's. Whether Qt's own translation is installed now.
    bool apply(const AppLocale &locale, const AppLocalizations &l10n);

    // The file names tried for a locale, best first ("qtbase_pt_BR" for Portuguese, as Qt ships).
    static QStringList candidateNames(const AppLocale &locale);

private:
    QString m_folder;
    std::unique_ptr<QTranslator> m_installed;
    std::unique_ptr<ToolkitCatalogueTranslator> m_catalogue;
};

} // namespace quintrel
