/*
 * Shows a session's clips, then its separate recordings, as a table or a list depending on the
 * width. New inputs, a new language or a resize that matters lead to rebuild, which asks
 * DesktopKeptParts for each row by key and shape: the key says which row it is, the shape which
 * widgets it has. Parts that stay the same are reused, and clipRow then writes the current values
 * onto them. User actions leave through the callbacks in m_inputs, and the result comes back as
 * new inputs.
 */
#include "apps/desktop/features/session_video/presentation/session_video_manage_panel.h"
#include "apps/desktop/features/session_video/presentation/session_video_manage_audio.h"
#include "apps/desktop/features/session_video/presentation/session_video_manage_clip_row.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_kept_parts.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/features/session/presentation/session_video_clip_selector.h"

#include <QtCore/QEvent>
#include <QtCore/QSet>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include <algorithm>
#include <optional>

namespace quintrel {

namespace {

using Columns = SessionVideoManageColumns;

// Up to this height the rows show whole; a longer list scrolls inside the panel. Without it a
// page that has to scroll squeezes the list to its scroll area's least height, a cut-off row.
constexpr int kWholeRowsMaxHeight = 360;

// Plain text shows clip and file names literally, even where they contain something that looks
// like markup.
QLabel *textLabel(const QString &text, QWidget *parent, QRgb colour = DesktopColors::onSurface, bool wrap = false)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(colour));
    label->setPalette(palette);
    return label;
}

// The flip icon, filled while the clip is mirrored and outlined otherwise.
QString sessionVideoMirrorIcon(bool mirrored)
{
    return mirrored ? QStringLiteral("flip") : QStringLiteral("flip_outlined");
}

QFrame *plainLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Puts next where old stood in its layout; old goes after the events in flight.
QWidget *swapWidget(QWidget *old, QWidget *next)
{
    // With nothing to replace, next is returned without being placed in a layout. Otherwise next
    // should already have old's parent, because it is that parent's layout that is searched.
    if (old) {
        // The layouts search their inner layouts too.
        if (QWidget *holder = old->parentWidget(); holder && holder->layout())
            delete holder->layout()->replaceWidget(old, next);
        old->hide();
        old->setParent(nullptr);
        // A click inside the old widget may have led here, so it must outlive the event being
        // handled.
        old->deleteLater();
    }
    return next;
}

// Clicked runs only the latest action: a kept button drops the one it had.
void onClicked(QToolButton *button, QObject *context, std::function<void()> act)
{
    // Drops each connection of this button's clicked signal, including the one made when the
    // button was created. Without it a kept button would run one more action after each rebuild. A
    // listener connected to clicked elsewhere would be lost here too.
    QObject::disconnect(button, &QToolButton::clicked, nullptr, nullptr);
    QObject::connect(button, &QToolButton::clicked, context, [act = std::move(act)] {
        if (act)
            act();
    });
}

QToolButton *actionButton(const QString &key, const QString &icon, const QString &tooltip, bool table, QWidget *parent)
{
    QToolButton *button = makeDesktopIconButton(key, icon, tooltip, parent);
    // The table's cells are sized for 32 pixel buttons; the list uses 40.
    const int side = table ? 32 : 40;
    button->setFixedSize(side, side);
    return button;
}

// One entry of the more-actions sheet: icon, title (in its own colour where it warns), an
// optional muted subtitle line and a check mark while checked, which a plain menu entry cannot
// show. The menu keeps its keys: arrows move between entries, Return triggers the active one.
class SheetEntry final : public QWidget {
public:
    // Text, object name and check state are read from the action once, here, so they must be set
    // before the entry is made. Whether the action is enabled is asked again at each click.
    SheetEntry(QMenu *menu, QAction *action, const QString &icon, const QString &subtitle, QRgb ink)
        : QWidget(menu), m_menu(menu), m_action(action)
    {
        setObjectName(action->objectName() + QStringLiteral("-entry"));
        // Makes the entry repaint when the pointer enters or leaves, which the highlight in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(12, 6, 12, 6);
        line->setSpacing(12);
        auto *glyph = new QLabel(this);
        glyph->setPixmap(desktopIcon(icon, DesktopColors::of(ink), 20).pixmap(20, 20));
        line->addWidget(glyph);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = textLabel(action->text(), this, ink);
        title->setObjectName(QStringLiteral("session-video-manage-sheet-title"));
        texts->addWidget(title);
        if (!subtitle.isEmpty()) {
            QLabel *below = textLabel(subtitle, this, DesktopColors::onSurfaceVariant);
            below->setObjectName(QStringLiteral("session-video-manage-sheet-subtitle"));
            below->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
            texts->addWidget(below);
        }
        line->addLayout(texts, 1);
        if (action->isCheckable() && action->isChecked()) {
            auto *check = new QLabel(this);
            check->setObjectName(QStringLiteral("session-video-manage-sheet-check"));
            check->setPixmap(desktopIcon(QStringLiteral("check"), DesktopColors::of(DesktopColors::primary), 18).pixmap(18, 18));
            line->addWidget(check);
        }
        // Arrow keys move the active action without touching this widget. Repainting on the menu's
        // signal lets the new entry light up and the former one lose its highlight.
        connect(menu, &QMenu::hovered, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The highlight follows either the keyboard's active entry or the pointer; a disabled
        // entry shows neither.
        if (!isEnabled() || (m_menu->activeAction() != m_action && !underMouse()))
            return;
        QPainter painter(this);
        painter.fillRect(rect(), DesktopColors::tint(DesktopColors::onSurface, DesktopColors::hoverOpacity));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !m_action->isEnabled())
            return;
        // The sheet closes first, then the entry acts.
        m_menu->close();
        // The sheet deletes itself on close, but only through the event loop, so the action and
        // this entry still exist when it is triggered.
        m_action->trigger();
    }

private:
    QMenu *m_menu;
    QAction *m_action;
};

