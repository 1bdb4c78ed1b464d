/*
 * Edits one video layout with a canvas and an inspector, beside each other when wide, with the
 * inspector in a sliding panel when narrow. Both change the model through the page's mutation
 * methods, which keep the undo and redo versions, and publish() reports the resulting state to the
 * controller. Saving, closing and leaving from outside are coroutines that share m_pendingSave.
 * They hold a weak reference to m_alive and check it after waiting, because the page can be
 * destroyed in between.
 */
#include "apps/desktop/features/video_overlay/presentation/desktop_layout_editor_page.h"

#include "apps/desktop/features/video_overlay/desktop_layout_editor_controller.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_key_map.h"
#include "apps/desktop/shell/unsaved_work_guard.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_composite_preview_widget.h"

#include <QtCore/QParallelAnimationGroup>
#include <QtCore/QPointer>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

// Discard is the confirming answer and save the alternative. A cancelled dialog leaves the switch
// and counts as keepEditing, so edits are dropped only on an explicit choice.
QCoro::Task<UnsavedLayoutAnswer> askUnsavedLayoutChanges(QWidget *parent, const AppLocalizations &l10n)
{
    DesktopConfirmationTexts texts {l10n.discardChangesQuestion(), QString(), l10n.discard(), l10n.cancel(),
        QStringLiteral("desktop-layout-editor-discard-confirm"), true};
    texts.alternative = l10n.save();
    texts.alternativeKey = QStringLiteral("desktop-layout-editor-discard-save");
    switch (co_await askDesktopConfirmationChoice(parent, std::move(texts), QStringLiteral("desktop-layout-editor-discard"))) {
    case DesktopConfirmationChoice::confirmed: co_return UnsavedLayoutAnswer::discard;
    case DesktopConfirmationChoice::alternative: co_return UnsavedLayoutAnswer::save;
    case DesktopConfirmationChoice::cancelled: break;
    }
    co_return UnsavedLayoutAnswer::keepEditing;
}

// The page's edit operations, the only way an inspector changes the layout.
LayoutEditorInspector::Edits inspectorEditsOf(DesktopLayoutEditorPage &page)
{
    // The order must match the fields of Edits: single change, begin, update, end. The lambdas
    // refer to the page itself, so an inspector must not outlive it; both inspectors sit in the
    // page's widget tree.
    return {
        [&page](const std::function<void()> &change) { page.mutate(change); },
        [&page] { page.beginContinuousMutation(); },
        [&page](const std::function<void()> &change) { page.updateContinuousMutation(change); },
        [&page] { page.endContinuousMutation(); },
    };
}

// Holds the canvas as the largest box of the video's shape inside its margins; a press on the
// margin gives the canvas the keyboard again (after a text field had it).
class CanvasArea final : public QWidget {
public:
    CanvasArea(LayoutEditorCanvas *canvas, QWidget *parent) : QWidget(parent), m_canvas(canvas)
    {
        // The canvas is created without a parent, and the area becomes its owner here.
        canvas->setParent(this);
        // The frame is the video's: x grows to the right in every language.
        setLayoutDirection(Qt::LeftToRight);
    }
    void setMargin(int margin)
    {
        m_margin = margin;
        place();
    }
    void setAspect(double aspect)
    {
        m_aspect = aspect;
        place();
    }
    // The canvas's keyboard focus covers the frame, so the keyboard's ring stands round the frame.
    void setFocusNode(QWidget *node)
    {
        m_focusNode = node;
        place();
    }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }
    void mousePressEvent(QMouseEvent *event) override
    {
        m_canvas->setFocus(Qt::MouseFocusReason);
        event->accept();
    }

private:
    void place()
    {
        // With an area of 1000 by 600 and a margin of 24, inner is 952 by 552 at (24, 24). The box
        // is computed from a size alone, so it has to be moved by inner's corner afterwards.
        const QRect inner = rect().adjusted(m_margin, m_margin, -m_margin, -m_margin);
        const QRect box = compositePreviewBox(inner.size(), m_aspect);
        m_canvas->setGeometry(box.translated(inner.topLeft()));
        if (m_focusNode)
            m_focusNode->setGeometry(m_canvas->geometry());
    }

    LayoutEditorCanvas *m_canvas;
    QWidget *m_focusNode = nullptr;
    int m_margin = 24;
    double m_aspect = 16.0 / 9.0;
};

