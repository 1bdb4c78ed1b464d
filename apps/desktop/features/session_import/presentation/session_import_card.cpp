/*
 * Shows one session of an import as a card with a header and a body that can fold away. refresh()
 * opens the card if the item needs attention and passes on to showParts(), which updates the
 * header and then has showBody() build the body anew. The new body replaces the one on screen only
 * if its shape differs, so focus survives updates that change nothing. Whether the card and its
 * lap table are open is kept in m_state, and what the user asks for goes out through m_actions.
 * The static helpers turn an item into the lines of text shown.
 */
#include "apps/desktop/features/session_import/presentation/session_import_card.h"

#include "apps/desktop/widgets/desktop_wrapped_label.h"
#include "apps/desktop/widgets/desktop_widget_shape.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/own_direction_text.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QFontMetrics>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace quintrel {
namespace {

// Enough to cover the layouts of one circuit without burying the rest of the card.
constexpr qsizetype kOfferedTrackCandidates = 5;

const QString kImportCardJoin = QStringLiteral(" · ");

// Makes the text labels of the whole card, so direction, alignment and plain text are settled in
// one place. A caller that needs something else, as the lap table does, overrides it on the
// returned label.
QLabel *importCardText(const QString &text, DesktopTextRole role, QWidget *parent, bool muted = false, bool twoLines = false)
{
    // A label takes its paragraph's direction from its first strong letter, and a sentence whose
    // values are all isolated has none outside them: in Arabic it would run left to right, its
    // date after its time and its parts in reverse.
    const QString shown = inPageDirection(text, parent->layoutDirection());
    auto *label = twoLines ? new DesktopWrappedLabel(shown, parent, 2) : new QLabel(shown, parent);
    // Track names and other values from outside are shown literally; automatic detection could
    // read markup in them.
    label->setTextFormat(Qt::PlainText);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    // At the card's reading start, beside the row's icon: a label takes the side of its own text's
    // direction otherwise, and a Latin track name or a sentence of isolated values reads as
    // left to right.
    label->setAlignment((parent->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute
                        | Qt::AlignVCenter);
    if (muted) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
        label->setPalette(p);
    }
    return label;
}

QLabel *importCardIcon(const QString &name, QColor color, QWidget *parent)
{
    auto *icon = new QLabel(parent);
    icon->setPixmap(desktopIcon(name, color, 18).pixmap(18, 18));
    icon->setFixedSize(18, 18);
    return icon;
}

// Shared by the collapsed summary and the expanded body, so both give the same lap count.
QString importCardLapsPart(const ImportLapPreview &preview, const AppLocalizations &l10n)
{
    return l10n.sessionImportLapsLabel() + QStringLiteral(": ") + QString::number(preview.timedLapCount());
}

// Only an exact zero reads 0.00s without a side; the form is the same in every language. The
// figure is its own left-to-right run: a right-to-left line, or a first-strong isolate around it,
// would otherwise move its sign behind the unit ("0.01s-").
QString importCardSignedSeconds(qint64 ms)
{
    // U+2066 opens a left-to-right isolate and U+2069 closes it; the two must stay paired, or the
    // direction would run on into the text that follows.
    return QChar(0x2066) + formatSignedSeconds(std::chrono::milliseconds(ms), true) + QChar(0x2069);
}

} // namespace

