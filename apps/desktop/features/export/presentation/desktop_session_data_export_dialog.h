#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/export/desktop_save_destination.h"
#include "apps/desktop/features/export/desktop_session_data_export.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quintrel {

class AppLocalizations;

// The status line of a failed run.
QString desktopSessionDataExportFailureText(const AppLocalizations &l10n, DesktopSessionDataExportScopeKind kind,
                                            std::optional<DesktopSessionDataExportFailure> failure, int completed,
                                            int total);

// The modal session data export: the archive button, one button per interchange format, and a
// status area with progress, counts, the outcome and "Show in folder". Cannot be dismissed while
// the save panel is open or an export runs.
class DesktopSessionDataExportDialog final : public QDialog {
    Q_OBJECT
public:
    DesktopSessionDataExportDialog(std::shared_ptr<DesktopSessionDataExport> root, DesktopSessionDataExportScope scope,
                                   const AppLocalizations &l10n, DesktopFilePanels panels, QWidget *parent = nullptr);
    ~DesktopSessionDataExportDialog() override;

    DesktopSessionDataExportViewModel &viewModel() const { return *m_model; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct ExportButton;

    bool busy() const;
    void refresh();
    DesktopSessionDataExportViewModel::Chooser chooser() const;
    void start(std::function<QCoro::Task<>(std::shared_ptr<DesktopSessionDataExportViewModel>)> action);

    HeldCatalogue m_l10n;
    DesktopFilePanels m_panels;
    std::shared_ptr<DesktopSessionDataExportViewModel> m_model;
    Subscription m_listening;
    std::unique_ptr<ExportButton> m_archive;
    std::vector<std::unique_ptr<ExportButton>> m_formats;
    QProgressBar *m_progress;
    QLabel *m_progressText;
    QWidget *m_complete;
    QLabel *m_failed;
    QLabel *m_skipped;
    QPushButton *m_cancel;
    QPushButton *m_close;
};

// Shows the dialog window-modal; completes once it is closed.
QCoro::Task<> showDesktopSessionDataExportDialog(QWidget *parent, std::shared_ptr<DesktopSessionDataExport> root,
                                                 DesktopSessionDataExportScope scope, const AppLocalizations &l10n);

} // namespace quintrel
