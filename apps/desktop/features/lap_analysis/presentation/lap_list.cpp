/*
 * Shows the laps of a comparison as rows that can be drawn, coloured, made the base or removed.
 * State flows one way: the column matches each incoming row to an existing widget by lap key, and
 * that widget copies its inputs into its swatch, time, gap and base cell. A press changes nothing
 * by itself; it calls a callback from the inputs, and the result is seen when the next state
 * arrives. The compare box and the flash stand apart from this: one calls its callback on a tap,
 * the other lies over a widget, scrolls it into view and pulses when fired.
 */
#include "apps/desktop/features/lap_analysis/presentation/lap_list.h"

#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_button_spinner.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"

#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

namespace {

// Opaque ARGB values of their own, not theme roles. They are read through QColor::fromRgba, which
// keeps the alpha byte, so the leading FF matters: with 00 there the text would be invisible.
constexpr QRgb kLapListAllTimeBest = 0xFFC084FC;
constexpr QRgb kLapListSessionBest = 0xFF6EE7B7;
constexpr QRgb kLapListFaster = 0xFF30D158;
constexpr QRgb kLapListSlower = 0xFFE5484D;

QColor lapListMuted() { return DesktopColors::of(DesktopColors::onSurfaceVariant); }

// Small plain text: the label roles' wide letter spacing is for labels, not for these lines.
QFont lapListSmallText(double pixelSize)
{
    QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
    DesktopTheme::setTextSize(font, pixelSize);
    return font;
}

QLabel *lapListLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // Left to itself QLabel guesses the format, and a source name holding something like "<b>"
    // would be read as markup. Plain text shows it as typed.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

// The shown swatch: filled in the drawn colour, an outline otherwise. A check box of its own
// for the keyboard: it takes Tab and Space shows or hides the lap.
class LapShownSwatch final : public QAbstractButton {
public:
    explicit LapShownSwatch(QWidget *parent) : QAbstractButton(parent)
    {
        // The size is fixed because the painting fills whatever rectangle it gets, and the row's
        // layout must neither stretch nor squeeze the square.
        setFixedSize(12, 12);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    void setDrawn(std::optional<QColor> color)
    {
        m_color = color;
        // The checked state mirrors whether there is a colour, so assistive tools report the same
        // thing the fill shows. As nextCheckState() does nothing, this call is what moves it.
        setChecked(color.has_value());
        update();
    }

protected:
    // The model decides: a press asks it, and the next state comes back with the row's inputs.
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_color.value_or(DesktopColors::of(DesktopColors::outlineVariant)), 1.5));
        p.setBrush(m_color ? QBrush(*m_color) : QBrush(Qt::NoBrush));
        // The inset is half of the 1.5 pen, which keeps the stroke inside the widget: a side of 12
        // becomes a path of 10.5, and the pen adds 0.75 at each end.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }

private:
    std::optional<QColor> m_color;
};

