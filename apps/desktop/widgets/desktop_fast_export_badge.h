#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include <QCoro/QCoroTask>

#include <QtWidgets/QPushButton>

namespace quintrel {

class AppLocalizations;

// The "Fast" chip shown next to an export that encodes several parts at once; a click opens
// the explanation. The surface ("export_dialog", "background_tasks") only goes into the log.
class DesktopFastExportBadge final : public QPushButton {
    Q_OBJECT
public:
    DesktopFastExportBadge(QString surface, const AppLocalizations &l10n, QWidget *parent = nullptr);

    const QString &surface() const { return m_surface; }

private:
    QString m_surface;
    HeldCatalogue m_l10n;
};

// Shows why an export is fast, modally; completes once it is closed.
QCoro::Task<> showDesktopFastExportExplanation(QWidget *parent, const AppLocalizations &l10n, QString surface);

} // namespace quintrel