// A small mark in the button's top trailing corner: the degrees of a turned clip, or an icon.
QLabel *cornerBadge(QToolButton *button, const QString &key)
{
    auto *badge = new QLabel(button);
    badge->setObjectName(key);
    // Lets clicks on the badge reach the button beneath it.
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = badge->font();
    small.setPointSizeF(small.pointSizeF() * 0.75);
    small.setWeight(QFont::DemiBold);
    badge->setFont(small);
    setDesktopTextColour(badge, DesktopColors::of(DesktopColors::primary));
    return badge;
}

void placeCornerBadge(QToolButton *button, QLabel *badge)
{
    // The size has to be settled first, since the position is worked out from the width. On a 40
    // pixel button a badge 14 wide goes to x = 26, or to 0 in a right-to-left layout.
    badge->adjustSize();
    const bool rtl = button->layoutDirection() == Qt::RightToLeft;
    badge->move(rtl ? 0 : button->width() - badge->width(), 0);
}

// The button's corner mark under key: the text, else the flip icon when flipped, else none.
void showCornerBadge(QToolButton *button, const QString &key, const QString &text, bool flipped)
{
    // The object name is how a badge is found again on a kept button, so a button's key must stay
    // the same from one rebuild to the next.
    QLabel *badge = button->findChild<QLabel *>(key, Qt::FindDirectChildrenOnly);
    if (text.isEmpty() && !flipped) {
        if (badge) {
            badge->hide();
            // Leaves the button at once, so that a later call under the same key does not find a
            // badge that is about to be deleted.
            badge->setParent(nullptr);
            badge->deleteLater();
        }
        return;
    }
    if (!badge) {
        badge = cornerBadge(button, key);
        // A child added to a parent that is already on screen stays hidden until it is shown.
        badge->show();
    }
    // Text and pixmap replace each other in a label, so a reused badge can change from "90" to the
    // flip icon without being cleared first.
    if (!text.isEmpty()) {
        badge->setTextFormat(Qt::PlainText);
        badge->setText(text);
    } else {
        badge->setPixmap(desktopIcon(QStringLiteral("flip"), DesktopColors::of(DesktopColors::primary), 12).pixmap(12, 12));
    }
    // Repeated on each call because the new content may have another width, as when "90" becomes
    // "180". The buttons have fixed sizes, so a resize needs no placing of its own.
    placeCornerBadge(button, badge);
}

} // namespace

// A group recorded in several files is one clip to the user. The first segment of each group in
// arrival order stands for it: a1, b1, a2 gives a1, b1. The row's callbacks receive that segment,
// so they act on the group through it.
QList<SessionVideoSegment> sessionVideoLogicalClips(const QList<SessionVideoSegment> &segments, const QStringList &clipOrder)
{
    QList<SessionVideoSegment> clips;
    QSet<QString> seen;
    for (const SessionVideoSegment &segment : sessionVideoSegmentsInArrivalOrder(clipOrder, segments)) {
        if (seen.contains(segment.groupId))
            continue;
        seen.insert(segment.groupId);
        clips.append(segment);
    }
    return clips;
}

// Builds the frame that stays for the panel's lifetime: heading, audio notices, scroll area. Rows
// are not made here; the first rebuild adds them.
SessionVideoManagePanel::SessionVideoManagePanel(const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("session-video-manage-clips"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_listHeader = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(m_listHeader);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    m_heading = textLabel(QString(), m_listHeader);
    m_heading->setObjectName(QStringLiteral("session-video-manage-heading"));
    headerColumn->addWidget(m_heading);
    headerColumn->addWidget(plainLine(m_listHeader));
    m_column->addWidget(m_listHeader);
    m_audioNotices = new SessionVideoManageAudioPanel(l10n, this);
    m_column->addWidget(m_audioNotices);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("session-video-manage-rows"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget(m_scroll);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // Keeps the rows together at the top. rebuild finds this stretch as the last item of the
    // layout, so nothing may be added after it.
    m_rows->addStretch(1);
    m_parts = std::make_unique<DesktopKeptParts>(m_rows);
    m_scroll->setWidget(rows);
    // The list tells its own widget, not this panel, when its layout changes; the filter passes
    // that on to keepRowsWhole.
    rows->installEventFilter(this);
    m_column->addWidget(m_scroll, 1);
}

SessionVideoManagePanel::~SessionVideoManagePanel() = default;

void SessionVideoManagePanel::setInputs(SessionVideoManagePanelInputs inputs)
{
    m_inputs = std::move(inputs);
    // Comes after the inputs are stored, because the choice of layout reads the text scale and the
    // audio model from them.
    m_layout = layoutForWidth(width());
    rebuild();
}

void SessionVideoManagePanel::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    // The notices must have the new catalogue before rebuild, which fills them again through
    // setAudio.
    m_audioNotices->setLocalizations(l10n);
    rebuild();
}

// The same width can give a different layout when the text scale, the audio column or the number
// of action slots changes, so setInputs asks again even if the panel was not resized.
SessionVideoManageLayout SessionVideoManagePanel::layoutForWidth(int width) const
{
    const bool audio = m_inputs.audio.has_value();
    const int slots = sessionVideoManageActionSlots(audio && m_inputs.audio->clipSoundSettings);
    return sessionVideoManageLayoutFor(double(width), m_inputs.textScale, audio, slots);
}

void SessionVideoManagePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const SessionVideoManageLayout next = layoutForWidth(width());
    // A list row's wide or narrow form follows its width too.
    if (next != m_layout || (next == SessionVideoManageLayout::list && width() != m_builtWidth)) {
        m_layout = next;
        rebuild();
    }
}

