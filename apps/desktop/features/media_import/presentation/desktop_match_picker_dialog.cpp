/*
 * Lets the user tick which found videos and recordings to bring in and, when offered, whether they
 * are used in place or copied. The dialog holds the choice as sets of indexes into its input
 * lists; a tick, a fold or a mode change alters that state and then calls showState, which
 * measures again and refreshes rows, summaries and the confirm button. The audio list owns no
 * choice: it reports through callbacks and receives fresh inputs. Confirming turns the sets into
 * ordered lists and stores them before the dialog is accepted.
 */
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_dialog.h"

#include "apps/desktop/features/media_import/desktop_import_texts.h"
#include "apps/desktop/features/media_import/desktop_video_poster_frames.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_kept_parts.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/own_direction_text.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtCore/QLocale>
#include <QtCore/QSignalBlocker>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

// Room the dialog's and the pane's margins take from the list's width.
constexpr int kPickerWidthSlack = 48;


// The label is created under its parent before it gets its text, because the direction handed to
// inPageDirection is the label's own, which it inherits from the parent. The direction is worked
// into the text only once, so a later text must pass through inPageDirection again, as setMode
// does for its description.
QLabel *pickerLabel(const QString &text, QWidget *parent, DesktopTextRole role = DesktopTextRole::bodyMedium)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // file names come from the folder or camera
    // A line that opens with a file name or an isolated fact still reads from the page's start.
    label->setText(inPageDirection(text, label->layoutDirection()));
    label->setFont(DesktopTheme::font(role));
    return label;
}

QLabel *mutedLabel(const QString &text, QWidget *parent)
{
    QLabel *label = pickerLabel(text, parent, DesktopTextRole::bodySmall);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    label->setPalette(palette);
    return label;
}

// When a recording started, in local time: the locale's date with year, short month and day,
// then the 24-hour clock.
QString audioStartText(const QDateTime &start, const QString &localeName)
{
    // Date and clock are both read from this one converted value, so they cannot disagree around
    // midnight: a start at 23:30 UTC in a zone two hours ahead shows the next day's date with
    // 01:30.
    const QDateTime local = start.toLocalTime();
    return formatLocaleDateSkeleton(local.date(), QStringLiteral("yMMMd"), localeName) + u' '
        + formatLocaleWallClockSkeleton(local, QStringLiteral("HHmm"), localeName);
}

// The strip stands at the start of its own line: laid in the column directly, its greatest width
// would hold the whole column, and the row's room would go to the space before the thumbnail.
void addCoverageStrip(QVBoxLayout *column, DesktopImportCoverageStrip *strip)
{
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    // The strip has the only stretch factor, so it grows first, up to its greatest width; the
    // spacer takes what is left. In a column 400 px wide the strip gets 240 and the spacer 160.
    line->addWidget(strip, 1);
    line->addStretch(0);
    column->addLayout(line);
}

QWidget *divider(QWidget *parent, bool vertical = false)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// The row that folds the unlikely matches away or shows them, with the hint why they are folded.
QWidget *foldToggle(const QString &key, const AppLocalizations &l10n, std::function<void()> flip)
{
    auto *row = new QWidget();
    row->setObjectName(key + QStringLiteral("-row"));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *toggle = new QPushButton(row);
    // The button carries the bare key as its object name because showFoldToggle finds it by that
    // name; the row and the hint add a suffix so that the lookup cannot hit them.
    toggle->setObjectName(key);
    setDesktopButtonVariant(toggle, "");
    // The row is the connection's context, so the callback can no longer be called once the row is
    // destroyed. An empty callback leaves the button without effect.
    QObject::connect(toggle, &QPushButton::clicked, row, [flip = std::move(flip)] {
        if (flip)
            flip();
    });
    column->addWidget(toggle, 0, Qt::AlignLeading);
    QLabel *hint = mutedLabel(l10n.desktopImportUnlikelyMatchesHint(), row);
    hint->setObjectName(key + QStringLiteral("-hint"));
    hint->setWordWrap(true);
    column->addWidget(hint);
    return row;
}

// The row must come from foldToggle with the same key, since the button found by that key is used
// without a null test. Only the label for showing takes the count: three folded matches pass 3 to
// it, while the label for hiding has no number.
void showFoldToggle(QWidget *row, const QString &key, int folded, bool shown, const AppLocalizations &l10n)
{
    auto *toggle = row->findChild<QPushButton *>(key);
    const QString icon = shown ? QStringLiteral("expand_less") : QStringLiteral("expand_more");
    toggle->setIcon(desktopIcon(icon, DesktopColors::of(DesktopColors::onSurfaceVariant), 18));
    toggle->setText(shown ? l10n.desktopImportHideUnlikelyMatches() : l10n.desktopImportShowUnlikelyMatches(folded));
    toggle->setProperty("expandIcon", icon);
}

// Serves video and audio rows alike. A row whose match lacks a start or end time was built without
// a strip; the lookup then gives null, the cast stays null and only the tick is set.
void showChosen(QWidget *row, bool chosen)
{
    if (auto *tick = row->findChild<QCheckBox *>()) {
        // Setting the tick would otherwise emit toggled, whose handler changes the choice and
        // calls showState, starting a second refresh in the middle of this one. With the signal
        // held back, toggled reports only what the user did.
        const QSignalBlocker quiet(tick);
        tick->setChecked(chosen);
    }
    // The strip has no meta-object of its own: found by name, then checked for its type.
    if (auto *strip = dynamic_cast<DesktopImportCoverageStrip *>(
            row->findChild<QWidget *>(QStringLiteral("desktop-import-coverage-strip"))))
        strip->setChosen(chosen);
}

} // namespace

