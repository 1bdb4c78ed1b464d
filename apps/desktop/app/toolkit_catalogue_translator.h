#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QTranslator>

namespace quintrel {

class AppLocalizations;

// Qt's own dialogs (the file dialogs, the message boxes' buttons) in the program's language
// from its own catalogue, for the texts Qt's shipped translations leave English: some languages
// have none at all, and others lack the file list's "Folder" and "Drive". The texts are copied
// out when it is made, so the toolkit may ask from any thread.
class ToolkitCatalogueTranslator final : public QTranslator {
    Q_OBJECT
public:
    explicit ToolkitCatalogueTranslator(const AppLocalizations &l10n, QObject *parent = nullptr);

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
        int n = -1) const override;
    bool isEmpty() const override { return m_texts.isEmpty(); }
    int textCount() const { return int(m_texts.size()); }

private:
    QHash<QByteArray, QString> m_texts;
};

} // namespace quintrel
