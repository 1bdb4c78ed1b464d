/*
 * Supplies the parts shared by the community screens: a list that paints the rows in view, avatars
 * backed by a photo cache, segment buttons, click targets, text helpers and wording that follows
 * the language. The list derives its rows from the scroll position and a fixed row height, and
 * lays a pool of see-through widgets over them for keyboard and accessibility use. An avatar asks
 * the cache for its photo and, if it is not there yet, asks again when the cache calls back.
 * CommunityWording applies a text on registration and again when the catalogue changes.
 */
#include "apps/desktop/features/community/presentation/community_widgets.h"

#include "apps/desktop/shell/desktop_selection_area.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "apps/desktop/widgets/desktop_accessible_factory.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/net/bounded_http_get.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QBuffer>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUrl>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtNetwork/QHostAddress>
#include <QtGui/QAccessible>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace community_widgets_parts {

// An opening mark needs the pop mark after the text; without it the isolate would run on to the
// end of the paragraph.
constexpr QChar kLeftToRightIsolate(0x2066);
constexpr QChar kFirstStrongIsolate(0x2068);
constexpr QChar kPopDirectionalIsolate(0x2069);

// findChildren() leaves out the root, hence the separate check. Labels added later are not
// covered, so the content must be complete before the call.
void keepOutOfSelection(QWidget *root)
{
    if (auto *label = qobject_cast<QLabel *>(root))
        label->setTextInteractionFlags(Qt::NoTextInteraction);
    for (QLabel *label : root->findChildren<QLabel *>())
        label->setTextInteractionFlags(Qt::NoTextInteraction);
}

