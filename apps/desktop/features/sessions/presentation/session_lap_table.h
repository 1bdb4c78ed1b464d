#pragma once

// The session's lap table over its review model: one row per lap (label, marks, time, gap,
// sectors, top speed, footage), the columns that do not fit the width left out in a fixed
// order, sorted by the headings, a lap selected by click or arrow keys and opened by a double
// click or Enter. Only the selection is written back to the model.

#include "apps/desktop/features/sessions/presentation/session_lap_columns.h"
#include "apps/desktop/features/sessions/session_review_model.h"
#include "quintrel_core/platform/subscription.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace quintrel {

class AppLocalizations;
class DesktopDataGrid;
struct DesktopGridEntry;
class LocalizationService;

// A lap's element of the workspace trails: "Lap N" for a timed lap, else its kind.
QString sessionLapTrailLabel(const AppLocalizations &l10n, const SessionLapSummary &lap);

// One lap's row: the figures and how each reads (timing colours, bests in bold, the best lap's
// star, the marks and footage icons with their tooltips).
DesktopGridEntry sessionLapTableEntry(
    const SessionReviewLapRow &row, const SessionReviewModel &model, const SessionLapColumns &columns, const AppLocalizations &l10n);

class SessionLapTable final : public QWidget {
    Q_OBJECT
public:
    using OpenLap = std::function<void(const SessionLapSummary &)>;

    // Without onOpenLap no lap opens; with it the row menu offers "Analyze lap N" too. A table
    // that does not scroll is as tall as its rows and leaves scrolling to the page around it.
    SessionLapTable(std::shared_ptr<SessionReviewModel> model, LocalizationService &localization, OpenLap onOpenLap,
        bool scrollable = true, QWidget *parent = nullptr);
    ~SessionLapTable() override;

    const SessionLapColumns &columns() const { return m_columns; }
    const SessionLapSort &sort() const { return m_sort; }
    DesktopDataGrid *grid() const { return m_grid; }
    // Tests fix the text scale; otherwise the screen's is used.
    void setTextScale(std::optional<double> scale);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refit();
    double widestLapLabel() const;
    void rebuild();
    std::optional<SessionLapSummary> lapOf(const QString &lapKey) const;

    std::shared_ptr<SessionReviewModel> m_keep;
    SessionReviewModel &m_model;
    LocalizationService &m_localization;
    OpenLap m_onOpenLap;
    bool m_scrollable = true;
    SessionLapSort m_sort{SessionLapColumn::lap, true};
    SessionLapColumns m_columns;
    std::optional<double> m_textScale;
    DesktopDataGrid *m_grid = nullptr;
    QLabel *m_empty = nullptr;
    QStackedLayout *m_stack = nullptr;
    Subscription m_listening;
};

} // namespace quintrel
