#pragma once

// Small helpers every community screen shares: plain-text labels for texts that other members
// wrote, direction isolation for handles and lap times, the click target of rows and tiles,
// and the member avatar with its photo fetch.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QtWidgets/QAbstractScrollArea>

class QAbstractButton;
class QBoxLayout;
class QLabel;
class QToolButton;
class QUrl;

namespace quintrel {

class AppLocalizations;
class Clock;
class LocalizationService;
class TimerService;
struct AddComparisonLapSources;
struct LapVideoPairServices;

// What every community pane is given by the page.
struct CommunityScreenContext {
    LocalizationService *localization = nullptr; // required
    std::function<void(const QString &)> showMessage; // the window's snack bar; silent without it
    class CommunityPhotoCache *photos = nullptr;
    const Clock *clock = nullptr;
    TimerService *timers = nullptr;
    // The players of a friend's lap page's video band; none leaves the band out.
    std::shared_ptr<const LapVideoPairServices> lapVideoBand;
    // Where a friend's lap page adds laps from (the library, friends); none offers no add button.
    std::shared_ptr<const AddComparisonLapSources> comparisonSources;
    // Tests fix the text scale; otherwise the screen's is used.
    std::optional<double> textScale;

    double textScaleOf(const QWidget *widget) const;
    void say(const QString &text) const
    {
        if (showMessage)
            showMessage(text);
    }
};

// Left-to-right inside a sentence of either direction (a first-strong isolate would take
// an Arabic handle's direction; handles and times read left to right).
QString communityLtr(const QString &text);
// A name inside a sentence, isolated in its own direction (first strong character).
QString communityIsolated(const QString &name);
// The whole pixels a text needs to show uncut: eliding compares the exact advance, which
// QFontMetrics::horizontalAdvance rounds, often down.
int communityTextWidth(const QFont &font, const QString &text);
// A label that never reads its text as markup, so a name cannot pull in images or links.
QLabel *communityPlainLabel(const QString &text, QWidget *parent = nullptr);
// Adds a wrapped label centred across the column, in a row of its own: a column that centres
// a wrapped label itself gives it the height of the column's width, and cuts off the lines the
// narrower label needs above and below.
void addCommunityCentredText(QBoxLayout *column, QLabel *label);
// The first user-perceived character of the trimmed text, upper-cased; "?" when empty.
QString communityInitial(const QString &name);
// Only https photos, and http only on the loopback address (local backends and tests).
bool isCommunityPhotoUrlAllowed(const QUrl &url);

// Gives clickable rows and tiles the hand cursor and keeps their texts out of selection;
// the child's own press handling stays.
class CommunityClickTarget final : public QWidget {
    Q_OBJECT
public:
    CommunityClickTarget(QWidget *child, bool clickable, QWidget *parent = nullptr);
    bool isClickable() const { return m_clickable; }
    void setClickable(bool clickable);
    QWidget *child() const { return m_child; }

private:
    QWidget *m_child;
    bool m_clickable;
};

// The fixed texts of a pane, worded again after each language change: each is applied at once
// and again from the new catalogue, then the pane's own refresh runs for the texts it composes.
class CommunityWording final {
public:
    using Words = std::function<QString(const AppLocalizations &)>;

    CommunityWording(LocalizationService &localization, QObject *owner);
    ~CommunityWording();
    CommunityWording(const CommunityWording &) = delete;
    CommunityWording &operator=(const CommunityWording &) = delete;

    void add(std::function<void(const AppLocalizations &)> apply);
    void text(QLabel *label, Words words);
    void text(QAbstractButton *button, Words words);
    // A control named only by its tooltip (an icon button): tooltip and accessible name.
    void tip(QWidget *widget, Words words);
    // Runs after every change, once the fixed texts are applied.
    void onChange(std::function<void()> refresh);

private:
    void apply();