// Asks for the size before decoding, so an image above kMaxPixels is refused without reading its
// pixels. Bytes that cannot be read as an image, or whose size is not known up front, give
// nothing.
std::optional<QImage> decodePhoto(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Multiplied in 64 bits: 70000 by 70000 is 4.9 billion, which does not fit an int.
    if (!size.isValid() || qint64(size.width()) * size.height() > CommunityPhotoCache::kMaxPixels)
        return std::nullopt;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // The shorter side becomes 96, so a 400 by 200 photo is kept as 192 by 96.
    return image.scaled(96, 96, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

} // namespace community_widgets_parts

using namespace community_widgets_parts;

double CommunityScreenContext::textScaleOf(const QWidget *widget) const
{
    const double scale = textScale ? *textScale : desktopTextScale(widget);
    return scale > 1 ? scale : 1;
}

CommunityRowList::CommunityRowList(int rowHeight, Painter painter, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_rowHeight(rowHeight)
    , m_painter(std::move(painter))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves arrive only while a button is held, and rows would show no hover.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

// The range is updated first, because a smaller one can move the scroll position from which
// elements and rows are placed. The hover is dropped since another row may now lie under the
// pointer.
void CommunityRowList::setRowCount(int count)
{
    m_count = count;
    m_hovered = -1;
    updateRange();
    placeRowKeys();
    viewport()->update();
}

void CommunityRowList::setRowHeight(int height)
{
    if (height == m_rowHeight)
        return;
    m_rowHeight = height;
    updateRange();
    placeRowKeys();
    viewport()->update();
}

// An empty function takes the overlay away: placeRowKeys() then uses no element and hides the
// pool.
void CommunityRowList::setRowElements(std::function<std::vector<CommunityRowElement>(int row)> elements)
{
    m_elements = std::move(elements);
    placeRowKeys();
}

namespace {

// An element over a painted row: a key and a spoken text, and a button when it has a press.
// Pointer clicks go through to the list, which answers them by position.
class CommunityRowKeyElement final : public QWidget {
public:
    explicit CommunityRowKeyElement(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // An element without a press stays out of the tab order. Elements are reused, so an empty
    // function has to undo what an earlier row set.
    void setPress(std::function<void()> press)
    {
        m_press = std::move(press);
        setFocusPolicy(m_press ? Qt::TabFocus : Qt::NoFocus);
    }
    bool isButton() const { return bool(m_press); }
    void press()
    {
        if (m_press)
            m_press();
    }

protected:
    // Keys that do not press go to QWidget, which ignores them, so they travel on to the parent.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_press && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            press();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        // The list paints the row itself; this element adds just the ring that shows keyboard
        // focus.
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(DesktopColors::of(DesktopColors::primary), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    std::function<void()> m_press;
};

// Reads role and actions from the element when asked, because a reused element can change between
// button and plain text. The press action runs the same function as the keyboard.
class CommunityRowKeyElementAccessible final : public QAccessibleWidget {
public:
    explicit CommunityRowKeyElementAccessible(CommunityRowKeyElement *element)
        : QAccessibleWidget(element)
    {
    }
    QAccessible::Role role() const override { return element()->isButton() ? QAccessible::Button : QAccessible::Client; }
    QStringList actionNames() const override
    {
        return element()->isButton() ? QStringList {pressAction()} : QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            element()->press();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    CommunityRowKeyElement *element() const { return static_cast<CommunityRowKeyElement *>(widget()); }
};

} // namespace

// Places elements over the rows in view. With rows 40 high, scroll position 100 and a viewport of
// 200, first is 2 and last is 300 / 40 = 7, capped at the final row. It has to run after a change
// of count, height, size or scroll position, because the elements do not follow the painted rows
// by themselves.
void CommunityRowList::placeRowKeys()
{
    installDesktopAccessibleFactory<CommunityRowKeyElement, CommunityRowKeyElementAccessible>();
    int used = 0;
    if (m_elements && m_count > 0 && m_rowHeight > 0) {
        const int top = verticalScrollBar()->value();
        const int first = top / m_rowHeight;
        const int last = std::min(m_count - 1, (top + viewport()->height()) / m_rowHeight);
        for (int row = first; row <= last; ++row) {
            const QRect rowRect = this->rowRect(row);
            for (const CommunityRowElement &part : m_elements(row)) {
                // The pool grows when the rows in view need more elements than it has; the
                // viewport, as parent, deletes them.
                if (used == m_keyElements.size())
                    m_keyElements.append(new CommunityRowKeyElement(viewport()));
                auto *element = static_cast<CommunityRowKeyElement *>(m_keyElements[used++]);
                element->setPress(part.press);
                element->setObjectName(part.key);
                element->setAccessibleName(part.name.isEmpty() ? part.key : part.name);
                element->setAccessibleDescription(part.description);
                // A part's rectangle is relative to its row, and an empty one means the whole row.
                // A part at 10, 5 in a row whose top is at 60 lands at 10, 65.
                element->setGeometry(part.rect.isEmpty() ? rowRect : part.rect.translated(rowRect.topLeft()));
                element->show();
                element->raise();
            }
        }
    }
    // Spare elements lose their keys, so no search finds a row that is out of view.
    for (int i = used; i < m_keyElements.size(); ++i) {
        m_keyElements[i]->hide();
        m_keyElements[i]->setObjectName({});
        // Releases what the function captured and takes the spare element out of the tab order.
        static_cast<CommunityRowKeyElement *>(m_keyElements[i])->setPress({});
    }
}

// Gives viewport coordinates: row 3 at height 40, scrolled by 100, starts at 120 - 100 = 20. A row
// above the view has a negative top.
QRect CommunityRowList::rowRect(int row) const
{
    return QRect(0, row * m_rowHeight - verticalScrollBar()->value(), viewport()->width(), m_rowHeight);
}

// Returns -1 above the viewport and below the final row. The test for negative y is needed because
// integer division rounds towards zero: at scroll 0, y -5 gives -5 / 40 = 0, which would name the
// first row.
int CommunityRowList::rowAt(const QPoint &point) const
{
    const int row = (point.y() + verticalScrollBar()->value()) / m_rowHeight;
    return point.y() >= 0 && row < m_count ? row : -1;
}

void CommunityRowList::updateRange()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(m_rowHeight);
    // Ten rows of 40 in a viewport of 300 scroll from 0 to 100; content that fits gives a range of
    // 0.
    verticalScrollBar()->setRange(0, std::max(0, m_count * m_rowHeight - viewport()->height()));
}

void CommunityRowList::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const int top = verticalScrollBar()->value();
    const int first = top / m_rowHeight;
    const int last = std::min(m_count - 1, (top + viewport()->height()) / m_rowHeight);
    for (int row = first; row <= last; ++row)
        m_painter(p, rowRect(row), row, row == m_hovered);
}

void CommunityRowList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    placeRowKeys();
    // A taller viewport brings rows into view without any scrolling, so listeners are told here
    // too.
    Q_EMIT scrolled();
}

void CommunityRowList::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    // With no clickable test set, any row counts as clickable; mouseReleaseEvent() applies the
    // same rule.
    const bool clickable = row >= 0 && (!m_clickable || m_clickable(row));
    viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (row != m_hovered) {
        m_hovered = row;
        viewport()->update();
    }
}

void CommunityRowList::mouseReleaseEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || row < 0 || (m_clickable && !m_clickable(row)))
        return;
    // The position is passed relative to the row, in the same terms as the element rectangles, so
    // the receiver can tell which part was hit.
    Q_EMIT rowClicked(row, event->position().toPoint() - rowRect(row).topLeft());
}