// The take calls between begin and end run in the order the parts are to appear: header, clips,
// recordings. A part is known by its key, so a key must be unique within one pass and stable
// across passes.
void SessionVideoManagePanel::rebuild()
{
    const AppLocalizations &l10n = *m_l10n;
    const bool table = m_layout == SessionVideoManageLayout::table;
    setProperty("layout", sessionVideoManageLayoutText(m_layout));
    m_builtWidth = width();
    m_heading->setText(l10n.sessionTracksHeading());
    // The table has column titles of its own, so the heading and its line are for the list alone.
    m_listHeader->setVisible(!table);
    // The recordings are left out here because they belong below the clips, inside the scroll
    // area, and are added at the end of this method.
    if (m_inputs.audio)
        m_audioNotices->setAudio(*m_inputs.audio, m_inputs.enabled, false);
    m_audioNotices->setVisible(m_inputs.audio.has_value());

    const QList<SessionVideoSegment> clips = sessionVideoLogicalClips(m_inputs.segments, m_inputs.clipOrder);
    const QList<SessionAudioTrack> recordings = m_inputs.audio ? m_inputs.audio->recordings : QList<SessionAudioTrack> {};
    QWidget *list = m_rows->parentWidget();
    DesktopKeptParts &parts = *m_parts;
    parts.begin();
    QLabel *empty = nullptr;
    // Recordings alone are enough to count as content, so the empty picture needs both lists to be
    // empty.
    if (clips.isEmpty() && recordings.isEmpty()) {
        empty = parts.take<QLabel>(QStringLiteral("empty"), [list] {
            auto *label = new QLabel(list);
            label->setObjectName(QStringLiteral("session-video-manage-empty"));
            label->setPixmap(desktopIcon(QStringLiteral("video_library"), DesktopColors::of(DesktopColors::onSurfaceVariant), 48)
                                 .pixmap(48, 48));
            label->setAlignment(Qt::AlignCenter);
            label->setContentsMargins(32, 32, 32, 32);
            return label;
        });
        // Set on each pass, outside the factory, so that a kept picture follows a change of
        // language.
        empty->setAccessibleName(l10n.sessionTracksHeading());
    }
    if (table && !empty) {
        // Its titles and columns are its shape: it is made again only when they change.
        const bool audio = m_inputs.audio.has_value();
        const bool sound = audio && m_inputs.audio->clipSoundSettings;
        // The null character keeps neighbouring texts apart: "ab" with "c" would otherwise equal
        // "a" with "bc". An absent column adds an empty string, so the others keep their
        // positions.
        const QString shape = QStringList {l10n.sessionTrackColumn(), audio ? l10n.sessionAudioTitle() : QString(),
            l10n.videoSyncButton(), l10n.desktopVideoStorageColumn(), l10n.videoClipAssignmentLabel(),
            sound ? QStringLiteral("sound") : QString()}.join(QChar(0));
        parts.take<QWidget>(QStringLiteral("header"), [this] { return tableHeader(); }, shape);
        parts.take<QFrame>(QStringLiteral("header-line"), [list] { return plainLine(list); });
    }
    for (int i = 0; i < clips.size(); ++i) {
        // The line belongs to the clip below it and carries that clip's group in its key. Three
        // clips give two lines, none above the first.
        if (i > 0)
            parts.take<QFrame>(QStringLiteral("line-clip-") + clips[i].groupId, [list] { return plainLine(list); });
        clipRow(parts, clips[i], clips, i);
    }
    // Stored only after the rows are done, because clipRow compares the former selection with the
    // new one to decide what fades. Set earlier, the two would be equal and no row would fade.
    m_shownSelectedGroup = m_inputs.selectedGroup;
    // Until the first pass is over there is no former look, so clipRow passes the same state twice
    // and the selected row appears without a fade.
    m_rowsShown = true;
    const int slots = sessionVideoManageActionSlots(m_inputs.audio && m_inputs.audio->clipSoundSettings);
    if (m_inputs.audio) {
        // The rows act through the latest model's callbacks, so a kept row never calls a stale one.
        SessionVideoManageAudio forward = *m_inputs.audio;
        forward.setTrackEnabled = [this](const SessionAudioTrack &track, bool value) {
            // The callback is copied before it runs: it may lead to setInputs, which replaces
            // m_inputs and with it the function being called.
            if (const auto act = m_inputs.audio ? m_inputs.audio->setTrackEnabled : nullptr)
                act(track, value);
        };
        forward.openTrackSettings = [this](const SessionAudioTrack &track) {
            if (const auto act = m_inputs.audio ? m_inputs.audio->openTrackSettings : nullptr)
                act(track);
        };
        forward.removeTrack = [this](const SessionAudioTrack &track) {
            if (const auto act = m_inputs.audio ? m_inputs.audio->removeTrack : nullptr)
                act(track);
        };
        const SessionVideoManageAudio &audio = *m_inputs.audio;
        for (const SessionAudioTrack &track : recordings) {
            const QString id = track.id();
            // A recording's row is made again only when what it shows changed.
            const std::optional<SessionAudioCoverageRange> covered
                = audio.coverage ? audio.coverage->partialRecordings.value(id) : std::nullopt;
            // Holds what createSessionAudioRow reads, since such a row cannot be updated in place.
            // The callbacks are not part of it, which is why they go through the forwarding
            // functions above. The two texts at the end remake the row when a new language changes
            // them.
            const QString shape = QStringList {QString::fromStdString(track.toJson().dump()),
                audio.missing.contains(id) ? QStringLiteral("missing") : QString(),
                audio.syncingTrack == id ? QStringLiteral("syncing") : QString(),
                m_inputs.enabled && !audio.busy ? QStringLiteral("open") : QString(),
                audio.coverage && !audio.coverage->coversWholeVideo(id) ? QStringLiteral("partial") : QString(),
                covered ? sessionAudioCoverageRangeLabel(*covered) : QString(), sessionVideoManageLayoutText(m_layout),
                QString::number(slots), l10n.sessionAudioMissing(), l10n.sessionAudioSyncing()}
                                      .join(QChar(0));
            // Unlike the clips, each recording has a line above it, the first included, which
            // parts the recordings from the clips.
            parts.take<QFrame>(QStringLiteral("line-audio-") + id, [list] { return plainLine(list); });
            parts.take<QWidget>(QStringLiteral("audio-") + id,
                [&] { return createSessionAudioRow(track, forward, m_inputs.enabled, m_layout, slots, l10n, list); }, shape);
        }
    }
    parts.end();
    // The trailing stretch keeps the rows at the top; the empty state takes the room instead.
    m_rows->setStretch(m_rows->count() - 1, empty ? 0 : 1);
    if (empty)
        m_rows->setStretchFactor(empty, 1);
}