// The narrow page's inspector panel: a border along its start side parts it from the canvas.
// It stands over the page as a dialog does: Tab goes round its own controls, Escape dismisses it.
class CompactInspectorPanel final : public QWidget {
public:
    explicit CompactInspectorPanel(QWidget *parent) : QWidget(parent)
    {
        new QVBoxLayout(this);
        keepBorderClear();
    }

    void setDismiss(std::function<void()> dismiss) { m_dismiss = std::move(dismiss); }

protected:
    bool event(QEvent *event) override
    {
        // Before the window's Escape, which would leave the editor behind the panel.
        if (event->type() == QEvent::ShortcutOverride && isEscape(event)) {
            // Accepting the override makes Qt deliver Escape as an ordinary key press, which
            // keyPressEvent() then turns into a dismissal, instead of firing a shortcut.
            event->accept();
            return true;
        }
        return QWidget::event(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (isEscape(event) && m_dismiss) {
            event->accept();
            m_dismiss();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    bool focusNextPrevChild(bool next) override
    {
        const QList<QWidget *> stops = desktopTabStops(this);
        if (stops.isEmpty())
            return QWidget::focusNextPrevChild(next);
        const qsizetype at = stops.indexOf(window()->focusWidget());
        const qsizetype count = stops.size();
        // Wraps at both ends. With three stops, Tab from index 2 gives (2 + 1) % 3 = 0 and
        // Shift+Tab from index 0 gives (0 + 2) % 3 = 2. When the focus is on none of them, Tab
        // enters at the first and Shift+Tab at the last.
        const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
        desktopFocusAndReveal(stops[to], next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::LayoutDirectionChange)
            keepBorderClear();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int x = layoutDirection() == Qt::RightToLeft ? width() - 1 : 0;
        p.fillRect(QRect(x, 0, 1, height()), palette().color(QPalette::Mid));
    }

private:
    static bool isEscape(QEvent *event)
    {
        // The cast holds for key presses and ShortcutOverride, which Qt both delivers as
        // QKeyEvent, so callers check the event type first.
        const auto *key = static_cast<QKeyEvent *>(event);
        return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
    }
    // The content stands clear of the border, on whichever side the start is.
    void keepBorderClear()
    {
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        // The one pixel left free is the column paintEvent() fills: the left one normally, the
        // right one in a right-to-left layout.
        layout()->setContentsMargins(rightToLeft ? 0 : 1, 0, rightToLeft ? 1 : 0, 0);
    }

    std::function<void()> m_dismiss;
};

// The shade behind the narrow page's inspector panel, with the panel's shadow: the panel stands
// raised above the canvas, its shadow falling on the shade along its start side.
class CompactInspectorScrim final : public QWidget {
public:
    using QWidget::QWidget;
    static constexpr int kShadow = 8;

    void setPanel(QWidget *panel)
    {
        m_panel = panel;
        // Scrim and panel are siblings, so the scrim learns of the panel's movement only by
        // watching its events.
        panel->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The panel slides in and out: its shadow goes with it.
        if (watched == m_panel && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            update();
        // The filter just observes, and the panel still gets the event.
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!m_panel)
            return;
        QPainter p(this);
        const QRect panel = m_panel->geometry();
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        // QRect::right() is the last column inside, hence the + 1. A panel 320 wide at x = 0 in a
        // right-to-left layout has right() 319, so the shadow covers 320 to 327. A panel starting
        // at 380 in a left-to-right layout gets it on 372 to 379.
        const int edge = rightToLeft ? panel.right() + 1 : panel.left();
        const int away = rightToLeft ? edge + kShadow : edge - kShadow;
        QLinearGradient shadow(edge, 0, away, 0);
        QColor dark = palette().color(QPalette::Shadow);
        dark.setAlphaF(0.32f);
        shadow.setColorAt(0, dark);
        dark.setAlphaF(0);
        shadow.setColorAt(1, dark);
        p.fillRect(QRect(std::min(edge, away), panel.top(), kShadow, panel.height()), shadow);
    }

private:
    QPointer<QWidget> m_panel;
};

} // namespace

DesktopLayoutEditorPage::DesktopLayoutEditorPage(SessionVideoLayoutDocument layout, Services services, QWidget *parent)
    : QWidget(parent)
    , m_layout(std::move(layout))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("desktop-layout-editor-page"));
    const LocalizationService *localization = m_services.localization;
    // The fallback asks for the catalogue when the question is put, so the dialog uses the
    // language of that moment and not the one the page was opened in.
    if (!m_services.askUnsavedChanges)
        m_services.askUnsavedChanges = [localization](QWidget *parent) {
            return askUnsavedLayoutChanges(parent, localization->l10n());
        };
    m_model = VideoLayoutEditorViewModel::preset(m_layout, *m_services.repository, *m_services.clock);
    // The first working copy is the saved state, also when it gained the mandatory watermark.
    m_saved = m_model->document();