bool CommunityRowList::viewportEvent(QEvent *event)
{
    // An empty tip hides one left over from another spot. The row's rectangle passed to showText()
    // makes the tip go away when the pointer leaves the row.
    if (event->type() == QEvent::ToolTip && m_tips) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = rowAt(help->pos());
        const QString tip = row >= 0 ? m_tips(row, help->pos() - rowRect(row).topLeft()) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), rowRect(row));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CommunityRowList::leaveEvent(QEvent *)
{
    m_hovered = -1;
    viewport()->update();
}

// The deltas are not needed: elements and rows are placed afresh from the scroll bar's value.
void CommunityRowList::scrollContentsBy(int, int)
{
    placeRowKeys();
    viewport()->update();
    Q_EMIT scrolled();
}

// Forces left-to-right order inside the text, whereas communityIsolated() lets the first strongly
// directional character decide, which suits a name in any script.
QString communityLtr(const QString &text) { return kLeftToRightIsolate + text + kPopDirectionalIsolate; }

QString communityIsolated(const QString &name) { return kFirstStrongIsolate + name + kPopDirectionalIsolate; }

// Rounded up, so a box of this width is not a fraction short: 41.2 gives 42.
int communityTextWidth(const QFont &font, const QString &text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// The plain format is what makes a name containing tags appear as typed; QLabel's automatic
// detection could take it for rich text.
QLabel *communityPlainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void addCommunityCentredText(QBoxLayout *column, QLabel *label)
{
    label->setWordWrap(true);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // Up to its own maximum width before the sides take any room.
    row->addWidget(label, 1000);
    row->addStretch(1);
    column->addLayout(row);
}

// Cuts after the first grapheme, not the first QChar, so a letter with a combining accent or a
// character stored as two surrogates stays whole. " anna" gives "A", and a blank name gives "?".
QString communityInitial(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = graphemes.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

bool isCommunityPhotoUrlAllowed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

// The child must already have its layout and labels, since its height is read and its labels are
// changed once, here.
CommunityClickTarget::CommunityClickTarget(QWidget *child, bool clickable, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_clickable(clickable)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A button that carries a row of widgets (avatar, name over handle): the style sheet's
    // minimum button height replaces the one the row set when the button is polished, and the
    // button's fixed height would cut the avatar and the handle's descenders. The target holds
    // the row's height and the button fills it.
    if (QLayout *inner = child->layout()) {
        setMinimumHeight(std::max(child->minimumHeight(), inner->sizeHint().height()));
        QSizePolicy policy = child->sizePolicy();
        policy.setVerticalPolicy(QSizePolicy::Preferred);
        child->setSizePolicy(policy);
    }
    layout->addWidget(child);
    // Clicking or dragging over the row never selects its text, nor does a drag that crosses it.
    keepOutOfSelection(child);
    setProperty(DesktopSelectionArea::kOptOutProperty, true);
    setClickable(clickable);
}

void CommunityClickTarget::setClickable(bool clickable)
{
    m_clickable = clickable;
    m_child->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setCursor(m_child->cursor());
}

CommunitySegments::CommunitySegments(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
}

// The order of calls gives the index, from 0, that setLabel() and setCurrent() take. The label is
// a fixed string, so a language change has to come through setLabel().
QToolButton *CommunitySegments::add(const QString &key, const QString &icon, const QString &label, std::function<void()> onPicked)
{
    auto *button = new QToolButton(this);
    button->setObjectName(key);
    button->setCheckable(true);
    button->setText(label);
    button->setIcon(desktopIcon(icon, DesktopColors::of(DesktopColors::onSurface), 16));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setDesktopButtonVariant(button, "chip");
    layout()->addWidget(button);
    connect(button, &QToolButton::clicked, this, std::move(onPicked));
    m_segments.push_back(button);
    return button;
}

void CommunitySegments::setLabel(int index, const QString &label)
{
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (index >= 0 && size_t(index) < m_segments.size())
        m_segments[size_t(index)]->setText(label);
}

// The connection ends with the owner, and the destructor ends it when this object goes first, as
// it does when it is a member of the owner. The lambda uses this object, so it must not fire
// later.
CommunityWording::CommunityWording(LocalizationService &localization, QObject *owner)
    : m_localization(localization)
{
    m_connection = QObject::connect(&localization, &LocalizationService::catalogueChanged, owner, [this] { apply(); });
}

CommunityWording::~CommunityWording() { QObject::disconnect(m_connection); }

// Calls the function before moving it into the list, as a moved-from function could no longer be
// relied on. Widgets it captures must stay alive for as long as a language change can reach it.
void CommunityWording::add(std::function<void(const AppLocalizations &)> apply)
{
    apply(m_localization.l10n());
    m_texts.push_back(std::move(apply));
}

void CommunityWording::text(QLabel *label, Words words)
{
    add([label, words = std::move(words)](const AppLocalizations &l10n) { label->setText(words(l10n)); });
}

void CommunityWording::text(QAbstractButton *button, Words words)
{
    add([button, words = std::move(words)](const AppLocalizations &l10n) { button->setText(words(l10n)); });
}

// The same words become the accessible name, so a widget without text of its own still has one.
void CommunityWording::tip(QWidget *widget, Words words)
{
    add([widget, words = std::move(words)](const AppLocalizations &l10n) {
        widget->setToolTip(words(l10n));
        widget->setAccessibleName(words(l10n));
    });
}

// Not called on registration, unlike add(); the owner makes its own first call.
void CommunityWording::onChange(std::function<void()> refresh) { m_refreshes.push_back(std::move(refresh)); }

// Texts go first, so a refresh finds them in the new language and may still replace them.
void CommunityWording::apply()
{
    const AppLocalizations &l10n = m_localization.l10n();
    for (const auto &apply : m_texts)
        apply(l10n);
    for (const auto &refresh : m_refreshes)
        refresh();
}

// An index that matches no segment, such as -1, unchecks them all. setChecked() does not emit
// clicked, so the pick handlers are not run.
void CommunitySegments::setCurrent(int index)
{
    for (size_t i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(int(i) == index);
}

// Returns the image if it is loaded; otherwise nothing, and ready is called later if the load
// succeeds. The first request for a URL creates its entry and later ones join the waiting list, so
// one fetch serves them all. On a finished entry ready is dropped, as the return value is the
// answer. A refused or failed URL keeps its empty entry and is not tried again.
std::optional<QImage> CommunityPhotoCache::photo(const QString &url, std::function<void()> ready)
{
    auto &slot = m_entries[url];
    if (slot) {
        if (!slot->done && ready)
            slot->waiting.push_back(std::move(ready));
        return slot->image;
    }
    slot = std::make_shared<Entry>();
    if (ready)
        slot->waiting.push_back(std::move(ready));
    const QUrl address(url);
    if (!isCommunityPhotoUrlAllowed(address)) {
        slot->done = true;
        slot->waiting.clear();
        return std::nullopt;
    }
    ++m_started;
    // Shared with the coroutine, which can then finish writing even after the cache is destroyed.
    std::shared_ptr<Entry> entry = slot;
    TimerService *timers = &m_timers;
    std::weak_ptr<bool> alive = m_alive;
    // Everything is passed as a parameter and nothing is captured: parameters are kept in the
    // coroutine frame, while the lambda object is gone once this statement ends, perhaps with the
    // fetch still waiting.
    startDetached([](QUrl address, std::shared_ptr<Entry> entry, TimerService *timers, std::weak_ptr<bool> alive) -> QCoro::Task<> {
        BoundedHttpGetLimits limits;
        limits.connectAndHeadersMs = 10'000;
        limits.chunkPauseMs = 10'000;
        limits.maxBodyBytes = kMaxBytes;
        try {
            auto fetching = boundedHttpGet(address, {}, *timers, limits);
            const BoundedHttpGetResponse response = co_await std::move(fetching);
            if (response.statusCode == 200)
                entry->image = decodePhoto(response.body);
        } catch (...) {
            AppLog::of(QStringLiteral("desktop.community"))
                .info(QStringLiteral("A member photo did not load."), Json {{"errorType", toStd(ErrorInfo::current().typeName)}});
        }
        // Set before the callbacks run, because they may call photo() again and must find a
        // finished entry. Moving the list out keeps them away from the one being walked.
        entry->done = true;
        auto waiting = std::move(entry->waiting);
        // Callbacks may hold a plain pointer to the cache, as the avatar's does, so none is run
        // once the cache is gone. Without an image there is nothing to announce.
        if (alive.expired() || !entry->image)
            co_return;
        for (auto &call : waiting)
            call();
    }(address, entry, timers, alive));
    return std::nullopt;
}

CommunityAvatar::CommunityAvatar(const QString &name, int radius, QWidget *parent)
    : QWidget(parent)
    , m_initial(communityInitial(name))
{
    setObjectName(QStringLiteral("community-avatar"));
    setFixedSize(radius * 2, radius * 2);
}

// A photo already in the cache is used at once. Otherwise the callback asks the cache again, with
// no callback of its own since the entry is then finished. The QPointer covers an avatar deleted
// in the meantime.
void CommunityAvatar::setPhotoForTesting(CommunityPhotoCache *cache, const std::optional<QString> &url)
{
    if (!cache || !url || url->isEmpty())
        return;
    QPointer<CommunityAvatar> self(this);
    const QString address = *url;
    m_photo = cache->photo(address, [self, cache, address] {
        if (self) {
            self->m_photo = cache->photo(address, {});
            self->update();
        }
    });
}

void CommunityAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_photo) {
        QPainterPath clip;
        clip.addEllipse(circle);
        p.setClipPath(clip);
        p.drawImage(circle, *m_photo);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(DesktopColors::tint(DesktopColors::primary, 0.2));
    p.drawEllipse(circle);
    QFont font = DesktopTheme::font(DesktopTextRole::titleSmall);
    // Two fifths of the height but at least 10: a 40 pixel avatar gets 16, and a 20 pixel one gets
    // 10 instead of 8.
    font.setPixelSize(std::max(10, height() * 2 / 5));
    p.setFont(font);
    p.setPen(DesktopColors::of(DesktopColors::onSurface));
    p.drawText(rect(), Qt::AlignCenter, m_initial);
}

} // namespace quintrel