SessionImportCard::SessionImportCard(qsizetype index, const SessionImportItem &item, bool multiple,
                                     SessionImportCardState &state, const AppLocalizations &l10n,
                                     SessionImportCardActions actions, QWidget *parent)
    : QFrame(parent)
    , m_index(index)
    , m_item(item)
    , m_multiple(multiple)
    , m_state(state)
    , m_l10n(l10n)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("desktop-session-import-card-%1").arg(index));
    setFrameShape(QFrame::StyledPanel);
    // The opening state is decided only once per state object: expanded if the item needs
    // attention, collapsed if not. A state that arrives already seen keeps the choice it holds.
    if (!m_state.seen) {
        m_state.seen = true;
        m_state.expanded = needsAttention(item);
    }
    auto *column = new QVBoxLayout(this);
    const QString n = QString::number(m_index);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("desktop-session-import-header-") + n);
    m_headerRow = new QHBoxLayout(m_header);
    m_headerRow->setContentsMargins(0, 0, 0, 0);
    m_include = new QCheckBox(m_header);
    m_include->setObjectName(QStringLiteral("desktop-session-import-include-") + n);
    m_include->setToolTip(m_l10n->sessionImportIncludeSession());
    m_include->setAccessibleName(m_l10n->sessionImportIncludeSession());
    // This reports a change made by the user. showParts() also sets the box and has to block its
    // signals so as not to end up here.
    connect(m_include, &QCheckBox::toggled, this, [this](bool on) { m_actions.setIncluded(on); });
    m_headerRow->addWidget(m_include, 0, Qt::AlignTop);
    m_titles = new QVBoxLayout;
    // Left empty here, as refresh() at the end of the constructor fills in the title along with
    // the other parts that depend on the item.
    m_title = importCardText(QString(), DesktopTextRole::titleMedium, m_header);
    m_titles->addWidget(m_title);
    m_headerRow->addLayout(m_titles, 1);
    column->addWidget(m_header);
    refresh();
}

// The entry point for when the item has changed. The toggles call showParts() directly instead,
// since they change only what is open.
void SessionImportCard::refresh()
{
    // Attention reopens a card; it never collapses by itself.
    if (needsAttention(m_item))
        m_state.expanded = true;
    showParts();
}

void SessionImportCard::showParts()
{
    // A card can fold only if there are several and this one needs no attention. A lone card is
    // therefore shown expanded even while m_state.expanded is false.
    const bool collapsible = m_multiple && !needsAttention(m_item);
    const bool shownExpanded = !collapsible || m_state.expanded;
    const QString n = QString::number(m_index);
    {
        // Without the blocker, setChecked() would emit toggled and hand the displayed value to
        // setIncluded as if the user had chosen it.
        const QSignalBlocker quiet(m_include);
        // An item that can't be imported shows an empty, disabled box, but its own included flag
        // is left alone and shows again once it can be imported.
        m_include->setChecked(m_item.canImport() && m_item.included);
    }
    m_include->setEnabled(m_item.canImport());
    const QString title = inPageDirection(importSourceAppLabel(m_item.session->sourceApp), layoutDirection());
    if (m_title->text() != title)
        m_title->setText(title);

    const QString summary = shownExpanded ? QString() : summaryLine(m_item, m_l10n);
    // The second condition covers a collapsed card whose summary is empty. With no track, start
    // time or laps the text equals the initial empty m_summaryText, yet a label still has to be
    // made. When expanded, the summary becomes empty and the old label is removed without a
    // successor.
    if (summary != m_summaryText || (!shownExpanded && !m_summary)) {
        // The wrapped label breaks its lines for its text once: a new text is a new label.
        delete m_summary;
        m_summary = nullptr;
        m_summaryText = summary;
        if (!shownExpanded) {
            m_summary = importCardText(summary, DesktopTextRole::bodySmall, m_header, true, true);
            m_summary->setObjectName(QStringLiteral("desktop-session-import-summary-") + n);
            // Room for two lines of the label's font plus two pixels.
            m_summary->setMaximumHeight(m_summary->fontMetrics().lineSpacing() * 2 + 2);
            m_titles->addWidget(m_summary);
            m_summary->show();
        }
    }
    // The arrow exists only while the card can fold, so it is made and removed as the item gains
    // or loses its need for attention.
    if (collapsible && !m_arrow) {
        m_arrow = makeDesktopIconButton(QStringLiteral("desktop-session-import-expand-") + n, QStringLiteral("expand_more"),
                                        QString(), m_header);
        // Only the stored flag is flipped; showParts() then derives the icon, summary and body
        // from it.
        connect(m_arrow, &QToolButton::clicked, this, [this] {
            m_state.expanded = !m_state.expanded;
            showParts();
        });
        m_headerRow->addWidget(m_arrow, 0, Qt::AlignTop);
        m_arrow->show();
    } else if (!collapsible && m_arrow) {
        delete m_arrow;
        m_arrow = nullptr;
    }
    if (m_arrow)
        m_arrow->setIcon(desktopIcon(m_state.expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                     DesktopColors::of(DesktopColors::onSurface), 20));
    showBody(shownExpanded);
}

