#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/lap_analysis/comparison_lap.h"
#include "apps/desktop/features/lap_analysis/lap_identity_color.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class DesktopButtonSpinner;
class DesktopElidedLabel;

// What one row of the lap list shows and does.
struct LapListRowInputs {
    ComparisonLap lap;
    bool isBase = false;
    bool canBeBase = false;
    bool ownsAllTimeBestLap = false;
    std::optional<qint64> gapMs;
    std::optional<QString> sourceLabel;
    std::function<void()> onSelectBase;
    std::function<void()> onToggleShown;
    std::function<void()> onRemove; // laps of other sessions only
    std::optional<QColor> drawnColor;
    std::optional<LapIdentityColor> chosenColor;
    std::function<void(std::optional<LapIdentityColor>)> onChooseColor;
    bool blocked = false;
};

// Colour of the lap time: purple or green for this session's best, muted for out and in laps.
QColor lapListTimeColor(const LapListRowInputs &row);
// The base badge's colour: the drawn colour, else the chosen one, else the gained green.
QColor lapListBaseColor(const LapListRowInputs &row);
// The gap text ("+0.42", "-1.05"), its colour, or the lap type's label for out and in laps.
std::pair<QString, QColor> lapListGapCell(const LapListRowInputs &row, const AppLocalizations &l10n);

// One lap: a primary click shows or hides it, a secondary click opens its colour menu.
class LapListRow final : public QWidget {
    Q_OBJECT
public:
    LapListRow(LapListRowInputs inputs, const AppLocalizations &l10n, QWidget *parent = nullptr);
    const LapListRowInputs &inputs() const { return m_inputs; }
    // The same lap with what the comparison now says of it; the row keeps its widgets and focus.
    void setInputs(LapListRowInputs inputs);
    // The menu the secondary click opens, built anew each time.
    void openColorMenu(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void applyInputs();

    LapListRowInputs m_inputs;
    HeldCatalogue m_l10n;
    QWidget *m_swatch = nullptr;
    QLabel *m_time = nullptr;
    DesktopElidedLabel *m_gap = nullptr;
    QWidget *m_base = nullptr;
    QGraphicsOpacityEffect *m_dim = nullptr;
};

// The laps section's list: a row per listed lap, the drawn-lap limit, the add button with its
// ring and the add failure. Takes each state in place: the rows of laps still listed keep their
// widgets, and with them the focus.
class LapListColumn final : public QWidget {
    Q_OBJECT
public:
    struct State {
        std::vector<LapListRowInputs> rows;
        bool full = false; // the limit of drawn laps is reached
        bool adding = false;
        bool addFailed = false;
    };
    // Without an add action there is no add button.
    LapListColumn(std::function<void()> onAdd, const AppLocalizations &l10n, QWidget *parent = nullptr);
    void setState(State state);
    LapListRow *rowFor(const QString &lapKey) const;

private:
    HeldCatalogue m_l10n;
    QVBoxLayout *m_rowsLayout = nullptr;
    std::vector<LapListRow *> m_rows;
    QLabel *m_limit = nullptr;
    QToolButton *m_add = nullptr;
    DesktopButtonSpinner *m_ring = nullptr;
    QLabel *m_failed = nullptr;
};

// The transparent box in the empty video band that points at the lap list.
class LapCompareBox final : public QWidget {
    Q_OBJECT
public:
    LapCompareBox(std::function<void()> onTap, const AppLocalizations &l10n, QWidget *parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    static constexpr int kComparePadding = 8;
    static QFont compareFont();

    std::function<void()> m_onTap;
    QString m_text;
};

// Two pulses of a rounded primary outline over its parent when fired, after an eased scroll
// that brings it into view; with reduced motion one pulse in a shorter time, and the scroll at once.
class LapListFlash final : public QWidget {
    Q_OBJECT
public:
    explicit LapListFlash(QWidget *decorated);
    void fire(bool reducedMotion);
    bool isRunning() const;
    int durationMs() const;
    // |sin(t × π × pulses)|.
    static double strength(double t, bool reducedMotion);
    // Where a scroll area showing `value` of its content in a viewport `viewport` high goes to
    // bring the content rows top..bottom into view: the least move, the top first.
    static int scrollTargetFor(int value, int viewport, int top, int bottom);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scrollIntoView(bool atOnce);

    QVariantAnimation *m_animation;
    QVariantAnimation *m_scroll;
    bool m_reduced = false;
};

} // namespace quintrel
