#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/export/desktop_day_export_view_model.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace quintrel {

class AppLocalizations;

// The day variant of the export dialog's body: what to export, the two options, the car and
// layout pickers of the optimal exports and the notes. It shows the view model's state and is
// rebuilt whenever the view model notifies.
class DesktopDayExportScopeSection final : public QWidget {
    Q_OBJECT
public:
    using InfoAction = std::function<void(std::optional<DesktopDayOptimalExportSummary>)>;

    DesktopDayExportScopeSection(const AppLocalizations &l10n, std::shared_ptr<DesktopDayExportViewModel> model,
                                 InfoAction showInfo, QWidget *parent = nullptr);

private:
    void addNotes(QVBoxLayout *layout);

    HeldCatalogue m_l10n;
    std::shared_ptr<DesktopDayExportViewModel> m_model;
};

} // namespace quintrel