// Builds the complete body off screen first and then decides whether to use it. This keeps a
// single path for building, at the cost of a discarded widget when nothing has changed.
void SessionImportCard::showBody(bool shownExpanded)
{
    const QString n = QString::number(m_index);
    // A child of the card from the start, so it has the card's direction and palette, but it is
    // neither in the layout nor visible until it is accepted below.
    auto *fresh = new QWidget(this);
    fresh->setObjectName(QStringLiteral("desktop-session-import-body-") + n);
    auto *body = new QVBoxLayout(fresh);
    body->setContentsMargins(32, 0, 0, 0);
    // The duplicate notice is added before the expanded parts and doesn't depend on them, so a
    // collapsed card shows it too.
    if (m_item.duplicate) {
        auto *row = new QHBoxLayout;
        const QColor tertiary = DesktopColors::of(DesktopColors::tertiary);
        row->addWidget(importCardIcon(QStringLiteral("content_copy"), tertiary, fresh));
        auto *text = importCardText(*m_item.duplicate == ImportDuplicateMatch::batch ? m_l10n->sessionImportDuplicateInBatch()
                                                                                   : m_l10n->sessionImportDuplicateExisting(),
                                    DesktopTextRole::bodyMedium, fresh);
        text->setObjectName(QStringLiteral("desktop-session-import-duplicate-") + n);
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, tertiary);
        text->setPalette(p);
        row->addWidget(text, 1);
        body->addLayout(row);
    }
    if (shownExpanded)
        addExpandedParts(fresh, body);

    // Unchanged, the body on screen stays with its focus; changed, the focus goes to the same key.
    const QString shape = desktopWidgetShape(fresh);
    // Equal shapes count as the same body. On the first call m_body is null, so the new body is
    // always taken.
    if (m_body && shape == m_bodyShape) {
        delete fresh;
        return;
    }
    m_bodyShape = shape;
    QString focusKey;
    if (m_body) {
        // The name has to be read before the old body is hidden and detached, since hiding it
        // moves the focus away.
        if (QWidget *focused = window()->focusWidget(); focused && m_body->isAncestorOf(focused))
            focusKey = focused->objectName();
        layout()->removeWidget(m_body);
        // It may hold the button whose press asked for this.
        m_body->hide();
        // Detached at once, so that a search by object name under the card finds the new body's
        // widgets and not the old ones waiting for deletion.
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = fresh;
    layout()->addWidget(fresh);
    fresh->show();
    if (!focusKey.isEmpty())
        if (auto *target = fresh->findChild<QWidget *>(focusKey))
            target->setFocus(Qt::OtherFocusReason);
}

// Without a preview or without a comparison there is nothing to disagree with, so the answer is
// false. Only a comparison with unmatched laps counts.
bool SessionImportCard::lapsDisagree(const SessionImportItem &item)
{
    const ImportLapPreview *preview = item.currentLapPreview();
    return preview && preview->comparison && !preview->comparison->allLapsMatched();
}

// An item that needs attention is forced open by refresh() and can't be folded by arrow or header
// press until both causes are gone.
bool SessionImportCard::needsAttention(const SessionImportItem &item)
{
    return !item.canImport() || lapsDisagree(item);
}

QString SessionImportCard::formatStartedAt(const QDateTime &start, const AppLocalizations &l10n)
{
    // The hour in the locale's own cycle: "2:05 PM" in English, "14:05" in German.
    return l10n.sessionImportStartTime(formatLocaleDateSkeleton(start.date(), QStringLiteral("yMMMd"), l10n.localeName()),
                                       formatLocaleWallClockSkeleton(start, QStringLiteral("jm"), l10n.localeName()));
}

// The single line of a collapsed card: track, start time and lap count, in that order. A part the
// item lacks is left out together with its separator. Each part is isolated, so its direction
// doesn't disturb its neighbours.
QString SessionImportCard::summaryLine(const SessionImportItem &item, const AppLocalizations &l10n)
{
    QStringList parts;
    if (item.track)
        parts.append(item.track->displayName());
    if (const auto start = item.startedAt())
        parts.append(formatStartedAt(*start, l10n));
    if (const ImportLapPreview *preview = item.currentLapPreview())
        parts.append(importCardLapsPart(*preview, l10n));
    return joinedIsolated(parts, kImportCardJoin);
}