    const AppLocalizations &l10n = localization->l10n();
    LayoutEditorCanvas::Mutations canvasMutations {
        [this] { beginContinuousMutation(); },
        [this](const std::function<void()> &change) { updateContinuousMutation(change); },
        [this] { endContinuousMutation(); },
    };
    m_canvas = new LayoutEditorCanvas(m_model, *localization, canvasMutations);
    m_canvas->setFocusPolicy(Qt::StrongFocus);
    auto *area = new CanvasArea(m_canvas, this);
    // The canvas's keyboard focus, under the name the keyboard map and automation know.
    auto *focusNode = new QWidget(area);
    focusNode->setObjectName(QStringLiteral("layout-editor-canvas"));
    focusNode->setFocusPolicy(Qt::StrongFocus);
    // The node lies over the whole canvas and would otherwise swallow the mouse presses meant for
    // it.
    focusNode->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Focusing the canvas lands on the node, so code here can simply call m_canvas->setFocus().
    m_canvas->setFocusProxy(focusNode);
    area->setFocusNode(focusNode);
    area->setObjectName(QStringLiteral("desktop-layout-editor-canvas-area"));
    area->setAspect(m_model->document()->orientation == VideoOverlayLayoutOrientation::portrait ? 9.0 / 16.0 : 16.0 / 9.0);
    m_canvasArea = area;

    m_divider = new QWidget(this);
    m_divider->setFixedWidth(1);
    m_divider->setAutoFillBackground(true);
    m_divider->setBackgroundRole(QPalette::Mid);
    m_inspector = new LayoutEditorInspector(m_model, *localization, inspectorEditsOf(*this), this);
    m_inspector->setFixedWidth(kInspectorWidth);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_canvasArea, 1);
    row->addWidget(m_divider);
    row->addWidget(m_inspector);

    // Button, scrim and panel are not part of the row layout. applyWidth() places them by hand,
    // over the canvas.
    m_compactButton = makeDesktopIconButton(QStringLiteral("desktop-layout-editor-open-inspector"), QStringLiteral("tune"),
        l10n.videoLayoutOptions(), this, 18);
    m_compactButton->setFixedSize(30, 30);
    connect(m_compactButton, &QToolButton::clicked, this, [this] { showCompactInspector(true); });
    auto *scrimWidget = new CompactInspectorScrim(this);
    m_compactScrim = scrimWidget;
    m_compactScrim->setObjectName(QStringLiteral("desktop-layout-editor-inspector-scrim"));
    m_compactScrim->setAttribute(Qt::WA_StyledBackground);
    QPalette scrim = m_compactScrim->palette();
    QColor shade = scrim.color(QPalette::Shadow);
    // The translucent shade lets the canvas show through dimmed.
    shade.setAlphaF(0.24f);
    scrim.setColor(QPalette::Window, shade);
    m_compactScrim->setPalette(scrim);
    m_compactScrim->setAutoFillBackground(true);
    m_compactScrim->hide();
    auto *panel = new CompactInspectorPanel(this);
    panel->setDismiss([this] { showCompactInspector(false); });
    m_compactPanel = panel;
    m_compactPanel->setObjectName(QStringLiteral("desktop-layout-editor-inspector-overlay"));
    m_compactPanel->setAutoFillBackground(true);
    m_compactPanel->hide();
    scrimWidget->setPanel(m_compactPanel);

    // The keys reach the page from the canvas and the inspector's controls alike.
    LayoutEditorKeyMap::Actions keys;
    keys.isSaving = [this] { return isSaving(); };
    keys.undo = [this] { undo(); };
    keys.redo = [this] { redo(); };
    keys.mutate = [this](const std::function<void()> &change) { mutate(change); };
    m_keys = std::make_unique<LayoutEditorKeyMap>(m_model, keys);
    installEventFilter(m_keys.get());

    // A change in the model reaches the controller this way, also when it did not come through the
    // mutation methods.
    m_listening = m_model->addListener([this] { publish(); });
    if (UnsavedWorkGuard *guard = m_services.guard) {
        // The guard may run its confirmation later, so the closure checks that the page still
        // exists before using it.
        const std::weak_ptr<bool> alive = m_alive;
        guard->setConfirmation([this, alive]() -> QCoro::Task<std::optional<bool>> {
            if (alive.expired())
                co_return true;
            co_return co_await confirmExternalDiscard();
        });
    }
    // Comes after the model, the saved version and the listener are set, because attaching
    // publishes the first state at once.
    attachController();
    applyWidth();
    m_canvas->setFocus(Qt::OtherFocusReason);
}