// The base cell: the base lap's badge, a hollow radio on a lap that can be the base, else an
// empty cell 30 wide. One control whatever it shows, so that the focus stays on it when the lap
// it was pressed on becomes the base.
class LapBaseToggle final : public QAbstractButton {
public:
    LapBaseToggle(const QString &key, const AppLocalizations &l10n, QWidget *parent)
        : QAbstractButton(parent)
        , m_key(key)
        , m_badge(l10n.deltaReferenceShort().toUpper())
        , m_tip(l10n.desktopLapAnalysisSetReference())
    {
        setCheckable(true);
        // The radio's hint waits a little longer than the style's other tips.
        m_tipDelay = new QTimer(this);
        m_tipDelay->setObjectName(QStringLiteral("lap-analysis-base-tip-delay"));
        m_tipDelay->setSingleShot(true);
        m_tipDelay->setInterval(500);
        // The state may change during the wait, for example when the lap becomes the base and its
        // tip is emptied, so both the pointer and the text are checked again when the timer fires.
        connect(m_tipDelay, &QTimer::timeout, this, [this] {
            if (underMouse() && !toolTip().isEmpty())
                QToolTip::showText(QCursor::pos(), toolTip(), this, rect());
        });
        setAccessibleName(m_tip);
    }
    // Sets everything that depends on the state in one go: check, object name, tip, focus, cursor
    // and size. The base wins over canBeBase: with both true the cell shows the badge, has no tip
    // and cannot be selected.
    void setState(bool isBase, bool canBeBase, const QColor &color)
    {
        m_isBase = isBase;
        m_canBeBase = canBeBase;
        m_color = color;
        setChecked(isBase);
        // The name changes with the state, so code that finds this widget by name has to look it
        // up again after the base has moved to another lap.
        setObjectName((isBase ? QStringLiteral("lap-analysis-base-") : QStringLiteral("lap-analysis-set-base-")) + m_key);
        setToolTip(!isBase && canBeBase ? m_tip : QString());
        // The badge keeps its focus policy although a press on it does nothing, so focus is not
        // lost when the radio just pressed turns into it. An empty cell is no Tab stop.
        setFocusPolicy(isBase || canBeBase ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(!isBase && canBeBase ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setFixedSize(isBase ? badgeSize() : QSize(30, 20));
        update();
    }
    // Asked by the row when the button is clicked: the click signal also comes from the badge and
    // from an empty cell, and neither may select a base.
    bool canSelect() const { return m_canBeBase && !m_isBase; }

protected:
    // As with the swatch, a click leaves the check alone; setState() sets it once the base has
    // really moved.
    void nextCheckState() override {}
    // The ToolTip event is consumed so that the style's own tip does not appear ahead of the
    // delayed one. Enter and Leave only run the timer and still go on to the base class, which
    // needs them for its hover handling.
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ToolTip:
            return true; // shown by the delay above
        case QEvent::Enter:
            m_tipDelay->start();
            break;
        case QEvent::Leave:
            m_tipDelay->stop();
            break;
        default:
            break;
        }
        return QAbstractButton::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_isBase) {
            QColor fill = m_color;
            fill.setAlphaF(0.18);
            QColor border = m_color;
            border.setAlphaF(0.7);
            p.setPen(QPen(border, 1));
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            p.setFont(badgeFont());
            p.setPen(m_color);
            p.drawText(rect(), Qt::AlignCenter, m_badge);
        } else if (m_canBeBase) {
            QColor radio = lapListMuted();
            radio.setAlphaF(0.55);
            p.setFont(DesktopTheme::iconFont(12));
            p.setPen(radio);
            p.drawText(rect(), Qt::AlignCenter, QStringLiteral("radio_button_unchecked"));
        }
    }

private:
    static QFont badgeFont()
    {
        QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
        font.setPixelSize(9);
        font.setBold(true);
        // Spaced letters would break the joins of Arabic words.
        if (QGuiApplication::layoutDirection() != Qt::RightToLeft)
            font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        return font;
    }
    QSize badgeSize() const
    {
        // Measured with the same font that paints the badge, or the text would not fit. Each side
        // adds 5 of padding and 1 of border, above and below 1 and 1: a text 20 wide and 11 high
        // gives a badge of 32 by 15.
        const QFontMetrics metrics(badgeFont());
        return {metrics.horizontalAdvance(m_badge) + 2 * 5 + 2, metrics.height() + 2 * 1 + 2};
    }

    QString m_key;
    QString m_badge;
    QString m_tip;
    QTimer *m_tipDelay = nullptr;
    bool m_isBase = false;
    bool m_canBeBase = false;
    QColor m_color;
};

QIcon lapColourChipIcon(const QColor &color)
{
    QPixmap pixmap(12, 12);
    // A new pixmap holds undefined pixels; without this the corners outside the rounded square
    // could show them.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(0, 0, 12, 12), 3, 3);
    return QIcon(pixmap);
}

