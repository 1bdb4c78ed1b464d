// The lap analysis page's header: the lap's title and time over its track, and the lap clock's
// transport: the position, play and pause, and the playback speed.

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page.h"

#include "apps/desktop/features/lap_analysis/presentation/desktop_lap_analysis_page_parts.h"
#include "apps/desktop/features/lap_analysis/presentation/lap_header_bar.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"

#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <cmath>

namespace quintrel {

namespace {

// Builds the lap header once and then keeps it up to date in place. rebuildHeader() creates the
// widgets with empty texts and ends in updateHeader(), which sets the lap's texts, colours and
// speed checks and ends in updateTransport(), which shows the clock's state. The play button and
// the speed menu pass the press on to m_clock and change no label themselves, so the labels follow
// the clock when updateTransport() next runs.
constexpr QRgb kLapPageAllTimeBest = 0xFFC084FC;
// Both constants carry the alpha in the top byte, which QColor::fromRgba() in updateHeader()
// reads; a value without it would be fully transparent.
constexpr QRgb kLapPageSessionBest = 0xFF6EE7B7;

} // namespace

// The menu gets its actions in this order, and updateHeader() pairs action i with rate i, so the
// two must stay in step.
const std::vector<double> DesktopLapAnalysisPage::kPlaybackRates{0.25, 0.5, 0.75, 1.0, 1.5, 2.0};

// A whole rate drops its fraction: 2.0 gives "2x", while 0.75 gives "0.75x".
QString DesktopLapAnalysisPage::rateLabel(double rate)
{
    if (rate == std::floor(rate))
        return QString::number(qint64(rate)) + u'x';
    return QString::number(rate, 'g', 15) + u'x';
}

// Unlike rateLabel(), keeps a decimal part in whole rates: 1.0 prints as "1" and becomes "1.0",
// while 0.25 stays as it is. The result ends up in the object names of the menu's actions.
QString DesktopLapAnalysisPage::rateKey(double rate)
{
    const QString shortest = QString::number(rate, 'g', 15);
    return shortest.contains(u'.') ? shortest : shortest + QStringLiteral(".0");
}

void DesktopLapAnalysisPage::rebuildHeader()
{
    clearLapPageLayout(m_header);
    // The lead: back, the title and the subtitle, which gives way first. The workbench already
    // insets its header as it does the bench: no side margin here.
    auto *lead = new QWidget;
    auto *row = new QHBoxLayout(lead);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Stays 0 without a back button; otherwise it is the button's width plus the 8 px spacing, so
    // a 32 px button gives 40.
    int foldIndent = 0;
    if (m_inputs.onBack) {
        auto *back = new DesktopPageBackButton(m_inputs.onBack, l10n().back(), lead);
        row->addWidget(back);
        row->addSpacing(8);
        // Under the title, where the row places it.
        foldIndent = back->sizeHint().expandedTo(back->minimumSize()).width() + 8;
    }
    QFont titleFont = DesktopTheme::font(DesktopTextRole::titleLarge);
    titleFont.setBold(true);
    m_title = lapPagePlainLabel(QString(), lead, titleFont, DesktopColors::of(DesktopColors::onSurface));
    m_title->setObjectName(QStringLiteral("lap-analysis-title"));
    row->addWidget(m_title);
    row->addSpacing(12);
    // The track's name may be longer than the header leaves: it ends in an ellipsis.
    auto *subtitle = new DesktopElidedLabel(QString(), lead);
    // Held through a more general pointer; updateHeader() casts it back with static_cast, so it
    // has to remain a DesktopElidedLabel.
    m_subtitle = subtitle;
    subtitle->setFont(DesktopTheme::monospaceFont(13));
    subtitle->setObjectName(QStringLiteral("lap-analysis-subtitle"));
    subtitle->setMinimumWidth(40);
    row->addWidget(subtitle, 0);
    // The transport: position, play and pause, speed.
    auto *transport = new QWidget;
    auto *controls = new QHBoxLayout(transport);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(0);
    m_position = lapPagePlainLabel(QString(), transport, DesktopTheme::monospaceFont(12), lapPageMuted());
    m_position->setObjectName(QStringLiteral("lap-analysis-position"));
    controls->addWidget(m_position);
    controls->addSpacing(8);
    m_playPause = new QToolButton(transport);
    m_playPause->setObjectName(QStringLiteral("lap-analysis-play-pause"));
    m_playPause->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_playPause->setIconSize(QSize(18, 18));
    setDesktopButtonVariant(m_playPause, "tonal");
    // The icon and text are not switched here: updateTransport() derives them from the clock.
    connect(m_playPause, &QToolButton::clicked, this, [this] { m_clock->togglePlayback(); });
    controls->addWidget(m_playPause);
    controls->addSpacing(4);
    m_speed = new QToolButton(transport);
    m_speed->setObjectName(QStringLiteral("lap-analysis-speed"));
    m_speed->setToolTip(l10n().desktopLapAnalysisPlaybackSpeed());
    m_speed->setFont(DesktopTheme::monospaceFont(12, 600));
    m_speed->setPopupMode(QToolButton::InstantPopup);
    // Owned by the button through its parent, since QToolButton::setMenu() takes no ownership.
    auto *menu = new QMenu(m_speed);
    menu->setObjectName(QStringLiteral("lap-analysis-speed-menu"));
    // Tall items, whatever height the style gives a menu's items.
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: %1px; max-height: %1px; padding-top: 0px; padding-bottom: 0px; }")
                            .arg(DesktopMetrics::tallMenuItemHeight));
    for (const double rate : kPlaybackRates) {
        QAction *action = menu->addAction(rateLabel(rate));
        action->setObjectName(QStringLiteral("lap-analysis-speed-") + rateKey(rate));
        action->setCheckable(true);
        action->setChecked(rate == m_clock->rate());
        connect(action, &QAction::triggered, this, [this, rate] { m_clock->setRate(rate); });
    }
    m_speed->setMenu(menu);
    controls->addWidget(m_speed);
    // The lead and the transport are separate widgets so that the bar can arrange them; foldIndent
    // tells it where the title starts.
    m_headerContent = new LapHeaderBar(lead, transport, foldIndent, m_header);
    m_headerContent->setObjectName(QStringLiteral("lap-analysis-header"));
    m_header->layout()->addWidget(m_headerContent);
    updateHeader();
}

