/*
 * Drives a real layout editor page with synthetic key and mouse events and compares the model's
 * document, the undo history, the controller's flags and the stored library. The fixture hands the
 * page its services and gathers closes, discards, questions and messages in one list, so their
 * order can be checked as well as their number. A test calls open() before it touches the page,
 * which does not exist until then. Follow-up work runs from posted events, so these are drained
 * before its results are read.
 */
#include "apps/desktop/features/video_overlay/presentation/desktop_layout_editor_page.h"

#include "apps/desktop/features/video_overlay/desktop_layout_editor_controller.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_canvas.h"
#include "apps/desktop/features/video_overlay/presentation/layout_editor_inspector.h"
#include "apps/desktop/shell/unsaved_work_guard.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"
#include "quintrel_core/features/video_overlay/presentation/video_layout_editor_view_model.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QAbstractAnimation>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel::layout_editor_page_test {
namespace {

using testing::runTask;

// A library whose saves can be held open and refused.
class GatedLayoutRepository final : public VideoLayoutLibraryRepository {
public:
    QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() override { co_return SessionVideoLayoutLibrary(stored); }
    QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary library) override
    {
        // Counted on entry, so a save that is still held or is refused later counts as well. The
        // refusal is decided after the wait, and a refused save leaves the stored library as it
        // was.
        ++saves;
        if (gate) {
            // The future is a local of the coroutine, so it lives on across the suspension until
            // the test sets the gate's value.
            const SharedFuture<> wait = gate->future();
            co_await wait;
        }
        if (failSaves)
            throw std::runtime_error("disk full");
        stored = library;
    }
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return changes; }

    SessionVideoLayoutLibrary stored = SessionVideoLayoutLibrary::empty();
    // Empty lets saves run straight through. A test that emplaces it before saving holds the save
    // open until setValue().
    std::optional<SharedPromise<>> gate;
    bool failSaves = false;
    int saves = 0;
    BroadcastStream<SessionVideoLayoutLibrary> changes;
};

// Tests address these widgets by index: 0 stands on explicit bounds, 1 on a formula placement. The
// page and the library get separate copies with the same id, so saving replaces the stored preset
// and the library still holds one.
SessionVideoLayoutDocument clubLayout()
{
    // No watermark: the working copy gains one.
    SessionVideoLayoutDocument layout(QStringLiteral("layout-7"));
    layout.name = QStringLiteral("Club");
    layout.widgets = {SessionVideoLayoutWidget(OverlayWidgetType::speedGauge, OverlayBoundsPlacement {0.1, 0.1, 0.3, 0.3}),
        SessionVideoLayoutWidget(OverlayWidgetType::trackDate, OverlayFormulaPlacement {})};
    return layout;
}

class DesktopLayoutEditorPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        repository.stored.presets = {clubLayout()};
    }
    DesktopLayoutEditorPage &open(int width = 1100)
    {
        DesktopLayoutEditorPage::Services services;
        services.repository = &repository;
        services.clock = &time;
        services.localization = &localization;
        services.controller = &controller;
        services.guard = &guard;
        services.onClose = [this] { events << QStringLiteral("close"); };
        services.onDiscard = [this] { events << QStringLiteral("discard"); };
        services.showMessage = [this](const QString &text) { events << text; };
        // Read once while the page is built, so ownDiscardPrompt has to be set before open(). The
        // answer itself is read at the moment of asking, and a test may change unsavedAnswer while
        // the page is open.
        if (!ownDiscardPrompt)
            services.askUnsavedChanges = [this](QWidget *) -> QCoro::Task<UnsavedLayoutAnswer> {
                events << QStringLiteral("asked");
                co_return unsavedAnswer;
            };
        page = std::make_unique<DesktopLayoutEditorPage>(clubLayout(), std::move(services));
        page->resize(width, 640);
        page->show();
        drainPostedEvents();
        return *page;
    }
    VideoLayoutEditorViewModel &model() { return *page->viewModel(); }
    // Sends the key straight to the canvas, wherever the focus is. It moves the selected element,
    // so a test selects one first.
    void nudge(int key = Qt::Key_Right, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(page->canvas(), &event);
    }
    // Points are in the canvas's own coordinates. An empty path gives a press and a release on the
    // same spot, which is a click.
    void drag(QPointF from, QList<QPointF> path)
    {
        LayoutEditorCanvas &canvas = *page->canvas();
        auto send = [&](QEvent::Type type, QPointF at) {
            // Qt reports the buttons still held after the event, so the release carries none while
            // the press and the moves carry the left one.
            QMouseEvent event(type, at, canvas.mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&canvas, &event);
        };
        send(QEvent::MouseButtonPress, from);
        for (QPointF at : path)
            send(QEvent::MouseMove, at);
        send(QEvent::MouseButtonRelease, path.isEmpty() ? from : path.last());
    }

    FakeTime time;
    LocalizationService localization;
    GatedLayoutRepository repository;
    DesktopLayoutEditorController controller;
    UnsavedWorkGuard guard;
    UnsavedLayoutAnswer unsavedAnswer = UnsavedLayoutAnswer::keepEditing;
    bool ownDiscardPrompt = false; // the page asks with its own dialog
    QStringList events;
    // Declared last, so it is destroyed first: the page holds pointers to the clock, localization,
    // repository, controller and guard above, and they must outlive it.
    std::unique_ptr<DesktopLayoutEditorPage> page;
};