QString lapColourName(LapIdentityColor color, const AppLocalizations &l10n)
{
    // There is no default case, so a compiler can warn when a colour is added to the enum without
    // a name here. Green leaves the switch and takes the return below it, which also gives the
    // function a result on every path.
    switch (color) {
    case LapIdentityColor::amber:
        return l10n.desktopLapAnalysisLapColourAmber();
    case LapIdentityColor::purple:
        return l10n.desktopLapAnalysisLapColourPurple();
    case LapIdentityColor::pink:
        return l10n.desktopLapAnalysisLapColourPink();
    case LapIdentityColor::blue:
        return l10n.desktopLapAnalysisLapColourBlue();
    case LapIdentityColor::teal:
        return l10n.desktopLapAnalysisLapColourTeal();
    case LapIdentityColor::green:
        break;
    }
    return l10n.desktopLapAnalysisLapColourGreen();
}

constexpr int kColourMenuMarkSize = 16;
constexpr int kColourMenuMarkInset = 8;

// Qt's menu draws no check mark on an item that has an icon, and every colour has its chip: the
// chosen item's mark is drawn at its trailing end by a layer over the menu.
class LapColourMenuMarks final : public QWidget {
public:
    explicit LapColourMenuMarks(QMenu *menu) : QWidget(menu), m_menu(menu)
    {
        setObjectName(QStringLiteral("lap-analysis-colour-marks"));
        // The layer covers the whole menu, so without this it would take the hover and the clicks
        // meant for the items below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        menu->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The menu gets its final size only when it is shown, so the layer is fitted then and on
        // each later resize, and raised to stay on top. The false returned below lets the menu
        // handle the event as usual.
        if (watched == m_menu && (event->type() == QEvent::Show || event->type() == QEvent::Resize)) {
            setGeometry(m_menu->rect());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QPixmap mark = desktopIconPixmap(QStringLiteral("check"), DesktopColors::of(DesktopColors::primary), kColourMenuMarkSize);
        for (QAction *action : m_menu->actions()) {
            if (!action->isChecked())
                continue;
            const QRect item = m_menu->actionGeometry(action);
            // QRect::right() is the last pixel inside, hence the + 1. For an item from 0 to 199
            // the mark starts at 200 - 8 - 16 = 176 and ends 8 short of the edge; from right to
            // left it starts 8 in from the left.
            const int x = layoutDirection() == Qt::RightToLeft ? item.left() + kColourMenuMarkInset
                                                                : item.right() + 1 - kColourMenuMarkInset - kColourMenuMarkSize;
            p.drawPixmap(x, item.center().y() - kColourMenuMarkSize / 2, mark);
        }
    }

private:
    QMenu *m_menu;
};

} // namespace

QColor lapListTimeColor(const LapListRowInputs &row)
{
    // The best colours are for laps of this session only. A best lap of another origin gets the
    // plain colour of a timed lap, and a lap that is not timed is muted.
    const auto &lap = row.lap.lap();
    if (row.lap.origin() == ComparisonLapOrigin::thisSession && lap.isBest)
        return QColor::fromRgba(row.ownsAllTimeBestLap ? kLapListAllTimeBest : kLapListSessionBest);
    return lap.type == SessionLapType::timed ? DesktopColors::of(DesktopColors::onSurface) : lapListMuted();
}

QColor lapListBaseColor(const LapListRowInputs &row)
{
    // The badge follows the colour seen on the charts, then the one chosen for a lap not drawn
    // now. The last return gives a base with neither a colour to paint with.
    if (row.drawnColor)
        return *row.drawnColor;
    if (row.chosenColor)
        return colorOf(*row.chosenColor);
    return QColor::fromRgba(kLapListFaster);
}

std::pair<QString, QColor> lapListGapCell(const LapListRowInputs &row, const AppLocalizations &l10n)
{
    const auto &lap = row.lap.lap();
    // The kind is tested before the gap, so a lap that is not timed shows its kind's name even if
    // it carries a gap. A timed lap without a gap gets an empty text, which clears the cell when a
    // row is updated.
    if (lap.type != SessionLapType::timed)
        return {SessionLapTypeLocalizations::localizedLabel(lap.type, l10n), lapListMuted()};
    if (!row.gapMs)
        return {QString(), lapListMuted()};
    // The sign picks the colour: -250 ms takes the faster one, 120 ms the slower one, and so does
    // a gap of exactly 0.
    return {formatSignedSeconds(std::chrono::milliseconds(*row.gapMs)), QColor::fromRgba(*row.gapMs < 0 ? kLapListFaster : kLapListSlower)};
}

