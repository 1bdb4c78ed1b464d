/*
 * Shows clips and audio tracks as a horizontal strip of cards and turns clicks and keys into
 * callbacks. New inputs or a new language go through rebuild(), which discards the cards and makes
 * new ones from the held inputs, so a card is not updated in place. The keyboard index lives
 * outside the cards, and the old selected state is carried over by card key so that a change can
 * animate. Scrolling is shared by the list's hidden bar and the visible one below it, which are
 * linked both ways.
 */
#include "quintrel_ui/features/session/presentation/session_video_clip_selector.h"

#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QFontMetrics>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace quintrel {

namespace {

constexpr int kLeadingWidth = 48;
// The card's margins (4 and 8) and the gap after the leading tile (6).
constexpr int kCardChrome = kLeadingWidth + 4 + 8 + 6;
// A card widens for a status or detail that a standard card would cut, up to this.
constexpr int kCardMostWidth = 360;
constexpr int kStyleAnimationMs = 200;

// One line of a card, cut with an ellipsis to its width.
class CardLine final : public QWidget {
public:
    // An invalid colour means the palette's text colour, looked up at each paint so that it
    // follows a palette change.
    CardLine(QString text, int weight, QColor colour, QWidget *parent)
        : QWidget(parent)
        , m_text(std::move(text))
        , m_colour(std::move(colour))
    {
        QFont f = font();
        f.setWeight(QFont::Weight(weight));
        setFont(f);
        // Measured only after the weight is set, since the metrics come from the widget's current
        // font.
        setFixedHeight(fontMetrics().height());
        // The text's length asks for no width: the line takes what the card's layout gives and
        // cuts the rest when painting.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFocusPolicy(Qt::NoFocus);
        // Clicks on the text pass through to the card, which is what handles the release.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(m_colour.isValid() ? m_colour : palette().color(QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), int(Qt::AlignVCenter | Qt::AlignLeading) | Qt::TextSingleLine, shown);
    }

private:
    QString m_text;
    QColor m_colour;
};

} // namespace

// A clip or audio card: leading icon tile, name, optional detail and the status line.
class SessionVideoClipSelector::Card final : public QWidget {
public:
    // What one card shows. The key becomes the card's object name, and rebuild() uses it to
    // recognise the same clip or track among the previous cards, so it has to be unique within the
    // strip.
    struct Face {
        QString key;
        QIcon icon;
        QString name;
        std::optional<QString> detail;
        QString detailKey;
        SessionVideoClipStatusStyle status;
        bool selected = false;
        bool choosable = true;
    };

    // The selected state is fixed for the card's lifetime. The progress is 1 for the selected
    // border and 0 for the plain one; only a running animation puts it between.
    Card(Face face, const SessionVideoClipSelectorColours &colours, int height, std::function<void()> choose,
        QWidget *parent)
        : QWidget(parent)
        , m_colours(colours)
        , m_choose(std::move(choose))
        , m_selected(face.selected)
        , m_progress(face.selected ? 1.0 : 0.0)
    {
        setObjectName(face.key);
        setFixedSize(widthFor(face, font()), height);
        setFocusPolicy(Qt::NoFocus);
        // Read back by rebuild() to learn how the previous card with the same key looked.
        setProperty("selected", face.selected);
        setProperty("choosable", face.choosable);
        setProperty("tone", face.status.tone);
        setProperty("name", face.name);
        setProperty("status", face.status.text);
        auto *row = new QHBoxLayout(this);
        // The side margins and the spacing are counted in kCardChrome, so a change here needs the
        // same change there, or widthFor() gives the text the wrong room.
        row->setContentsMargins(4, 4, 8, 4);
        row->setSpacing(6);
        auto *leading = new QLabel(this);
        leading->setFixedWidth(kLeadingWidth);
        leading->setAlignment(Qt::AlignCenter);
        leading->setPixmap(face.icon.pixmap(24, 24));
        leading->setFocusPolicy(Qt::NoFocus);
        row->addWidget(leading);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        // This stretch and the one after the status keep the lines centred vertically, with or
        // without a detail line.
        lines->addStretch(1);
        lines->addWidget(new CardLine(face.name, face.selected ? 700 : 600, {}, this));
        if (face.detail) {
            auto *detail = new CardLine(*face.detail, 400, colours.onSurfaceVariant, this);
            detail->setObjectName(face.detailKey);
            lines->addWidget(detail);
        }
        lines->addWidget(new CardLine(face.status.text, 700, face.status.colour, this));
        lines->addStretch(1);
        row->addLayout(lines, 1);
    }

