/*
 * Builds the bar that shows a video's sync status and offset beside the buttons that change them.
 * State flows one way: the host passes a whole state to setState, which copies it into m_state,
 * refreshes the widgets from it and ends in relayout. Clicks go back through the callbacks held in
 * that state, so the bar changes no offset itself. Two layout decisions run separately: relayout
 * puts the buttons beside or below the status header, and placeOffset puts the offset beside or
 * below the status text. The second sets the header's minimum width, which the first reads, so
 * setState runs them in that order.
 */
#include "apps/desktop/features/video_sync/presentation/session_video_sync_controls.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/measure_rendered_text.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>

namespace quintrel {
namespace {

QToolButton *syncNudgeButton(const QString &name, const QString &icon, const QString &tooltip, QWidget *parent)
{
    auto *button = makeDesktopIconButton(name, icon, tooltip, parent);
    setDesktopButtonVariant(button, "outlined");
    button->setFixedSize(40, 40);
    return button;
}

// A progress ring in place of a button's icon (at its start) or its label (centred).
DesktopSpinner *syncButtonSpinner(QPushButton *button, int diameter, bool atStart)
{
    auto *spinner = new DesktopSpinner(diameter, 2, button);
    // The spinner lies over the button, so it must let presses through or the part beneath it
    // would stop reacting to clicks.
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner->setFixedSize(diameter, diameter);
    spinner->hide();
    auto *place = new QHBoxLayout(button);
    place->setContentsMargins(atStart ? 12 : 0, 0, 0, 0);
    place->addWidget(spinner, 0, atStart ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
    return spinner;
}

// Shows the label or, keeping the button's width, nothing in its place.
void setSyncButtonLabel(QPushButton *button, const QString &label, bool shown)
{
    button->setText(label);
    button->setMinimumWidth(0);
    // The width is taken while the label is in place. Blanking the text afterwards then cannot
    // shrink the button, and its neighbours stay still when the spinner replaces the label.
    button->setMinimumWidth(button->sizeHint().width());
    if (!shown)
        button->setText(QString());
}

constexpr int kStatusHeaderMinHeight = 48;

QString statusHeaderSheet(int minHeight)
{
    return QStringLiteral("QPushButton { border-radius: 8px; text-align: left; min-height: %1px; }").arg(minHeight);
}

// Works from the theme font and the text instead of asking a button for its size, so the result
// does not depend on what the button shows at the moment. An icon adds 24 px.
double syncButtonWidth(const QString &label, bool hasIcon)
{
    RenderedTextContext context;
    context.font = DesktopTheme::font(DesktopTextRole::labelLarge);
    return measureRenderedText(context, label, 1).width + 24 + (hasIcon ? 24 : 0);
}

} // namespace

// The 14 is the bar's own side margins (10 + 4), the 8 is the gap between header and actions, and
// 148 is the room kept for the status. With actions of 300 px the bar needs 300 + 8 + 148 + 14 =
// 470 px for one row. Above a text scale of 1.3 the bar stacks however wide it is.
bool sessionVideoSyncControlsFitOneRow(double availableWidth, double actionsWidth, double textScale)
{
    return availableWidth - 14 >= actionsWidth + 8 + 148 && textScale <= 1.3;
}

SessionVideoSyncControls::SessionVideoSyncControls(const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent), m_l10n(l10n)
{
    setObjectName(QStringLiteral("sync-controls"));
    m_main = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_main->setContentsMargins(10, 0, 4, 0);
    m_main->setSpacing(8);

    m_statusHeader = new QPushButton(this);
    m_statusHeader->setObjectName(QStringLiteral("sync-status-header"));
    m_statusHeader->setFlat(true);
    m_statusHeader->setMinimumHeight(kStatusHeaderMinHeight);
    m_statusHeader->setCursor(Qt::PointingHandCursor);
    m_statusHeader->setStyleSheet(statusHeaderSheet(kStatusHeaderMinHeight));
    // Icon, status and offset on one line while they fit; the offset wraps under the status
    // when they do not, so neither is cut by the other.
    auto *statusRow = new QGridLayout(m_statusHeader);
    m_statusRow = statusRow;
    statusRow->setContentsMargins(8, 4, 8, 4);
    statusRow->setHorizontalSpacing(6);
    statusRow->setVerticalSpacing(0);
    m_statusIcon = new QLabel(m_statusHeader);
    m_statusLabel = new QLabel(m_statusHeader);
    m_statusLabel->setObjectName(QStringLiteral("sync-status-label"));
    QFont statusFont = DesktopTheme::font(DesktopTextRole::bodyMedium);
    statusFont.setWeight(QFont::DemiBold);
    m_statusLabel->setFont(statusFont);
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopColors::of(DesktopColors::onSurface).name()));
    m_offsetLabel = new QLabel(m_statusHeader);
    m_offsetLabel->setObjectName(QStringLiteral("sync-status-offset"));
    QFont offsetFont = DesktopTheme::monospaceFont(DesktopTheme::textStyle(DesktopTextRole::bodyMedium).size, 800);
    m_offsetLabel->setFont(offsetFont);
    m_offsetLabel->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopColors::of(DesktopColors::primary).name()));
    // The labels cover most of the header button. Without this they would be the ones under the
    // pointer, and a click on the text could miss the button.
    for (auto *label : {m_statusIcon, m_statusLabel, m_offsetLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    statusRow->addWidget(m_statusIcon, 0, 0, Qt::AlignTop);
    statusRow->addWidget(m_statusLabel, 0, 1);
    statusRow->addWidget(m_offsetLabel, 0, 2);
    // Column 3 stays empty and takes the spare width, which keeps icon, status and offset together
    // at the start of the header.
    statusRow->setColumnStretch(3, 1);
    m_statusLabel->setWordWrap(true);
    m_offsetLabel->setWordWrap(true);
    // A button sizes itself by its own text: the header grows with its wrapped labels instead.
    m_statusHeader->installEventFilter(this);
    // This and the connections below look the callback up in m_state at the time of the click, so
    // a new state needs no reconnecting.
    connect(m_statusHeader, &QPushButton::clicked, this, [this] { call(m_state.onOpenDetails); });
    m_main->addWidget(m_statusHeader, 1);

    m_actions = new QWidget(this);
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    m_nudgeEarlier = syncNudgeButton(QStringLiteral("sync-nudge-earlier"), QStringLiteral("chevron_left"),
                                     l10n.moveVideoOneFrameEarlier(), m_actions);
    m_nudgeLater = syncNudgeButton(QStringLiteral("sync-nudge-later"), QStringLiteral("chevron_right"),
                                   l10n.moveVideoOneFrameLater(), m_actions);
    m_auto = new QPushButton(l10n.videoSyncAutoButton(), m_actions);
    m_auto->setObjectName(QStringLiteral("sync-auto"));
    setDesktopButtonVariant(m_auto, "outlined");
    m_autoSpinner = syncButtonSpinner(m_auto, 14, true);
    m_cancel = new QPushButton(l10n.cancel(), m_actions);
    m_cancel->setObjectName(QStringLiteral("sync-cancel"));
    setDesktopButtonVariant(m_cancel, "");
    m_save = new QPushButton(l10n.save(), m_actions);
    m_save->setObjectName(QStringLiteral("sync-save"));
    setDesktopButtonVariant(m_save, "filled");
    m_saveSpinner = syncButtonSpinner(m_save, 16, false);
    for (QWidget *w : std::initializer_list<QWidget *> {m_nudgeEarlier, m_nudgeLater, m_auto, m_cancel, m_save})
        actionRow->addWidget(w);
    showNudgeIcons();
    connect(m_nudgeEarlier, &QToolButton::clicked, this, [this] { call(m_state.onNudgeEarlier); });
    connect(m_nudgeLater, &QToolButton::clicked, this, [this] { call(m_state.onNudgeLater); });
    connect(m_auto, &QPushButton::clicked, this, [this] { call(m_state.onAutoSync); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { call(m_state.onCancel); });
    connect(m_save, &QPushButton::clicked, this, [this] { call(m_state.onSave); });
    m_main->addWidget(m_actions, 0, Qt::AlignRight | Qt::AlignVCenter);

    // An empty state gives every widget a defined look before the host supplies one: with no
    // callbacks set, the nudge, auto and cancel buttons are hidden. It has to come last because
    // setState touches all the widgets created above.
    setState({});
}

// The argument refers to a member of m_state. If the callback leads to setState, that member is
// replaced while it is still running, so the copy is what keeps the running function and its
// captures alive. An unset callback does nothing.
void SessionVideoSyncControls::call(const std::function<void()> &callback)
{
    // The host may set a new state from inside the callback.
    const auto copy = callback;
    if (copy)
        copy();
}

void SessionVideoSyncControls::setState(SessionVideoSyncControlsState state)
{
    m_state = std::move(state);
    const QColor statusColor = sessionVideoSyncStatusColor(m_state.status);
    m_statusIcon->setPixmap(desktopIcon(QStringLiteral("info"), statusColor, 18).pixmap(18, 18));
    m_statusLabel->setText(sessionVideoSyncStatusLabel(m_state.status, m_l10n));
    m_offsetLabel->setText(formatSessionVideoSyncOffset(m_state.offsetUs, m_l10n));
    placeOffset();

    // The earlier callback alone decides whether the pair is shown; a missing later callback only
    // disables its button. measureActionsWidth tests the same callback, and the two must agree or
    // the row is measured for buttons that are not there.
    const bool nudges = bool(m_state.onNudgeEarlier);
    m_nudgeEarlier->setVisible(nudges);
    m_nudgeLater->setVisible(nudges);
    m_nudgeEarlier->setEnabled(!m_state.isSaving);
    m_nudgeLater->setEnabled(!m_state.isSaving && m_state.onNudgeLater);

    m_auto->setVisible(bool(m_state.onAutoSync));
    m_auto->setEnabled(!m_state.isAutoSyncRunning);
    m_auto->setIcon(m_state.isAutoSyncRunning
                        ? QIcon()
                        : desktopIcon(QStringLiteral("auto_awesome"), DesktopColors::of(DesktopColors::primary), 16));
    m_autoSpinner->setVisible(m_state.isAutoSyncRunning);

    // Cancel and save share one condition: there must be something to save or drop, and no save
    // may be under way.
    const bool canSave = m_state.hasUnsavedChanges && !m_state.isSaving;
    m_cancel->setVisible(bool(m_state.onCancel));
    m_cancel->setEnabled(canSave);
    m_save->setEnabled(canSave);
    setSyncButtonLabel(m_save, m_l10n->save(), !m_state.isSaving);
    m_saveSpinner->setVisible(m_state.isSaving);
    relayout();
}

// The catalogue is replaced first because setState reads the status, offset and save texts from
// it. Tooltips and the auto and cancel labels are set here, as setState leaves them alone. Passing
// the current state back in also measures the row again for the new text lengths.
void SessionVideoSyncControls::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    m_nudgeEarlier->setToolTip(l10n.moveVideoOneFrameEarlier());
    m_nudgeLater->setToolTip(l10n.moveVideoOneFrameLater());
    m_auto->setText(l10n.videoSyncAutoButton());
    m_cancel->setText(l10n.cancel());
    SessionVideoSyncControlsState state = m_state;
    setState(std::move(state));
}

// Counts save always and each other button under the callback that makes it visible, with the 8 px
// gap it brings. Save is measured by its label even while a spinner replaces it, so starting a
// save does not move the buttons to another row. The nudge pair takes 2 × (40 + 8) = 96 px of the
// 108 allowed for it.
double SessionVideoSyncControls::measureActionsWidth() const
{
    double width = syncButtonWidth(m_l10n->save(), false);
    if (m_state.onCancel)
        width += syncButtonWidth(m_l10n->cancel(), false) + 8;
    if (m_state.onAutoSync)
        width += syncButtonWidth(m_l10n->videoSyncAutoButton(), true) + 8;
    if (m_state.onNudgeEarlier)
        width += 108;
    return width;
}

void SessionVideoSyncControls::relayout()
{
    // The status keeps its 148 unless one of its words is longer than what that leaves it.
    const int beyond = std::max(0, m_statusHeader->minimumWidth() - 148);
    // The excess is taken off the width before the test. With a header minimum of 170 px, beyond
    // is 22, so a 500 px bar is judged as 478 px.
    const bool oneRow = sessionVideoSyncControlsFitOneRow(width() - beyond, measureActionsWidth(), desktopTextScale(this));
    if (oneRow == m_oneRow && m_main->count() > 0)
        return;
    m_oneRow = oneRow;
    m_main->setDirection(oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // In a row the header takes the spare width. Stacked, the same stretch would act on its
    // height, so it is dropped.
    m_main->setStretchFactor(m_statusHeader, oneRow ? 1 : 0);
    m_main->activate();
}

bool SessionVideoSyncControls::eventFilter(QObject *watched, QEvent *event)
{
    // Both events matter: a resize changes how the labels wrap, and a layout request follows a
    // change to their text. The height is worked out after placeOffset, since moving the offset to
    // a second row makes the header taller.
    if (watched == m_statusHeader && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        placeOffset();
        QLayout *labels = m_statusHeader->layout();
        const int needed = labels->hasHeightForWidth() ? labels->totalHeightForWidth(m_statusHeader->width())
                                                        : labels->totalMinimumSize().height();
        const int height = std::max(kStatusHeaderMinHeight, needed);
        // The theme's button rule sets a minimum height of its own, which a style sheet of the
        // header's overrides where a plain minimum would not.
        if (height != m_statusHeaderHeight) {
            m_statusHeaderHeight = height;
            m_statusHeader->setStyleSheet(statusHeaderSheet(height));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SessionVideoSyncControls::placeOffset()
{
    const QMargins margins = m_statusRow->contentsMargins();
    const int spacing = m_statusRow->horizontalSpacing();
    const int lead = margins.left() + margins.right() + m_statusIcon->sizeHint().width() + spacing;
    // Never narrower than the longest word of either label: a button sizes itself by its own
    // (empty) text, and the row would squeeze the labels into cut words.
    const int least = lead + std::max(m_statusLabel->minimumSizeHint().width(), m_offsetLabel->minimumSizeHint().width());
    if (m_statusHeader->minimumWidth() != least)
        m_statusHeader->setMinimumWidth(least);
    // Uses the unwrapped text widths, because a wrapping label's size hint may describe several
    // lines. With an 18 px icon, lead is 8 + 8 + 18 + 6 = 40; a 90 px status and a 70 px offset
    // then need 40 + 90 + 6 + 70 + 2 = 208 px. At 208 the offset sits beside the status, at 207
    // below it.
    const int oneLine = lead + m_statusLabel->fontMetrics().horizontalAdvance(m_statusLabel->text()) + spacing
        + m_offsetLabel->fontMetrics().horizontalAdvance(m_offsetLabel->text()) + 2;
    const bool beside = m_statusHeader->width() >= oneLine;
    const int row = beside ? 0 : 1;
    const int column = beside ? 2 : 1;
    int at = m_statusRow->indexOf(m_offsetLabel);
    int r = 0, c = 0, rowSpan = 0, columnSpan = 0;
    m_statusRow->getItemPosition(at, &r, &c, &rowSpan, &columnSpan);
    // Adding the label again invalidates the layout, and the resulting request calls this method
    // once more through the event filter. Stopping when the cell is already right ends that cycle.
    if (r == row && c == column)
        return;
    m_statusRow->removeWidget(m_offsetLabel);
    m_statusRow->addWidget(m_offsetLabel, row, column);
}

void SessionVideoSyncControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void SessionVideoSyncControls::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons are drawn for one direction, so a switch between left-to-right and right-to-left
    // needs them made anew.
    if (event->type() == QEvent::LayoutDirectionChange)
        showNudgeIcons();
}

void SessionVideoSyncControls::showNudgeIcons()
{
    // A mirrored row puts "earlier" at the right: both chevrons turn with it, pointing outwards.
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    const QColor colour = DesktopColors::of(DesktopColors::onSurface);
    m_nudgeEarlier->setIcon(desktopIcon(QStringLiteral("chevron_left"), colour, m_nudgeEarlier->iconSize().width(), mirrored));
    m_nudgeLater->setIcon(desktopIcon(QStringLiteral("chevron_right"), colour, m_nudgeLater->iconSize().width(), mirrored));
}

} // namespace quintrel