LapListRow::LapListRow(LapListRowInputs inputs, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_l10n(l10n)
{
    // Read from m_inputs, since the parameter was moved from in the initializer list. The key goes
    // into the child widgets' names once, so a row must keep the same lap for its whole life.
    const QString key = m_inputs.lap.key();
    setObjectName(QStringLiteral("lap-list-") + key);
    setCursor(Qt::PointingHandCursor);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 5, 4, 5);
    column->setSpacing(2);
    auto *line = new QHBoxLayout();
    line->setSpacing(0);
    column->addLayout(line);

    auto *swatch = new LapShownSwatch(this);
    swatch->setObjectName(QStringLiteral("lap-analysis-show-") + key);
    swatch->setAccessibleName(l10n.desktopLapAnalysisShowOnCharts());
    // The button accepts a left press, so it does not reach the row's mousePressEvent() as well;
    // otherwise one click would toggle the lap twice. The callback is looked up at the click, so
    // it is the one from the latest inputs.
    connect(swatch, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onToggleShown)
            m_inputs.onToggleShown();
    });
    m_swatch = swatch;
    line->addWidget(swatch);
    line->addSpacing(8);
    const bool optimal = isOptimalOrigin(m_inputs.lap.origin());
    // The optimal lap has no number, but its label stays with the fixed width set below, so the
    // times of all rows start at the same place.
    auto *number = lapListLabel(optimal ? QString() : QString::number(m_inputs.lap.lap().number), DesktopTheme::monospaceFont(12), lapListMuted(), this);
    number->setFixedWidth(22);
    number->setAlignment(Qt::AlignCenter);
    line->addWidget(number);
    m_time = lapListLabel(formatLapDurationMs(m_inputs.lap.lap().durationMs), DesktopTheme::monospaceFont(13), lapListTimeColor(m_inputs), this);
    m_time->setObjectName(QStringLiteral("lap-analysis-time-") + key);
    line->addWidget(m_time);
    line->addSpacing(8);
    // A lap kind's name ("Vuelta de entrada") may be longer than the narrow panel leaves it:
    // it ends in an ellipsis instead of widening the panel past its edge.
    m_gap = new DesktopElidedLabel(QString(), this);
    m_gap->setFont(DesktopTheme::monospaceFont(11.5));
    m_gap->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_gap->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_gap->setObjectName(QStringLiteral("lap-analysis-gap-") + key);
    line->addWidget(m_gap, 1);
    line->addSpacing(4);
    auto *base = new LapBaseToggle(key, l10n, this);
    connect(base, &QAbstractButton::clicked, this, [this, base] {
        if (base->canSelect() && m_inputs.onSelectBase)
            m_inputs.onSelectBase();
    });
    m_base = base;
    line->addWidget(base, 0, Qt::AlignVCenter);
    // Whether the button exists is settled here once. Its handler still tests the callback,
    // because later inputs may come without one.
    if (m_inputs.onRemove) {
        auto *remove = makeDesktopIconButton(QStringLiteral("lap-analysis-remove-") + key, QStringLiteral("close"),
                                             l10n.desktopLapAnalysisRemoveAddedLap(), this, 16);
        connect(remove, &QToolButton::clicked, this, [this] {
            if (m_inputs.onRemove)
                m_inputs.onRemove();
        });
        line->addWidget(remove);
    }
    if (m_inputs.sourceLabel) {
        auto *source = lapListLabel(*m_inputs.sourceLabel, lapListSmallText(10.5), lapListMuted(), this);
        source->setObjectName(QStringLiteral("lap-analysis-source-") + key);
        source->setContentsMargins(34, 0, 0, 0);
        source->setToolTip(l10n.desktopLapAnalysisAddedLapNoVideo());
        column->addWidget(source);
    }
    // The row owns this effect, which dims it together with all its children.
    m_dim = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(m_dim);
    // Has to come last: it writes to the swatch, time, gap, base cell and effect, which must all
    // exist by then.
    applyInputs();
}