QString desktopLocationChoiceStyleSheet()
{
    // As a selected chip: tinted, and outlined and written in the primary colour.
    const auto text = [](const QColor &c) {
        // The alpha is written out because the tint depends on it and a plain hex colour name
        // would drop it. Style sheets take the four parts as whole numbers up to 255, so opaque
        // red becomes rgba(255,0,0,255).
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    const QString primary = text(DesktopColors::of(DesktopColors::primary));
    const QString tint = text(DesktopColors::tint(DesktopColors::primary, DesktopColors::selectedChipOpacity));
    // A stretched segment keeps its icon beside its label; without the centring a style sheet
    // sets the label apart, at the far edge in right-to-left.
    return QStringLiteral("QPushButton { text-align: center; }"
                          " QPushButton:checked, QToolButton:checked { background: %1; border: 1px solid %2; color: %2; }")
        .arg(tint, primary);
}

DesktopClipThumbnail::DesktopClipThumbnail(VideoImportMatchPtr match, DesktopPosterFrameLoader loadPosterFrame, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-import-thumbnail"));
    setFixedSize(96, 54);
    // Only the first segment is asked for a picture, and a match without segments has none. Bytes
    // that are present win over the loader even when they cannot be decoded: the film frame then
    // stays and the loader is not called. Missing or empty bytes go to the loader, if there is
    // one.
    const std::optional<QByteArray> own
        = match->segments.isEmpty() ? std::nullopt : match->segments.front().file.thumbnailBytes;
    if (own && !own->isEmpty()) {
        if (auto image = decodeBoundedPosterImage(*own))
            showPoster(std::move(*image));
    } else if (loadPosterFrame) {
        // The future is not kept. The poster arrives through showPoster, called by load itself, so
        // the constructor need not wait and the film frame is painted until then.
        SharedFuture<>::fromTask(load(std::move(loadPosterFrame), std::move(match)));
    }
}

// Loader and match are taken by value so that they live in the coroutine's own frame across the
// wait, after the constructor that passed them has returned.
QCoro::Task<> DesktopClipThumbnail::load(DesktopPosterFrameLoader loader, VideoImportMatchPtr match)
{
    // Copied to a local before the wait, because the widget may be destroyed meanwhile and its
    // member could then no longer be read. After the wait the copy has to be tested before
    // anything of the widget is touched.
    auto alive = m_alive;
    std::optional<QByteArray> bytes;
    // A loader that throws a standard exception counts as one without a poster: the bytes stay
    // unset, the coroutine ends and the tile keeps its film frame.
    try {
        bytes = co_await loader(match);
    } catch (const std::exception &) {
    }
    if (!*alive || !bytes)
        co_return;
    if (auto image = decodeBoundedPosterImage(*bytes))
        showPoster(std::move(*image));
}

void DesktopClipThumbnail::showPoster(QImage image)
{
    m_image = std::move(image);
    // Automated runs wait on this before they look at the picture.
    setProperty("poster", QStringLiteral("shown"));
    update();
}

void DesktopClipThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 6, 6);
    // Set before either branch draws, so that the poster and the plain tile are both cut to the
    // same rounded corners.
    painter.setClipPath(tile);
    if (!m_image.isNull()) {
        // The picture is scaled to cover the tile and what juts out is cut evenly on both sides. A
        // square image becomes 96 by 96 in the 96 by 54 tile and is drawn at y = (54 - 96) / 2 =
        // -21, losing 21 px above and below; a 16:9 image fits exactly.
        const QImage scaled = m_image.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        return;
    }
    painter.fillRect(rect(), DesktopColors::of(DesktopColors::surfaceContainer));
    // An outlined film frame of 20 px, centred.
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    painter.setPen(QPen(muted, 1.5));
    const QRectF film(width() / 2.0 - 10, height() / 2.0 - 8, 20, 16);
    painter.drawRoundedRect(film, 2, 2);
    // Two columns of three dots inside the frame's sides. In the 96 by 54 tile the frame runs from
    // x 38 to 58 and from y 19 to 35, so the dots stand at x 41 and 55 and at y 23, 27 and 31.
    for (int i = 0; i < 3; ++i) {
        painter.drawPoint(QPointF(film.left() + 3, film.top() + 4 + i * 4));
        painter.drawPoint(QPointF(film.right() - 3, film.top() + 4 + i * 4));
    }
}

// Times are in milliseconds. The session is given as a start and a duration, the clip as a start
// and an end, so a caller holding two session instants has to subtract them first. Only the chosen
// state changes after construction.
DesktopImportCoverageStrip::DesktopImportCoverageStrip(
    qint64 sessionStartMs, qint64 sessionDurationMs, qint64 clipStartMs, qint64 clipEndMs, bool chosen, QWidget *parent)
    : QWidget(parent)
    , m_sessionStartMs(sessionStartMs)
    , m_sessionDurationMs(sessionDurationMs)
    , m_clipStartMs(clipStartMs)
    , m_clipEndMs(clipEndMs)
    , m_chosen(chosen)
{
    setObjectName(QStringLiteral("desktop-import-coverage-strip"));
    setFixedHeight(6);
    setMaximumWidth(240);
    setAccessibleName(QString());
}

// Called for a shown row on each refresh of its list, so an unchanged state returns before it asks
// for a repaint.
void DesktopImportCoverageStrip::setChosen(bool chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    update();
}