QString SessionImportCard::channelLine(const SessionImportItem &item, const AppLocalizations &l10n)
{
    QStringList labels;
    for (const ImportChannelTarget target : allImportChannelTargets()) {
        // The user's channel mapping is taken into account, so the line names the targets that
        // will have a source and not merely what the log contains.
        if (item.channels.effectiveSourceFor(target, item.channelMapping))
            labels.append(importChannelTargetLabel(target, l10n));
    }
    QString line = l10n.sessionImportChannelsSectionLabel() + QStringLiteral(": ")
        + (labels.isEmpty() ? l10n.sessionImportChannelsNone() : labels.join(localeListSeparator(l10n)));
    // Channels beyond the named targets are only counted; a count of zero adds neither text nor
    // separator.
    if (const int extra = item.channels.effectiveExtraChannelCount(item.channelMapping); extra > 0)
        line += kImportCardJoin + l10n.sessionImportChannelsExtraCount(extra);
    return line;
}

// Lap counts appear only if some laps are unmatched, the largest difference only if there is one.
// With neither the result is empty, and comparisonSection() then adds no label.
QString SessionImportCard::comparisonSubtitle(const QString &source, const ImportLapComparison &comparison,
                                              const AppLocalizations &l10n)
{
    QStringList parts;
    if (!comparison.allLapsMatched())
        parts.append(l10n.sessionImportLapComparisonCounts(firstStrongIsolated(source), comparison.sourceLapCount,
                                                           comparison.appLapCount));
    if (const auto largest = comparison.largestDeltaMs())
        parts.append(l10n.sessionImportLapComparisonLargestDifference(importCardSignedSeconds(*largest)));
    return joinedIsolated(parts, kImportCardJoin);
}

void SessionImportCard::mousePressEvent(QMouseEvent *event)
{
    // A press anywhere on a collapsible card's header (not taken by its switch or arrow) toggles it.
    const bool collapsible = m_multiple && !needsAttention(m_item);
    // The header is a direct child of the card, so its geometry and the event position share the
    // same coordinates.
    if (collapsible && m_header && event->button() == Qt::LeftButton
        && m_header->geometry().contains(event->position().toPoint())) {
        event->accept();
        m_state.expanded = !m_state.expanded;
        // Queued so that widgets are rebuilt after this mouse event has been dealt with. With the
        // card as context, the call is dropped if the card is destroyed first.
        QMetaObject::invokeMethod(this, [this] { showParts(); }, Qt::QueuedConnection);
        return;
    }
    QFrame::mousePressEvent(event);
}