DesktopLayoutEditorPage::~DesktopLayoutEditorPage()
{
    *m_alive = false;
    // Guard and controller let go of the page first, then the model's listener is cancelled, and
    // only then is the model disposed, so none of them calls into a page half torn down.
    release();
    m_listening.cancel();
    removeEventFilter(m_keys.get());
    m_model->dispose();
}

// Cuts the ties to the controller and the guard once; further calls return early. With the
// pointers cleared, a later publish() has no controller to report to.
void DesktopLayoutEditorPage::release()
{
    if (m_released)
        return;
    m_released = true;
    if (m_services.guard)
        m_services.guard->clearConfirmation();
    if (m_services.controller)
        m_services.controller->detach();
    m_services.controller = nullptr;
    m_services.guard = nullptr;
}

// No flag is kept: the answer follows from m_saved, which moves forward when a save succeeds.
bool DesktopLayoutEditorPage::isDirty() const { return m_model->document() != m_saved; }

bool DesktopLayoutEditorPage::isSaving() const
{
    // Covers the page's own save until its future is ready as well as a save the model reports
    // itself. Mutations, undo and redo are refused meanwhile.
    return (m_pendingSave && !m_pendingSave->isReady()) || m_model->isSaving();
}

void DesktopLayoutEditorPage::say(const QString &text)
{
    if (m_services.showMessage)
        m_services.showMessage(text);
}

void DesktopLayoutEditorPage::attachController()
{
    DesktopLayoutEditorController *controller = m_services.controller;
    if (!controller)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    // The arguments go in the order close, redo, save, undo. The two coroutines look at alive
    // before they touch the page.
    controller->attach(
        [this, alive]() -> QCoro::Task<void> {
            if (!alive.expired())
                co_await close();
        },
        [this] { redo(); },
        [this, alive]() -> QCoro::Task<void> {
            if (!alive.expired())
                co_await save();
        },
        [this] { undo(); });
    publish();
}

void DesktopLayoutEditorPage::publish()
{
    // Called freely after anything that might matter, as the controller ignores a state equal to
    // the last.
    if (m_services.controller)
        m_services.controller->update(!m_redo.isEmpty(), !m_undo.isEmpty(), isDirty(), isSaving());
}

void DesktopLayoutEditorPage::recordMutation(Version before)
{
    // The version before the change goes on the undo stack, and beyond kHistoryLimit the oldest is
    // dropped. A new edit also empties the redo stack, because the undone versions no longer
    // follow from the current document.
    m_undo.append(std::move(before));
    while (m_undo.size() > kHistoryLimit)
        m_undo.removeFirst();
    m_redo.clear();
    publish();
}

void DesktopLayoutEditorPage::mutate(const std::function<void()> &change)
{
    if (isSaving())
        return;
    Version before = m_model->document();
    change();
    // A change that leaves the document as it was adds no undo step and keeps the redo stack.
    if (m_model->document() != before)
        recordMutation(std::move(before));
}

// Opens a run of changes, such as a drag, that becomes a single undo step: begin keeps the
// starting version, updates change the model without touching the history, and end records the
// start. Forty updates in one drag are thus undone at once. A second begin during a run is
// ignored, so the first start stands.
void DesktopLayoutEditorPage::beginContinuousMutation()
{
    if (isSaving() || m_continuousStart)
        return;
    m_continuousStart = m_model->document();
}