TEST_F(DesktopLayoutEditorPageTest, OpensCleanEvenWithTheAddedWatermarkAndKeepsFiftyStepsOfHistory)
{
    open();
    EXPECT_EQ(model().document()->widgets.size(), 3);
    // The layout comes with two widgets and the watermark makes three, yet that addition counts
    // neither as an edit nor as a step to undo.
    EXPECT_FALSE(page->isDirty());
    EXPECT_TRUE(controller.attached());
    EXPECT_FALSE(controller.canUndo() || controller.canRedo() || controller.isDirty());

    model().selectWidgetAt(0);
    // One nudge more than the history keeps. The direction alternates, 26 to the right and 25 to
    // the left, so the element stays close to where it began.
    for (int i = 0; i < 51; ++i)
        nudge(i % 2 ? Qt::Key_Left : Qt::Key_Right);
    EXPECT_EQ(page->undoDepth(), DesktopLayoutEditorPage::kHistoryLimit);
    EXPECT_TRUE(controller.canUndo() && controller.isDirty());
    for (int i = 0; i < 50; ++i)
        page->undo();
    // The first nudge can no longer be undone: still one step away from the saved version.
    EXPECT_TRUE(page->isDirty());
    EXPECT_EQ(page->redoDepth(), 50);
    page->redo();
    EXPECT_EQ(page->undoDepth(), 1);
    EXPECT_FALSE(controller.canRedo() && page->redoDepth() == 50);
}

TEST_F(DesktopLayoutEditorPageTest, ADragIsOneStepAndUndoingBackToTheSavedVersionIsClean)
{
    open();
    const QRectF gauge = page->canvas()->elementRect(0);
    QList<QPointF> path;
    // A hundred moves between one press and one release, ending 100 px right and 50 px down. The
    // history counts the gesture, not its moves.
    for (int i = 1; i <= 100; ++i)
        path.append(gauge.center() + QPointF(i, i / 2.0));
    drag(gauge.center(), path);
    EXPECT_EQ(page->undoDepth(), 1);
    EXPECT_TRUE(page->isDirty());
    page->undo();
    EXPECT_FALSE(page->isDirty());

    // Back where it started: equal values, yet another version, so still unsaved.
    drag(gauge.center(), {gauge.center() + QPointF(30, 0), gauge.center()});
    EXPECT_EQ(page->undoDepth(), 1);
    EXPECT_TRUE(page->isDirty());
}