// Expects inputs for the same lap the row was built with, as the number, the duration and the
// object names are not written again. setState() keeps to this by finding the row through its key.
void LapListRow::setInputs(LapListRowInputs inputs)
{
    m_inputs = std::move(inputs);
    applyInputs();
}

void LapListRow::applyInputs()
{
    // What a change of the comparison can move: drawn and chosen colours, the base, the gap and
    // the limit; the lap itself, its source and whether it can be removed stay with the row.
    auto *swatch = static_cast<LapShownSwatch *>(m_swatch);
    // The cast holds because the constructor stores a LapShownSwatch in m_swatch; the base cell
    // further down relies on the same. A change of type there must be made here too.
    swatch->setDrawn(m_inputs.drawnColor);
    if (m_inputs.blocked)
        swatch->setToolTip(m_l10n->desktopLapAnalysisDrawnLapLimit(6));
    else
        swatch->setToolTip((m_inputs.drawnColor ? m_l10n->desktopLapAnalysisHideFromCharts() : m_l10n->desktopLapAnalysisShowOnCharts())
                           + u'\n' + m_l10n->desktopLapAnalysisLapColourHint());
    const bool bold = m_inputs.isBase || m_inputs.lap.lap().isBest;
    m_time->setFont(DesktopTheme::monospaceFont(13, bold ? 700 : 400));
    QPalette timePalette = m_time->palette();
    timePalette.setColor(QPalette::WindowText, lapListTimeColor(m_inputs));
    m_time->setPalette(timePalette);
    const auto [gapText, gapColor] = lapListGapCell(m_inputs, *m_l10n);
    m_gap->setFullText(gapText);
    // The label may cut a long text short, so the tip repeats it whole. An empty gap empties the
    // tip as well.
    m_gap->setToolTip(gapText);
    QPalette gapPalette = m_gap->palette();
    gapPalette.setColor(QPalette::WindowText, gapColor);
    m_gap->setPalette(gapPalette);
    static_cast<LapBaseToggle *>(m_base)->setState(m_inputs.isBase, m_inputs.canBeBase, lapListBaseColor(m_inputs));
    m_dim->setOpacity(m_inputs.blocked ? 0.45 : 1.0);
    // A disabled effect lets the row paint directly; enabled, it renders the row to a pixmap
    // first, a cost worth paying only while the row is dimmed.
    m_dim->setEnabled(m_inputs.blocked);
    update();
}

void LapListRow::paintEvent(QPaintEvent *)
{
    // A lap that is not drawn paints no background. A drawn one gets a 10 % tint and a full-colour
    // stripe 2 wide at the side where reading starts: x = 0, or 238 in a row 240 wide laid out
    // from right to left.
    if (!m_inputs.drawnColor)
        return;
    QPainter p(this);
    QColor fill = *m_inputs.drawnColor;
    fill.setAlphaF(0.1);
    p.fillRect(rect(), fill);
    const int x = layoutDirection() == Qt::RightToLeft ? width() - 2 : 0;
    p.fillRect(QRect(x, 0, 2, height()), *m_inputs.drawnColor);
}

void LapListRow::mousePressEvent(QMouseEvent *event)
{
    // Acts on the press, not the release. Presses that a child does not accept arrive here too, so
    // a right click on the swatch also opens the colour menu.
    if (event->button() == Qt::LeftButton) {
        if (m_inputs.onToggleShown)
            m_inputs.onToggleShown();
    } else if (event->button() == Qt::RightButton) {
        openColorMenu(event->globalPosition().toPoint());
    }
}

