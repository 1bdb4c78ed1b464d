/*
 * Keeps up to two translators installed in the application: the program's catalogue and, over it,
 * a Qt translation file. Each call of apply takes the old pair out and builds the new one from the
 * names that candidateNames gives. Qt asks the translator installed last first, so the order of
 * installation decides whose text wins.
 */
#include "apps/desktop/app/qt_standard_translations.h"

#include "apps/desktop/app/toolkit_catalogue_translator.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLibraryInfo>
#include <QtCore/QTranslator>

namespace quintrel {

QtStandardTranslations::QtStandardTranslations(QString folder)
    : m_folder(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : std::move(folder))
{
}

QtStandardTranslations::~QtStandardTranslations()
{
    if (m_installed)
        QCoreApplication::removeTranslator(m_installed.get());
    if (m_catalogue)
        QCoreApplication::removeTranslator(m_catalogue.get());
}

QStringList QtStandardTranslations::candidateNames(const AppLocale &locale)
{
    // English gives no names, and apply reads the empty list as nothing to install.
    const QString language = canonicalLanguageCode(locale.languageCode).toLower();
    if (language.isEmpty() || language == QLatin1String("en"))
        return {};
    const QString base = QStringLiteral("qtbase_");
    QStringList names;
    // For zh with country HK the list becomes qtbase_zh_HK, qtbase_zh_TW, qtbase_zh. With TW the
    // first two are the same name, which removeDuplicates reduces to one.
    if (!locale.countryCode.isEmpty())
        names << base + language + QLatin1Char('_') + locale.countryCode.toUpper();
    // Qt ships Portuguese and Chinese only by region.
    if (language == QLatin1String("zh")) {
        const bool traditional = locale.scriptCode.compare(QLatin1String("Hant"), Qt::CaseInsensitive) == 0
            || locale.countryCode == QLatin1String("TW") || locale.countryCode == QLatin1String("HK");
        names << base + (traditional ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN"));
    } else if (language == QLatin1String("pt")) {
        names << base + QStringLiteral("pt_BR");
    }
    names << base + language;
    names.removeDuplicates();
    return names;
}

bool QtStandardTranslations::apply(const AppLocale &locale, const AppLocalizations &l10n)
{
    if (m_catalogue) {
        QCoreApplication::removeTranslator(m_catalogue.get());
        m_catalogue.reset();
    }
    // Installed first, so Qt's own translation, installed after it, is asked first.
    if (!candidateNames(locale).isEmpty()) {
        m_catalogue = std::make_unique<ToolkitCatalogueTranslator>(l10n);
        QCoreApplication::installTranslator(m_catalogue.get());
    }
    auto next = std::make_unique<QTranslator>();
    bool loaded = false;
    // The first file that loads wins, so a regional one is preferred to the plain language.
    for (const QString &name : candidateNames(locale)) {
        if (next->load(name, m_folder)) {
            loaded = true;
            break;
        }
    }
    // The old translation goes even when no new one was loaded; otherwise a switch from German to
    // English would leave the German texts in place.
    if (m_installed) {
        QCoreApplication::removeTranslator(m_installed.get());
        m_installed.reset();
    }
    if (!loaded) {
        const QStringList names = candidateNames(locale);
        // The program's catalogue has filled the dialogs' texts by now; only what it lacks stays English.
        if (!names.isEmpty())
            AppLog::of("desktop.l10n").info(
                QStringLiteral("No toolkit translation for this language; its dialogs take their texts from the program's catalogue."),
                {{"locale", locale.toString()}, {"catalogueTexts", m_catalogue ? m_catalogue->textCount() : 0}});
        return false;
    }
    QCoreApplication::installTranslator(next.get());
    m_installed = std::move(next);
    return true;
}

} // namespace quintrel