// A click selects and nothing more, on an element and on the selection's resize handle alike;
// only a press that travels the drag distance edits the layout.
TEST_F(DesktopLayoutEditorPageTest, AClickSelectsAnElementAndLeavesTheLayoutClean)
{
    // With Qt's default drag distance of 10 px, far is 14 and near is 4. The first move of a drag
    // case, far / 2 = 7, is still too short, so those cases also cross the threshold in
    // mid-gesture.
    const int far = QApplication::startDragDistance() + 4;
    const int near = QApplication::startDragDistance() / 2 - 1;
    struct Case {
        const char *name;
        int index; // 0: bounds, 1: the track and date line on its formula placement
        bool onHandle; // pressed on the resize handle of the selected element
        QList<QPointF> moves;
        bool edits;
    };
    const Case cases[] = {
        {"click on bounds", 0, false, {}, false},
        {"click on a formula placement", 1, false, {}, false},
        {"a tremble below the drag distance", 1, false, {QPointF(near, 0), QPointF(0, near)}, false},
        {"a drag", 1, false, {QPointF(far / 2, 0), QPointF(far, 0)}, true},
        {"click on the resize handle", 1, true, {}, false},
        {"a tremble on the resize handle", 1, true, {QPointF(near, 0), QPointF(0, near)}, false},
        {"a drag of the resize handle", 1, true, {QPointF(far / 2, 0), QPointF(far, far)}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old page has to go first. open() builds the new page before it assigns it, so
        // otherwise two pages would share the controller for a moment, and the old one's teardown,
        // which detaches the controller, would come after the new one had attached.
        page.reset();
        open();
        if (c.onHandle)
            model().selectWidgetAt(c.index);
        // The handle belongs to the selection, so its rectangle is asked for only after the
        // element has been selected above.
        const QPointF at = c.onHandle ? page->canvas()->resizeHandleRect().center()
                                      : page->canvas()->elementRect(c.index).center();
        QList<QPointF> path;
        // Moves are offsets from the press, not from one another: the tremble goes to 4 px right,
        // then to 4 px down, and is never further than that from where it started.
        for (QPointF step : c.moves)
            path.append(at + step);
        drag(at, path);
        EXPECT_EQ(model().selectedIndex(), c.index);
        EXPECT_EQ(page->isDirty(), c.edits);
        EXPECT_EQ(controller.isDirty(), c.edits);
        EXPECT_EQ(controller.canUndo(), c.edits);
        // An edit by hand replaces a formula placement with another kind. Widget 0 never had a
        // formula, so only an unedited widget 1 is expected to hold one.
        EXPECT_EQ(std::holds_alternative<OverlayFormulaPlacement>(model().document()->widgets[c.index].placement),
            c.index == 1 && !c.edits);
        // The fixture answers keepEditing here, so an edited layout records the question and no
        // close after it.
        runTask(controller.done());
        EXPECT_EQ(events, QStringList {QString::fromLatin1(c.edits ? "asked" : "close")}) << "Done asks only after an edit";
        // The list belongs to the fixture and outlives the page of this case, so it is emptied for
        // the next.
        events.clear();
    }
}

// A drag on a background slider goes on across its steps while the inspector follows the model:
// the slider under the pointer stays, and the whole drag is one step of the history. Arrow keys
// on it keep the keyboard on it, a step each.
TEST_F(DesktopLayoutEditorPageTest, ASliderDraggedAcrossTenStepsIsOneUndoStepAndKeepsItsWidget)
{
    open();
    model().selectWidgetAt(0);
    OverlayWidgetBackground background = model().document()->widgets[0].background;
    // Set through the model and not as a gesture on the page, which leaves the history empty. The
    // drag below is therefore counted from zero, and undoing it must come back to exactly 0.5.
    background.visible = true;
    background.opacity = 0.5;
    model().setSelectedBackground(background);
    drainPostedEvents();
    const auto opacity = [this] { return model().document()->widgets[0].background.opacity; };
    // A QPointer turns null when its widget is deleted, so the checks below notice if the
    // inspector rebuilds its controls instead of updating them.
    QPointer<QSlider> slider = page->findChild<QSlider *>(QStringLiteral("desktop-layout-editor-background-opacity"));
    ASSERT_TRUE(slider);
    ASSERT_EQ(page->undoDepth(), 0);

    // QSlider fills its style option in a protected method, so the test does it by hand. The style
    // needs the range and the position to tell where the handle is drawn.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QPoint handle
        = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
    const auto send = [&](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, QPointF(at), QPointF(slider->mapToGlobal(at)), Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &event);
    };
    send(QEvent::MouseButtonPress, handle);
    drainPostedEvents();
    // Read after the press, so that the steps are compared only with what the moves change.
    double last = opacity();
    for (int step = 1; step <= 10; ++step) {
        SCOPED_TRACE(step);
        // Offsets count from the press: 3 px at the first step, 30 px at the tenth. Each further 3
        // px must raise the opacity.
        send(QEvent::MouseMove, handle + QPoint(step * 3, 0));
        drainPostedEvents(); // the inspector follows the change
        ASSERT_TRUE(slider) << "the slider under the pointer is kept";
        EXPECT_TRUE(slider->isSliderDown());
        EXPECT_GT(opacity(), last);
        last = opacity();
    }
    // Released where the last move ended, so the release brings no further travel.
    send(QEvent::MouseButtonRelease, handle + QPoint(30, 0));
    drainPostedEvents();
    ASSERT_TRUE(slider);
    EXPECT_FALSE(slider->isSliderDown());
    EXPECT_EQ(page->undoDepth(), 1);
    // The slider holds whole numbers, its maximum standing for an opacity of 1, so the two may
    // differ by a rounding. An opacity of 0.5 puts it at half its maximum.
    EXPECT_NEAR(slider->value() / double(slider->maximum()), opacity(), 1e-3);
    page->undo();
    drainPostedEvents();
    EXPECT_DOUBLE_EQ(opacity(), 0.5);
    EXPECT_EQ(page->findChild<QSlider *>(QStringLiteral("desktop-layout-editor-background-opacity")), slider.data());
    EXPECT_EQ(slider->value(), slider->maximum() / 2) << "undo moves the kept slider back";

    // The keys: a step each, and the slider keeps the keyboard.
    slider->setFocus(Qt::TabFocusReason);
    // QApplication::focusWidget() names a widget only in the active window, so the page has to be
    // made active before the focus can be checked.
    QApplication::setActiveWindow(page.get());
    ASSERT_EQ(QApplication::focusWidget(), slider.data());
    for (int press = 1; press <= 2; ++press) {
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(slider, &right);
        drainPostedEvents();
        ASSERT_TRUE(slider);
        EXPECT_EQ(QApplication::focusWidget(), slider.data());
        // The undo above left the drag to be redone; a new edit drops it. Unlike the moves of one
        // drag, two key presses make two steps.
        EXPECT_EQ(page->redoDepth(), 0);
        EXPECT_EQ(page->undoDepth(), press);
    }
}