// The positions are worked out again from the current width at each paint, so a resized row needs
// no stored geometry brought up to date.
void DesktopImportCoverageStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    // Time runs left to right whatever the language: it is a timeline, not text.
    const DesktopCoverageStrip strip
        = desktopCoverageStrip(m_sessionStartMs, m_sessionDurationMs, m_clipStartMs, m_clipEndMs, w, h);
    // The outline tone, not the muted text colour: an unticked bar in that colour would vanish on the session.
    const QColor outline = DesktopColors::of(DesktopColors::outlineVariant);
    // Painted from back to front: the pale track over the full width, the session on it, then the
    // clip's bar. Another order would hide the narrower parts under the wider ones. The pen stays
    // off so that no outline thickens a strip just 6 px high.
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesktopColors::tint(DesktopColors::outlineVariant, 0.45));
    painter.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    painter.fillRect(QRectF(strip.sessionX0, 0, strip.sessionX1 - strip.sessionX0, h), outline);
    // No bar is drawn when the geometry gives no clip rectangle; track and session still show.
    if (strip.clip) {
        // An unticked candidate's bar is in the muted text colour, as the dialog's muted lines are.
        painter.setBrush(
            DesktopColors::of(m_chosen ? DesktopColors::primary : DesktopColors::onSurfaceVariant));
        painter.drawRoundedRect(*strip.clip, 1.5, 1.5);
    }
}

DesktopMatchPickerDialog::DesktopMatchPickerDialog(Inputs inputs, LocalizationService &localization, QWidget *parent)
    : QDialog(parent)
    , m_in(std::move(inputs))
    , m_localization(localization)
{
    setObjectName(QStringLiteral("desktop-import-picker"));
    setWindowTitle(m_localization.l10n().desktopImportPickTitle());
    // The steps from here build on one another: the fold flags need the choices and the unlikely
    // indexes, measure counts rows by those flags, build places the panes by the measured
    // geometry, and showState fills the widgets that build made.
    m_chosen = desktopInitialVideoChoice(m_in.matches, m_in.initialMatches);
    m_chosenAudio = desktopInitialAudioChoice(m_in.audioMatches, m_in.initialAudioMatches);
    QList<qint64> overlaps;
    for (const VideoImportMatchPtr &match : m_in.matches)
        overlaps.append(match->overlapMs);
    // One overlap is appended per match in list order, so a position in this list is also the
    // match's index, and the indexes that come back can be used on the matches directly. The list
    // is cleared before it serves the audio matches in the same way.
    m_unlikely = desktopUnlikelyIndexes(overlaps);
    overlaps.clear();
    for (const AudioImportMatchPtr &match : m_in.audioMatches)
        overlaps.append(match->overlapMs);
    m_unlikelyAudio = desktopUnlikelyIndexes(overlaps);
    // A fold starts open when it would otherwise hide a ticked row. With unlikely matches 3 and 4
    // and a starting choice of 0 and 4 it opens; with a choice of 0 alone it stays closed.
    m_showUnlikely = std::any_of(m_unlikely.begin(), m_unlikely.end(), [&](int i) { return m_chosen.contains(i); });
    m_showUnlikelyAudio
        = std::any_of(m_unlikelyAudio.begin(), m_unlikelyAudio.end(), [&](int i) { return m_chosenAudio.contains(i); });
    m_body = new QVBoxLayout(this);
    measure();
    build();
    showState();
}

// Defined here, where DesktopKeptParts is a complete type, as deleting the one the dialog owns
// requires.
DesktopMatchPickerDialog::~DesktopMatchPickerDialog() = default;

// Recomputes the geometry from the screen, the text scale and the rows now on show, so it must run
// after a fold flag changes and before the geometry is read. Without a screen it assumes 1280 by
// 800. A text scale below 1 counts as 1, so small text does not shrink the dialog.
void DesktopMatchPickerDialog::measure()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->availableSize() : QSize(1280, 800);
    // The user's text scaling, as every responsive page reads it; the theme's own sizes are no part of it.
    const double textScale = std::max(1.0, m_in.textScale.value_or(desktopTextScale(this)));
    // The fold's own row counts as one. With six matches of which two are unlikely, the folded
    // list has 4 + 1 = 5 rows and the open one 4 + 1 + 2 = 7. The audio count below reaches the
    // same numbers by another route: 6 - 2 + 1 and 6 - 0 + 1.
    int videoRows = int(m_in.matches.size()) - int(m_unlikely.size());
    if (!m_unlikely.isEmpty())
        videoRows += 1 + (m_showUnlikely ? int(m_unlikely.size()) : 0);
    int audioRows = int(m_in.audioMatches.size()) - (m_showUnlikelyAudio ? 0 : int(m_unlikelyAudio.size()));
    if (!m_unlikelyAudio.isEmpty())
        audioRows += 1;
    m_geometry = desktopPickerGeometry({screenSize, textScale, videoRows, audioRows, !m_in.matches.isEmpty(),
        !m_in.audioMatches.isEmpty(), m_in.offersLocationChoice});
}

