/*
 * Paints the layout held by the view model and turns left-button input into selection, moves and
 * resizes on it. A press records a pending gesture, a move past the drag distance starts it,
 * further moves send steps as fractions of the frame, and the release snaps and closes it. The
 * model's notifications come back through onModelChanged, which places the child widgets again and
 * asks for a repaint. Painting has two paths: at rest one kept painter draws the whole layout, and
 * during a drag a stored image lies under a painter made for the moving element.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"

#include "quintrel_core/features/video_overlay/domain/overlay_geometry.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_overlay/features/video_overlay/presentation/video_overlay_static_preview.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>

#include <algorithm>

namespace quintrel {

namespace {

// In pixels on each side: a dragged element of 100 by 50 is composited within a clip of 148 by 98.
constexpr double kDragClipMargin = 24;
constexpr double kFrameRadius = 8;

QRectF toQRect(const OverlayRect &rect) { return {rect.left, rect.top, rect.width, rect.height}; }

// Paints nothing and takes no pointer: the canvas hit-tests and paints for it.
QWidget *keyElement(QWidget *parent)
{
    auto *element = new QWidget(parent);
    element->setAttribute(Qt::WA_TransparentForMouseEvents);
    element->setAttribute(Qt::WA_NoSystemBackground);
    element->setFocusPolicy(Qt::NoFocus);
    // A child created after its parent is on screen stays hidden until it is shown, and
    // placeKeyElements may add handles at any time.
    element->show();
    return element;
}

// Writes the name only when it differs, because placeKeyElements runs on every model notification.
void setKey(QWidget *element, const QString &key)
{
    if (element->objectName() != key)
        element->setObjectName(key);
}

// Passes the widget list as the one change. The source document is const and stays as it is; the
// result is a new shared object that painter inputs can hold.
std::shared_ptr<const SessionVideoLayoutDocument> withWidgets(
    const SessionVideoLayoutDocument &document, QList<SessionVideoLayoutWidget> widgets)
{
    SessionVideoLayoutDocument::Changes changes;
    changes.widgets = std::move(widgets);
    return std::make_shared<const SessionVideoLayoutDocument>(document.copyWith(changes));
}

} // namespace

LayoutEditorCanvas::LayoutEditorCanvas(std::shared_ptr<VideoLayoutEditorViewModel> model,
    const LocalizationService &localization, Mutations mutations, QWidget *parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_localization(localization)
    , m_l10n(localization.l10n())
    , m_mutations(std::move(mutations))
{
    setObjectName(QStringLiteral("desktop-layout-editor-frame"));
    // Qt no longer clears the background before a paint, so paintFrame has to cover every pixel
    // itself, the corners included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The frame keeps the video's geometry: x grows to the right in every language.
    setLayoutDirection(Qt::LeftToRight);
    // The cursor follows what lies under the pointer: move over an element, resize on the handle.
    setMouseTracking(true);
    // Created first, so it starts at the bottom of the child stack and the element handles come to
    // lie above it.
    m_deselect = keyElement(this);
    m_deselect->setObjectName(QStringLiteral("desktop-layout-editor-deselect"));
    m_resize = keyElement(this);
    // The callback captures this, so the subscription is kept in a member of the canvas.
    m_listening = m_model->addListener([this] { onModelChanged(); });
    connect(&m_localization, &LocalizationService::catalogueChanged, this, &LayoutEditorCanvas::onCatalogueChanged);
    placeKeyElements();
}

LayoutEditorCanvas::~LayoutEditorCanvas() = default;

void LayoutEditorCanvas::onModelChanged()
{
    placeKeyElements();
    update();
}

void LayoutEditorCanvas::onCatalogueChanged()
{
    // The sample captions are the catalogue's: every painter made from the old one goes.
    m_l10n = HeldCatalogue(m_localization.l10n());
    // The document has not changed, so paintFrame's version check would not notice the new
    // captions; dropping the painter makes it build another.
    m_painter.reset();
    // In the middle of a drag both painter inputs and the stored layer carry old captions. The
    // index is checked because the document may have lost elements since the drag began.
    if (m_stillPainter && m_dragIndex >= 0 && m_dragIndex < m_model->document()->widgets.size()) {
        buildDragPainters(m_dragIndex);
        // An empty image differs in size from the frame, which makes the next paintFrame render
        // the layer again.
        m_stillLayer = QImage();
    }
    update();
}

void LayoutEditorCanvas::resizeEvent(QResizeEvent *) { placeKeyElements(); }

// Brings the child widgets in line with the document, the selection and the canvas size. It runs
// at construction, on each resize and on each model notification, so unchanged names and stacking
// are left alone.
void LayoutEditorCanvas::placeKeyElements()
{
    m_deselect->setGeometry(rect());
    const qsizetype count = m_model->document()->widgets.size();
    // Handles are added and dropped at the end, so a handle's name keeps matching its index. Going
    // from 5 elements to 3 deletes handles 4 and 3.
    while (m_handles.size() > count)
        delete m_handles.takeLast();
    while (m_handles.size() < count) {
        QWidget *handle = keyElement(this);
        handle->setObjectName(QStringLiteral("desktop-layout-editor-widget-%1").arg(m_handles.size()));
        m_handles.append(handle);
        // A new child starts on top of its siblings, so the recorded stacking no longer holds;
        // clearing it forces the restacking below.
        m_handleOrder.clear();
    }
    // toAlignedRect rounds outward, so the handle covers the whole element: a span from 10.4 to
    // 30.7 becomes 10 to 31.
    for (qsizetype index = 0; index < count; ++index)
        m_handles[index]->setGeometry(elementRect(int(index)).toAlignedRect());
    // Stacked as drawn, so the topmost element's handle is the topmost child.
    if (const QList<int> order = m_model->document()->widgetIndexesInDrawOrder(); order != m_handleOrder) {
        // Each raise puts its handle on top, so the last in draw order ends highest. This also
        // lifts them over the resize handle, which is therefore raised again afterwards.
        for (int index : order)
            m_handles[index]->raise();
        m_handleOrder = order;
    }
    const QRectF handle = resizeHandleRect();
    if (handle.isEmpty()) {
        m_resize->hide();
    } else {
        // A rectangle that is not empty implies a selection, so selectedIndex can be dereferenced
        // here.
        setKey(m_resize, QStringLiteral("desktop-layout-editor-resize-%1").arg(*m_model->selectedIndex()));
        m_resize->setGeometry(handle.toAlignedRect());
        m_resize->raise();
        m_resize->show();
    }
}

// Worked out afresh from the document and the current size on each call, so painting, hit-testing
// and child placement agree.
QRectF LayoutEditorCanvas::elementRect(int index) const
{
    const QList<SessionVideoLayoutWidget> &widgets = m_model->document()->widgets;
    if (index < 0 || index >= widgets.size())
        return {};
    return toQRect(resolveWidgetRect(widgets[index], width(), height()));
}

QRectF LayoutEditorCanvas::resizeHandleRect() const
{
    const std::optional<int> selected = m_model->selectedIndex();
    if (!selected || !m_model->selectedWidget())
        return {};
    const QRectF rect = elementRect(*selected);
    // Centred on the element's lower right corner, then kept inside the frame: in a frame 400
    // wide, a right edge at 395 gives 385, clamped to 380. The inner max keeps the upper limit at
    // 0 or more in a frame smaller than the handle, as std::clamp needs ordered limits.
    const double x = std::clamp(rect.right() - kHandleSize / 2, 0.0, std::max(width() - kHandleSize, 0.0));
    const double y = std::clamp(rect.bottom() - kHandleSize / 2, 0.0, std::max(height() - kHandleSize, 0.0));
    return {x, y, kHandleSize, kHandleSize};
}

std::optional<int> LayoutEditorCanvas::elementAt(QPointF point) const
{
    const QList<int> order = m_model->document()->widgetIndexesInDrawOrder();
    // Walks the draw order backwards, so where elements overlap the one drawn last wins. Only the
    // rectangle is tested, not the visible flag.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (elementRect(*it).contains(point))
            return *it;
    }
    return std::nullopt;
}

// The index must lie within the current document. Both painters' inputs come from the whole layout
// and differ in the layout alone, so the two halves of the picture match.
void LayoutEditorCanvas::buildDragPainters(int index)
{
    const auto &document = m_model->document();
    m_dragIndex = index;
    m_dragInputs = VideoOverlayStaticPreview(document).painterInputs(m_l10n);
    QList<SessionVideoLayoutWidget> still = document->widgets;
    still.removeAt(index);
    SessionVideoOverlayPainterInputs stillInputs = m_dragInputs;
    stillInputs.layout = withWidgets(*document, std::move(still));
    m_stillPainter = std::make_unique<SessionVideoOverlayPainter>(std::move(stillInputs));
}

void LayoutEditorCanvas::startGesture(Gesture gesture, int index, QPointF at)
{
    const QSizeF frame(size());
    if (m_mutations.begin)
        m_mutations.begin();
    // Captures by reference, so the update callback has to run it before returning.
    const auto begin = [&] { m_model->beginInteractionAt(index, frame); };
    // The callbacks may be empty; the model is then called directly.
    m_mutations.update ? m_mutations.update(begin) : begin();
    m_gesture = gesture;
    m_lastPoint = at;
    // Follows beginInteractionAt, which may have replaced the document that this reads.
    buildDragPainters(index);
    update();
}

void LayoutEditorCanvas::finishGesture(bool snap)
{
    // A release after a plain click ends here, which keeps the begin and end callbacks paired.
    if (m_gesture == Gesture::none)
        return;
    if (snap) {
        // Snapping goes through update before end is called, so it belongs to the same mutation as
        // the drag.
        const auto snapNow = [&] { m_model->snapSelected(); };
        m_mutations.update ? m_mutations.update(snapNow) : snapNow();
    }
    // The drag state is cleared before the end callback, so whatever that triggers finds the
    // canvas at rest.
    m_gesture = Gesture::none;
    m_stillPainter.reset();
    m_stillLayer = QImage();
    m_dragIndex = -1;
    if (m_mutations.end)
        m_mutations.end();
    update();
}

void LayoutEditorCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_gesture != Gesture::none) {
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    const std::optional<int> selected = m_model->selectedIndex();
    // Tested before the elements, because the handle reaches beyond its own element and may cover
    // a neighbour.
    if (selected && resizeHandleRect().contains(at)) {
        // As on an element: a click on the handle changes nothing, a drag past the distance resizes.
        m_pressedIndex = *selected;
        m_pressedGesture = Gesture::resize;
        m_pressPoint = at;
    } else if (const std::optional<int> hit = elementAt(at)) {
        pressElement(*hit, at);
    } else
        m_model->selectWidgetAt(std::nullopt);
    event->accept();
}

// moveSelected acts on the selection, so the pressed element is selected before any drag can
// start.
void LayoutEditorCanvas::pressElement(int index, QPointF at)
{
    // A click only selects; the layout changes once the pointer travels past the drag distance.
    m_model->selectWidgetAt(index);
    m_pressedIndex = index;
    m_pressedGesture = Gesture::move;
    m_pressPoint = at;
}

void LayoutEditorCanvas::updateCursor(QPointF at)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    // A running gesture fixes the shape even when the pointer leaves the element. At rest the
    // handle is tested first, in the same order as on a press.
    if (m_gesture == Gesture::resize || (m_gesture == Gesture::none && resizeHandleRect().contains(at)))
        shape = Qt::SizeFDiagCursor;
    else if (m_gesture == Gesture::move || elementAt(at))
        shape = Qt::SizeAllCursor;
    if (cursor().shape() != shape)
        setCursor(shape);
}

void LayoutEditorCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    // Manhattan length adds both axes: with a drag distance of 10, a travel of 6 across and 5 down
    // counts as 11 and starts the gesture.
    if (m_gesture == Gesture::none && m_pressedIndex >= 0 && (event->buttons() & Qt::LeftButton)
        && (at - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        const int index = m_pressedIndex;
        m_pressedIndex = -1;
        // Measured from the press, so the element keeps its place under the pointer.
        startGesture(m_pressedGesture, index, m_pressPoint);
    }
    updateCursor(at);
    if (m_gesture == Gesture::none || width() <= 0 || height() <= 0)
        return;
    // The model takes steps as fractions of the frame: 96 pixels in a frame 960 wide are 0.1. The
    // event that starts a gesture also comes through here, so its step covers the whole way from
    // the press.
    const double dx = (at.x() - m_lastPoint.x()) / width();
    const double dy = (at.y() - m_lastPoint.y()) / height();
    m_lastPoint = at;
    const Gesture gesture = m_gesture;
    const auto step = [&] {
        if (gesture == Gesture::move)
            m_model->moveSelected(dx, dy);
        else
            m_model->resizeSelected(dx, dy);
    };
    m_mutations.update ? m_mutations.update(step) : step();
}

void LayoutEditorCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressedIndex = -1;
    finishGesture(true);
}

void LayoutEditorCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(painter);
}

void LayoutEditorCanvas::paintOutline(QPainter &painter, int index) const
{
    const auto &document = m_model->document();
    const bool isSelected = m_model->selectedIndex() == index;
    // Selected: the primary colour (the highlight is its selection tint).
    QColor colour = isSelected ? palette().color(QPalette::Link) : QColor(255, 255, 255);
    // A hidden element keeps a fainter outline, which still shows where it lies.
    if (!isSelected)
        colour.setAlphaF(document->widgets[index].visible ? 0.3f : 0.15f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, isSelected ? 2.0 : 1.0));
    painter.drawRoundedRect(elementRect(index), 4, 4);
}

void LayoutEditorCanvas::paintFrame(QPainter &painter)
{
    const QSize frame = size();
    const auto &document = m_model->document();
    const bool dragging = m_stillPainter && m_dragIndex >= 0 && m_dragIndex < document->widgets.size();
    painter.setRenderHint(QPainter::Antialiasing);
    if (dragging) {
        // The sample frame never changes, so what stays put is painted once per drag.
        if (m_stillLayer.size() != frame) {
            m_stillLayer = QImage(frame, QImage::Format_ARGB32_Premultiplied);
            m_stillLayer.fill(Qt::black);
            QPainter layer(&m_stillLayer);
            layer.setRenderHint(QPainter::Antialiasing);
            m_stillPainter->paint(layer, frame);
            for (int index : document->widgetIndexesInDrawOrder()) {
                if (index != m_dragIndex)
                    paintOutline(layer, index);
            }
        }
        painter.drawImage(QPointF(0, 0), m_stillLayer);
        // A copy, since the painter consumes its inputs and m_dragInputs must last for the next
        // frame.
        SessionVideoOverlayPainterInputs moving = m_dragInputs;
        moving.layout = withWidgets(*document, {document->widgets[m_dragIndex]});
        // Only the element's neighbourhood needs compositing; the margin keeps its shadow.
        painter.save();
        painter.setClipRect(
            elementRect(m_dragIndex).adjusted(-kDragClipMargin, -kDragClipMargin, kDragClipMargin, kDragClipMargin));
        SessionVideoOverlayPainter(std::move(moving)).paint(painter, frame);
        painter.restore();
        // Drawn after restore, so the clip does not apply to the outline.
        paintOutline(painter, m_dragIndex);
    } else {
        painter.fillRect(QRect(QPoint(0, 0), frame), Qt::black);
        // Compares document pointers, not contents. m_paintedVersion shares ownership, so a new
        // document cannot turn up at the old one's address and pass for it.
        if (!m_painter || m_paintedVersion != document) {
            m_painter = VideoOverlayStaticPreview(document).buildPainter(m_l10n);
            m_paintedVersion = document;
        }
        m_painter->paint(painter, frame);
        for (int index : document->widgetIndexesInDrawOrder())
            paintOutline(painter, index);
    }

    // The frame's corners are rounded: outside them the page behind shows.
    if (m_cornersSize != frame) {
        // The full rectangle minus the rounded one leaves the four corner pieces; they are worked
        // out again only when the size changes.
        QPainterPath outside;
        outside.addRect(QRectF(QPointF(0, 0), QSizeF(frame)));
        QPainterPath inside;
        inside.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(frame)), kFrameRadius, kFrameRadius);
        m_corners = outside.subtracted(inside);
        m_cornersSize = frame;
    }
    painter.fillPath(m_corners, palette().color(QPalette::Window));

    // Drawn after the corners are filled, so a handle in the frame's corner is not painted over.
    const QRectF handle = resizeHandleRect();
    if (!handle.isEmpty()) {
        // Two arrow heads on a diagonal: the handle grows the element down and to the right.
        const QRectF icon = handle.adjusted(3, 3, -3, -3);
        painter.setPen(QPen(palette().color(QPalette::Link), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        path.moveTo(icon.topLeft());
        path.lineTo(icon.bottomRight());
        path.moveTo(icon.left(), icon.top() + 5);
        path.lineTo(icon.topLeft());
        path.lineTo(icon.left() + 5, icon.top());
        path.moveTo(icon.right() - 5, icon.bottom());
        path.lineTo(icon.bottomRight());
        path.lineTo(icon.right(), icon.bottom() - 5);
        painter.drawPath(path);
    }
}

} // namespace quintrel