// The canvas takes the keyboard as the page opens: the keyboard's ring stands round the whole
// frame, and a click on an element still reaches the canvas.
TEST_F(DesktopLayoutEditorPageTest, TheKeyboardsRingStandsRoundTheFrame)
{
    open();
    auto *ring = new DesktopFocusRing(page.get());
    QApplication::setActiveWindow(page.get());
    drainPostedEvents();
    LayoutEditorCanvas *canvas = page->canvas();
    // Qt ignores setFocus() on a widget that already has the focus. Dropping it first lets it
    // arrive anew, with Tab as its reason.
    QApplication::focusWidget()->clearFocus(); // the keyboard comes back to it by Tab
    drainPostedEvents();
    canvas->setFocus(Qt::TabFocusReason);
    drainPostedEvents();
    QWidget *node = page->findChild<QWidget *>(QStringLiteral("layout-editor-canvas"));
    ASSERT_NE(node, nullptr);
    // The canvas passes its focus on to a focus proxy, so the widget that reports the focus is the
    // named node and not the canvas it was set on.
    EXPECT_EQ(QApplication::focusWidget(), node);
    EXPECT_EQ(ring->targetForTesting(), node);
    const QRect frame(canvas->mapTo(page.get(), QPoint()), canvas->size());
    const QRect around(ring->mapTo(page.get(), QPoint()), ring->size());
    EXPECT_TRUE(around.contains(frame)) << "the ring stands round the frame";
    // The ring reaches kWidth + 1 pixels beyond the frame on each side, and so twice that in width
    // and in height.
    EXPECT_EQ(around.size(), frame.size() + QSize(2, 2) * (DesktopFocusRing::kWidth + 1));
    // The pointer passes through it to the canvas's elements.
    const QPoint element = canvas->elementRect(0).center().toPoint();
    // childAt() passes over widgets that are transparent to the mouse. If the ring took the
    // pointer, it would be found here in place of the canvas.
    QWidget *hit = page->childAt(canvas->mapTo(page.get(), element));
    EXPECT_TRUE(hit == canvas || canvas->isAncestorOf(hit)) << (hit ? hit->objectName().toStdString() : "nothing");
}