// Adds, from top to bottom, the track, start time, laps with their comparison, and channels.
// Widgets get holder as parent and not the card, so that a rejected or replaced body takes them
// all with it.
void SessionImportCard::addExpandedParts(QWidget *holder, QVBoxLayout *body)
{
    const QString n = QString::number(m_index);
    const QColor errorColour = DesktopColors::of(DesktopColors::error);
    const QColor plain = palette().color(QPalette::WindowText);
    // The references captured here are used only during this call. The click handler owns its copy
    // of the action and so may outlive it.
    const auto actionRow = [&](const QString &icon, QColor iconColour, const QString &text, const QString &name,
                               const QString &buttonText, const QString &buttonName, std::function<void()> action) {
        auto *row = new QHBoxLayout;
        row->addWidget(importCardIcon(icon, iconColour, holder));
        auto *label = importCardText(text, DesktopTextRole::bodyMedium, holder);
        label->setObjectName(name);
        row->addWidget(label, 1);
        auto *button = new QPushButton(buttonText, holder);
        button->setObjectName(buttonName);
        setDesktopButtonVariant(button, "");
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        row->addWidget(button);
        body->addLayout(row);
    };
    // Both branches use the same object names, so focus on the change button carries over when a
    // track is found or lost.
    if (m_item.track) {
        actionRow(QStringLiteral("place"), plain, m_item.track->displayName(), QStringLiteral("desktop-session-import-track-") + n,
                  m_l10n->sessionImportChangeTrack(), QStringLiteral("desktop-session-import-change-track-") + n,
                  m_actions.changeTrack);
    } else {
        actionRow(QStringLiteral("error"), errorColour, m_l10n->sessionImportNoTrackMatch(),
                  QStringLiteral("desktop-session-import-track-") + n, m_l10n->sessionImportChangeTrack(),
                  QStringLiteral("desktop-session-import-change-track-") + n, m_actions.changeTrack);
        body->addWidget(importCardText(m_l10n->sessionImportCreateTrackOnPhone(), DesktopTextRole::bodySmall, holder, true));
        // Layouts near the log are offered below the hint even when none was believable enough
        // to preselect (a log that never crossed their line).
        const QList<TrackMatchCandidate> &candidates = m_item.trackMatch.candidates;
        // At most kOfferedTrackCandidates are offered, in the order of the list: 8 candidates give
        // 5 buttons, 2 give 2, and an empty list leaves just the hint.
        for (qsizetype k = 0; k < std::min<qsizetype>(candidates.size(), kOfferedTrackCandidates); ++k) {
            // Copied, so the click handler doesn't depend on the candidate list still being there.
            const TestTrack track = candidates[k].track;
            auto *offer = new QPushButton(track.displayName(), holder);
            offer->setObjectName(QStringLiteral("desktop-session-import-track-candidate-%1-%2").arg(n).arg(k));
            setDesktopButtonVariant(offer, "");
            connect(offer, &QPushButton::clicked, this, [choose = m_actions.chooseTrack, track] {
                if (choose)
                    choose(track);
            });
            body->addWidget(offer, 0, Qt::AlignLeading);
        }
    }
    if (const auto start = m_item.startedAt()) {
        actionRow(QStringLiteral("event"), plain, formatStartedAt(*start, m_l10n),
                  QStringLiteral("desktop-session-import-start-") + n, m_l10n->sessionImportChangeStartTime(),
                  QStringLiteral("desktop-session-import-pick-start-") + n, m_actions.pickStartTime);
    } else {
        // The file's clock gives no instant: the user sets the day rather than us guessing a zone.
        actionRow(QStringLiteral("error"), errorColour, m_l10n->sessionImportStartTimeUnknown(),
                  QStringLiteral("desktop-session-import-start-") + n, m_l10n->sessionImportSetStartTime(),
                  QStringLiteral("desktop-session-import-pick-start-") + n, m_actions.pickStartTime);
    }
    // Without a preview the whole lap part is absent, and without a comparison only the count is
    // shown.
    if (const ImportLapPreview *preview = m_item.currentLapPreview()) {
        auto *laps = importCardText(importCardLapsPart(*preview, m_l10n), DesktopTextRole::bodySmall, holder);
        laps->setObjectName(QStringLiteral("desktop-session-import-laps-") + n);
        body->addWidget(laps);
        if (preview->comparison)
            body->addWidget(comparisonSection(*preview->comparison, holder));
    }
    auto *channels = new QHBoxLayout;
    const auto targets = allImportChannelTargets();
    // Decides only the icon's colour: it is dimmed when no target has a source, which is the same
    // case in which channelLine() says there are none.
    const bool anyChannel = std::any_of(targets.begin(), targets.end(), [this](ImportChannelTarget target) {
        return m_item.channels.effectiveSourceFor(target, m_item.channelMapping).has_value();
    });
    channels->addWidget(importCardIcon(QStringLiteral("tune"),
                                       anyChannel ? DesktopColors::of(DesktopColors::onSurfaceVariant)
                                                  : DesktopColors::of(DesktopColors::outlineVariant),
                                       holder));
    auto *line = importCardText(channelLine(m_item, m_l10n), DesktopTextRole::bodySmall, holder, true);
    line->setObjectName(QStringLiteral("desktop-session-import-channels-") + n);
    channels->addWidget(line, 1);
    body->addLayout(channels);
    auto *map = new QPushButton(desktopIcon(QStringLiteral("swap_horiz"), plain, 16), m_l10n->sessionImportMapChannelsAction(), holder);
    map->setObjectName(QStringLiteral("desktop-session-import-map-channels-") + n);
    setDesktopButtonVariant(map, "");
    connect(map, &QPushButton::clicked, this, [this] { m_actions.openChannelMapping(); });
    body->addWidget(map, 0, Qt::AlignLeft);
}