void DesktopLayoutEditorPage::updateContinuousMutation(const std::function<void()> &change)
{
    if (isSaving())
        return;
    // Without a begin, the change is an ordinary one with an undo step of its own.
    if (!m_continuousStart) {
        mutate(change);
        return;
    }
    change();
}

void DesktopLayoutEditorPage::endContinuousMutation()
{
    // Taking the start out closes the run, so calling end again does nothing. A run that ends
    // where it began leaves no step.
    std::optional<Version> start = std::exchange(m_continuousStart, std::nullopt);
    if (start && m_model->document() != *start)
        recordMutation(std::move(*start));
}

void DesktopLayoutEditorPage::undo()
{
    if (isSaving() || m_undo.isEmpty())
        return;
    // The current version moves to the other stack before the previous one is restored. With A and
    // B on the undo stack and C shown, undo shows B, leaves A to undo and C to redo.
    m_redo.append(m_model->document());
    Version previous = m_undo.takeLast();
    m_model->restoreWorkingDocument(std::move(previous));
    publish();
}

void DesktopLayoutEditorPage::redo()
{
    if (isSaving() || m_redo.isEmpty())
        return;
    // Pushed directly and not through recordMutation(), which would clear the remaining redo
    // versions.
    m_undo.append(m_model->document());
    Version next = m_redo.takeLast();
    m_model->restoreWorkingDocument(std::move(next));
    publish();
}

bool DesktopLayoutEditorPage::focusIsEditableText() const
{
    // A read-only field has no typed text waiting to be committed.
    auto *focused = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    return focused && !focused->isReadOnly();
}

QCoro::Task<void> DesktopLayoutEditorPage::save()
{
    // A call during a running save joins it and starts no second one.
    if (m_pendingSave && !m_pendingSave->isReady()) {
        const SharedFuture<> pending = *m_pendingSave;
        co_await pending;
        co_return;
    }
    // A percent field being typed into commits its number before the layout is read.
    if (focusIsEditableText()) {
        // Losing focus makes a line edit finish its editing, and sending the posted events lets
        // queued reactions run before the document is read below.
        QApplication::focusWidget()->clearFocus();
        QCoreApplication::sendPostedEvents();
    }
    // A run still open is closed here, so its change gets its undo step before the save.
    endContinuousMutation();
    if (!isDirty())
        co_return;
    const SharedFuture<> pending = SharedFuture<>::fromTask(performSave(m_model->document()));
    // Set before publishing, so that the controller hears of the save as running.
    m_pendingSave = pending;
    publish();
    const std::weak_ptr<bool> alive = m_alive;
    pending.onComplete([this, alive, pending] {
        if (alive.expired())
            return;
        // Forgets the future only if it is still this save's, so a newer one stored in the
        // meantime stays.
        if (m_pendingSave && *m_pendingSave == pending)
            m_pendingSave.reset();
        publish();
    });
    co_await pending;
}

QCoro::Task<void> DesktopLayoutEditorPage::performSave(Version version)
{
    // What the save needs is copied into the coroutine's frame, since the page may be gone when
    // the wait ends. Past the await, members are read only once alive has been checked.
    const std::weak_ptr<bool> alive = m_alive;
    const auto model = m_model;
    const QString name = m_layout.name;
    const QString id = m_layout.id;
    const VideoLayoutEditorSaveResult result = co_await model->savePresetChanges(name, id);
    if (alive.expired())
        co_return;
    const AppLocalizations &l10n = m_services.localization->l10n();
    // m_saved stays as it was, so the page remains dirty and close() can tell that the save
    // failed.
    if (result == VideoLayoutEditorSaveResult::failed) {
        publish();
        say(l10n.videoLayoutPresetUpdateFailed());
        co_return;
    }
    // This is the version from the start of the save. If the document has changed since, it still
    // counts as dirty and keeps its history.
    m_saved = version;
    // A save is a barrier that undo does not cross.
    if (m_model->document() == version) {
        m_undo.clear();
        m_redo.clear();
    }
    publish();
    say(l10n.videoLayoutPresetUpdated());
}

void DesktopLayoutEditorPage::restoreSavedDocument()
{
    // The history goes as well, so a discarded edit cannot be brought back by undo or redo.
    if (m_model->document() != m_saved)
        m_model->restoreWorkingDocument(m_saved);
    m_undo.clear();
    m_redo.clear();
    publish();
}

