#pragma once

#include "apps/desktop/features/session_import/presentation/session_import_card.h"
#include "apps/desktop/features/session_import/presentation/session_import_pickers.h"
#include "quintrel_core/features/session_import/presentation/session_import_controller.h"
#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <map>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class LocalizationService;

// The import screen: shows one controller's phase and sends every decision back to it.
class SessionImportPage final : public QWidget {
    Q_OBJECT
public:
    // Without pickers the desktop dialogs ask the user.
    SessionImportPage(SessionImportController *controller, LocalizationService *localization, QWidget *parent = nullptr,
                      std::optional<SessionImportPagePickers> pickers = std::nullopt);
    ~SessionImportPage() override;

    // "Import", "Import 3 sessions" or "Import 2 of 3 sessions".
    static QString importButtonText(const AppLocalizations &l10n, int importTotal, qsizetype itemCount);
    static QString errorText(const AppLocalizations &l10n, const SessionImportController &controller);

Q_SIGNALS:
    void doneRequested();

private:
    void rebuild();
    QWidget *introView();
    QWidget *progressView(const QString &message);
    QWidget *reviewView();
    void showReview();
    void showCarPicker();
    void showTrackPicker(SessionImportItemPtr item);
    void pickStartTime(SessionImportItemPtr item);
    void openChannelMapping(SessionImportItemPtr item);
    QWidget *finalView(bool success);
    QLabel *warningsText(QWidget *parent) const;
    QString warningLines() const;

    SessionImportController *m_controller;
    LocalizationService *m_localization;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_body = nullptr;
    // The phase's main action, where the keyboard goes when the phase changes under it.
    QWidget *m_mainAction = nullptr;
    SessionImportPagePickers m_pickers;
    // Each card holds its item's state by reference: entries are added and dropped, never moved.
    std::map<SessionImportItemPtr, SessionImportCardState> m_cardStates;
    // The review on screen, kept while the phase stays review.
    QWidget *m_review = nullptr;
    QVBoxLayout *m_reviewColumn = nullptr;
    QPushButton *m_car = nullptr;
    QLabel *m_carName = nullptr;
    std::map<SessionImportItemPtr, SessionImportCard *> m_cards;
    QLabel *m_warnings = nullptr;
    QPushButton *m_confirm = nullptr;
    QList<QWidget *> m_reviewOrder;
    Subscription m_changes;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
