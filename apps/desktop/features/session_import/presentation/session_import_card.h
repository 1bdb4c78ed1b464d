#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "quintrel_core/features/session_import/presentation/session_import_item.h"

#include <QtWidgets/QFrame>

#include <functional>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;

// What a card remembers across the review's rebuilds; the page keeps one per item.
struct SessionImportCardState {
    bool expanded = false;
    bool comparisonOpen = false;
    bool seen = false;
};

struct SessionImportCardActions {
    std::function<void()> changeTrack;
    std::function<void()> pickStartTime;
    std::function<void()> openChannelMapping;
    std::function<void(bool)> setIncluded;
    // Picks one of the ranked layouts the card offers when none was believable enough to preselect.
    std::function<void(const TestTrack &)> chooseTrack;
};

// One reviewed log: include switch, track, start, laps and their comparison with the source,
// channels, and the duplicate notice. Collapses to a summary line when nothing needs the user.
class SessionImportCard final : public QFrame {
    Q_OBJECT
public:
    // item and state must outlive the card; state follows what the card shows.
    SessionImportCard(qsizetype index, const SessionImportItem &item, bool multiple, SessionImportCardState &state,
                      const AppLocalizations &l10n, SessionImportCardActions actions, QWidget *parent = nullptr);

    qsizetype index() const { return m_index; }
    bool multiple() const { return m_multiple; }
    // Shows the item's current state, changing only the parts that differ (attention reopens the card).
    void refresh();

    static bool lapsDisagree(const SessionImportItem &item);
    static bool needsAttention(const SessionImportItem &item);
    // "Mar 9, 2025, 2:05 PM" in the catalogue's locale.
    static QString formatStartedAt(const QDateTime &start, const AppLocalizations &l10n);
    // Track, start and laps that exist, joined by " · ".
    static QString summaryLine(const SessionImportItem &item, const AppLocalizations &l10n);
    static QString channelLine(const SessionImportItem &item, const AppLocalizations &l10n);
    static QString comparisonSubtitle(const QString &source, const ImportLapComparison &comparison,
                                      const AppLocalizations &l10n);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void showParts();
    void showBody(bool shownExpanded);
    void addExpandedParts(QWidget *holder, QVBoxLayout *body);
    QWidget *comparisonSection(const ImportLapComparison &comparison, QWidget *holder);

    qsizetype m_index;
    const SessionImportItem &m_item;
    bool m_multiple;
    SessionImportCardState &m_state;
    HeldCatalogue m_l10n;
    SessionImportCardActions m_actions;
    QWidget *m_header = nullptr;
    QHBoxLayout *m_headerRow = nullptr;
    QVBoxLayout *m_titles = nullptr;
    QCheckBox *m_include = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_summary = nullptr;
    QString m_summaryText;
    QToolButton *m_arrow = nullptr;
    QWidget *m_body = nullptr;
    QString m_bodyShape;
};

} // namespace quintrel