// Runs once, from the constructor. It leaves summaries, ticks and list heights to showState, which
// must follow before the dialog is shown.
void DesktopMatchPickerDialog::build()
{
    // Which panes there are and how they stand follows from the inputs, fixed for the dialog's
    // life; a choice changes only what shows it.
    const AppLocalizations &l10n = m_localization.l10n();
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *title = pickerLabel(l10n.desktopImportPickTitle(), m_content, DesktopTextRole::titleLarge);
    title->setObjectName(QStringLiteral("desktop-import-picker-title"));
    column->addWidget(title);
    if (!m_in.unreadableFiles.isEmpty() || !m_in.unopenedFiles.isEmpty()) {
        QLabel *refused = mutedLabel(desktopLeftOutVideosText(l10n, m_in.unreadableFiles, m_in.unopenedFiles), m_content);
        refused->setObjectName(QStringLiteral("desktop-import-unreadable-videos"));
        refused->setWordWrap(true);
        column->addWidget(refused);
    }
    column->addWidget(divider(m_content));
    QWidget *video = nullptr;
    QWidget *audio = nullptr;
    // A pane is made only for a list that has matches. Otherwise its pointers stay null, which is
    // what showState tests before it refreshes that side.
    if (!m_in.matches.isEmpty()) {
        auto *list = new QWidget();
        m_videoRows = new QVBoxLayout(list);
        // Takes up the height that the rows leave free in the scroll area, so that a few rows are
        // not spread over it.
        m_videoRows->addStretch(1);
        m_videoParts = std::make_unique<DesktopKeptParts>(m_videoRows);
        m_videoPane = buildPane(QStringLiteral("desktop-import-video-pane"), l10n.desktopSessionVideoTitle(),
            int(m_in.matches.size()), list);
        video = m_videoPane.pane;
    }
    if (!m_in.audioMatches.isEmpty()) {
        m_audioChoice = new DesktopAudioMatchChoice(audioInputs(), l10n);
        m_audioPane = buildPane(QStringLiteral("desktop-import-audio-pane"), l10n.sessionAudioTitle(),
            int(m_in.audioMatches.size()), m_audioChoice);
        audio = m_audioPane.pane;
    }
    // Both panes are added here without a null test, so the geometry may name this layout only
    // when both lists have matches; measure passes it a flag for each. The widths are shared five
    // to four: of 900 px free for the panes, video gets 500 and audio 400.
    if (m_geometry.layout == DesktopPickerLayout::sideBySide) {
        auto *row = new QHBoxLayout();
        row->addWidget(video, 5);
        row->addWidget(divider(m_content, true));
        row->addWidget(audio, 4);
        column->addLayout(row);
    } else {
        if (video)
            column->addWidget(video);
        if (video && audio)
            column->addWidget(divider(m_content));
        if (audio)
            column->addWidget(audio);
    }
    column->addWidget(divider(m_content));

    auto *cancel = new QPushButton(l10n.cancel(), m_content);
    cancel->setObjectName(QStringLiteral("desktop-import-cancel"));
    setDesktopButtonVariant(cancel, "");
    m_confirm = new QPushButton(m_in.confirmLabel.value_or(l10n.desktopAddFootage()), m_content);
    m_confirm->setObjectName(QStringLiteral("desktop-import-confirm"));
    setDesktopButtonVariant(m_confirm, "filled");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] { confirm(); });
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    // The switch is built in one of two places, beside the buttons or above them, and only when
    // the question is offered. Otherwise m_switch stays unset and showState passes it by.
    if (m_in.offersLocationChoice && m_geometry.switchBesideButtons) {
        auto *footer = new QHBoxLayout();
        footer->addWidget(buildLocationSwitch());
        footer->addLayout(buttons, 1);
        column->addLayout(footer);
    } else {
        if (m_in.offersLocationChoice)
            column->addWidget(buildLocationSwitch());
        column->addLayout(buttons);
    }
    m_body->addWidget(m_content);
}

// The one path from state to screen; handlers change a member and then call this. Measuring comes
// first because showPane reads the new heights, and the rows are refreshed before showPane because
// in the single layout it measures them.
void DesktopMatchPickerDialog::showState()
{
    const AppLocalizations &l10n = m_localization.l10n();
    measure();
    if (m_videoPane.pane) {
        showVideoList();
        showPane(m_videoPane, videoSummary(), l10n.folderVideoImportNone(), m_geometry.videoPaneHeight);
    }
    if (m_audioChoice) {
        m_audioChoice->setInputs(audioInputs());
        showPane(m_audioPane, audioSummary(), l10n.folderAudioImportNone(), m_geometry.audioPaneHeight);
    }
    // One tick in either list is enough to confirm; with both sets empty only cancelling is left.
    m_confirm->setEnabled(!m_chosen.isEmpty() || !m_chosenAudio.isEmpty());
    if (m_switch)
        m_switch->setMode(m_mode);
    setFixedWidth(std::max(m_geometry.dialogWidth, 320));
    // The fixed width keeps the layout from sizing the window, so a pane that grew with its
    // unfolded rows would be squeezed: the shown dialog follows its content's height itself.
    if (isVisible())
        adjustSize();
}

// Lays out the fixed parts, heading, found count and scroll area, and returns the pointers that
// showPane later needs. The content must arrive with its layout and without a parent in use
// elsewhere, since the scroll area takes ownership of it.
DesktopMatchPickerDialog::Pane DesktopMatchPickerDialog::buildPane(
    const QString &key, const QString &title, int count, QWidget *content)
{
    const AppLocalizations &l10n = m_localization.l10n();
    Pane made;
    made.pane = new QWidget(m_content);
    made.pane->setObjectName(key);
    auto *column = new QVBoxLayout(made.pane);
    column->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout();
    auto *heading = pickerLabel(title, made.pane, DesktopTextRole::titleSmall);
    heading->setAccessibleDescription(QStringLiteral("heading"));
    header->addWidget(heading);
    header->addWidget(mutedLabel(l10n.desktopImportFoundCount(count), made.pane));
    header->addStretch(1);
    // One line, ended with an ellipsis when the names outrun the header.
    made.summary = new DesktopElidedLabel(QString(), made.pane);
    made.summary->setObjectName(key + QStringLiteral("-summary"));
    // The summary's own width is ignored, so a long list of names cannot widen the header and with
    // it the dialog; the label is given a share of the free room and shortens its text to that.
    made.summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(made.summary, 1, Qt::AlignTrailing);
    column->addLayout(header);
    made.scroll = new QScrollArea(made.pane);
    made.scroll->setWidgetResizable(true);
    // A permanent bar keeps the rows' width the same whether or not they overflow, so wrapped
    // facts do not reflow when the fold opens, and showPane can subtract the bar's width when it
    // measures.
    made.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    made.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    made.scroll->setFrameShape(QFrame::NoFrame);
    made.scroll->setWidget(content);
    made.content = content;
    column->addWidget(made.scroll);
    return made;
}