bool SessionVideoManagePanel::eventFilter(QObject *watched, QEvent *event)
{
    // New rows show, and so count, only once their list lays out again.
    if (watched == m_rows->parentWidget() && event->type() == QEvent::LayoutRequest)
        keepRowsWhole();
    // The event is only observed; it goes on to the list, which still has to lay itself out.
    return QWidget::eventFilter(watched, event);
}

// Gives the scroll area a least height that fits the rows, up to the limit. Rows needing 200
// pixels in a frameless area get 200; rows needing 900 get 360 and the rest scrolls.
void SessionVideoManagePanel::keepRowsWhole()
{
    QWidget *rows = m_rows->parentWidget();
    const int width = m_scroll->viewport()->width();
    // Titles wrap in the list, so the height depends on the width they are given. Before the
    // viewport has a width this counts as 0 and the minimum size hint decides alone.
    const int wrapped = rows->hasHeightForWidth() && width > 0 ? rows->heightForWidth(width) : 0;
    const int needed = std::max(rows->minimumSizeHint().height(), wrapped);
    m_scroll->setMinimumHeight(std::min(needed + 2 * m_scroll->frameWidth(), kWholeRowsMaxHeight));
}

// The order and widths must match what clipRow and createSessionAudioRow put in a table row: name,
// audio, sync, storage, role, actions. A column added or moved in one place has to follow in the
// others.
QWidget *SessionVideoManagePanel::tableHeader()
{
    const AppLocalizations &l10n = *m_l10n;
    auto *header = new QWidget(m_rows->parentWidget());
    header->setObjectName(QStringLiteral("session-video-manage-table-header"));
    auto *line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    const auto title = [header](const QString &text, int width) {
        QLabel *label = textLabel(text.toUpper(), header, DesktopColors::onSurfaceVariant);
        QFont font = label->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        // A width of 0 leaves the label free. The name column uses it and takes up the remaining
        // space through its stretch.
        if (width > 0)
            label->setFixedWidth(width);
        return label;
    };
    line->addWidget(title(l10n.sessionTrackColumn(), 0), 1);
    // The rows leave out the audio cell under the same condition, so titles and cells stay in
    // step.
    if (m_inputs.audio)
        line->addWidget(title(l10n.sessionAudioTitle(), Columns::audio));
    line->addWidget(title(l10n.videoSyncButton(), Columns::sync));
    line->addWidget(title(l10n.desktopVideoStorageColumn(), Columns::storage));
    line->addWidget(title(l10n.videoClipAssignmentLabel(), Columns::role));
    // The actions have no title, but their width must be reserved so that the titles before them
    // stand above their columns.
    line->addSpacing(sessionVideoManageActionsWidth(
        sessionVideoManageActionSlots(m_inputs.audio && m_inputs.audio->clipSoundSettings)));
    return header;
}

QWidget *SessionVideoManagePanel::originBadge(SessionVideoClipOrigin origin, QWidget *parent)
{
    const AppLocalizations &l10n = *m_l10n;
    QString icon = QStringLiteral("folder_open");
    QRgb colour = DesktopColors::onSurfaceVariant;
    QString text;
    // There is no default case, so a compiler can warn when an origin is added without a look. A
    // linked clip that can be reached keeps the muted colour; the three that cannot be used take
    // the tertiary one.
    switch (origin) {
    case SessionVideoClipOrigin::managed: break;
    case SessionVideoClipOrigin::linked:
        icon = QStringLiteral("link");
        text = l10n.desktopVideoLinkedLabel();
        break;
    case SessionVideoClipOrigin::linkedUnavailable:
        icon = QStringLiteral("usb_off");
        colour = DesktopColors::tertiary;
        text = l10n.desktopVideoDriveDisconnected();
        break;
    case SessionVideoClipOrigin::linkedMissing:
        icon = QStringLiteral("search_off");
        colour = DesktopColors::tertiary;
        text = l10n.desktopVideoFootageNotFoundLabel();
        break;
    case SessionVideoClipOrigin::linkedRefused:
        icon = QStringLiteral("lock_outline");
        colour = DesktopColors::tertiary;
        text = l10n.desktopVideoFootageCantOpenLabel();
        break;
    }
    auto *badge = new QWidget(parent);
    badge->setObjectName(QStringLiteral("session-video-clip-origin"));
    badge->setProperty("origin", sessionVideoClipOriginText(origin));
    auto *line = new QHBoxLayout(badge);
    line->setContentsMargins(0, 0, 0, 0);
    auto *mark = new QLabel(badge);
    mark->setPixmap(desktopIcon(icon, DesktopColors::of(colour), 16).pixmap(16, 16));
    line->addWidget(mark);
    QLabel *label = textLabel(text, badge, colour);
    label->setObjectName(QStringLiteral("session-video-clip-origin-text"));
    line->addWidget(label, 1);
    return badge;
}

