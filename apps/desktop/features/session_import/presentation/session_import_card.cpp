#include "apps/desktop/features/session_import/presentation/session_import_card.h"

#include "apps/desktop/widgets/desktop_wrapped_label.h"
#include "apps/desktop/widgets/desktop_layout_clearing.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/own_direction_text.h"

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
#include <cstdlib>

namespace quintrel {
namespace {

// Enough to cover the layouts of one circuit without burying the rest of the card.
constexpr qsizetype kOfferedTrackCandidates = 5;

const QString kImportCardJoin = QStringLiteral(" · ");

QLabel *importCardText(const QString &text, DesktopTextRole role, QWidget *parent, bool muted = false, bool twoLines = false)
{
    // A label takes its paragraph's direction from its first strong letter, and a sentence whose
    // values are all isolated has none outside them: in Arabic it would run left to right, its
    // date after its time and its parts in reverse.
    const QString shown = inPageDirection(text, parent->layoutDirection());
    auto *label = twoLines ? new DesktopWrappedLabel(shown, parent, 2) : new QLabel(shown, parent);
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

QString importCardLapsPart(const ImportLapPreview &preview, const AppLocalizations &l10n)
{
    return l10n.sessionImportLapsLabel() + QStringLiteral(": ") + QString::number(preview.timedLapCount());
}

// A difference that rounds to nothing reads 0.00s, without a side. The figure is its own
// left-to-right run: a right-to-left line, or a first-strong isolate around it, would
// otherwise move its sign behind the unit ("0.01s-").
QString importCardSignedSeconds(qint64 ms, const AppLocalizations &l10n)
{
    return QChar(0x2066) + formatLocaleSignedSeconds(std::abs(ms) < 5 ? 0 : ms * 1000, l10n.localeName()) + QChar(0x2069);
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
    if (!m_state.seen) {
        m_state.seen = true;
        m_state.expanded = needsAttention(item);
    } else if (needsAttention(item)) {
        m_state.expanded = true;
    }
    new QVBoxLayout(this);
    fill();
}

bool SessionImportCard::lapsDisagree(const SessionImportItem &item)
{
    const ImportLapPreview *preview = item.currentLapPreview();
    return preview && preview->comparison && !preview->comparison->allLapsMatched();
}

bool SessionImportCard::needsAttention(const SessionImportItem &item)
{
    return !item.canImport() || lapsDisagree(item);
}

QString SessionImportCard::formatStartedAt(const QDateTime &start, const AppLocalizations &l10n)
{
    // The desktop's time of day is the 24-hour clock, as on the session page and everywhere else.
    return l10n.sessionImportStartTime(formatLocaleDateSkeleton(start.date(), QStringLiteral("yMMMd"), l10n.localeName()),
                                       formatLocaleWallClockSkeleton(start, QStringLiteral("Hm"), l10n.localeName()));
}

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
        if (item.channels.effectiveSourceFor(target, item.channelMapping))
            labels.append(importChannelTargetLabel(target, l10n));
    }
    QString line = l10n.sessionImportChannelsSectionLabel() + QStringLiteral(": ")
        + (labels.isEmpty() ? l10n.sessionImportChannelsNone() : labels.join(localeListSeparator(l10n)));
    if (const int extra = item.channels.effectiveExtraChannelCount(item.channelMapping); extra > 0)
        line += kImportCardJoin + l10n.sessionImportChannelsExtraCount(extra);
    return line;
}

QString SessionImportCard::comparisonSubtitle(const QString &source, const ImportLapComparison &comparison,
                                              const AppLocalizations &l10n)
{
    QStringList parts;
    if (!comparison.allLapsMatched())
        parts.append(l10n.sessionImportLapComparisonCounts(firstStrongIsolated(source), comparison.sourceLapCount,
                                                           comparison.appLapCount));
    if (const auto largest = comparison.largestDeltaMs())
        parts.append(l10n.sessionImportLapComparisonLargestDifference(importCardSignedSeconds(*largest, l10n)));
    return joinedIsolated(parts, kImportCardJoin);
}

void SessionImportCard::fill()
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    clearLayoutForRebuild(column);
    const bool collapsible = m_multiple && !needsAttention(m_item);
    const bool shownExpanded = !collapsible || m_state.expanded;
    const QString n = QString::number(m_index);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("desktop-session-import-header-") + n);
    m_header = header;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto *include = new QCheckBox(header);
    include->setObjectName(QStringLiteral("desktop-session-import-include-") + n);
    include->setToolTip(m_l10n->sessionImportIncludeSession());
    include->setAccessibleName(m_l10n->sessionImportIncludeSession());
    include->setChecked(m_item.canImport() && m_item.included);
    include->setEnabled(m_item.canImport());
    connect(include, &QCheckBox::toggled, this, [this](bool on) { m_actions.setIncluded(on); });
    headerRow->addWidget(include, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->addWidget(importCardText(importSourceAppLabel(m_item.session->sourceApp), DesktopTextRole::titleMedium, header));
    if (!shownExpanded) {
        auto *summary = importCardText(summaryLine(m_item, m_l10n), DesktopTextRole::bodySmall, header, true, true);
        summary->setObjectName(QStringLiteral("desktop-session-import-summary-") + n);
        summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 2 + 2);
        titles->addWidget(summary);
    }
    headerRow->addLayout(titles, 1);
    if (collapsible) {
        auto *arrow = makeDesktopIconButton(QStringLiteral("desktop-session-import-expand-") + n,
                                            m_state.expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                            QString(), header);
        connect(arrow, &QToolButton::clicked, this, [this] {
            m_state.expanded = !m_state.expanded;
            fill();
        });
        headerRow->addWidget(arrow, 0, Qt::AlignTop);
    }
    column->addWidget(header);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(32, 0, 0, 0);
    if (m_item.duplicate) {
        auto *row = new QHBoxLayout;
        const QColor tertiary = DesktopColors::of(DesktopColors::tertiary);
        row->addWidget(importCardIcon(QStringLiteral("content_copy"), tertiary, this));
        auto *text = importCardText(*m_item.duplicate == ImportDuplicateMatch::batch ? m_l10n->sessionImportDuplicateInBatch()
                                                                                   : m_l10n->sessionImportDuplicateExisting(),
                                    DesktopTextRole::bodyMedium, this);
        text->setObjectName(QStringLiteral("desktop-session-import-duplicate-") + n);
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, tertiary);
        text->setPalette(p);
        row->addWidget(text, 1);
        body->addLayout(row);
    }
    if (shownExpanded)
        addExpandedParts(body);
    column->addLayout(body);
}