// Without a pointer: Tab from the canvas reaches each element's row in the layers list, Space or
// Enter there chooses the element as a click does, the ring stays on the chosen row, the arrows
// nudge the chosen element, and Tab goes on into the fields that edit it.
TEST_F(DesktopLayoutEditorPageTest, TabReachesTheLayerRowsWhereSpaceOrEnterChoosesTheElement)
{
    open();
    auto *ring = new DesktopFocusRing(page.get());
    QApplication::setActiveWindow(page.get());
    drainPostedEvents();
    const auto sendKey = [](int key) {
        // Taken once, so the release goes to the widget that got the press even when the press
        // moved the focus, as Tab does. The release is needed too: Qt's buttons click on Space
        // when the key comes up.
        QWidget *to = QApplication::focusWidget();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(to, &release);
        drainPostedEvents();
    };
    // Tabs from the canvas until the named control has the focus; the names passed on the way.
    const auto tabTo = [&](const QString &name) {
        page->canvas()->setFocus(Qt::TabFocusReason);
        drainPostedEvents();
        QStringList reached;
        // The limit of 60 ends the walk if the name is never met. The caller's check then fails
        // and prints the names passed on the way, instead of the test hanging.
        for (int i = 0; i < 60 && QApplication::focusWidget()->objectName() != name; ++i) {
            sendKey(Qt::Key_Tab);
            reached << QApplication::focusWidget()->objectName();
        }
        return reached;
    };
    const int rows = int(model().document()->widgets.size());
    ASSERT_GE(rows, 3);
    struct Case {
        int row;
        int key;
    };
    // Return is the main key and Enter the one on the keypad; Qt reports them apart, so both are
    // tried. The rows jump about, so that each case has to change the selection.
    const Case cases[] = {{1, Qt::Key_Space}, {0, Qt::Key_Return}, {rows - 1, Qt::Key_Enter}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const QString name = QStringLiteral("desktop-layout-editor-layer-%1").arg(c.row);
        const QStringList reached = tabTo(name);
        // Kept in a QPointer because choosing an element changes the selection the list shows. If
        // the list were rebuilt for it, the row would be deleted and the focus lost with it.
        QPointer<QWidget> row = QApplication::focusWidget();
        ASSERT_EQ(row->objectName(), name) << reached.join(u' ').toStdString();
        EXPECT_EQ(ring->targetForTesting(), row.data());
        sendKey(c.key);
        EXPECT_EQ(model().selectedIndex(), std::optional<int>(c.row));
        ASSERT_TRUE(row) << "the chosen row is kept";
        EXPECT_TRUE(static_cast<QToolButton *>(row.data())->isChecked());
        EXPECT_EQ(QApplication::focusWidget(), row.data());
        EXPECT_EQ(ring->targetForTesting(), row.data());
    }
    EXPECT_EQ(page->undoDepth(), 0) << "choosing is no edit";

    // The arrows move what the row chose; then Tab reaches the chosen element's fields.
    sendKey(Qt::Key_Right);
    // The focus was still on the last chosen row, so Right went to that row and not to the canvas,
    // and it made a step of history all the same.
    EXPECT_EQ(page->undoDepth(), 1);
    const QStringList onward = tabTo(QStringLiteral("desktop-layout-editor-geometry-x"));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("desktop-layout-editor-geometry-x"))
        << onward.join(u' ').toStdString();
}

TEST_F(DesktopLayoutEditorPageTest, SavingSharesOneSaveClearsTheHistoryAndRefusesEditsMeanwhile)
{
    open();
    // Saving a clean page does not reach the repository and shows no message.
    runTask(page->save());
    EXPECT_EQ(repository.saves, 0) << "nothing to save";
    EXPECT_TRUE(events.isEmpty());

    model().selectWidgetAt(0);
    nudge(Qt::Key_Down, Qt::ShiftModifier);
    // The gate has to stand before either save begins, because the repository looks for it once,
    // on entry. Until setValue() the page stays in its saving state, and the edits tried below
    // fall into that time.
    repository.gate.emplace();
    SharedFuture<> first = SharedFuture<>::fromTask(page->save());
    // The second request comes by way of the controller while the first is held. It joins the save
    // under way: both futures finish, with one call to the repository and one message.
    SharedFuture<> second = SharedFuture<>::fromTask(controller.save());
    drainPostedEvents();
    EXPECT_TRUE(page->isSaving());
    EXPECT_TRUE(controller.isSaving());
    const auto beforeEdit = model().document();
    nudge(Qt::Key_Right);
    // Two ways in are tried, a key on the canvas and an edit passed to mutate(), since both must
    // be refused. An edit let through now would be missing from the library being written, while
    // the page would call itself clean afterwards.
    page->mutate([this] { model().toggleSelectedVisibility(); });
    EXPECT_EQ(model().document(), beforeEdit) << "edits while saving are dropped";

    repository.gate->setValue();
    runTask(first.toTask());
    runTask(second.toTask());
    EXPECT_EQ(repository.saves, 1);
    EXPECT_FALSE(page->isDirty());
    EXPECT_EQ(page->undoDepth(), 0);
    EXPECT_EQ(events, QStringList {QStringLiteral("Layout updated")});
    ASSERT_EQ(repository.stored.presets.size(), 1);
    EXPECT_EQ(repository.stored.presets[0].id, QStringLiteral("layout-7"));
    EXPECT_EQ(repository.stored.presets[0].widgets.size(), 3) << "the watermark reached the library";
}

TEST_F(DesktopLayoutEditorPageTest, AFailedSaveKeepsTheChangesAndTheirHistory)
{
    open();
    model().selectWidgetAt(0);
    nudge();
    repository.failSaves = true;
    // The repository's exception reaches the user as the message below. The edit and its undo step
    // stay, so the same changes can be saved again later.
    runTask(controller.save());
    EXPECT_TRUE(page->isDirty());
    EXPECT_EQ(page->undoDepth(), 1);
    EXPECT_EQ(events, QStringList {QStringLiteral("Layout could not be saved.")});
}