// Refreshes a kept picker: label, tooltip, state and a new menu. Without an assignmentFor callback
// the clip counts as off.
void SessionVideoManagePanel::showAssignmentPicker(QToolButton *picker, const SessionVideoSegment &segment)
{
    const AppLocalizations &l10n = *m_l10n;
    const QList<int> &slots = m_inputs.cameraSlots;
    // Normalised against the present camera slots before use, so the label and the checked choice
    // below start from the same value.
    const SessionVideoClipAssignment current = normalizedSessionVideoClipAssignment(
        m_inputs.assignmentFor ? m_inputs.assignmentFor(segment) : SessionVideoClipAssignment::off(), slots);
    // A camera assignment that has no number among the slots gets the text for none. The
    // references captured here are valid only during this call, so the lambda must not be kept in
    // a connection.
    const auto labelOf = [&l10n, &slots](const SessionVideoClipAssignment &assignment) {
        if (assignment.kind == SessionVideoClipAssignmentKind::background)
            return l10n.videoOverlaySlotBackground();
        if (const std::optional<int> number = sessionVideoClipCameraNumber(assignment, slots))
            return l10n.videoOverlaySlotCamera(*number);
        return l10n.videoOverlaySlotNone();
    };
    picker->setText(labelOf(current));
    picker->setToolTip(labelOf(current));
    picker->setProperty("assignment", sessionVideoClipAssignmentKindText(current.kind));
    picker->setEnabled(m_inputs.enabled);
    // The choices follow the model; a menu open now closes with its old ones.
    if (QMenu *old = picker->menu()) {
        old->close();
        // Choosing an entry may be what brought new inputs, and then this menu is still handling
        // its own click; it is deleted afterwards.
        old->deleteLater();
    }
    auto *menu = new QMenu(picker);
    for (const SessionVideoClipAssignment &choice : sessionVideoClipAssignmentChoices(current, slots)) {
        QAction *action = menu->addAction(labelOf(choice));
        action->setCheckable(true);
        action->setChecked(choice == current);
        // The entry owns copies of the callback, the clip and the choice, so it does not reach
        // into m_inputs, which may have been replaced by then.
        connect(action, &QAction::triggered, picker, [assign = m_inputs.assign, segment, choice] {
            if (assign)
                assign(segment, choice);
        });
    }
    // The picker does not take ownership through this call. It owns the menu because it was passed
    // as the parent.
    picker->setMenu(menu);
}

QString sessionVideoClipLabel(const AppLocalizations &l10n, const QList<SessionVideoSegment> &clips, int index,
    const QStringList &clipOrder)
{
    // An index outside the list gives an empty name instead of reading past its ends.
    if (index < 0 || index >= clips.size())
        return QString();
    return sessionVideoClipName(clips, clips[index].groupId, l10n, clipOrder);
}