// Returns the foldable lap comparison: a toggle and subtitle that are shown in either state, and a
// table with a closing note when open.
QWidget *SessionImportCard::comparisonSection(const ImportLapComparison &comparison, QWidget *holder)
{
    const QString n = QString::number(m_index);
    const QString source = importSourceAppLabel(m_item.session->sourceApp);
    auto *section = new QWidget(holder);
    section->setObjectName(QStringLiteral("desktop-session-import-comparison-") + n);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 4, 0, 4);
    auto *toggle = new QToolButton(section);
    toggle->setObjectName(QStringLiteral("desktop-session-import-comparison-toggle-") + n);
    toggle->setText(m_l10n->sessionImportLapComparisonTitle(source));
    // Closed, the chevron points the way the page reads; an icon, unlike the style's arrow,
    // stands before the text in either direction.
    const QString chevron = m_state.comparisonOpen ? QStringLiteral("expand_more")
        : isRightToLeft()                         ? QStringLiteral("chevron_left")
                                                  : QStringLiteral("chevron_right");
    toggle->setIcon(desktopIcon(chevron, DesktopColors::of(DesktopColors::primary), 16));
    toggle->setProperty("chevron", chevron);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    // The toggle belongs to the body that this click replaces, so showBody() must not delete that
    // body at once. The new toggle has the same object name and thereby receives the focus.
    connect(toggle, &QToolButton::clicked, this, [this] {
        m_state.comparisonOpen = !m_state.comparisonOpen;
        showParts();
    });
    column->addWidget(toggle);
    if (const QString subtitle = comparisonSubtitle(source, comparison, m_l10n); !subtitle.isEmpty()) {
        auto *label = importCardText(subtitle, DesktopTextRole::bodySmall, section, true);
        label->setObjectName(QStringLiteral("desktop-session-import-comparison-subtitle-") + n);
        column->addWidget(label);
    }
    // m_state holds the open flag, so the section comes back in the same state whenever the body
    // is rebuilt.
    if (!m_state.comparisonOpen)
        return section;
    auto *table = new QGridLayout;
    const QStringList heads = {m_l10n->sessionImportLapComparisonLapColumn(), source, m_l10n->appTitle(),
                               m_l10n->sessionImportLapComparisonDifferenceColumn()};
    // Row 0 holds the heads. Wrapping, which importCardText() turns on, is switched off to keep
    // each cell on one line; the first column is aligned left and the others right.
    const auto cell = [&](const QString &text, int row, int col, bool head) {
        auto *label = importCardText(text, head ? DesktopTextRole::labelSmall : DesktopTextRole::bodySmall, section, head);
        label->setWordWrap(false);
        if (!head) // equal-width digits keep the times aligned
            label->setFont(DesktopTheme::monospaceFont(DesktopTheme::textStyle(DesktopTextRole::bodySmall).size));
        label->setAlignment(col == 0 ? Qt::AlignLeft : Qt::AlignRight);
        table->addWidget(label, row, col);
    };
    for (int c = 0; c < heads.size(); ++c)
        cell(heads[c], 0, c, true);
    const QString dash = QStringLiteral("—");
    for (qsizetype r = 0; r < comparison.rows.size(); ++r) {
        const auto &row = comparison.rows[r];
        // Shifted by one because of the heads: comparison row 0 lands in grid row 1.
        const int gridRow = static_cast<int>(r) + 1;
        // Any value may be missing, as when a lap exists on one side only. A dash then fills the
        // cell, so a gap can't be mistaken for a time or a difference of zero.
        cell(row.appLapNumber ? QString::number(*row.appLapNumber) : dash, gridRow, 0, false);
        cell(row.sourceDurationMs ? formatLapDurationMs(*row.sourceDurationMs) : dash, gridRow, 1, false);
        cell(row.appDurationMs ? formatLapDurationMs(*row.appDurationMs) : dash, gridRow, 2, false);
        cell(row.deltaMs() ? importCardSignedSeconds(*row.deltaMs()) : dash, gridRow, 3, false);
    }
    column->addLayout(table);
    column->addWidget(importCardText(m_l10n->sessionImportLapComparisonNote(source), DesktopTextRole::bodySmall, section, true));
    return section;
}

} // namespace quintrel