// No summary means that nothing nameable is ticked: the empty label then stands in the muted
// colour and the plain font, while names stand in the primary colour and the monospace font. Font,
// text and colour are all set on each call because the label may have been in the other state
// before.
void DesktopMatchPickerDialog::showPane(
    Pane &pane, const std::optional<QString> &summary, const QString &emptyLabel, int height)
{
    DesktopElidedLabel *chosen = pane.summary;
    chosen->setFont(summary ? DesktopTheme::monospaceFont(12) : DesktopTheme::font(DesktopTextRole::bodySmall));
    chosen->setFullText(inPageDirection(summary ? firstStrongIsolated(*summary) : emptyLabel, chosen->layoutDirection()));
    QPalette palette = chosen->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(summary ? DesktopColors::primary : DesktopColors::onSurfaceVariant));
    chosen->setPalette(palette);
    // The list gets the pane's height less 44, but at least 84: a pane of 300 gives 256, one of
    // 100 gives 84 rather than 56.
    int listHeight = std::max(height - 44, 84);
    if (m_geometry.layout == DesktopPickerLayout::single && pane.content->layout()) {
        // The one pane is as tall as its rows, whose facts may wrap, up to the cap; measured at a
        // width a little under the list's so that no row comes out short.
        const int width = std::max(
            1, m_geometry.dialogWidth - kPickerWidthSlack - pane.scroll->verticalScrollBar()->sizeHint().width());
        const int rows = pane.content->layout()->totalHeightForWidth(width);
        // With a list height of 256 and a cap of 600, rows that need 400 get 400, rows that need
        // 900 stop at 556 and scroll, and rows that need 100 still get 256. The inner maximum
        // keeps the upper bound from falling below the lower one on a small cap, which std::clamp
        // does not allow.
        listHeight = std::clamp(rows, listHeight, std::max(listHeight, m_geometry.heightCap - 44));
    }
    pane.scroll->setFixedHeight(listHeight);
}

// Walks the matches rather than the set of ticks, so the names stand in list order whatever the
// order of ticking. A match is named by its first segment; one without segments is left out, so
// the result can be empty although something is ticked.
std::optional<QString> DesktopMatchPickerDialog::videoSummary() const
{
    QStringList names;
    for (int i = 0; i < m_in.matches.size(); ++i) {
        if (m_chosen.contains(i) && !m_in.matches[i]->segments.isEmpty())
            names.append(m_in.matches[i]->segments.front().file.name);
    }
    if (names.isEmpty())
        return std::nullopt;
    return joinedNameList(names, m_localization.l10n());
}

std::optional<QString> DesktopMatchPickerDialog::audioSummary() const
{
    const AppLocalizations &l10n = m_localization.l10n();
    QStringList names;
    for (int i = 0; i < m_in.audioMatches.size(); ++i) {
        const AudioImportMatch &match = *m_in.audioMatches[i];
        if (!m_chosenAudio.contains(i) || match.chunks.isEmpty())
            continue;
        const QString first = match.chunks.front().file.name;
        // A recording in several chunks is named by its first, with the number of the others:
        // three chunks pass the first name and 2. A single chunk gives its plain name.
        names.append(match.chunks.size() >= 2 ? l10n.folderAudioImportChunkSummary(first, int(match.chunks.size()) - 1) : first);
    }
    if (names.isEmpty())
        return std::nullopt;
    return joinedNameList(names, l10n);
}

void DesktopMatchPickerDialog::showVideoList()
{
    const AppLocalizations &l10n = m_localization.l10n();
    // A row is asked for by a key made from the match's index, with buildVideoRow to make it when
    // needed. The current tick is applied afterwards in either case, since a row kept from an
    // earlier pass may show an old one.
    const auto showRow = [this](int i) {
        showVideoRow(m_videoParts->take<QWidget>(QStringLiteral("video-%1").arg(i), [&] { return buildVideoRow(i); }), i);
    };
    m_videoParts->begin();
    for (int i = 0; i < m_in.matches.size(); ++i) {
        if (!m_unlikely.contains(i))
            showRow(i);
    }
    // The likely rows have been taken by now, so the fold's row follows them and the unlikely ones
    // come below it. Without unlikely matches there is no fold row.
    if (!m_unlikely.isEmpty()) {
        const QString key = QStringLiteral("desktop-import-unlikely-toggle");
        QWidget *toggle = m_videoParts->take<QWidget>(key, [&] {
            return foldToggle(key, l10n, [this] {
                m_showUnlikely = !m_showUnlikely;
                showState();
            });
        });
        showFoldToggle(toggle, key, int(m_unlikely.size()), m_showUnlikely, l10n);
        if (m_showUnlikely) {
            for (int i : std::as_const(m_unlikely))
                showRow(i);
        } else {
            // The dialog holds the thumbnails of rows folded away, so a poster loads once per match.
            for (int i : std::as_const(m_unlikely)) {
                // Done before end, so that the thumbnail no longer belongs to its row should that
                // row go. Using find adds no empty entry for a row that was never built. Changing
                // the parent also hides the widget, so it does not appear loose on the dialog;
                // buildVideoRow puts it back into a row when the fold opens.
                const auto kept = m_thumbnails.find(m_in.matches[i].get());
                if (kept != m_thumbnails.end() && kept->second && kept->second->parentWidget() != this)
                    kept->second->setParent(this);
            }
        }
    }
    m_videoParts->end();
}