// Waits for a running save, asks about edits that remain, and calls onClose only when they are
// saved or discarded. Keeping on editing, or a failed save, leaves the page open.
QCoro::Task<void> DesktopLayoutEditorPage::close()
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_pendingSave) {
        // A copy, because completion resets m_pendingSave while this coroutine may still be
        // waiting on the future.
        const SharedFuture<> pending = *m_pendingSave;
        co_await pending;
        if (alive.expired())
            co_return;
    }
    if (isDirty()) {
        const UnsavedLayoutAnswer answer = co_await m_services.askUnsavedChanges(this);
        if (alive.expired() || answer == UnsavedLayoutAnswer::keepEditing)
            co_return;
        if (answer == UnsavedLayoutAnswer::save) {
            co_await save();
            // A failed save has said so and keeps the edits open.
            if (alive.expired() || isDirty())
                co_return;
        } else {
            restoreSavedDocument();
        }
    }
    if (m_services.onClose)
        m_services.onClose();
}

// The guard's counterpart of close(): true lets the departure go ahead, false holds it back. It
// does not call onClose, as leaving is the asker's business, and reports a discard through
// onDiscard.
QCoro::Task<std::optional<bool>> DesktopLayoutEditorPage::confirmExternalDiscard()
{
    const std::weak_ptr<bool> alive = m_alive;
    if (m_pendingSave) {
        const SharedFuture<> pending = *m_pendingSave;
        co_await pending;
    }
    if (alive.expired())
        co_return false;
    if (!isDirty())
        co_return true;
    const UnsavedLayoutAnswer answer = co_await m_services.askUnsavedChanges(this);
    if (alive.expired() || answer == UnsavedLayoutAnswer::keepEditing)
        co_return false;
    if (answer == UnsavedLayoutAnswer::save) {
        co_await save();
        // save() returns no result, so a document that is still dirty is the sign of failure.
        co_return !alive.expired() && !isDirty();
    }
    restoreSavedDocument();
    if (m_services.onDiscard)
        m_services.onDiscard();
    co_return true;
}

void DesktopLayoutEditorPage::applyWidth()
{
    // Width is measured in units of the text size, so larger text switches to the narrow form
    // sooner. A page 1000 wide at scale 1.25 counts as 800 and gets the margin of 12.
    const double width = this->width() / desktopTextScale(this);
    static_cast<CanvasArea *>(m_canvasArea)->setMargin(width >= 840 ? 24 : 12);
    const bool wide = width >= kWideWidth;
    m_divider->setVisible(wide);
    m_inspector->setVisible(wide);
    m_compactButton->setVisible(!wide);
    // The inspector in the row takes over, so the panel goes at once without sliding.
    if (wide)
        showCompactInspector(false, false);
    const int edge = 8;
    const int x = layoutDirection() == Qt::RightToLeft ? edge : this->width() - edge - m_compactButton->width();
    m_compactButton->move(x, edge);
    m_compactButton->raise();
    const int panelWidth = std::min(320, this->width());
    m_compactScrim->setGeometry(rect());
    const int panelX = layoutDirection() == Qt::RightToLeft ? 0 : this->width() - panelWidth;
    // A running motion is brought to its end first. Stopping puts the panel back at the place it
    // remembered, which would otherwise undo the new geometry set below.
    if (m_compactMotion)
        m_compactMotion->setCurrentTime(m_compactMotion->totalDuration());
    m_compactPanel->setGeometry(panelX, 0, panelWidth, height());
}

int compactInspectorSlideOffset(int windowWidth, bool rightToLeft)
{
    // At a window width of 1200 the panel travels 48 pixels, to the right in a left-to-right
    // layout and to the left (-48) otherwise, so it comes in from the end side.
    const int offset = qRound(windowWidth * 0.04);
    return rightToLeft ? -offset : offset;
}