void LapListRow::openColorMenu(QPoint globalPosition)
{
    auto *menu = new QMenu(this);
    // Every right click builds a new menu; without this each one would stay alive as a child of
    // the row until the row itself is deleted.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("lap-analysis-colour-menu"));
    const QString key = m_inputs.lap.key();
    // A copy, so the menu keeps calling the callback it was opened with even if setInputs()
    // replaces the row's inputs while it is open.
    const auto choose = m_inputs.onChooseColor;
    for (const auto color : {LapIdentityColor::teal, LapIdentityColor::green, LapIdentityColor::amber, LapIdentityColor::purple,
                             LapIdentityColor::pink, LapIdentityColor::blue}) {
        QAction *action = menu->addAction(lapColourChipIcon(colorOf(color)), lapColourName(color, m_l10n));
        action->setObjectName(QStringLiteral("lap-analysis-colour-") + key + u'-' + enumName(color));
        action->setCheckable(true);
        // The check marks show the choice at the moment of opening. An unset chosenColor equals
        // none of the six, and then the automatic entry below is the checked one.
        action->setChecked(m_inputs.chosenColor == color);
        connect(action, &QAction::triggered, menu, [choose, color] {
            if (choose)
                choose(color);
        });
    }
    menu->addSeparator();
    QAction *automatic = menu->addAction(desktopIcon(QStringLiteral("auto_awesome"), lapListMuted(), 16),
                                         m_l10n->desktopLapAnalysisLapColourAutomatic());
    automatic->setObjectName(QStringLiteral("lap-analysis-colour-") + key + QStringLiteral("-automatic"));
    automatic->setCheckable(true);
    automatic->setChecked(!m_inputs.chosenColor);
    connect(automatic, &QAction::triggered, menu, [choose] {
        if (choose)
            choose(std::nullopt);
    });
    // Owned by the menu and deleted with it. It is made before popup(), so it is there to catch
    // the menu's Show event.
    new LapColourMenuMarks(menu);
    // Room at the items' end for the chosen one's mark.
    menu->setFixedWidth(menu->sizeHint().width() + kColourMenuMarkSize + kColourMenuMarkInset);
    menu->popup(globalPosition);
}

LapListColumn::LapListColumn(std::function<void()> onAdd, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_rowsLayout = new QVBoxLayout();
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    column->addLayout(m_rowsLayout);
    m_limit = lapListLabel(l10n.desktopLapAnalysisDrawnLapLimit(DesktopLapAnalysisViewModel::kDrawnLapLimit), lapListSmallText(11),
                           lapListMuted(), this);
    m_limit->setObjectName(QStringLiteral("lap-analysis-drawn-limit"));
    m_limit->setWordWrap(true);
    m_limit->hide();
    column->addWidget(m_limit);
    // Without a callback there is no button at all and m_add stays null, which setState() has to
    // allow for.
    if (onAdd) {
        m_add = new QToolButton(this);
        m_add->setObjectName(QStringLiteral("lap-analysis-add-lap"));
        m_add->setText(l10n.desktopLapAnalysisAddLap());
        m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_add->setIconSize(QSize(16, 16));
        // While a lap is being added, a turning ring stands where the add icon was.
        m_ring = new DesktopButtonSpinner(m_add, DesktopColors::of(DesktopColors::primary));
        m_add->setIcon(desktopIcon(QStringLiteral("add"), DesktopColors::of(DesktopColors::primary), 16));
        connect(m_add, &QToolButton::clicked, this, [onAdd = std::move(onAdd)] { onAdd(); });
        column->addWidget(m_add, 0, Qt::AlignLeft);
    }
    m_failed = lapListLabel(l10n.desktopLapAnalysisAddLapFailed(), lapListSmallText(11), DesktopColors::of(DesktopColors::error), this);
    m_failed->setObjectName(QStringLiteral("lap-analysis-add-lap-failed"));
    m_failed->hide();
    column->addWidget(m_failed);
}

// Searches the rows of the last finished state: m_rows is replaced only near the end of
// setState(), so rows created during the same call are not found. Returns null for an unknown key.
LapListRow *LapListColumn::rowFor(const QString &lapKey) const
{
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](LapListRow *row) { return row->inputs().lap.key() == lapKey; });
    return found == m_rows.end() ? nullptr : *found;
}

