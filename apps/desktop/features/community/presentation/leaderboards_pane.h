#pragma once

#include "apps/desktop/features/community/presentation/community_widgets.h"
#include "apps/desktop/widgets/desktop_grid_sort.h"

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/features/tracks/domain/test_track.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QFont>
#include <QtGui/QPixmap>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QStackedWidget;

namespace quintrel {

class DesktopGridHeaderCell;
class DesktopWrapRow;
class FriendsViewModel;
class LeaderboardViewModel;

enum class LeaderboardColumn { rank, driver, car, time };

QString nameOf(LeaderboardColumn column);

// A board row with the position it was loaded at (fastest first), kept under any sort.
struct RankedLeaderboardEntry {
    int rank = 0;
    LeaderboardEntry entry;
    bool operator==(const RankedLeaderboardEntry &) const = default;
};

std::vector<RankedLeaderboardEntry> sortLeaderboardEntries(const std::vector<LeaderboardEntry> &entries,
    const DesktopGridSort<LeaderboardColumn> &sort);

// A row of the track picker: a track, or a header (group) or divider.
struct LeaderboardPickerRow {
    std::optional<TestTrack> track;
    bool header = false;
    bool operator==(const LeaderboardPickerRow &) const = default;
};

// Matches by display name (any case), sorted by display name; without a search the member's
// own tracks come first under a header.
std::vector<LeaderboardPickerRow> leaderboardTrackPickerRows(
    const std::vector<TestTrack> &tracks, const QSet<QString> &myTrackKeys, const QString &query);

// The picker dialog; none when dismissed.
std::optional<TestTrack> showLeaderboardTrackPicker(QWidget *parent, const LocalizationService &localization,
    const QSet<QString> &myTrackKeys, const std::optional<QString> &selectedId, const std::vector<TestTrack> &tracks);

// The track selector: at most 420 wide, its text on one line cut with an ellipsis.
class LeaderboardTrackSelector final : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;
    explicit LeaderboardTrackSelector(QWidget *parent = nullptr);
    // A track name is shown isolated in its own direction; a sentence of the page is not.
    void setFullText(const QString &text, bool isName = false);
    const QString &fullText() const { return m_fullText; }
    // The small label that sits on the field's top border.
    void setFloatingLabel(const QString &label);
    const QString &floatingLabel() const { return m_label; }
    QSize sizeHint() const override;
    // The field's frame: below the upper half of the floating label.
    QRect frameRect() const;
    // Where the drop-down arrow is drawn: after the text, at the end edge.
    QRect arrowRect() const;
    // Where the text goes: after the icon at the start edge, clear of the arrow.
    QRect textRect() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kArrowSize = 18;
    static constexpr int kArrowInset = 10;
    static constexpr int kIconInset = 12;
    static constexpr int kGap = 6;
    QRect iconRect() const;
    void elide();
    QString m_fullText;
    bool m_isName = false;
    QString m_label;
};

// The leaderboards section: track selector, global/friends switch and the sortable board with
// the befriend menu on other drivers' names.
class LeaderboardsPane final : public QWidget {
    Q_OBJECT
public:
    using TrackPicker = std::function<std::optional<TestTrack>(
        QWidget *, const QSet<QString> &, const std::optional<QString> &, const std::vector<TestTrack> &)>;

    LeaderboardsPane(LeaderboardViewModel &model, FriendsViewModel &friends, CommunityScreenContext context,
        TrackPicker picker = {}, QWidget *parent = nullptr);
    ~LeaderboardsPane() override;

    const std::vector<RankedLeaderboardEntry> &rows() const { return m_rows; }
    const DesktopGridSort<LeaderboardColumn> &sort() const { return m_sort; }
    void clickHeader(LeaderboardColumn column);
    // The driver menu of a row, shown under the name; none when the row has no menu.
    QMenu *openDriverMenu(int row);
    CommunityRowList *list() const { return m_list; }
    QCoro::Task<> pickTrack();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void rebuildRows();
    QWidget *loadingPage();
    QWidget *failurePage();
    QWidget *messagePage(const QString &text);
    const QPixmap &gpsIcon(GpsQualityTier tier) const;
    struct DriverParts {
        QString name, you, gps;
        GpsQualityTier tier = GpsQualityTier::unknown;
        QRect nameRect, youRect, badgeRect; // left to right in the row
    };
    void paintRow(QPainter &p, const QRect &rect, int row, bool hovered) const;
    int rankWidth() const;
    QRect driverRect(const QRect &rowRect) const;
    bool hasDriverMenu(const LeaderboardEntry &entry) const;
    DriverParts driverParts(const RankedLeaderboardEntry &ranked, const QRect &rowRect) const;
    QString toolTipAt(int row, QPoint inRow) const;
    std::vector<CommunityRowElement> rowElements(int row);

    LeaderboardViewModel &m_model;
    FriendsViewModel &m_friends;
    CommunityScreenContext m_context;
    CommunityWording m_wording;
    TrackPicker m_picker;
    DesktopGridSort<LeaderboardColumn> m_sort {LeaderboardColumn::rank, true};
    std::vector<RankedLeaderboardEntry> m_rows;
    QFont m_bodyFont, m_boldFont, m_smallFont, m_monoFont;
    // The widths of the two fixed badge texts, measured once.
    int m_youWidth = 0, m_gpsBasicWidth = 0;
    // Drawn the first time a row shows its tier.
    mutable QPixmap m_gpsHigh, m_gpsBasic;
    DesktopWrapRow *m_controls = nullptr;
    LeaderboardTrackSelector *m_trackSelector = nullptr;
    CommunitySegments *m_scope = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_messagePage = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_failure = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_table = nullptr;
    std::vector<DesktopGridHeaderCell *> m_headers;
    CommunityRowList *m_list = nullptr;
    QPointer<QMenu> m_menu;
    Subscription m_listening;
    Subscription m_friendsListening;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