// Works in two steps. The factory passed to take builds the widgets of a shape, mostly without
// values; the code after it writes the values on each pass, for new and kept rows alike. Something
// that can change without changing the shape therefore has to be set in the second step.
void SessionVideoManagePanel::clipRow(
    DesktopKeptParts &parts, const SessionVideoSegment &segment, const QList<SessionVideoSegment> &clips, int index)
{
    const AppLocalizations &l10n = *m_l10n;
    const SessionVideoManagePanelInputs &in = m_inputs;
    const bool table = m_layout == SessionVideoManageLayout::table;
    const bool enabled = in.enabled;
    const bool soundSettings = in.audio && in.audio->clipSoundSettings;
    const QString group = segment.groupId;
    // Without a callback to ask, a clip counts as linked, so it shows the linked badge and may
    // offer the copy action.
    const SessionVideoClipOrigin origin = in.originFor ? in.originFor(segment) : SessionVideoClipOrigin::linked;
    const bool managed = origin == SessionVideoClipOrigin::managed;
    const bool copyable = !managed && in.copy;
    const int degrees = sessionVideoClipRotationDegrees(segment.rotationQuarterTurns);
    const QString name = sessionVideoClipLabel(l10n, clips, index, in.clipOrder);
    const std::optional<QString> detail = sessionVideoClipDetail(segment, l10n, in.segments);
    const SessionVideoClipSyncStatus status
        = in.syncStatusFor ? in.syncStatusFor(segment) : SessionVideoClipSyncStatus::unsynced;
    const bool offsetUnverified = in.offsetUnverifiedFor && in.offsetUnverifiedFor(segment);
    // The list: the picker at most its share of the row, then the actions that fit.
    const SessionVideoManageListRow fit
        = sessionVideoManageListRowFor(std::max(0, width() - 8), in.audio.has_value(), soundSettings);
    // Rotate, mirror and delete have their own buttons in the table and in a wide list row. A
    // narrow list row has them in the sheet behind its more button.
    const bool wide = table || fit.wide;
    // The list has no separate button for sound settings, so even a wide row needs the more button
    // when those settings exist.
    const bool withMore = !table && (!fit.wide || soundSettings);

    // Which widgets the row has; a row of another shape is made anew.
    const QString shape = QStringList {sessionVideoManageLayoutText(m_layout), in.audio ? QStringLiteral("audio") : QString(),
        soundSettings ? QStringLiteral("sound") : QString(), managed ? QStringLiteral("managed") : QString(),
        copyable ? QStringLiteral("copy") : QString(), detail ? QStringLiteral("detail") : QString(),
        wide ? QStringLiteral("wide") : QString(), withMore ? QStringLiteral("more") : QString()}
                              .join(QChar(0));
    QWidget *list = m_rows->parentWidget();
    // Fields for widgets this shape lacks stay null, and the update step tests them before use. A
    // kept row has the same shape, so its null fields match the current inputs as well.
    auto *row = parts.take<SessionVideoManageClipRow>(QStringLiteral("clip-") + group, [&]() -> SessionVideoManageClipRow * {
        auto *made = new SessionVideoManageClipRow(list);
        made->setObjectName(QStringLiteral("session-video-manage-clip-") + group);
        auto *line = new QHBoxLayout(made);
        // The 4 pixels on the left and right are the 8 taken off the width above when the row's
        // fit is worked out: a panel 500 wide leaves 492 for the contents.
        line->setContentsMargins(4, 4, 4, 4);

        // Name, file caption and, in the list, the status badges.
        auto *identity = new QWidget(made);
        auto *identityLine = new QHBoxLayout(identity);
        identityLine->setContentsMargins(0, 0, 0, 0);
        if (!table) {
            auto *thumbnail = new QLabel(identity);
            thumbnail->setFixedWidth(48);
            thumbnail->setAlignment(Qt::AlignCenter);
            thumbnail->setPixmap(
                desktopIcon(QStringLiteral("videocam"), DesktopColors::of(DesktopColors::onSurfaceVariant), 24).pixmap(24, 24));
            identityLine->addWidget(thumbnail);
        }
        auto *texts = new QVBoxLayout;
        // Left empty until the update step. A long name wraps in the list and stays on one line in
        // the table.
        made->title = textLabel(QString(), identity, DesktopColors::onSurface, !table);
        made->title->setObjectName(QStringLiteral("session-video-manage-clip-name"));
        texts->addWidget(made->title);
        if (detail) {
            // One line that gives way to the row's buttons: a long list of chapter files ends in an
            // ellipsis instead of pushing the actions out of the row.
            made->caption = new DesktopElidedLabel(QString(), identity);
            QPalette muted = made->caption->palette();
            muted.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
            made->caption->setPalette(muted);
            made->caption->setObjectName(QStringLiteral("session-video-manage-clip-detail"));
            texts->addWidget(made->caption);
        }
        if (!table) {
            auto *badges = new QHBoxLayout;
            // An empty widget that marks the badge's place. The update step swaps the real badge
            // in, on the first pass as on later ones.
            made->sync = new QWidget(identity);
            badges->addWidget(made->sync);
            if (!managed) {
                made->origin = new QWidget(identity);
                badges->addWidget(made->origin);
            }
            badges->addStretch(1);
            texts->addLayout(badges);
        }
        identityLine->addLayout(texts, 1);
        line->addWidget(identity, 1);

        // The clip's own sound.
        if (in.audio) {
            // Created with no callback and a provisional state; the update step sets the real
            // state and connects the action.
            made->audible = createSessionAudibleToggle(QStringLiteral("clip-") + group, true, true, nullptr, l10n, made);
            // Overrides the 48 pixel minimum the toggle comes with.
            made->audible->setFixedSize(table ? 32 : 40, table ? 32 : 40);
            if (table) {
                auto *cell = new QWidget(made);
                cell->setFixedWidth(Columns::audio);
                auto *cellLine = new QHBoxLayout(cell);
                cellLine->setContentsMargins(0, 0, 0, 0);
                cellLine->addWidget(made->audible, 0, Qt::AlignCenter);
                line->addWidget(cell);
            } else {
                line->addWidget(made->audible);
            }
        }

        made->picker = new QToolButton(made);
        made->picker->setObjectName(QStringLiteral("session-video-manage-assignment-") + group);
        // A click opens the menu directly. The choice is reported by the menu's entries, so no
        // handler is connected to the button itself.
        made->picker->setPopupMode(QToolButton::InstantPopup);
        made->picker->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // In the list the action buttons are added straight to the row. For the table both
        // variables are redirected below to a cell of fixed width, so the code adding the buttons
        // serves both forms.
        QWidget *actions = made;
        QBoxLayout *actionLine = line;
        if (table) {
            // In the table the status and the origin are columns of the row itself, while in the
            // list they sit under the name. Their parent differs accordingly, and the swaps below
            // follow it.
            made->sync = new QWidget(made);
            line->addWidget(made->sync);
            if (managed) {
                QLabel *storage = textLabel(l10n.desktopVideoStorageManaged(), made, DesktopColors::onSurfaceVariant);
                storage->setFixedWidth(Columns::storage);
                line->addWidget(storage);
            } else {
                made->origin = new QWidget(made);
                line->addWidget(made->origin);
            }
            made->picker->setFixedWidth(Columns::role);
            made->picker->setMinimumHeight(48);
            line->addWidget(made->picker);
            actions = new QWidget(made);
            actions->setFixedWidth(sessionVideoManageActionsWidth(sessionVideoManageActionSlots(soundSettings)));
            auto *inner = new QHBoxLayout(actions);
            inner->setContentsMargins(0, 0, 0, 0);
            // Pushes the buttons to the trailing edge, so a row with fewer of them still ends in
            // line with the others.
            inner->addStretch(1);
            actionLine = inner;
        } else {
            made->picker->setMinimumHeight(40);
            line->addWidget(made->picker);
        }
        if (table && soundSettings) {
            made->sound = actionButton(QStringLiteral("session-video-manage-sound-") + group, QStringLiteral("tune"),
                l10n.sessionVideoClipSoundSettings(), true, actions);
            actionLine->addWidget(made->sound);
        }
        if (wide) {
            // The tooltip is left empty here because it depends on the clip's present rotation.
            made->rotate = actionButton(QStringLiteral("session-video-manage-rotate-") + group,
                QStringLiteral("rotate_90_degrees_cw"), QString(), table, actions);
            made->rotate->setCheckable(true);
            actionLine->addWidget(made->rotate);
            made->mirror = actionButton(QStringLiteral("session-video-manage-mirror-") + group,
                sessionVideoMirrorIcon(false), l10n.videoClipMirror(), table, actions);
            made->mirror->setCheckable(true);
            actionLine->addWidget(made->mirror);
        }
        if (table && copyable) {
            made->copy = actionButton(QStringLiteral("session-video-manage-copy-") + group,
                QStringLiteral("download_for_offline"), l10n.desktopVideoCopyToQuintrel(), true, actions);
            actionLine->addWidget(made->copy);
        }
        if (wide) {
            made->remove = actionButton(QStringLiteral("session-video-manage-delete-") + group,
                QStringLiteral("delete_outline"), l10n.deleteVideo(), table, actions);
            actionLine->addWidget(made->remove);
        }
        // Added after the picker, which puts the actions in the last column; their order inside
        // the cell was settled by the blocks above.
        if (table)
            line->addWidget(actions);
        if (withMore) {
            made->more = actionButton(QStringLiteral("session-video-manage-more-") + group, QStringLiteral("more_vert"),
                l10n.sessionTrackMoreActions(), false, made);
            line->addWidget(made->more);
        }
        return made;
    }, shape);

    // What changes in place.
    row->setLook([select = in.select, segment] { if (select) select(segment); }, enabled, in.selectedGroup == group,
        m_rowsShown ? m_shownSelectedGroup == group : in.selectedGroup == group);
    row->title->setText(name);
    // The caption exists only in shapes with a detail, and having a detail is part of the shape,
    // so the optional holds a value here.
    if (row->caption)
        row->caption->setFullText(*detail);
    // The new badge gets the parent of the one it replaces. swapWidget searches that parent's
    // layout, and with another parent it would not find the old badge.
    QWidget *syncBadge = createSessionVideoSyncBadge(status, offsetUnverified, l10n, row->sync->parentWidget());
    if (table)
        syncBadge->setFixedWidth(Columns::sync);
    row->sync = swapWidget(row->sync, syncBadge);
    // Null for a managed clip, which has no origin badge in either form.
    if (row->origin) {
        QWidget *badge = originBadge(origin, row->origin->parentWidget());
        if (table)
            badge->setFixedWidth(Columns::storage);
        row->origin = swapWidget(row->origin, badge);
    }
    // The toggle exists only in shapes with audio, so the audio model can be read here without
    // testing it again. The same holds for the sound button below.
    if (row->audible) {
        const bool audible = in.audio->isAudible(segment);
        showSessionAudibleToggle(row->audible, audible, enabled && !in.audio->busy, l10n);
        // Sends the opposite of the state just shown. Both change together on each pass, so a kept
        // toggle does not repeat an old value.
        onClicked(row->audible, row, [set = in.audio->setClipAudible, segment, audible] {
            if (set)
                set(segment, !audible);
        });
    }
    showAssignmentPicker(row->picker, segment);
    if (row->sound) {
        row->sound->setToolTip(l10n.sessionVideoClipSoundSettings());
        row->sound->setAccessibleName(l10n.sessionVideoClipSoundSettings());
        row->sound->setEnabled(enabled && !in.audio->busy);
        // Called without a test because the button is made only when this callback exists.
        onClicked(row->sound, row, [open = in.audio->clipSoundSettings, segment] { open(segment); });
    }
    if (row->rotate) {
        const QString tip = degrees ? l10n.videoClipRotatedBadge(degrees) : l10n.videoLayoutCameraRotate();
        row->rotate->setToolTip(tip);
        row->rotate->setAccessibleName(tip);
        // A checkable button flips itself when clicked. Setting it from the model on each pass
        // brings it back in line with the clip, whatever the click did.
        row->rotate->setChecked(degrees != 0);
        row->rotate->setProperty("degrees", degrees);
        // A clip turned by 90 degrees shows "90"; at 0 the text is empty and a badge left from
        // before is removed.
        showCornerBadge(row->rotate, QStringLiteral("session-video-manage-rotate-badge-") + group,
            degrees ? QString::number(degrees) : QString(), false);
        row->rotate->setEnabled(enabled);
        onClicked(row->rotate, row, [act = in.rotate, segment] { if (act) act(segment); });
    }
    if (row->mirror) {
        // The icon itself changes with the state, so a kept button needs it drawn again, at the
        // icon size the button already has.
        row->mirror->setIcon(desktopIcon(
            sessionVideoMirrorIcon(segment.mirrorImage), DesktopColors::of(DesktopColors::onSurface), row->mirror->iconSize().width()));
        row->mirror->setToolTip(l10n.videoClipMirror());
        row->mirror->setAccessibleName(l10n.videoClipMirror());
        row->mirror->setProperty("iconName", sessionVideoMirrorIcon(segment.mirrorImage));
        row->mirror->setChecked(segment.mirrorImage);
        row->mirror->setEnabled(enabled);
        onClicked(row->mirror, row, [act = in.mirror, segment] { if (act) act(segment); });
    }
    if (row->copy) {
        row->copy->setToolTip(l10n.desktopVideoCopyToQuintrel());
        row->copy->setAccessibleName(l10n.desktopVideoCopyToQuintrel());
        row->copy->setEnabled(enabled);
        onClicked(row->copy, row, [act = in.copy, segment] { if (act) act(segment); });
    }
    if (row->remove) {
        row->remove->setToolTip(l10n.deleteVideo());
        row->remove->setAccessibleName(l10n.deleteVideo());
        row->remove->setEnabled(enabled);
        onClicked(row->remove, row, [act = in.remove, segment] { if (act) act(segment); });
    }
    if (!table) {
        // The limit is cut to whole pixels, so 143.7 becomes 143 and the picker never exceeds its
        // share. It follows the width, which is not part of the shape, so it is set here and not
        // in the factory.
        row->picker->setMaximumWidth(int(fit.pickerMaxWidth));
        row->setProperty("wide", fit.wide);
    }
    if (row->more) {
        row->more->setToolTip(l10n.sessionTrackMoreActions());
        row->more->setAccessibleName(l10n.sessionTrackMoreActions());
        row->more->setEnabled(enabled);
        // A wide row shows the turn and the flip on their own buttons, so the badge on the more
        // button is for narrow rows.
        const bool rotatedBadge = degrees != 0 && !fit.wide;
        const bool mirroredBadge = segment.mirrorImage && !fit.wide;
        // There is room for one mark, and rotation comes first: a clip turned by 90 and mirrored
        // shows "90", and the flip icon appears only when the clip is not turned.
        showCornerBadge(row->more, QStringLiteral("session-video-manage-more-badge-") + group,
            rotatedBadge ? QString::number(degrees) : QString(), mirroredBadge && !rotatedBadge);
        // The clip, its name and its origin are copied, so the sheet opens with what this pass
        // showed. Each later pass replaces the handler with fresh copies.
        onClicked(row->more, row, [this, segment, name, origin, more = row->more] { showMoreActions(segment, name, origin, more); });
    }
}

