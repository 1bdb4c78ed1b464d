#pragma once

#include "apps/desktop/features/community/presentation/community_widgets.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/community/presentation/community_screen_types.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <QtGui/QStaticText>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace quintrel {

class DesktopGridHeaderCell;
class FeedViewModel;
class SharedSessionView;

enum class FeedColumn { driver, track, laps, bestLap, gps, date };
// A width per feed column, in the order above.
using FeedColumnWidths = std::array<int, 6>;

QString nameOf(FeedColumn column);
// The event's track name (its id without one), then " — " and the layout name when there is one.
QString feedTrackLabel(const ActivityEvent &event);
bool isFeedWide(double width, double textScale);

// The Activity section: friends' recent sessions as a sortable table (wide) or cards, more
// pages as the list nears its end, and a friend's session opened in place of the list.
class FeedPane final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        FeedViewModel *viewModel = nullptr; // required
        std::function<void(const OpenSharedSession &)> onOpen;
        std::function<void(const std::optional<SessionLapSummary> &)> onLap;
        SharedSessionAccess access;
    };

    FeedPane(Inputs inputs, CommunityScreenContext context, QWidget *parent = nullptr);
    ~FeedPane() override;

    void setOpenSession(const std::optional<OpenSharedSession> &open);
    void setActive(bool active) { m_active = active; }
    const DesktopGridSort<FeedColumn> &sort() const { return m_sort; }
    // The shown events in their sorted order.
    std::vector<ActivityEvent> rows() const;
    bool isWide() const { return m_wide; }
    bool isSorting() const { return m_sorting; }
    CommunityRowList *list() const { return m_list; }
    SharedSessionView *sessionView() const { return m_sessionView; }
    QCoro::Task<> changeSort(FeedColumn column);
    QCoro::Task<> open(ActivityEvent event);
    const std::optional<QString> &openingEventId() const { return m_opening; }
    // The texts the row's last paint laid out, each as shown and with its direction.
    QList<QStaticText> placedTextsForTesting(int row) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void onViewModelChanged();
    void refresh();
    void applyLayout();
    int dateColumnWidth() const;
    FeedColumnWidths columnWidths() const;
    void scheduleLoadMoreIfNeeded();
    void paintRow(QPainter &p, const QRect &rect, int row, bool hovered);
    QString relativeTime(const ActivityEvent &event) const;

    // A text of a row laid out once: where it goes in the row, in which font and colour.
    struct PlacedText {
        QStaticText text;
        QPointF at;
        int font = 0;
        QColor colour;
    };
    // The texts of a shown row, made on its first paint and kept until the rows change; their
    // layout is kept until the row's width or form changes.
    struct RowTexts {
        QString initial, handle, track, car, best, gps, when, absolute, laps;
        int layoutKey = -1;
        std::vector<PlacedText> placed;
        bool photoAsked = false;
        std::optional<QPoint> gpsIcon; // where the low-rate badge's icon goes
    };
    // A figure of a card over its label, or the low-rate badge (its icon, then the label).
    struct Figure {
        QString value, label;
        bool badge = false;
    };
    QList<Figure> figuresOf(const RowTexts &texts) const;
    int figureWidth(const Figure &figure) const;
    int compactRowHeight() const;
    RowTexts &textsOf(int row);
    void layOut(RowTexts &texts, const ActivityEvent &event, const QRect &row);
    const QPixmap &letterAvatar(const QString &initial);

    Inputs m_inputs;
    CommunityScreenContext m_context;
    CommunityWording m_wording;
    std::vector<std::optional<RowTexts>> m_texts;
    QFont m_body, m_small, m_title, m_mono, m_figure, m_label;
    QPixmap m_chevron, m_gpsBasic;
    QHash<QString, QPixmap> m_letters;
    DesktopGridSort<FeedColumn> m_sort {FeedColumn::date, false};
    // Each shown row's position in the feed's own list (the sorted list is never copied).
    std::vector<int> m_order;
    const ActivityEvent &eventAt(int row) const { return (*m_sortedFrom)[size_t(m_order[size_t(row)])]; }
    std::shared_ptr<const std::vector<ActivityEvent>> m_sortedFrom;
    DesktopGridSort<FeedColumn> m_sortedBy {FeedColumn::date, false};
    bool m_sorting = false;
    bool m_active = true;
    bool m_wide = true;
    FeedColumnWidths m_widths {};
    mutable std::optional<std::pair<QString, int>> m_dateWidth;
    bool m_checkQueued = false;
    bool m_lastLoading = false;
    std::optional<QString> m_opening;
    qint64 m_openGeneration = 0;
    QStackedWidget *m_layers = nullptr;
    QStackedWidget *m_listLayer = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_message = nullptr;
    QLabel *m_messageIcon = nullptr;
    QLabel *m_messageText = nullptr;
    QPushButton *m_retry = nullptr;
    QWidget *m_table = nullptr;
    QWidget *m_header = nullptr;
    QProgressBar *m_sortStrip = nullptr;
    std::vector<DesktopGridHeaderCell *> m_headers;
    CommunityRowList *m_list = nullptr;
    SharedSessionView *m_sessionView = nullptr;
    Subscription m_listening;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
