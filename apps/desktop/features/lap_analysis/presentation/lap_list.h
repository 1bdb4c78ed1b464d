#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/lap_analysis/comparison_lap.h"
#include "apps/desktop/features/lap_analysis/lap_identity_color.h"

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace quintrel {

class AppLocalizations;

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
    // The menu the secondary click opens, built anew each time.
    void openColorMenu(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    LapListRowInputs m_inputs;
    HeldCatalogue m_l10n;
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

// Two pulses of a rounded primary outline over its parent when fired.
class LapListFlash final : public QWidget {
    Q_OBJECT
public:
    explicit LapListFlash(QWidget *decorated);
    void fire();
    bool isRunning() const;
    // |sin(t × π × pulses)|.
    static double strength(double t, bool reducedMotion);
    // Where a scroll area showing `value` of its content in a viewport `viewport` high goes to
    // bring the content rows top..bottom into view: the least move, the top first.
    static int scrollTargetFor(int value, int viewport, int top, int bottom);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scrollIntoView();

    QVariantAnimation *m_animation;
    QVariantAnimation *m_scroll;
};

} // namespace quintrel