    // The status and the detail stay whole: the card is wider where a language needs it. Only
    // the name is cut.
    static int widthFor(const Face &face, const QFont &base)
    {
        // The status is measured in bold because it is painted at weight 700; the detail uses the
        // base font. The chrome is 48 + 4 + 8 + 6 = 66, so a text 100 wide gives a card of 167,
        // one of 60 gives 127 and is raised to 150, and one of 300 gives 367 and is held at 360.
        QFont bold = base;
        bold.setWeight(QFont::Bold);
        int text = QFontMetrics(bold).horizontalAdvance(face.status.text);
        if (face.detail)
            text = std::max(text, QFontMetrics(base).horizontalAdvance(*face.detail));
        return std::clamp(kCardChrome + text + 1, kCardWidth, kCardMostWidth);
    }

    // A new selection animates the border from the shown style.
    void animateFrom(bool wasSelected)
    {
        if (wasSelected == m_selected)
            return;
        // The animation deletes itself when it stops, so the pointer must not be used after that.
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(kStyleAnimationMs);
        m_animation->setStartValue(wasSelected ? 1.0 : 0.0);
        m_animation->setEndValue(m_selected ? 1.0 : 0.0);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_progress = value.toDouble();
            update();
        });
        // The constructor has already set the progress to the final state; it goes back to the old
        // one so that the first paint does not show the new border early.
        m_progress = wasSelected ? 1.0 : 0.0;
        m_animation->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen grows from 1 to 2 with the progress, and the colour moves along with it.
        // Halfway, the pen is 1.5 wide and a channel going from 100 to 200 stands at 150.
        const double width = 1.0 + m_progress;
        const QColor from = m_colours.outline.isValid() ? m_colours.outline : palette().color(QPalette::Mid);
        const QColor to = m_colours.primary.isValid() ? m_colours.primary : palette().color(QPalette::Highlight);
        const auto mix = [&](int a, int b) { return int(a + (b - a) * m_progress); };
        const QColor border(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
        painter.setPen(QPen(border, width));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so moving the path in by half the pen keeps the whole
        // border inside the widget.
        const double inset = width / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8, 8);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release inside the card, so dragging off it cancels the click. The action may
        // lead to a rebuild that retires this card, so nothing follows the call.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_choose)
            m_choose();
    }

private:
    SessionVideoClipSelectorColours m_colours;
    std::function<void()> m_choose;
    bool m_selected;
    double m_progress;
    QVariantAnimation *m_animation = nullptr;
};

// Only an unsynced status leaves the switch, so offsetUnverified has no effect on the others: a
// manual clip reads as manual whatever the flag says.
SessionVideoClipStatusStyle sessionVideoClipStatusStyle(SessionVideoClipSyncStatus status,
    const SessionVideoClipSelectorColours &colours, const AppLocalizations &l10n, bool offsetUnverified)
{
    switch (status) {
    case SessionVideoClipSyncStatus::autoMeasured:
        return {colours.primary, l10n.videoSyncStatusAuto(), QStringLiteral("primary")};
    case SessionVideoClipSyncStatus::manual:
        return {colours.onSurfaceVariant, l10n.videoSyncStatusManual(), QStringLiteral("muted")};
    case SessionVideoClipSyncStatus::estimated:
        return {colours.tertiary, l10n.videoSyncStatusEstimated(), QStringLiteral("tertiary")};
    case SessionVideoClipSyncStatus::nativelyAligned:
        return {colours.primary, l10n.videoSyncStatusInSync(), QStringLiteral("primary")};
    case SessionVideoClipSyncStatus::unsynced:
        break;
    }
    if (offsetUnverified)
        return {colours.onSurfaceVariant, l10n.videoSyncStatusUnverified(), QStringLiteral("muted")};
    return {colours.error, l10n.videoSyncStatusUnsynced(), QStringLiteral("error")};
}

