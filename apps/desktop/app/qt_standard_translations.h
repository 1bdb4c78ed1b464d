#pragma once

#include "quintrel_l10n/l10n/app_locale.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class QTranslator;

namespace quintrel {

// The toolkit's own texts (OK and Cancel, the file dialogs, the text fields' menus) in the
// program's language, from the translations the system's Qt ships.
class QtStandardTranslations {
public:
    // An empty folder is the one Qt was built to read its translations from.
    explicit QtStandardTranslations(QString folder = {});
    ~QtStandardTranslations();

    // Replaces the installed translation; English, or a language Qt has none for, installs none.
    // Whether a translation is installed now.
    bool apply(const AppLocale &locale);

    // The file names tried for a locale, best first ("qtbase_pt_BR" for Portuguese, as Qt ships).
    static QStringList candidateNames(const AppLocale &locale);

private:
    QString m_folder;
    std::unique_ptr<QTranslator> m_installed;
};

} // namespace quintrel