// Hands the list a snapshot of the state together with callbacks that change the dialog's own
// members. A change therefore reaches the list only through the next setInputs, which showState
// calls.
DesktopAudioMatchChoice::Inputs DesktopMatchPickerDialog::audioInputs()
{
    DesktopAudioMatchChoice::Inputs choice;
    choice.matches = m_in.audioMatches;
    choice.unlikely = m_unlikelyAudio;
    choice.showUnlikely = m_showUnlikelyAudio;
    choice.onToggleUnlikely = [this] {
        m_showUnlikelyAudio = !m_showUnlikelyAudio;
        showState();
    };
    choice.chosen = m_chosenAudio;
    // An audio tick adds or removes just its own index, whereas a video tick replaces the whole
    // set with what desktopTickVideo returns.
    choice.onChanged = [this](int index, bool ticked) {
        if (ticked)
            m_chosenAudio.insert(index);
        else
            m_chosenAudio.remove(index);
        showState();
    };
    choice.session = m_in.session;
    return choice;
}

// Builds what follows from the match alone, which does not change while the dialog lives. The
// checkbox is left unticked here; showVideoRow sets it right after the row is taken.
QWidget *DesktopMatchPickerDialog::buildVideoRow(int index)
{
    const AppLocalizations &l10n = m_localization.l10n();
    const VideoImportMatchPtr &match = m_in.matches[index];
    const QString localeName = l10n.localeName();
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("desktop-import-video-%1").arg(index));
    auto *line = new QHBoxLayout(row);
    auto *tick = new QCheckBox(row);
    tick->setObjectName(QStringLiteral("desktop-import-video-check-%1").arg(index));
    connect(tick, &QCheckBox::toggled, this, [this, index](bool on) {
        // The returned set replaces the old one as a whole, so other rows' ticks may differ too;
        // showState brings them in line without setting off their handlers.
        m_chosen = desktopTickVideo(m_in.matches, m_chosen, index, on);
        showState();
    });
    line->addWidget(tick);
    // The entry is held by reference, so a new thumbnail is stored in the map at once and found
    // again when the row is rebuilt, with its poster already loaded. It is made without a parent
    // and gets the row as one when the layout takes it. The key is a bare pointer, valid because
    // m_in.matches keeps the match.
    auto &thumbnail = m_thumbnails[match.get()];
    if (!thumbnail)
        thumbnail = new DesktopClipThumbnail(match, m_in.loadPosterFrame);
    thumbnail->setObjectName(QStringLiteral("desktop-import-thumbnail-%1").arg(index));
    line->addWidget(thumbnail);
    auto *text = new QVBoxLayout();
    // The file name gives way to the row's width; the facts wrap between them, so the size
    // is never cut.
    const QString name = match->segments.isEmpty() ? QString() : match->segments.front().file.name;
    auto *title = new DesktopElidedLabel(name, row);
    title->setTextFormat(Qt::PlainText);
    title->setFont(DesktopTheme::monospaceFont(13));
    title->setObjectName(QStringLiteral("desktop-import-video-name-%1").arg(index));
    text->addWidget(title);
    // One flat list: a joined list inside another isolate loses its separators' places right to
    // left once the line wraps inside it.
    QStringList facts;
    if (const auto range = desktopMatchTimeRange(*match, localeName))
        facts.append(*range);
    facts.append(desktopMatchFacts(*match, l10n, localeName));
    QLabel *factsLine = mutedLabel(joinedIsolated(facts, QStringLiteral(" · ")), row);
    factsLine->setWordWrap(true);
    factsLine->setObjectName(QStringLiteral("desktop-import-video-facts-%1").arg(index));
    text->addWidget(factsLine);
    // The strip needs the start of the first segment and the end of the last; if either is unknown
    // the row has text only. One bar covers the whole span, so gaps between segments do not show.
    if (!match->segments.isEmpty() && match->segments.front().captureStartedAt && match->segments.back().captureEndedAt) {
        // Both session times go through instantOf so that they lie on the same epoch scale as the
        // clip's times. The strip wants a length, hence the difference: a session of ten minutes
        // gives 600000.
        const qint64 start = m_in.session.instantOf(m_in.session.startedAt).toMSecsSinceEpoch();
        const qint64 stop = m_in.session.instantOf(m_in.session.stoppedAt).toMSecsSinceEpoch();
        addCoverageStrip(text, new DesktopImportCoverageStrip(start, stop - start,
            match->segments.front().captureStartedAt->toMSecsSinceEpoch(),
            match->segments.back().captureEndedAt->toMSecsSinceEpoch(), m_chosen.contains(index), row));
    }
    line->addLayout(text, 1);
    // The mark depends on the list's order as given: only the first row can carry it, and only
    // from a confidence of 0.5 up. A first match at 0.49 goes unmarked, and so does a second one
    // at 0.9.
    if (index == 0 && match->confidence >= 0.5) {
        auto *best = pickerLabel(l10n.desktopImportBestMatch(), row, DesktopTextRole::labelMedium);
        best->setObjectName(QStringLiteral("desktop-import-best-match"));
        QPalette palette = best->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::primary));
        best->setPalette(palette);
        line->addWidget(best);
    }
    return row;
}

void DesktopMatchPickerDialog::showVideoRow(QWidget *row, int index)
{
    showChosen(row, m_chosen.contains(index));
}