void DesktopLayoutEditorPage::showCompactInspector(bool shown, bool animated)
{
    // The panel's inspector is built on opening and deleted on hiding, so a closed panel holds no
    // second inspector.
    if (shown && !m_compactInspector) {
        m_compactInspector = new LayoutEditorInspector(m_model, *m_services.localization, inspectorEditsOf(*this), m_compactPanel);
        m_compactPanel->layout()->addWidget(m_compactInspector);
    }
    // Must come before the position is read: stopping returns the panel to its resting place, and
    // a position caught in mid-slide would become the new resting place. A closing stopped early
    // does not emit finished, so it does not hide the panel being reopened.
    if (m_compactMotion)
        m_compactMotion->stop();
    if (!shown && (!animated || !m_compactPanel->isVisible())) {
        hideCompactInspectorNow();
        return;
    }
    const QPoint place = m_compactPanel->pos();
    if (shown) {
        // Reopening during the closing slide keeps the opener noted at the first opening.
        if (!m_compactPanel->isVisible())
            m_compactOpener = QApplication::focusWidget();
        m_compactScrim->show();
        m_compactPanel->show();
        // The scrim is raised first and the panel after it, so the panel ends up on top.
        m_compactScrim->raise();
        m_compactPanel->raise();
        // It opens on its first control, with the ring round it, as a dialog does.
        if (const QList<QWidget *> stops = desktopTabStops(m_compactPanel); !stops.isEmpty())
            desktopFocusAndReveal(stops.front(), Qt::TabFocusReason);
        if (!animated)
            return;
    } else {
        // The focus leaves before the slide begins, so keys no longer go to controls that are on
        // their way out.
        giveFocusBackFromCompactInspector();
    }
    const QPoint away = place + QPoint(compactInspectorSlideOffset(window()->width(), layoutDirection() == Qt::RightToLeft), 0);
    auto *fade = new QGraphicsOpacityEffect(m_compactPanel);
    m_compactPanel->setGraphicsEffect(fade);
    auto *motion = new QParallelAnimationGroup(this);
    motion->setObjectName(QStringLiteral("desktop-layout-editor-inspector-motion"));
    auto *slide = new QPropertyAnimation(m_compactPanel, "pos", motion);
    auto *opacity = new QPropertyAnimation(fade, "opacity", motion);
    for (QPropertyAnimation *part : {slide, opacity}) {
        part->setDuration(200);
        part->setEasingCurve(shown ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    }
    slide->setStartValue(shown ? away : place);
    slide->setEndValue(shown ? place : away);
    opacity->setStartValue(shown ? 0.0 : 1.0);
    opacity->setEndValue(shown ? 1.0 : 0.0);
    // Puts the panel at the start of its slide before the motion runs, so it does not flash at its
    // resting place.
    m_compactPanel->move(shown ? away : place);
    // Stopped early by another opening or closing, it gives the panel back its place.
    connect(motion, &QAbstractAnimation::stateChanged, m_compactPanel,
        [panel = m_compactPanel, place](QAbstractAnimation::State now, QAbstractAnimation::State) {
            if (now == QAbstractAnimation::Stopped) {
                // Removing the effect also deletes it, and the panel is painted directly again.
                panel->setGraphicsEffect(nullptr);
                panel->move(place);
            }
        });
    if (!shown)
        connect(motion, &QAbstractAnimation::finished, this, [this] { hideCompactInspectorNow(); });
    m_compactMotion = motion;
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void DesktopLayoutEditorPage::giveFocusBackFromCompactInspector()
{
    QWidget *focused = QApplication::focusWidget();
    // Focus that has already moved elsewhere is left there.
    if (!focused || !m_compactPanel->isAncestorOf(focused))
        return;
    QWidget *back = m_compactOpener;
    // The opener may have been hidden, disabled or destroyed since. Then the button that opens the
    // panel takes the focus, or the canvas when the button is hidden in the wide form.
    if (!back || !back->isVisible() || !back->isEnabled() || m_compactPanel->isAncestorOf(back))
        back = m_compactButton->isVisible() ? static_cast<QWidget *>(m_compactButton) : m_canvas;
    back->setFocus(Qt::OtherFocusReason);
}

void DesktopLayoutEditorPage::hideCompactInspectorNow()
{
    // Has to precede the deletion, which would take the focused control away and leave Qt to
    // choose where the focus goes.
    giveFocusBackFromCompactInspector();
    delete m_compactInspector;
    m_compactInspector = nullptr;
    m_compactScrim->hide();
    m_compactPanel->hide();
}

void DesktopLayoutEditorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}

void DesktopLayoutEditorPage::mousePressEvent(QMouseEvent *event)
{
    // The scrim does not handle presses, so they travel up to the page. One outside the panel
    // closes it and is used up here.
    if (m_compactScrim->isVisible() && !m_compactPanel->geometry().contains(event->position().toPoint())) {
        showCompactInspector(false);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace quintrel