void DesktopLapAnalysisPage::updateHeader()
{
    // rebuildHeader() calls back into this method once m_headerContent is set, so the texts are
    // already filled in when it returns.
    if (!m_headerContent) {
        rebuildHeader();
        return;
    }
    // The lap, its time and colour may change with the record; the controls stay, focus and all.
    const ComparisonLap subject = subjectLap();
    // Refers to the lap of the local subject, which therefore has to live until the end of the
    // method.
    const SessionLapSummary &lap = subject.lap();
    // Timed laps are shown by number, the others by the name of their type.
    m_title->setText(lap.type == SessionLapType::timed ? l10n().liveLapNumber(lap.number)
                                                       : SessionLapTypeLocalizations::localizedLabel(lap.type, l10n()));
    // U+2068 and U+2069 isolate the name, so that one written right to left does not reorder the
    // text around it.
    const QString isolatedTrack = QChar(0x2068) + m_viewModel->session().trackName + QChar(0x2069);
    QColor subtitleColor = lapPageMuted();
    // A best lap swaps the muted colour for the all-time one if ownsAllTimeBestLap is set, else
    // for the session one.
    if (lap.isBest)
        subtitleColor = QColor::fromRgba(m_inputs.ownsAllTimeBestLap ? kLapPageAllTimeBest : kLapPageSessionBest);
    auto *subtitle = static_cast<DesktopElidedLabel *>(m_subtitle);
    subtitle->setFullText(l10n().desktopLapAnalysisLapSubtitle(QChar(0x2068) + formatLapDurationMs(lap.durationMs) + QChar(0x2069), isolatedTrack));
    QPalette subtitlePalette = subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, subtitleColor);
    subtitle->setPalette(subtitlePalette);
    const auto actions = m_speed->menu()->actions();
    // Sets each check anew, as the actions are in no exclusive group; both bounds are tested, so
    // neither list is read past its end.
    for (qsizetype i = 0; i < actions.size() && i < qsizetype(kPlaybackRates.size()); ++i)
        actions[i]->setChecked(kPlaybackRates[size_t(i)] == m_clock->rate());
    updateTransport();
}

void DesktopLapAnalysisPage::updateTransport()
{
    // Without a built header there is nothing to refresh.
    if (!m_position)
        return;
    // The clock counts in microseconds and the formatter takes milliseconds: 83456789 becomes
    // 83456, the rest being cut off.
    const qint64 position = m_clock->position().count() / 1000;
    // Left to right in every language, as the video page's clock reads: the position, then the lap's length.
    m_position->setText(QChar(0x2066) + formatLapDurationMs(position) + QStringLiteral(" / ")
        + formatLapDurationMs(subjectLap().lap().durationMs) + QChar(0x2069));
    // Icon, text and tooltip name what the next press does, so a running clock shows pause.
    const bool playing = m_clock->isPlaying();
    m_playPause->setIcon(desktopIcon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"),
                                     DesktopColors::of(DesktopColors::onSurface), 18));
    m_playPause->setText(playing ? l10n().pause() : l10n().play());
    m_playPause->setToolTip(playing ? l10n().desktopLapAnalysisPauseShortcut() : l10n().desktopLapAnalysisPlayShortcut());
    m_speed->setText(rateLabel(m_clock->rate()));
    QPalette palette = m_speed->palette();
    // A speed other than 1.0 stands out in the primary colour.
    palette.setColor(QPalette::ButtonText, m_clock->rate() != 1.0 ? DesktopColors::of(DesktopColors::primary) : lapPageMuted());
    m_speed->setPalette(palette);
}

} // namespace quintrel