// The layout and the kept parts have to exist before showInputs takes rows from them. The first
// inputs go through the same refresh as later ones.
DesktopAudioMatchChoice::DesktopAudioMatchChoice(Inputs inputs, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
    , m_l10n(l10n)
{
    auto *rows = new QVBoxLayout(this);
    rows->addStretch(1);
    m_rows = std::make_unique<DesktopKeptParts>(rows);
    showInputs();
}

DesktopAudioMatchChoice::~DesktopAudioMatchChoice() = default;

// Rows are keyed by index, so new inputs must bring the same matches in the same order, or a kept
// row would describe another match. The dialog meets this by copying its unchanging list each
// time; only ticks, the fold flag and the callbacks differ.
void DesktopAudioMatchChoice::setInputs(Inputs inputs)
{
    m_in = std::move(inputs);
    showInputs();
}

// Takes likely rows, then the fold's row, then the unlikely rows if they are open, between begin
// and end as the video list does. There are no thumbnails here, so nothing needs saving from rows
// that are folded away.
void DesktopAudioMatchChoice::showInputs()
{
    const auto showRow = [this](int i) {
        showChosen(m_rows->take<QWidget>(QStringLiteral("audio-%1").arg(i), [&] { return row(i); }), m_in.chosen.contains(i));
    };
    m_rows->begin();
    for (int i = 0; i < m_in.matches.size(); ++i) {
        if (!m_in.unlikely.contains(i))
            showRow(i);
    }
    if (!m_in.unlikely.isEmpty()) {
        const QString key = QStringLiteral("desktop-import-unlikely-audio-toggle");
        QWidget *toggle = m_rows->take<QWidget>(key, [&] {
            return foldToggle(key, m_l10n, [this] {
                // The call may hand this list new inputs, and with them a new callback.
                const auto flip = m_in.onToggleUnlikely;
                if (flip)
                    flip();
            });
        });
        showFoldToggle(toggle, key, int(m_in.unlikely.size()), m_in.showUnlikely, m_l10n);
        if (m_in.showUnlikely) {
            for (int i : std::as_const(m_in.unlikely))
                showRow(i);
        }
    }
    m_rows->end();
}

QWidget *DesktopAudioMatchChoice::row(int index)
{
    const AppLocalizations &l10n = m_l10n;
    const AudioImportMatch &match = *m_in.matches[index];
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("desktop-import-audio-%1").arg(index));
    auto *line = new QHBoxLayout(row);
    auto *tick = new QCheckBox(row);
    tick->setObjectName(QStringLiteral("desktop-import-audio-check-%1").arg(index));
    connect(tick, &QCheckBox::toggled, this, [this, index](bool on) {
        // The call may hand this list new inputs, and with them a new callback.
        const auto changed = m_in.onChanged;
        if (changed)
            changed(index, on);
    });
    line->addWidget(tick);
    auto *text = new QVBoxLayout();
    // Beside the video pane the audio pane is narrow: the name gives way to the row's width, as
    // a video's does, and the facts wrap.
    auto *title = new DesktopElidedLabel(inPageDirection(localizedAudioImportMatchLabel(match, l10n), row->layoutDirection()), row);
    title->setTextFormat(Qt::PlainText);
    title->setFont(DesktopTheme::monospaceFont(13));
    text->addWidget(title);
    QStringList facts;
    // The start is missing both when there are no chunks and when the first has no time. The facts
    // then open with the text for unavailable, so the line keeps its shape, and the strip is left
    // out.
    const std::optional<QDateTime> start = match.chunks.isEmpty() ? std::nullopt : match.chunks.front().startedAt;
    facts.append(start ? audioStartText(*start, l10n.localeName()) : l10n.unavailable());
    facts.append(localizedAudioImportCoverage(match, l10n));
    if (match.chunks.size() >= 2)
        facts.append(l10n.folderAudioImportLinkedHint());
    QLabel *factsLine = mutedLabel(joinedIsolated(facts, QStringLiteral(" · ")), row);
    factsLine->setWordWrap(true);
    text->addWidget(factsLine);
    const std::optional<QDateTime> end = match.chunks.isEmpty() ? std::nullopt : match.chunks.back().endedAt();
    // The bar runs from the first chunk's start to the last one's end: chunks from 10:00 to 10:20
    // and from 10:25 to 10:40 give a single bar from 10:00 to 10:40.
    if (start && end) {
        const qint64 s0 = m_in.session.instantOf(m_in.session.startedAt).toMSecsSinceEpoch();
        const qint64 s1 = m_in.session.instantOf(m_in.session.stoppedAt).toMSecsSinceEpoch();
        addCoverageStrip(text, new DesktopImportCoverageStrip(
            s0, s1 - s0, start->toMSecsSinceEpoch(), end->toMSecsSinceEpoch(), m_in.chosen.contains(index), row));
    }
    line->addLayout(text, 1);
    // As for videos, only the first row can be marked, but here the measure is the coverage, again
    // from 0.5 up.
    if (index == 0 && match.coverage >= 0.5) {
        auto *best = pickerLabel(l10n.desktopImportBestMatch(), row, DesktopTextRole::labelMedium);
        best->setObjectName(QStringLiteral("desktop-import-best-match"));
        // Keeps the mark at its full width in the narrow pane, so that the name and the facts give
        // way instead.
        best->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        QPalette palette = best->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::primary));
        best->setPalette(palette);
        line->addWidget(best);
    }
    return row;
}