    LocalizationService &m_localization;
    std::vector<std::function<void(const AppLocalizations &)>> m_texts;
    std::vector<std::function<void()>> m_refreshes;
    QMetaObject::Connection m_connection;
};

// A segmented switch: checkable chips with an icon and a label, one of them current.
class CommunitySegments final : public QWidget {
    Q_OBJECT
public:
    explicit CommunitySegments(QWidget *parent = nullptr);
    QToolButton *add(const QString &key, const QString &icon, const QString &label, std::function<void()> onPicked);
    void setCurrent(int index);
    void setLabel(int index, const QString &label);

private:
    std::vector<QToolButton *> m_segments;
};

// Photos of other members, fetched once per address per run with time, size and pixel limits.
// A photo that fails stays failed for the run, and its avatar keeps the letter.
class CommunityPhotoCache final {
public:
    static constexpr qint64 kMaxBytes = 2 * 1024 * 1024;
    static constexpr int kMaxPixels = 4096 * 4096;

    explicit CommunityPhotoCache(TimerService &timers) : m_timers(timers) {}

    // The decoded photo when it is there; otherwise starts the fetch (once) and calls ready
    // when it succeeds, unless the cache is gone.
    std::optional<QImage> photo(const QString &url, std::function<void()> ready);
    int fetchesStarted() const { return m_started; }
    // True once the address has its answer, photo or failure.
    bool hasSettled(const QString &url) const
    {
        const auto found = m_entries.find(url);
        return found != m_entries.end() && (*found)->done;
    }

private:
    struct Entry {
        std::optional<QImage> image;
        bool done = false;
        std::vector<std::function<void()>> waiting;
    };
    TimerService &m_timers;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
    int m_started = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A named element over a painted row, or over a part of it, for automation and assistive tools.
struct CommunityRowElement {
    QString key; // object name; may be empty when only the spoken text matters
    QString name; // spoken label; the key when empty
    QString description;
    QRect rect; // visual row coordinates; empty: the whole row
    // When set the element is a button: focusable, pressed by Space or Enter and by assistive tools.
    std::function<void()> press;
};

// A list of equally tall painted rows that paints only what is in view, for tables of any
// length; the owner paints a row and answers clicks.
class CommunityRowList final : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter &, const QRect &, int row, bool hovered)>;
    using Clickable = std::function<bool(int row)>;

    CommunityRowList(int rowHeight, Painter painter, QWidget *parent = nullptr);
    void setRowCount(int count);
    void setRowHeight(int height);
    int rowCount() const { return m_count; }
    int rowHeight() const { return m_rowHeight; }
    void setClickable(Clickable clickable) { m_clickable = std::move(clickable); }
    // Elements of a row in view, the row's own and those of its parts: named elements that paint
    // nothing and pass the pointer on, so automation and assistive tools find them.
    void setRowElements(std::function<std::vector<CommunityRowElement>(int row)> elements);
    // Places the elements again, after what they depend on has changed.
    void refreshRowElements() { placeRowKeys(); }
    // The tooltip of a point in a row (row coordinates); none when empty.
    void setToolTips(std::function<QString(int row, QPoint inRow)> tips) { m_tips = std::move(tips); }
    QRect rowRect(int row) const; // viewport coordinates
    int rowAt(const QPoint &viewportPoint) const;
    int hoveredRow() const { return m_hovered; }

Q_SIGNALS:
    void rowClicked(int row, QPoint inRow);
    void scrolled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    void updateRange();
    void placeRowKeys();

    int m_rowHeight;
    Painter m_painter;
    Clickable m_clickable;
    std::function<QString(int, QPoint)> m_tips;
    std::function<std::vector<CommunityRowElement>(int)> m_elements;
    QList<QWidget *> m_keyElements;
    int m_count = 0;
    int m_hovered = -1;
};

// A circle with the member's initial, or their photo once it has loaded.
class CommunityAvatar final : public QWidget {
    Q_OBJECT
public:
    CommunityAvatar(const QString &name, int radius, QWidget *parent = nullptr);
    void setPhotoForTesting(CommunityPhotoCache *cache, const std::optional<QString> &url);
    const QString &initial() const { return m_initial; }
    bool showsPhoto() const { return m_photo.has_value(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initial;
    std::optional<QImage> m_photo;
};

} // namespace quintrel