// "Discard changes?" says it all: the dialog shows it as its title and in itself (a title bar is
// not drawn everywhere), with Cancel, the filled Discard and Save, and no further text.
TEST_F(DesktopLayoutEditorPageTest, TheDiscardQuestionShowsItsQuestionAndThreeActions)
{
    // Under the program's look, so that the filled Discard is drawn filled.
    const QString sheet = qApp->styleSheet();
    // Style sheet and palette belong to the whole application. They are kept here and put back at
    // the end, or the theme would carry over into the tests that follow.
    const QPalette palette = qApp->palette();
    applyDesktopTheme(*qApp);
    ownDiscardPrompt = true;
    open();
    auto *focusNode = page->findChild<QWidget *>(QStringLiteral("layout-editor-canvas"));
    ASSERT_NE(focusNode, nullptr);
    EXPECT_EQ(page->canvas()->focusProxy(), focusNode) << "the canvas's focus is the named node";

    model().selectWidgetAt(0);
    struct Case {
        const char *button; // the one clicked
        bool leaves;
        bool dirtyAfter;
        // Saves since the test began, not in this case alone: the discard case expects 1 because
        // the case before it saved once.
        int saves;
    };
    // The cases run in this order on one page. Cancel leaves its nudge unsaved, so the save case
    // stores that nudge together with its own.
    const Case cases[] = {
        {"desktop-layout-editor-discard-cancel", false, true, 0},
        {"desktop-layout-editor-discard-save", true, false, 1},
        {"desktop-layout-editor-discard-confirm", true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        nudge();
        // Started but not yet waited for: the task stays pending while its dialog is open, and
        // only the click below lets it finish.
        auto answer = SharedFuture<bool>::fromTask(guard.confirmLeave());
        QDialog *dialog = nullptr;
        ASSERT_TRUE(testing::waitUntil([&] {
            drainPostedEvents();
            dialog = page->findChild<QDialog *>();
            // A dialog counts only once it is visible, so one that is not shown yet does not end
            // the wait.
            return dialog && dialog->isVisible();
        }, 5000));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Discard changes?"));
        QStringList texts;
        for (auto *label : dialog->findChildren<QLabel *>())
            if (label->isVisibleTo(dialog))
                texts << label->text();
        EXPECT_EQ(texts, QStringList {QStringLiteral("Discard changes?")});
        QStringList actions;
        for (auto *button : dialog->findChildren<QPushButton *>())
            actions << button->text();
        // Sorted so that the comparison does not hang on the order in which the buttons were
        // created.
        actions.sort();
        EXPECT_EQ(actions, (QStringList {QStringLiteral("Cancel"), QStringLiteral("Discard"), QStringLiteral("Save")}));
        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("desktop-layout-editor-discard-confirm"));
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->property("variant").toString(), QStringLiteral("filled"));
        const QImage drawn = confirm->grab().toImage();
        // A point 4 px in from the left at half height, clear of the centred text. The grabbed
        // image is measured in device pixels, so the point is scaled by its ratio.
        EXPECT_EQ(drawn.pixelColor(QPoint(4, confirm->height() / 2) * drawn.devicePixelRatio()),
            DesktopColors::of(DesktopColors::primary)) << "drawn filled";
        auto *chosen = dialog->findChild<QPushButton *>(QString::fromLatin1(c.button));
        ASSERT_NE(chosen, nullptr);
        chosen->click();
        EXPECT_EQ(runTask(answer.toTask()), c.leaves);
        drainPostedEvents();
        EXPECT_EQ(page->isDirty(), c.dirtyAfter);
        EXPECT_EQ(repository.saves, c.saves);
    }
    // A save on leaving keeps the editor open; a discard closes it.
    EXPECT_EQ(events, QStringList({QStringLiteral("Layout updated"), QStringLiteral("discard")}));
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
}