// Reuses a row whose lap is still listed, so its focus and hover survive. With rows A, B, C and a
// state of A, C, D, rows A and C get new inputs, D is created and B is dropped. Keys must be
// unique within state.rows: a second entry with the key of an existing row would put that same
// widget in the list twice.
void LapListColumn::setState(State state)
{
    std::vector<LapListRow *> rows;
    for (auto &inputs : state.rows) {
        if (LapListRow *kept = rowFor(inputs.lap.key())) {
            kept->setInputs(std::move(inputs));
            rows.push_back(kept);
        } else {
            rows.push_back(new LapListRow(std::move(inputs), *m_l10n, this));
        }
    }
    for (LapListRow *row : m_rows)
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
            // Hidden at once, because a widget taken out of its layout would stay painted at its
            // old place until it is deleted.
            m_rowsLayout->removeWidget(row);
            row->hide();
            // Deleted later and not here, so a state set from inside this row's own remove click
            // does not destroy the button whose signal is still being delivered.
            row->deleteLater();
        }
    // The pointers are compared in order. If the same rows stand in the same order the layout is
    // left alone, and an update of colours or gaps moves nothing.
    if (rows != m_rows) {
        // Laps added, removed or reordered: the rows kept stand in the list's new order.
        for (LapListRow *row : rows)
            m_rowsLayout->removeWidget(row);
        for (LapListRow *row : rows) {
            m_rowsLayout->addWidget(row);
            // A child created after its parent is on screen starts out hidden, so a new row has to
            // be shown.
            row->show();
        }
        m_rows = std::move(rows);
    }
    m_limit->setVisible(state.full);
    // The ring is created together with the button, so this one test covers both.
    if (m_add) {
        m_ring->setSpinning(state.adding);
        if (!state.adding)
            m_add->setIcon(desktopIcon(QStringLiteral("add"), DesktopColors::of(DesktopColors::primary), 16));
        // Disabled while a lap is being added, so a second press cannot ask for another one
        // meanwhile.
        m_add->setEnabled(!state.adding);
    }
    m_failed->setVisible(state.addFailed);
}