// A group id that matches no clip gives 0, as does an empty list, so a caller has to check the
// count before indexing with the result.
int sessionVideoClipSelectorIndex(const QList<SessionVideoSegment> &clips, const std::optional<QString> &selected)
{
    if (!selected)
        return 0;
    for (int i = 0; i < clips.size(); ++i) {
        if (clips[i].groupId == *selected)
            return i;
    }
    return 0;
}

// A scale of 1 or less gives 72, 1.5 gives 72 + 22 = 94, and 2 or more gives 116.
int sessionVideoClipListHeight(double textScale)
{
    return 72 + int(44.0 * std::clamp(textScale - 1.0, 0.0, 1.0));
}

SessionVideoClipSelector::SessionVideoClipSelector(
    SessionVideoClipSelectorInputs inputs, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_l10n(l10n)
    , m_keyboardIndex(sessionVideoClipSelectorIndex(m_inputs.clips, m_inputs.selectedClipGroupId))
{
    setObjectName(QStringLiteral("sync-clip-selector-focus"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("sync-clip-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setWidgetResizable(false);
    m_strip = new QWidget(m_list);
    m_strip->setFocusPolicy(Qt::NoFocus);
    m_cards = new QHBoxLayout(m_strip);
    m_cards->setContentsMargins(0, 0, 0, 0);
    // The gap is 158 - 150 = 8, and it stays the same beside a widened card.
    m_cards->setSpacing(kItemExtent - kCardWidth);
    // The scroll area does not resize the strip, so the layout itself holds the strip at the size
    // its cards need.
    m_cards->setSizeConstraint(QLayout::SetFixedSize);
    m_list->setWidget(m_strip);
    column->addWidget(m_list);
    // Always shown under the strip and draggable; it drives the list's own (hidden) bar.
    m_bar = new QScrollBar(Qt::Horizontal, this);
    m_bar->setObjectName(QStringLiteral("sync-clip-scrollbar"));
    m_bar->setFixedHeight(kScrollBarHeight);
    m_bar->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_bar);
    QScrollBar *inner = m_list->horizontalScrollBar();
    // The page step is the visible width, which makes the handle's length show how much of the
    // strip is in view.
    connect(inner, &QScrollBar::rangeChanged, m_bar, [this](int min, int max) {
        m_bar->setRange(min, max);
        m_bar->setPageStep(m_list->viewport()->width());
    });
    // The two connections do not loop, because setting a bar to the value it already has emits
    // nothing.
    connect(inner, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    connect(m_bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // Has to run before the initial position is worked out, as cardStart() adds up the widths of
    // the cards it creates.
    rebuild();
    // The strip opens with the selected card at its start.
    m_strip->adjustSize();
    const int initial = cardStart(m_keyboardIndex);
    // A scroll bar limits its value to its range, so the range is set first. With a strip 800 wide
    // in a viewport of 500 the range is 0 to 300, and a card starting at 474 opens the strip at
    // 300.
    inner->setRange(0, std::max(0, m_strip->width() - m_list->viewport()->width()));
    inner->setValue(initial);
}

SessionVideoClipSelector::~SessionVideoClipSelector() = default;

void SessionVideoClipSelector::setInputs(SessionVideoClipSelectorInputs inputs)
{
    // Compared before the move below replaces the old inputs. If the clips and the selected group
    // are unchanged, as when only the enabled flag differs, the keyboard index stays where the
    // arrows left it.
    const bool reindex = inputs.clips != m_inputs.clips || inputs.selectedClipGroupId != m_inputs.selectedClipGroupId;
    m_inputs = std::move(inputs);
    if (reindex)
        m_keyboardIndex = sessionVideoClipSelectorIndex(m_inputs.clips, m_inputs.selectedClipGroupId);
    // Taken before the rebuild, which empties the strip and may disturb the position.
    const int offset = m_list->horizontalScrollBar()->value();
    rebuild();
    m_list->horizontalScrollBar()->setValue(offset);
}

// The cards hold finished text, so a new language needs new cards.
void SessionVideoClipSelector::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    rebuild();
}

QString SessionVideoClipSelector::labelFor(int index) const
{
    if (index < 0 || index >= m_inputs.clips.size())
        return {};
    // Numbered among every clip of the session, as the manage panel and the inspectors number
    // them: a clip that cannot be synced here still holds its place.
    const QList<SessionVideoSegment> &numbered = m_inputs.allSegments.isEmpty() ? m_inputs.clips : m_inputs.allSegments;
    return sessionVideoClipName(numbered, m_inputs.clips[index].groupId, *m_l10n, m_inputs.clipOrder);
}

// Empties the layout, noting each old card's selected state, then adds the clips and after them
// the audio tracks. The clips must come first: the keyboard index and cardStart() count layout
// positions from the front and take them for clip indexes.
void SessionVideoClipSelector::rebuild()
{
    QHash<QString, bool> shown;
    while (QLayoutItem *item = m_cards->takeAt(0)) {
        if (auto *card = dynamic_cast<Card *>(item->widget())) {
            shown.insert(card->objectName(), card->property("selected").toBool());
            card->hide();
            // The old card lives on until the event loop deletes it; without its name, a lookup by
            // object name finds the new card instead.
            card->setObjectName(QString());
            // A card may be rebuilt from inside its own click.
            card->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that does not delete its widget.
        delete item;
    }
    const int height = sessionVideoClipListHeight(m_inputs.textScale);
    const SessionVideoClipSelectorColours &colours = m_inputs.colours;
    const auto place = [&](Card::Face face, std::function<void()> choose) {
        // Copied because the face is moved into the card before the lookup. A key not seen before,
        // as on the first build, appears in its final style without animating.
        const QString key = face.key;
        auto *card = new Card(std::move(face), colours, height, std::move(choose), m_strip);
        if (const auto was = shown.constFind(key); was != shown.constEnd())
            card->animateFrom(*was);
        m_cards->addWidget(card);
    };
    for (int i = 0; i < m_inputs.clips.size(); ++i) {
        const SessionVideoSegment &clip = m_inputs.clips[i];
        Card::Face face;
        face.key = QStringLiteral("sync-clip-card-") + clip.groupId;
        face.icon = m_inputs.clipIcon;
        face.name = labelFor(i);
        face.detail = sessionVideoClipDetail(clip, *m_l10n, m_inputs.allSegments);
        face.detailKey = QStringLiteral("sync-clip-detail-") + clip.groupId;
        // The host's status function, when set, takes the place of the clip's own status.
        const SessionVideoClipSyncStatus status
            = m_inputs.statusOf ? m_inputs.statusOf(clip) : clip.clipSyncStatus();
        face.status = sessionVideoClipStatusStyle(
            status, colours, *m_l10n, m_inputs.offsetUnverifiedOf && m_inputs.offsetUnverifiedOf(clip));
        face.selected = m_inputs.selectedClipGroupId == clip.groupId;
        // The clip is captured by value, since the callback may replace the inputs it came from.
        // The enabled flag is read at the time of the click.
        place(std::move(face), [this, clip] {
            if (m_inputs.enabled && m_inputs.onClipChosen)
                m_inputs.onClipChosen(clip);
        });
    }
    for (const SessionAudioTrack &track : m_inputs.audioTracks) {
        const bool missing = m_inputs.missingAudioTrackIds.contains(track.id());
        Card::Face face;
        face.key = QStringLiteral("sync-audio-card-") + track.id();
        face.icon = m_inputs.audioIcon;
        face.name = track.label();
        // A missing file outranks the sync source: such a track shows the error and its card
        // ignores clicks.
        if (missing)
            face.status = {colours.error, m_l10n->sessionAudioMissing(), QStringLiteral("error")};
        else if (!track.syncSource())
            face.status = {colours.onSurfaceVariant, m_l10n->videoSyncStatusManual(), QStringLiteral("muted")};
        else
            face.status = {colours.onSurfaceVariant, m_l10n->videoSyncStatusAuto(), QStringLiteral("muted")};
        face.selected = m_inputs.selectedAudioTrackId == track.id();
        face.choosable = !missing;
        place(std::move(face), [this, track, missing] {
            if (m_inputs.enabled && !missing && m_inputs.onAudioTrackChosen)
                m_inputs.onAudioTrackChosen(track);
        });
    }
    m_list->setFixedHeight(height);
    // The list and the bar below it: 72 + 12 = 84 at normal text size.
    setFixedHeight(height + kScrollBarHeight);
    m_strip->adjustSize();
    applyEnabled();
}

void SessionVideoClipSelector::applyEnabled()
{
    setFocusPolicy(m_inputs.enabled ? Qt::StrongFocus : Qt::NoFocus);
    // Changing the focus policy does not take focus from a widget that already has it.
    if (!m_inputs.enabled && hasFocus())
        clearFocus();
    // This is a declared property of QWidget, so setting it works as setEnabled() and reaches the
    // child widgets too, the visible scroll bar included.
    setProperty("enabled", m_inputs.enabled);
}

void SessionVideoClipSelector::keyPressEvent(QKeyEvent *event)
{
    if (handleKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Returns true only for a key it acted on; keyPressEvent() passes the others to the base class. At
// an end the index stays put but the choice is still reported: with three clips, Right at index 2
// in a left-to-right layout gives 3, which is limited to 2, and that clip is chosen again.
bool SessionVideoClipSelector::handleKey(QKeyEvent *event)
{
    // Without clips the limits below would be 0 and -1, which std::clamp does not allow.
    const int count = int(m_inputs.clips.size());
    if (!m_inputs.enabled || count == 0 || event->type() != QEvent::KeyPress)
        return false;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int next = m_keyboardIndex;
    switch (event->key()) {
    case Qt::Key_Right:
        next += rtl ? -1 : 1;
        break;
    case Qt::Key_Left:
        next += rtl ? 1 : -1;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = count - 1;
        break;
    default:
        return false;
    }
    next = std::clamp(next, 0, count - 1);
    // Set before the callback, so that a host answering with setInputs() has the last word on the
    // index. The clip is copied for the same reason: the list may be replaced during the call.
    m_keyboardIndex = next;
    const SessionVideoSegment chosen = m_inputs.clips[next];
    if (m_inputs.onClipChosen)
        m_inputs.onClipChosen(chosen);
    // Runs after the callback, so it measures the cards as any rebuild there left them.
    scrollToIndex(next);
    return true;
}

void SessionVideoClipSelector::scrollToIndex(int index)
{
    if (!isVisible())
        return;
    QScrollBar *inner = m_list->horizontalScrollBar();
    inner->setValue(std::clamp(cardStart(index), 0, inner->maximum()));
}

// Adds up real widths, because a card may be wider than the standard one. With cards of 150, 200
// and 150, index 2 starts at 150 + 8 + 200 + 8 = 366. An index past the end gives the point after
// the last card, which scrollToIndex() then limits to the bar's range.
int SessionVideoClipSelector::cardStart(int index) const
{
    int start = 0;
    for (int i = 0; i < index && i < m_cards->count(); ++i)
        if (const QWidget *card = m_cards->itemAt(i)->widget())
            start += card->width() + m_cards->spacing();
    return start;
}

} // namespace quintrel