TEST_F(DesktopLayoutEditorPageTest, DoneAndLeavingAskBeforeUnsavedChangesAreDropped)
{
    open();
    // Without changes the window may leave, and the editor stays open.
    EXPECT_EQ(runTask(guard.confirmLeave()), true);
    EXPECT_TRUE(events.isEmpty());

    model().selectWidgetAt(0);
    nudge();
    const auto edited = model().document();
    // The fixture's default answer is to keep editing, so Done asks and then neither closes nor
    // drops anything.
    runTask(controller.done());
    EXPECT_EQ(events, QStringList {QStringLiteral("asked")});
    EXPECT_EQ(model().document(), edited);
    EXPECT_EQ(runTask(guard.confirmLeave()), false);
    EXPECT_EQ(model().document(), edited);

    unsavedAnswer = UnsavedLayoutAnswer::discard;
    events.clear();
    EXPECT_EQ(runTask(guard.confirmLeave()), true);
    EXPECT_EQ(events, (QStringList {QStringLiteral("asked"), QStringLiteral("discard")}));
    // Discarding ends clean and with an empty history, so the dropped edit cannot be brought back
    // by undo.
    EXPECT_FALSE(page->isDirty());
    EXPECT_EQ(page->undoDepth(), 0);

    nudge();
    events.clear();
    runTask(controller.done());
    // The same answer ends differently here: Done finishes with onClose, where leaving through the
    // guard finished with onDiscard.
    EXPECT_EQ(events, (QStringList {QStringLiteral("asked"), QStringLiteral("close")}));
    EXPECT_FALSE(page->isDirty());

    // Save on Done saves and closes; a save that fails keeps the editor and its edits.
    unsavedAnswer = UnsavedLayoutAnswer::save;
    // Makes the save behind Done fail. The message then stands where the close would be, since
    // closing would lose the edits that were not stored.
    repository.failSaves = true;
    nudge();
    events.clear();
    runTask(controller.done());
    EXPECT_EQ(events, (QStringList {QStringLiteral("asked"), QStringLiteral("Layout could not be saved.")}));
    EXPECT_TRUE(page->isDirty());
    repository.failSaves = false;
    events.clear();
    // No new nudge is needed: the edit of the failed try is still unsaved, so Done asks again and
    // this time saves and closes.
    runTask(controller.done());
    EXPECT_EQ(events, (QStringList {QStringLiteral("asked"), QStringLiteral("Layout updated"), QStringLiteral("close")}));
    EXPECT_FALSE(page->isDirty());
    EXPECT_EQ(repository.stored.presets[0].widgets, model().document()->widgets);

    page.reset();
    EXPECT_FALSE(controller.attached());
    EXPECT_EQ(runTask(guard.confirmLeave()), true) << "the leave check went with the page";
}

