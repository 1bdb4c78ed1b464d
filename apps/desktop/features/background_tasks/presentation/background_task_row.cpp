/*
 * Lays out a task's row once and then updates it in place. The constructor makes the lasting
 * widgets, with time and progress hidden, and present compares new content with what is shown and
 * passes the icon to showIcon and the buttons to showActions. Those two reuse a widget while its
 * shape string or key stays the same, which is what keeps focus and running animations alive.
 * Callbacks are stored in members and looked up when pressed, so a reused widget runs the latest
 * one.
 */
#include "apps/desktop/features/background_tasks/presentation/background_task_row.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_fast_export_badge.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_select_or_open.h"
#include "apps/desktop/widgets/desktop_spinner.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

void setRowTextColor(QWidget *w, QRgb color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, DesktopColors::of(color));
    w->setPalette(p);
}

// A determinate ring for a known fraction; the spinner stands in when there is none.
class TaskProgressRing final : public QWidget {
public:
    // Takes a fraction from 0 to 1. The fixed 16 pixels match the spinner and the icons, so
    // changing from one to another does not shift the row.
    TaskProgressRing(double fraction, QWidget *parent) : QWidget(parent), m_fraction(fraction) { setFixedSize(16, 16); }
    void setFraction(double fraction)
    {
        if (fraction == m_fraction)
            return;
        m_fraction = fraction;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen 2 wide reaches 1 pixel beyond the path it follows; without the inset the ring
        // would be cut at the widget's edges.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), 2));
        p.drawEllipse(r);
        p.setPen(QPen(DesktopColors::of(DesktopColors::primary), 2, Qt::SolidLine, Qt::FlatCap));
        // Qt counts angles in sixteenths of a degree, from three o'clock and counter-clockwise.
        // The arc therefore starts at 90 * 16, the top, and a negative span runs clockwise: 0.25
        // gives -1440, a quarter turn ending at three o'clock.
        p.drawArc(r, 90 * 16, -static_cast<int>(m_fraction * 360 * 16));
    }

private:
    double m_fraction;
};

// Names the widget an icon needs, so equal strings mean the one in place can stay. The ring's
// fraction is left out on purpose, or each step of progress would build a new ring.
QString iconShape(const BackgroundTaskRowIcon &icon)
{
    switch (icon.kind) {
    case BackgroundTaskRowIcon::Kind::ring:
        // A ring without a fraction becomes a spinner, so "ring" guarantees that the fraction can
        // be read.
        return icon.fraction ? QStringLiteral("ring") : QStringLiteral("spinner");
    case BackgroundTaskRowIcon::Kind::spinner:
        return QStringLiteral("spinner");
    case BackgroundTaskRowIcon::Kind::icon:
        break;
    }
    // The slash keeps an icon's shape from ever equalling "ring" or "spinner". The colour is part
    // of it because it is painted into the pixmap.
    return icon.icon + u'/' + QString::number(icon.color, 16);
}

} // namespace

BackgroundTaskRow::BackgroundTaskRow(const QString &id, std::function<void()> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("background-task-row-") + id);
    setMinimumHeight(34);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 4, 8, 4);
    outer->setSpacing(0);
    m_line = new QHBoxLayout;
    m_line->setSpacing(8);
    m_iconBox = new QWidget(this);
    // 20 less the margin of 2 on both sides leaves the 16 pixels that the ring, spinner and icon
    // measure.
    m_iconBox->setFixedSize(20, 20);
    auto *iconLayout = new QHBoxLayout(m_iconBox);
    iconLayout->setContentsMargins(2, 2, 2, 2);
    m_line->addWidget(m_iconBox, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_titleLine = new QHBoxLayout;
    m_titleLine->setSpacing(8);
    m_title = new DesktopElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("background-task-title-") + id);
    m_title->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    m_titleLine->addWidget(m_title, 1);
    texts->addLayout(m_titleLine);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("background-task-status-") + id);
    // Plain text keeps a status containing "<" from being read as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    m_status->setWordWrap(true);
    // Caps the wrapped status at two lines and 2 pixels to spare, so a long message cannot stretch
    // the row.
    m_status->setMaximumHeight(QFontMetrics(m_status->font()).lineSpacing() * 2 + 2);
    texts->addWidget(m_status);
    m_line->addLayout(texts, 1);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("background-task-time-") + id);
    m_time->setTextFormat(Qt::PlainText);
    m_time->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    setRowTextColor(m_time, DesktopColors::onSurfaceVariant);
    m_time->hide();
    m_line->addWidget(m_time);
    outer->addLayout(m_line);

    m_progressBox = new QWidget(this);
    auto *indented = new QHBoxLayout(m_progressBox);
    // 28 is the icon box of 20 and the spacing of 8, which lines the bar up with the texts.
    indented->setContentsMargins(28, 4, 0, 4);
    m_progress = new QProgressBar(m_progressBox);
    m_progress->setObjectName(QStringLiteral("background-task-progress-") + id);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(3);
    indented->addWidget(m_progress);
    m_progressBox->hide();
    outer->addWidget(m_progressBox);

    // m_open is read at the moment of opening, since present replaces it; while it is empty,
    // opening does nothing.
    new DesktopSelectOrOpen(this, {[this] { m_onSelect(); }, [this] {
                                       if (m_open)
                                           m_open();
                                   },
                                      {}});
}