LapCompareBox::LapCompareBox(std::function<void()> onTap, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
    , m_text(l10n.desktopLapAnalysisCompareLap())
{
    setObjectName(QStringLiteral("lap-analysis-compare-lap"));
    setToolTip(l10n.desktopLapAnalysisCompareHint());
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(72);
}

void LapCompareBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const QRectF area(rect());
    p.setFont(DesktopTheme::iconFont(20));
    p.setPen(DesktopColors::of(DesktopColors::primary));
    // The icon ends 2 above the middle and the text starts 2 below it. At the minimum height of 72
    // the icon's box runs from 12 to 34, and the text has 38 to 72 for its lines.
    p.drawText(QRectF(area.left(), area.center().y() - 24, area.width(), 22), Qt::AlignCenter, QStringLiteral("add"));
    p.setFont(compareFont());
    p.setPen(lapListMuted());
    // Wider than the box, the text breaks between words rather than losing both its ends.
    const QRectF text = area.adjusted(kComparePadding, 0, -kComparePadding, 0);
    p.drawText(QRectF(text.left(), area.center().y() + 2, text.width(), area.bottom() - area.center().y() - 2),
        Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

QFont LapCompareBox::compareFont()
{
    QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
    font.setPixelSize(12);
    return font;
}

QSize LapCompareBox::minimumSizeHint() const
{
    // As wide as the longest word, so a break between words always makes it fit.
    const QFontMetrics metrics(compareFont());
    int widest = 0;
    for (const QString &word : m_text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return {widest + 2 * kComparePadding, minimumHeight()};
}

void LapCompareBox::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // test of the position lets the user cancel by dragging off the box.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

LapListFlash::LapListFlash(QWidget *decorated)
    : QWidget(decorated)
    , m_animation(new QVariantAnimation(this))
    , m_scroll(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("lap-analysis-laps-flash"));
    // The overlay covers the whole decorated widget all the time, not only during a flash, so
    // presses have to pass through to what lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(1100);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // Once the animation has stopped paintEvent() draws nothing, so this last repaint wipes the
    // final frame.
    connect(m_animation, &QVariantAnimation::finished, this, [this] { update(); });
    decorated->installEventFilter(this);
    setGeometry(decorated->rect());
    m_scroll->setDuration(250);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
}

// Gives the smallest scroll that shows the span, with its top first when it is taller than the
// viewport. At value 100 and viewport 300, a span of 350 to 450 gives 150, one of 50 to 90 gives
// 50, one of 150 to 350 stays at 100, and one of 120 to 480 gives 120. The result is not limited
// to the bar's range; the caller does that.
int LapListFlash::scrollTargetFor(int value, int viewport, int top, int bottom)
{
    if (top < value || bottom - top > viewport)
        return top;
    if (bottom > value + viewport)
        return bottom - viewport;
    return value;
}

void LapListFlash::scrollIntoView(bool atOnce)
{
    QWidget *decorated = parentWidget();
    QScrollArea *area = nullptr;
    // Climbs from the decorated widget's parent and stops at the nearest scroll area. Outside of
    // one there is nothing to scroll, and the flash still runs.
    for (QWidget *w = decorated->parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea *>(w);
    if (!area || !area->widget())
        return;
    QScrollBar *bar = area->verticalScrollBar();
    // Measured in the content widget, whose coordinates match the scroll bar's values, so the
    // result does not depend on how far the area is scrolled now.
    const int top = decorated->mapTo(area->widget(), QPoint(0, 0)).y();
    const int target = std::clamp(scrollTargetFor(bar->value(), area->viewport()->height(), top, top + decorated->height()),
                                  bar->minimum(), bar->maximum());
    // Stopped before any return below, or an earlier scroll still running would carry the bar away
    // from the new target.
    m_scroll->stop();
    if (target == bar->value())
        return;
    if (atOnce) {
        bar->setValue(target);
        return;
    }
    // Drops the handler of the previous scroll. Otherwise every call would add one more, and older
    // ones could go on driving another scroll bar.
    m_scroll->disconnect(this);
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    // The scroll area may be destroyed while the animation runs; the guarded pointer then turns
    // null and the remaining steps do nothing.
    QPointer<QScrollBar> guarded(bar);
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [guarded](const QVariant &v) {
        if (guarded)
            guarded->setValue(v.toInt());
    });
    m_scroll->start();
}

// Tells about the pulse only; the scroll may end earlier or not run at all.
bool LapListFlash::isRunning() const { return m_animation->state() == QAbstractAnimation::Running; }

// With t going from 0 to 1, the full motion gives two pulses: 1 at 0.25, 0 at 0.5 and 1 again at
// 0.75. Reduced motion gives one, with its peak at 0.5. Both begin and end at 0, so the flash
// never appears or vanishes abruptly.
double LapListFlash::strength(double t, bool reducedMotion)
{
    return std::abs(std::sin(t * std::numbers::pi * (reducedMotion ? 1 : 2)));
}

// The length of the last flash fired, or the constructor's 1100 before the first one.
int LapListFlash::durationMs() const { return m_animation->duration(); }

void LapListFlash::fire(bool reducedMotion)
{
    m_reduced = reducedMotion;
    // Reduced motion jumps to the place at once instead of gliding there.
    scrollIntoView(reducedMotion);
    setGeometry(parentWidget()->rect());
    // Widgets added to the decorated one since the last flash would lie above the overlay and hide
    // it.
    raise();
    // start() does nothing on a running animation, so it is stopped first; firing again during a
    // flash then begins it anew.
    m_animation->stop();
    m_animation->setDuration(reducedMotion ? 600 : 1100);
    m_animation->start();
}

bool LapListFlash::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps the overlay as large as the widget it covers, also in the middle of a flash when rows
    // come or go.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void LapListFlash::paintEvent(QPaintEvent *)
{
    if (!isRunning())
        return;
    const double s = strength(m_animation->currentValue().toDouble(), m_reduced);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = DesktopColors::of(DesktopColors::primary);
    // Border and fill fade together with the strength: at 1 their opacities are 0.8 and 0.16, at
    // 0.5 they are 0.4 and 0.08.
    border.setAlphaF(0.8 * s);
    p.setPen(QPen(border, 1.5));
    p.setBrush(DesktopColors::tint(DesktopColors::primary, 0.16 * s));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
}

} // namespace quintrel