TEST_F(DesktopLayoutEditorPageTest, NarrowWindowsShowTheInspectorBehindAButton)
{
    open(600);
    auto *button = page->findChild<QToolButton *>(QStringLiteral("desktop-layout-editor-open-inspector"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-inspector-overlay"))->isVisible(), false);
    button->click();
    auto *panel = page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-inspector-overlay"));
    EXPECT_TRUE(panel->isVisible());
    // Jumps to the end of the slide instead of waiting for it. At its full duration the animation
    // stops, and draining lets what follows from that run.
    const auto finishMotion = [this] {
        auto *motion = page->findChild<QAbstractAnimation *>(QStringLiteral("desktop-layout-editor-inspector-motion"));
        ASSERT_NE(motion, nullptr);
        motion->setCurrentTime(motion->totalDuration());
        drainPostedEvents();
    };
    // It slides in from 4 % of the window's width beyond the end edge.
    EXPECT_EQ(panel->geometry().right(), page->width() - 1 + compactInspectorSlideOffset(page->window()->width(), false));
    finishMotion();
    // QRect::right() is the last column inside the panel, hence the minus one. In a page 600 px
    // wide the slide starts at 599 + 24 = 623 and ends at 599.
    EXPECT_EQ(panel->geometry().right(), page->width() - 1) << "at the end edge";
    EXPECT_EQ(panel->graphicsEffect(), nullptr);
    EXPECT_NE(panel->findChild<QScrollArea *>(QStringLiteral("desktop-layout-editor-inspector")), nullptr);
    // A border on its start side parts it from the canvas.
    const QImage drawn = panel->grab().toImage();
    const qreal ratio = drawn.devicePixelRatio();
    const QRgb border = panel->palette().color(QPalette::Mid).rgb();
    EXPECT_EQ(drawn.pixel(QPoint(0, panel->height() / 2) * ratio), border);
    // It stands raised: its shadow darkens the shade just beside its start side, and fades out.
    auto *shade = page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-inspector-scrim"));
    ASSERT_NE(shade, nullptr);
    const QImage behind = shade->grab().toImage();
    const int middle = panel->geometry().center().y();
    // The shade and the shadow are of one dark tone: the shadow is where it covers more.
    const auto cover = [&](int x) { return behind.pixelColor(QPoint(x, middle) * ratio).alpha(); };
    const int start = panel->geometry().left();
    // Samples 1, 6, 20 and 40 px outside the panel. The first two lie within the shadow and grow
    // fainter outwards; the last two lie beyond it and show the plain shade, so they must be
    // equal.
    EXPECT_GT(cover(start - 1), cover(start - 6));
    EXPECT_GT(cover(start - 6), cover(start - 20));
    EXPECT_EQ(cover(start - 20), cover(start - 40)) << "only the shadow's 8 px";
    // Only the panel's direction is turned. The border has to move from its first column to its
    // last one, and it must be gone from the first.
    panel->setLayoutDirection(Qt::RightToLeft); // its start is on the right
    drainPostedEvents();
    const QImage mirrored = panel->grab().toImage();
    EXPECT_EQ(mirrored.pixel(QPoint(panel->width() - 1, panel->height() / 2) * ratio), border);
    EXPECT_NE(mirrored.pixel(QPoint(0, panel->height() / 2) * ratio), border);
    panel->setLayoutDirection(Qt::LeftToRight);
    drainPostedEvents();

    // A click on the scrim slides it out; it is gone once the motion ends.
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(10, 300), page->mapToGlobal(QPointF(10, 300)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page.get(), &outside);
    // Still visible, because the press only starts the slide out; the panel is hidden when the
    // motion ends.
    EXPECT_TRUE(panel->isVisible());
    finishMotion();
    EXPECT_FALSE(panel->isVisible());
    // Once hidden, the panel is back at its resting place and not left beyond the edge.
    EXPECT_EQ(panel->geometry().right(), page->width() - 1);
    EXPECT_EQ(compactInspectorSlideOffset(1000, false), 40);
    EXPECT_EQ(compactInspectorSlideOffset(1000, true), -40);
    // Opened again so that the resize has something to put away; with the panel already closed,
    // the last check would hold without the page doing anything.
    button->click();

    page->resize(1100, 640);
    drainPostedEvents();
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(panel->isVisible());
}

// The narrow inspector stands over the page as a dialog: it opens on its first control, Tab goes
// round its own controls, and Escape closes it (not the editor behind it) and gives the focus back.
TEST_F(DesktopLayoutEditorPageTest, TheNarrowInspectorKeepsTheKeyboardAsADialogDoes)
{
    open(600);
    QApplication::setActiveWindow(page.get());
    auto *button = page->findChild<QToolButton *>(QStringLiteral("desktop-layout-editor-open-inspector"));
    auto *panel = page->findChild<QWidget *>(QStringLiteral("desktop-layout-editor-inspector-overlay"));
    ASSERT_TRUE(button && panel);
    const auto sendKey = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *to = QApplication::focusWidget();
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(to, &press);
        drainPostedEvents();
    };
    const auto finishMotion = [this] {
        if (auto *motion = page->findChild<QAbstractAnimation *>(QStringLiteral("desktop-layout-editor-inspector-motion")))
            motion->setCurrentTime(motion->totalDuration());
        drainPostedEvents();
    };
    const auto inPanel = [&] { return QApplication::focusWidget() && panel->isAncestorOf(QApplication::focusWidget()); };

    // Opened from the keyboard, as a walk does it: Space on the focused button.
    button->setFocus(Qt::TabFocusReason);
    // Both press and release are sent, since a Qt button clicks only when Space comes up.
    QKeyEvent spacePress(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(button, &spacePress);
    QKeyEvent spaceRelease(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(button, &spaceRelease);
    finishMotion();
    ASSERT_TRUE(panel->isVisible()) << "Space opens the panel";
    ASSERT_TRUE(inPanel()) << "it opens on its first control";
    QWidget *first = QApplication::focusWidget();
    QStringList reached;
    // The empty list lets the loop start while the focus is still on the first control; after
    // that, coming back to it ends the round. The limit of 80 stops a walk that never returns.
    for (int i = 0; i < 80 && (reached.isEmpty() || QApplication::focusWidget() != first); ++i) {
        sendKey(Qt::Key_Tab);
        ASSERT_TRUE(inPanel()) << "Tab left the panel for " << QApplication::focusWidget()->objectName().toStdString();
        reached << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(QApplication::focusWidget(), first) << "Tab goes round to the first control";
    EXPECT_GT(reached.size(), 2);
    // Qt delivers Shift+Tab as its own key, Key_Backtab, with the Shift modifier.
    sendKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(inPanel()) << "Shift+Tab from the first control goes round to the last";
    EXPECT_NE(QApplication::focusWidget(), first);

    // Escape is the panel's before it is the window's, which would take the editor away.
    QKeyEvent overrideEscape(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    // Qt creates events as accepted. Ignoring this one first means that it can only end up
    // accepted if something on its way claims it, and an accepted override reaches the widget as a
    // plain key press instead of setting off a shortcut.
    overrideEscape.ignore();
    QApplication::sendEvent(QApplication::focusWidget(), &overrideEscape);
    EXPECT_TRUE(overrideEscape.isAccepted());
    sendKey(Qt::Key_Escape);
    // Checked before the motion is finished: the focus returns as the panel starts to close, not
    // when it is gone.
    EXPECT_EQ(QApplication::focusWidget(), button) << "the focus goes back to what opened the panel";
    finishMotion();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(events.isEmpty()) << "the editor stays open";
}

} // namespace
} // namespace quintrel::layout_editor_page_test