// Can be called as often as progress arrives: unchanged texts, icon and buttons are left alone.
void BackgroundTaskRow::present(const BackgroundTaskRowContent &content, bool selected, const AppLocalizations &l10n)
{
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
    // Functions cannot be compared, so this one is simply replaced.
    m_open = content.open;
    showIcon(content.stateIcon);
    if (m_title->fullText() != content.title)
        m_title->setFullText(content.title);

    // The badge is made for one locale, so a change of language builds it anew. On the first pass
    // m_badge is null, which delete accepts.
    if (content.fastExport && (!m_badge || m_badgeLocale != l10n.localeName())) {
        delete m_badge;
        m_badge = new DesktopFastExportBadge(QStringLiteral("background_tasks"), l10n, this);
        m_badgeLocale = l10n.localeName();
        m_titleLine->addWidget(m_badge);
    } else if (!content.fastExport && m_badge) {
        delete m_badge;
        m_badge = nullptr;
    }

    if (m_status->text() != content.status)
        m_status->setText(content.status);
    // Empty before the first call, so the colour is set then even when attention is false.
    if (m_statusAttention != content.attention) {
        m_statusAttention = content.attention;
        setRowTextColor(m_status, content.attention ? DesktopColors::error : DesktopColors::onSurfaceVariant);
    }
    // Without a time the old text stays in the hidden label and does no harm.
    if (content.time && m_time->text() != *content.time)
        m_time->setText(*content.time);
    m_time->setVisible(content.time.has_value());

    showActions(content.actions);

    m_progressBox->setVisible(content.showProgress);
    if (content.showProgress) {
        // A range of 0 to 0 makes QProgressBar show its busy animation, for progress of unknown
        // extent. Known progress is counted in thousandths: 0.25 sets 250 of 1000.
        const int maximum = content.fraction ? 1000 : 0;
        if (m_progress->maximum() != maximum)
            m_progress->setRange(0, maximum);
        if (content.fraction)
            m_progress->setValue(static_cast<int>(*content.fraction * 1000));
    }
}

void BackgroundTaskRow::showIcon(const BackgroundTaskRowIcon &icon)
{
    const QString shape = iconShape(icon);
    if (shape == m_iconShape) {
        // The cast holds because m_iconShape is "ring" just when m_icon was created as a
        // TaskProgressRing.
        if (shape == u"ring")
            static_cast<TaskProgressRing *>(m_icon)->setFraction(*icon.fraction);
        return;
    }
    // Deleting the old widget also takes it out of the box's layout, which leaves room for its
    // successor.
    delete m_icon;
    m_iconShape = shape;
    if (shape == u"ring") {
        m_icon = new TaskProgressRing(*icon.fraction, m_iconBox);
    } else if (shape == u"spinner") {
        m_icon = new DesktopSpinner(16, 2, m_iconBox);
    } else {
        auto *label = new QLabel(m_iconBox);
        label->setPixmap(desktopIcon(icon.icon, DesktopColors::of(icon.color), 16).pixmap(16, 16));
        m_icon = label;
    }
    m_iconBox->layout()->addWidget(m_icon);
    m_iconBox->layout()->setAlignment(m_icon, Qt::AlignCenter);
    // Qt leaves a child added to an already visible parent hidden until it is shown.
    m_icon->show();
}

// Matches buttons to actions by key, so keys must be unique within the list. A key must also stay
// with a text or with an icon: a kept button gets new wording but is not turned into the other
// sort.
void BackgroundTaskRow::showActions(const QList<BackgroundTaskRowAction> &actions)
{
    QList<QAbstractButton *> kept;
    for (const auto &action : actions) {
        // Stored before the button is looked up, so a kept button gets the new callback as well.
        m_presses[action.key] = action.onPressed;
        QAbstractButton *button = nullptr;
        for (QAbstractButton *b : m_actionButtons)
            if (b->objectName() == action.key)
                button = b;
        if (!button) {
            const QString key = action.key;
            if (action.icon.isEmpty()) {
                auto *text = new QPushButton(action.text, this);
                text->setObjectName(key);
                setDesktopButtonVariant(text, "");
                button = text;
            } else {
                button = makeDesktopIconButton(key, action.icon, action.text, this, 16);
            }
            // Captures the key rather than the callback, which would be outdated after the next
            // present.
            connect(button, &QAbstractButton::clicked, this, [this, key] {
                // A copy, because the press may lead back to present, which can replace or remove
                // the map's entry while the function runs.
                const auto press = m_presses.value(key);
                if (press)
                    press();
            });
            button->show();
        } else if (action.icon.isEmpty() ? button->text() != action.text : button->toolTip() != action.text) {
            if (action.icon.isEmpty())
                button->setText(action.text);
            else
                button->setToolTip(action.text);
        }
        button->setEnabled(action.enabled);
        kept << button;
    }
    for (QAbstractButton *b : m_actionButtons) {
        if (!kept.contains(b)) {
            m_presses.remove(b->objectName());
            // It may be the button whose press is being handled.
            b->hide();
            // The button exists until the event loop deletes it. Without its name, a lookup by key
            // cannot find it in place of a new button.
            b->setObjectName(QString());
            b->deleteLater();
        }
    }
    // With the same buttons in the same order the layout is not touched. Otherwise they are taken
    // out and added again, which puts them in the order of the actions, after the time.
    if (kept != m_actionButtons) {
        for (QAbstractButton *b : m_actionButtons)
            m_line->removeWidget(b);
        for (QAbstractButton *b : kept)
            m_line->removeWidget(b);
        for (QAbstractButton *b : kept)
            m_line->addWidget(b);
        m_actionButtons = kept;
    }
}

void BackgroundTaskRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_selected)
        p.fillRect(rect(), DesktopColors::tint(DesktopColors::primary, DesktopColors::selectedSidebarItemOpacity));
    // Drawn after the selection tint, so the dividing line stays visible on a selected row.
    p.fillRect(QRect(0, height() - 1, width(), 1), DesktopColors::of(DesktopColors::outlineVariant));
}

} // namespace quintrel