void SessionVideoManagePanel::showMoreActions(
    const SessionVideoSegment &segment, const QString &name, SessionVideoClipOrigin origin, QWidget *anchor)
{
    const AppLocalizations &l10n = *m_l10n;
    const SessionVideoManagePanelInputs &in = m_inputs;
    const QString group = segment.groupId;
    // The sheet's entries act on what the row showed when it opened.
    auto *sheet = new QMenu(this);
    // The sheet may list actions that a wide row also has as buttons. Its entries use the same key
    // prefixes as those buttons, so the two are told apart by their parent.
    sheet->setObjectName(QStringLiteral("session-video-manage-more-sheet-") + group);
    // A sheet is built for one opening and thrown away, so none of its entries can carry over to a
    // later state of the clip.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->addSection(name);
    struct Look {
        QString subtitle;
        QRgb ink = DesktopColors::onSurface;
        // Three cases: no value means the entry cannot be checked, while true and false show a
        // checkable entry with or without its mark.
        std::optional<bool> checked;
    };
    // Text, name and check state go onto the action before SheetEntry is made, because the entry
    // copies them into its labels at that point.
    const auto entry = [sheet](const QString &key, const QString &icon, const QString &text, std::function<void()> act,
                           const Look &look = {}) {
        auto *action = new QWidgetAction(sheet);
        action->setText(text);
        action->setObjectName(key);
        action->setProperty("subtitle", look.subtitle);
        if (look.checked) {
            action->setCheckable(true);
            action->setChecked(*look.checked);
        }
        // The action takes ownership of the widget and is itself owned by the sheet, so closing
        // the sheet frees them together.
        action->setDefaultWidget(new SheetEntry(sheet, action, icon, look.subtitle, look.ink));
        sheet->addAction(action);
        QObject::connect(action, &QAction::triggered, sheet, [act = std::move(act)] {
            if (act)
                act();
        });
        return action;
    };
    if (in.audio && in.audio->clipSoundSettings) {
        QAction *sound = entry(QStringLiteral("session-video-manage-sound-") + group, QStringLiteral("tune"),
            l10n.sessionVideoClipSoundSettings(), [open = in.audio->clipSoundSettings, segment] { open(segment); });
        // Disabling it after the entry was made still counts, since the entry asks the action at
        // the moment of the click.
        sound->setEnabled(!in.audio->busy);
    }
    const int degrees = sessionVideoClipRotationDegrees(segment.rotationQuarterTurns);
    // The current turn goes into the subtitle, so the title can keep naming the action. An empty
    // subtitle adds no second line.
    entry(QStringLiteral("session-video-manage-rotate-") + group, QStringLiteral("rotate_90_degrees_cw"),
        l10n.videoLayoutCameraRotate(), [act = in.rotate, segment] { if (act) act(segment); },
        {degrees ? l10n.videoClipRotatedBadge(degrees) : QString()});
    entry(QStringLiteral("session-video-manage-mirror-") + group, sessionVideoMirrorIcon(segment.mirrorImage), l10n.videoClipMirror(),
        [act = in.mirror, segment] { if (act) act(segment); }, {QString(), DesktopColors::onSurface, segment.mirrorImage});
    // Offered only for a clip that is not managed, and only when the inputs provide a way to copy
    // it.
    if (origin != SessionVideoClipOrigin::managed && in.copy)
        entry(QStringLiteral("session-video-manage-copy-") + group, QStringLiteral("download_for_offline"),
            l10n.desktopVideoCopyToQuintrel(), [act = in.copy, segment] { if (act) act(segment); });
    entry(QStringLiteral("session-video-manage-delete-") + group, QStringLiteral("delete_outline"), l10n.deleteVideo(),
        [act = in.remove, segment] { if (act) act(segment); }, {QString(), DesktopColors::error});
    // Returns at once while the sheet stays open, so the entries hold copies and do not refer to
    // this call's locals. The sheet opens at the button's lower left corner: a 40 pixel high
    // button gives the point (0, 40).
    sheet->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

} // namespace quintrel