void SessionImportCard::mousePressEvent(QMouseEvent *event)
{
    // A press anywhere on a collapsible card's header (not taken by its switch or arrow) toggles it.
    const bool collapsible = m_multiple && !needsAttention(m_item);
    if (collapsible && m_header && event->button() == Qt::LeftButton
        && m_header->geometry().contains(event->position().toPoint())) {
        event->accept();
        m_state.expanded = !m_state.expanded;
        // Rebuilt once this press is delivered: the label it reached is part of what goes.
        QMetaObject::invokeMethod(this, [this] { fill(); }, Qt::QueuedConnection);
        return;
    }
    QFrame::mousePressEvent(event);
}

void SessionImportCard::addExpandedParts(QVBoxLayout *body)
{
    const QString n = QString::number(m_index);
    const QColor errorColour = DesktopColors::of(DesktopColors::error);
    const QColor plain = palette().color(QPalette::WindowText);
    const auto actionRow = [&](const QString &icon, QColor iconColour, const QString &text, const QString &name,
                               const QString &buttonText, const QString &buttonName, std::function<void()> action) {
        auto *row = new QHBoxLayout;
        row->addWidget(importCardIcon(icon, iconColour, this));
        auto *label = importCardText(text, DesktopTextRole::bodyMedium, this);
        label->setObjectName(name);
        row->addWidget(label, 1);
        auto *button = new QPushButton(buttonText, this);
        button->setObjectName(buttonName);
        setDesktopButtonVariant(button, "");
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        row->addWidget(button);
        body->addLayout(row);
    };
    if (m_item.track) {
        actionRow(QStringLiteral("place"), plain, m_item.track->displayName(), QStringLiteral("desktop-session-import-track-") + n,
                  m_l10n->sessionImportChangeTrack(), QStringLiteral("desktop-session-import-change-track-") + n,
                  m_actions.changeTrack);
    } else {
        actionRow(QStringLiteral("error"), errorColour, m_l10n->sessionImportNoTrackMatch(),
                  QStringLiteral("desktop-session-import-track-") + n, m_l10n->sessionImportChangeTrack(),
                  QStringLiteral("desktop-session-import-change-track-") + n, m_actions.changeTrack);
        body->addWidget(importCardText(m_l10n->sessionImportCreateTrackOnPhone(), DesktopTextRole::bodySmall, this, true));
        // Layouts near the log are offered below the hint even when none was believable enough
        // to preselect (a log that never crossed their line).
        const QList<TrackMatchCandidate> &candidates = m_item.trackMatch.candidates;
        for (qsizetype k = 0; k < std::min<qsizetype>(candidates.size(), kOfferedTrackCandidates); ++k) {
            const TestTrack track = candidates[k].track;
            auto *offer = new QPushButton(track.displayName(), this);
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
    if (const ImportLapPreview *preview = m_item.currentLapPreview()) {
        auto *laps = importCardText(importCardLapsPart(*preview, m_l10n), DesktopTextRole::bodySmall, this);
        laps->setObjectName(QStringLiteral("desktop-session-import-laps-") + n);
        body->addWidget(laps);
        if (preview->comparison)
            body->addWidget(comparisonSection(*preview->comparison));
    }
    auto *channels = new QHBoxLayout;
    const auto targets = allImportChannelTargets();
    const bool anyChannel = std::any_of(targets.begin(), targets.end(), [this](ImportChannelTarget target) {
        return m_item.channels.effectiveSourceFor(target, m_item.channelMapping).has_value();
    });
    channels->addWidget(importCardIcon(QStringLiteral("tune"),
                                       anyChannel ? DesktopColors::of(DesktopColors::onSurfaceVariant)
                                                  : DesktopColors::of(DesktopColors::outlineVariant),
                                       this));
    auto *line = importCardText(channelLine(m_item, m_l10n), DesktopTextRole::bodySmall, this, true);
    line->setObjectName(QStringLiteral("desktop-session-import-channels-") + n);
    channels->addWidget(line, 1);
    body->addLayout(channels);
    auto *map = new QPushButton(desktopIcon(QStringLiteral("swap_horiz"), plain, 16), m_l10n->sessionImportMapChannelsAction(), this);
    map->setObjectName(QStringLiteral("desktop-session-import-map-channels-") + n);
    setDesktopButtonVariant(map, "");
    connect(map, &QPushButton::clicked, this, [this] { m_actions.openChannelMapping(); });
    body->addWidget(map, 0, Qt::AlignLeft);
}

QWidget *SessionImportCard::comparisonSection(const ImportLapComparison &comparison)
{
    const QString n = QString::number(m_index);
    const QString source = importSourceAppLabel(m_item.session->sourceApp);
    auto *section = new QWidget(this);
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
    connect(toggle, &QToolButton::clicked, this, [this] {
        m_state.comparisonOpen = !m_state.comparisonOpen;
        fill();
    });
    column->addWidget(toggle);
    if (const QString subtitle = comparisonSubtitle(source, comparison, m_l10n); !subtitle.isEmpty()) {
        auto *label = importCardText(subtitle, DesktopTextRole::bodySmall, section, true);
        label->setObjectName(QStringLiteral("desktop-session-import-comparison-subtitle-") + n);
        column->addWidget(label);
    }
    if (!m_state.comparisonOpen)
        return section;
    auto *table = new QGridLayout;
    const QStringList heads = {m_l10n->sessionImportLapComparisonLapColumn(), source, m_l10n->appTitle(),
                               m_l10n->sessionImportLapComparisonDifferenceColumn()};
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
        const int gridRow = static_cast<int>(r) + 1;
        cell(row.appLapNumber ? QString::number(*row.appLapNumber) : dash, gridRow, 0, false);
        cell(row.sourceDurationMs ? formatLapDurationMs(*row.sourceDurationMs) : dash, gridRow, 1, false);
        cell(row.appDurationMs ? formatLapDurationMs(*row.appDurationMs) : dash, gridRow, 2, false);
        cell(row.deltaMs() ? importCardSignedSeconds(*row.deltaMs(), m_l10n) : dash, gridRow, 3, false);
    }
    column->addLayout(table);
    column->addWidget(importCardText(m_l10n->sessionImportLapComparisonNote(source), DesktopTextRole::bodySmall, section, true));
    return section;
}

} // namespace quintrel