QWidget *DesktopMatchPickerDialog::buildLocationSwitch()
{
    // A recording alone asks the same question under the audio title.
    const bool audioOnly = m_in.matches.isEmpty() && !m_in.audioMatches.isEmpty();
    // The callback only stores the mode; the button states follow when showState calls setMode
    // with it. The switch starts from the dialog's current mode.
    m_switch = new DesktopVideoLocationSwitch(m_mode, [this](DesktopVideoImportMode mode) {
        m_mode = mode;
        showState();
    }, audioOnly, m_localization.l10n(), m_content);
    return m_switch;
}

DesktopVideoLocationSwitch::DesktopVideoLocationSwitch(DesktopVideoImportMode mode,
    std::function<void(DesktopVideoImportMode)> onChanged, bool audioOnly, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("desktop-video-location-switch"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(pickerLabel(audioOnly ? l10n.sessionAudioImport() : l10n.desktopVideoLocationTitle(), this,
        DesktopTextRole::titleSmall));
    // Set on the switch itself, the rules reach the two buttons below it, which are made as its
    // children.
    setStyleSheet(desktopLocationChoiceStyleSheet());
    auto *segments = new QHBoxLayout();
    const auto segment = [&](DesktopVideoImportMode value, const char *icon, const QString &label, const QString &key,
                             const QString &tip) {
        auto *button = new QPushButton(label, this);
        button->setObjectName(key);
        setDesktopButtonVariant(button, "outlined");
        button->setIcon(desktopIcon(
            QString::fromLatin1(icon), palette().color(QPalette::ButtonText), DesktopMetrics::buttonIconSize));
        button->setCheckable(true);
        button->setToolTip(tip);
        // Listens to clicked, not toggled, because setChecked does not emit clicked: setMode can
        // therefore set the buttons without calling back. A click on the segment already chosen
        // unchecks it for a moment, and the setMode that follows from the callback checks it
        // again.
        connect(button, &QPushButton::clicked, this, [onChanged, value] {
            if (onChanged)
                onChanged(value);
        });
        segments->addWidget(button);
        m_segments[value] = button;
    };
    segment(DesktopVideoImportMode::useInPlace, "link", l10n.desktopVideoUseInPlace(),
        QStringLiteral("desktop-video-location-use-in-place"), l10n.desktopVideoUseInPlaceDescription());
    segment(DesktopVideoImportMode::copyToQuintrel, "download_for_offline", l10n.desktopVideoCopyToQuintrel(),
        QStringLiteral("desktop-video-location-copy"), l10n.desktopVideoCopyToQuintrelDescription());
    column->addLayout(segments);
    m_description = mutedLabel(QString(), this);
    m_description->setWordWrap(true);
    m_description->setMaximumWidth(420);
    column->addWidget(m_description);
    // Comes last, since it goes through the finished buttons and writes into the description
    // label.
    setMode(mode);
}

// Keeps the two segments exclusive by setting both from the one mode, so it also undoes the toggle
// that a click made on its own.
void DesktopVideoLocationSwitch::setMode(DesktopVideoImportMode mode)
{
    for (const auto &[value, button] : m_segments)
        button->setChecked(value == mode);
    const QString description = mode == DesktopVideoImportMode::useInPlace ? m_l10n->desktopVideoUseInPlaceDescription()
                                                                           : m_l10n->desktopVideoCopyToQuintrelDescription();
    m_description->setText(inPageDirection(description, m_description->layoutDirection()));
}

void DesktopMatchPickerDialog::confirm()
{
    // Where the question was not offered, the stored mode is passed over and the choice is to
    // copy.
    const DesktopVideoImportMode mode = m_in.offersLocationChoice ? m_mode : DesktopVideoImportMode::copyToQuintrel;
    DesktopVideoImportChoice choice;
    choice.mode = mode;
    // The set has no dependable order, so the indexes are sorted before they become matches: ticks
    // 4, 0 and 2 come out as 0, 2 and 4, the order of the list. The log's rank relies on this too,
    // as it takes the first element for the smallest index.
    QList<int> video(m_chosen.begin(), m_chosen.end());
    std::sort(video.begin(), video.end());
    for (int i : std::as_const(video))
        choice.matches.append(m_in.matches[i]);
    QList<int> audio(m_chosenAudio.begin(), m_chosenAudio.end());
    std::sort(audio.begin(), audio.end());
    for (int i : std::as_const(audio))
        choice.audioMatches.append(m_in.audioMatches[i]);
    // Records counts, positions and flags, not file names. A rank is the position of the first
    // ticked match counted from 0, and -1 stands for no tick in that list.
    AppLog::of("desktop.import")
        .info(QStringLiteral("Footage chosen in the import chooser."),
            Json {{"videoCandidates", m_in.matches.size()}, {"audioCandidates", m_in.audioMatches.size()},
                {"videoRank", video.isEmpty() ? -1 : video.front()}, {"videoCount", video.size()},
                {"audioRank", audio.isEmpty() ? -1 : audio.front()}, {"audioCount", audio.size()},
                {"unlikelyFolded", m_unlikely.size()}, {"unlikelyShown", m_showUnlikely},
                {"audioUnlikelyFolded", m_unlikelyAudio.size()}, {"audioUnlikelyShown", m_showUnlikelyAudio},
                {"mode", mode == DesktopVideoImportMode::useInPlace ? "useInPlace" : "copyToQuintrel"},
                {"layout", desktopPickerLayoutName(m_geometry.layout)}});
    // Stored before accept, because accepting emits the dialog's signals and ends its run, and
    // whoever reads the choice then must find it in place. Cancelling does not come through here
    // and leaves the stored choice untouched.
    m_choice = std::move(choice);
    accept();
}

} // namespace quintrel
