/*
 * Exercises the desktop workbench and the small widgets around it with GoogleTest, partly as plain
 * arithmetic on layout rules and partly on real Qt widgets that are shown, resized and sent
 * events. The widget tests mostly follow one path: build the parts, show the top-level widget,
 * drain the posted events so that layouts settle, then read geometry, visibility or text.
 * Workbench tests use a layout store over a fake preferences store, so a stored inspector width
 * lasts only as long as its test. Child widgets are looked up by the object names passed to the
 * constructors, so renaming one means changing both places. Some tests change application-wide
 * state such as the style sheet or layout direction and put it back before they end.
 */
#include "apps/desktop/platform/desktop_reduced_motion.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_confirmation.h"
#include "apps/desktop/widgets/desktop_dense_region.h"
#include "apps/desktop/widgets/desktop_enter_activation.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_reading_order.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_toolbar.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/widgets/elided_text_lines.h"
#include "apps/desktop/widgets/desktop_wrap_row.h"

#include "apps/desktop/tests/support/label_ink.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"
#include "apps/desktop/tests/support/icon_font.h"

#include <QtCore/QScopeGuard>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The expected pair is the mode and an inspector width. Side by side, that width is the widest the
// inspector may grow: 1000 - 55 - 556 = 389, or 1000 - 55 - 625 = 320. The two panes stay side by
// side while the bench, after the inspector and the same 55, still has its minimum once divided by
// the text scale.
TEST(DesktopWorkbenchRules, LayoutByWidthTextScaleAndCollapse)
{
    using M = DesktopWorkbenchMode;
    // The fields run in the order of the function's arguments, so a row reads like a call. The
    // minimum bench width is given at text scale 1 and grows with the scale.
    struct Case {
        double width, inspector, minBench, scale;
        bool collapsed;
        DesktopWorkbenchLayout expected;
    };
    // The results are held between 240 and 460. At 2000 and scale 2 the room left is 2000 - 55 -
    // 1112 = 833, cut to 460; at 1500 it is 333 and passes unchanged. At 900 with a minimum of 625
    // only 220 is left, so the collapsed row is raised to 240. A stacked row simply hands back the
    // inspector width it was given.
    const Case cases[] = {
        {1000, 300, 556, 1, false, {M::sideBySide, 389}},
        {1000, 300, 625, 1, false, {M::sideBySide, 320}},
        {900, 300, 625, 1, false, {M::stacked, 300}},
        {900, 300, 625, 1, true, {M::sideBySide, 240}}, // collapsed: side by side at any width
        {2000, 300, 556, 2, false, {M::sideBySide, 460}},
        {1500, 300, 556, 2, false, {M::sideBySide, 333}},
        {1400, 300, 556, 2, false, {M::stacked, 300}}, // (1400 - 355) / 2 < 556
        {1500, 240, 556, 2.4, false, {M::stacked, 240}},
    };
    for (const Case &c : cases) {
        // The streamed values name the failing row, as the loop shares one source line among the
        // cases.
        EXPECT_EQ(desktopWorkbenchLayout(c.width, c.inspector, c.minBench, c.scale, c.collapsed), c.expected)
            << c.width << " " << c.minBench << " " << c.scale;
    }
    // A page with a stacked bench stacks as one list where the others split.
    EXPECT_EQ(desktopWorkbenchLayout(900, 300, 625, 1, false, true), (DesktopWorkbenchLayout{M::stackedList, 300}));
    // The last argument says that the page has a stacked bench. It matters only where the panes
    // would stack: at 1000 the answer is the same as without it, and a collapsed inspector at 700
    // still gives side by side.
    EXPECT_EQ(desktopWorkbenchLayout(1000, 300, 556, 1, false, true), (DesktopWorkbenchLayout{M::sideBySide, 389}));
    EXPECT_EQ(desktopWorkbenchLayout(700, 300, 556, 1, true, true), (DesktopWorkbenchLayout{M::sideBySide, 240}));
    // The height is not a fixed share of the total: at scale 1, 400 gives 144 (36 percent) while
    // 500 gives 160 (32 percent). Larger text takes a bigger share, as 300 at scale 1.3 gives 176,
    // more than half.
    EXPECT_EQ(desktopSplitStackInspectorHeight(600, 1.5), 224);
    EXPECT_EQ(desktopSplitStackInspectorHeight(400, 1.0), 144);
    EXPECT_EQ(desktopSplitStackInspectorHeight(500, 1.0), 160);
    EXPECT_EQ(desktopSplitStackInspectorHeight(300, 1.3), 176);
}

// The arguments are the row width, the label's natural width and the value's natural width; the
// result is the label width and then the value width. A gap of 8 is kept between the two.
TEST(DesktopInspectorFieldRules, ValueFirstUpTo72PercentThenTheLabel)
{
    // Both fit with room to spare (80 + 8 + 60 = 148 of 300), so each keeps its natural width and
    // the rest stays empty.
    EXPECT_EQ(desktopInspectorFieldWidths(300, 80, 60), (DesktopInspectorFieldWidths{80, 60}));
    // The value wants 400 but is capped at 72 percent of 300, which is 216; the label gets 300 -
    // 216 - 8 = 76.
    EXPECT_EQ(desktopInspectorFieldWidths(300, 200, 400), (DesktopInspectorFieldWidths{76, 216}));
    // The cap also holds when the value alone would fit the row: 95 of 100 is cut to 72, which
    // leaves the label 100 - 72 - 8 = 20.
    EXPECT_EQ(desktopInspectorFieldWidths(100, 200, 95), (DesktopInspectorFieldWidths{20, 72}));
    // A label kept whole takes its width first; the value gets the rest, never less than nothing.
    EXPECT_EQ(desktopInspectorFieldWidths(200, 70, 300, true), (DesktopInspectorFieldWidths{70, 122}));
    // When both fit, the flag changes nothing. In the call above, the label keeps its 70 and the
    // value is cut to 200 - 70 - 8 = 122.
    EXPECT_EQ(desktopInspectorFieldWidths(300, 80, 60, true), (DesktopInspectorFieldWidths{80, 60}));
    // The label is wider than the row, so it is cut to the row's 100. The value would then be 100
    // - 100 - 8 = -8 and is held at 0.
    EXPECT_EQ(desktopInspectorFieldWidths(100, 150, 60, true), (DesktopInspectorFieldWidths{100, 0}));
}

TEST(DesktopWorkbench, RegistersWithItsWorkspaceAndFollowsTheCollapsedFlag)
{
    // Declaration order matters here: the store refers to the preferences, and the scope, declared
    // last, is destroyed before the controller that its workbench registers with.
    FakePreferencesStore prefs;
    DesktopShellLayoutStore store(prefs);
    // The flag is shared between the test and the controller, so setting it here acts as the
    // workspace collapsing its inspector.
    auto collapsed = std::make_shared<DesktopBoolValue>(false);
    DesktopWorkspaceController controller(collapsed);
    auto *bench = new QLabel(QStringLiteral("bench"));
    auto *inspector = new QLabel(QStringLiteral("inspector"));
    // The first argument is the header, left out here like the two after it. The four strings
    // become the object names of the bench, seam, inspector and stack panes, which the lookups
    // below depend on.
    auto *workbench = new DesktopWorkbench(nullptr, nullptr, nullptr, bench, inspector, store, 556,
        {QStringLiteral("t-bench"), QStringLiteral("t-seam"), QStringLiteral("t-inspector"), QStringLiteral("t-stack")});
    DesktopWorkspaceScope scope(controller, workbench);
    scope.resize(1000, 700);
    scope.show();
    // Registration and the first layout are checked only after the posted events have run.
    drainPostedEvents();
    EXPECT_EQ(workbench->workspace(), &controller);
    EXPECT_TRUE(controller.hasInspector());
    EXPECT_EQ(workbench->currentLayout().mode, DesktopWorkbenchMode::sideBySide);
    QWidget *pane = workbench->findChild<QWidget *>(QStringLiteral("t-inspector"));
    ASSERT_NE(pane, nullptr);
    // With nothing stored yet, the inspector opens at its default width of 300, which is below the
    // limit of 389 for this window.
    EXPECT_EQ(pane->width(), 300);

    // Dragging the seam past the limit keeps the inspector at 389 and stores it on release.
    auto *seam = workbench->findChild<DesktopPaneSplitter *>(QStringLiteral("t-seam"));
    ASSERT_NE(seam, nullptr);
    // The drag is sent as press, move and release straight to the seam, so no real pointer is
    // involved. A move event carries no button of its own; the held left button appears only in
    // its buttons argument, and the release has none left.
    const QPoint start = seam->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, start, seam->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &press);
    // The inspector is on the right, so dragging left widens it. It would become 300 + 300 = 600,
    // well past the limit of 1000 - 55 - 556 = 389.
    const QPoint far = start - QPoint(300, 0);
    QMouseEvent move(QEvent::MouseMove, far, seam->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, far, seam->mapToGlobal(far), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &release);
    drainPostedEvents();
    EXPECT_EQ(workbench->inspectorWidth(), 389);
    EXPECT_EQ(prefs.getReal(QStringLiteral("desktop.shell.inspectorWidth")), 389);

    // No events are drained between setting the flag and the check, so the workbench has to react
    // to the flag within the call itself.
    collapsed->setValue(true);
    EXPECT_TRUE(seam->isHidden()); // the seam goes at once, the inspector slides out
    // At 700 an open inspector would leave the bench 700 - 355 = 345, below its 556, yet the
    // collapsed layout stays side by side. Clearing the flag brings the stacked mode at once,
    // without a further resize.
    scope.resize(700, 700);
    EXPECT_EQ(workbench->currentLayout().mode, DesktopWorkbenchMode::sideBySide);
    collapsed->setValue(false);
    EXPECT_EQ(workbench->currentLayout().mode, DesktopWorkbenchMode::stacked);

    // Destroying the workbench has to withdraw its registration; otherwise the controller would go
    // on reporting an inspector that no longer exists.
    delete workbench;
    drainPostedEvents();
    EXPECT_FALSE(controller.hasInspector());
}

// The inspector slides in and out; where the desktop asks for less motion it goes and comes at
// once.
TEST(DesktopWorkbench, TheInspectorSlidesUnlessTheDesktopAsksForLessMotion)
{
    // The setting is passed in as text: "0" leaves the motion on and "1" asks for less. A fresh
    // store, controller and window for each value keeps the first run from influencing the second.
    for (const char *reduced : {"0", "1"}) {
        SCOPED_TRACE(reduced);
        FakePreferencesStore prefs;
        DesktopShellLayoutStore store(prefs);
        // The workbench receives only a pointer to this object, so it is declared ahead of the
        // scope that holds the workbench and is still alive when the scope is destroyed.
        DesktopReducedMotion motion(DesktopReducedMotion::Sources {QString::fromLatin1(reduced), std::nullopt, {}});
        auto collapsed = std::make_shared<DesktopBoolValue>(false);
        DesktopWorkspaceController controller(collapsed);
        DesktopWorkbench::Parts parts;
        parts.bench = new QLabel(QStringLiteral("bench"));
        parts.inspector = new QLabel(QStringLiteral("inspector"));
        parts.reducedMotion = &motion;
        auto *workbench = new DesktopWorkbench(std::move(parts), store, 556,
            {QStringLiteral("m-bench"), QStringLiteral("m-seam"), QStringLiteral("m-inspector"), QStringLiteral("m-stack")});
        DesktopWorkspaceScope scope(controller, workbench);
        scope.resize(1000, 700);
        scope.show();
        drainPostedEvents();
        QWidget *pane = workbench->findChild<QWidget *>(QStringLiteral("m-inspector"));
        ASSERT_NE(pane, nullptr);
        // The open position is the right-hand 300 of a window 1000 wide. It is an ASSERT because
        // the later geometry checks mean nothing from another starting place.
        ASSERT_EQ(pane->geometry(), QRect(700, 0, 300, 700));
        const bool atOnce = std::string(reduced) == "1";
        // Sliding, the pane is still in view as the flag changes; at once, it is gone.
        collapsed->setValue(true);
        EXPECT_EQ(pane->isVisible(), !atOnce);
        // Coming back is checked only in this case. With the slide on, the pane's position right
        // after the flag changes depends on how far the animation has run.
        if (atOnce) {
            collapsed->setValue(false);
            EXPECT_TRUE(pane->isVisible());
            EXPECT_EQ(pane->geometry(), QRect(700, 0, 300, 700));
        }
    }
}

// With both stacked parts supplied, a narrow workbench replaces the bench as well as the inspector
// and puts them into one scroll area.
TEST(DesktopWorkbench, StackedFormsSwapInTheStackedBenchAndInspector)
{
    FakePreferencesStore prefs;
    DesktopShellLayoutStore store(prefs);
    auto *bench = new QLabel(QStringLiteral("bench"));
    auto *stackedBench = new QLabel(QStringLiteral("stacked bench"));
    // Taller than the 700 high window by itself, so the list must scroll and the inspector's place
    // below 900 can be told apart from an overlap.
    stackedBench->setMinimumHeight(900);
    auto *inspector = new QLabel(QStringLiteral("inspector"));
    auto *stackedInspector = new QLabel(QStringLiteral("stacked inspector"));
    stackedInspector->setMinimumHeight(120);
    DesktopWorkbench::Parts parts;
    parts.bench = bench;
    parts.stackedBench = stackedBench;
    parts.inspector = inspector;
    parts.stackedInspector = stackedInspector;
    DesktopWorkbench workbench(std::move(parts), store, 556,
        {QStringLiteral("s-bench"), QStringLiteral("s-seam"), QStringLiteral("s-inspector"), QStringLiteral("s-stack")});
    // 1200 - 355 = 845 leaves the bench more than its 556, so the test starts side by side with
    // the stacked parts hidden.
    workbench.resize(1200, 700);
    workbench.show();
    drainPostedEvents();
    EXPECT_EQ(workbench.currentLayout().mode, DesktopWorkbenchMode::sideBySide);
    EXPECT_TRUE(bench->isVisible());
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_FALSE(stackedBench->isVisible());
    EXPECT_FALSE(stackedInspector->isVisible());

    // Narrow: one scrolling list of the stacked bench with the stacked inspector under it.
    workbench.resize(700, 700);
    drainPostedEvents();
    EXPECT_EQ(workbench.currentLayout().mode, DesktopWorkbenchMode::stackedList);
    // The list takes its object name from the stack name with "-list" added.
    auto *list = workbench.findChild<QScrollArea *>(QStringLiteral("s-stack-list"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(bench->isVisible());
    EXPECT_TRUE(stackedBench->isVisible());
    EXPECT_TRUE(stackedInspector->isVisible());
    EXPECT_FALSE(inspector->isVisible());
    QWidget *pane = workbench.findChild<QWidget *>(QStringLiteral("s-inspector"));
    ASSERT_NE(pane, nullptr);
    // The inspector pane is moved into the list's content and not copied. Its position is
    // therefore mapped to that content widget, which gives a value that does not depend on the
    // scroll offset.
    EXPECT_TRUE(list->widget()->isAncestorOf(pane));
    EXPECT_GE(pane->mapTo(list->widget(), QPoint()).y(), 900);
    EXPECT_GE(pane->height(), 120);
    // At least 900 + 120 = 1020 of content in a 700 high window leaves something to scroll.
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);

    // Wide again: everything back in its place.
    workbench.resize(1200, 700);
    drainPostedEvents();
    EXPECT_EQ(workbench.currentLayout().mode, DesktopWorkbenchMode::sideBySide);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(bench->isVisible());
    EXPECT_TRUE(inspector->isVisible());
    // Leaving the list, the same pane must become a direct child of the workbench again. If it
    // stayed inside the hidden list, the inspector would vanish with it.
    EXPECT_EQ(pane->parentWidget(), &workbench);
    EXPECT_EQ(pane->width(), 300);
}

// Without a stacked bench the narrow form is the split stack, not the scrolling list: the same
// bench stays and only the inspector is exchanged for its stacked version.
TEST(DesktopWorkbench, SplitStackShowsTheStackedInspectorUnderTheBench)
{
    FakePreferencesStore prefs;
    DesktopShellLayoutStore store(prefs);
    auto *inspector = new QLabel(QStringLiteral("inspector"));
    auto *stackedInspector = new QLabel(QStringLiteral("stacked inspector"));
    DesktopWorkbench::Parts parts;
    parts.bench = new QLabel(QStringLiteral("bench"));
    parts.inspector = inspector;
    parts.stackedInspector = stackedInspector;
    // The empty braces leave the pane names unset, which is fine here because the test keeps
    // pointers to the widgets it checks.
    DesktopWorkbench workbench(std::move(parts), store, 556, {});
    workbench.resize(700, 500);
    workbench.show();
    drainPostedEvents();
    EXPECT_EQ(workbench.currentLayout().mode, DesktopWorkbenchMode::stacked);
    EXPECT_TRUE(stackedInspector->isVisible());
    EXPECT_FALSE(inspector->isVisible());
    workbench.resize(1200, 500);
    drainPostedEvents();
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_FALSE(stackedInspector->isVisible());
}

TEST(DesktopDenseRegion, ControlsBelowItAreCompact)
{
    // The theme as the program applies it: its style marks the buttons its sheet sizes.
    const QString sheet = qApp->styleSheet();
    // The style sheet and palette belong to the whole application, so both are saved before the
    // theme is applied and put back at the end. The checks in between are EXPECTs, which do not
    // return from the test, so a failed one still reaches the restoring lines.
    const QPalette palette = qApp->palette();
    applyDesktopTheme(*qApp);
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    auto *standard = new QPushButton(QStringLiteral("Standard"));
    auto *dense = new QPushButton(QStringLiteral("Dense"));
    // The dense button sits one level down, inside a plain widget, to show that the region reaches
    // descendants and not just the widget it wraps.
    auto *inner = new QWidget();
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->addWidget(dense);
    layout->addWidget(standard);
    layout->addWidget(new DesktopDenseRegion(inner));
    page.show();
    drainPostedEvents();
    // Size hints are compared rather than actual heights, since a layout may stretch a button. The
    // standard one also has a lower bound, so the test fails if both buttons shrink together.
    EXPECT_GE(standard->sizeHint().height(), 30);
    EXPECT_LT(dense->sizeHint().height(), standard->sizeHint().height());
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
}

// There is no scope around this workbench, so it finds no controller and has no collapsed flag to
// follow. The workspace pointer is then null and the inspector counts as open.
TEST(DesktopWorkbench, OutsideAWorkspaceTheInspectorNeverCollapses)
{
    FakePreferencesStore prefs;
    DesktopShellLayoutStore store(prefs);
    DesktopWorkbench workbench(nullptr, nullptr, nullptr, new QLabel(), new QLabel(), store, 556, {});
    workbench.resize(1200, 700);
    workbench.show();
    drainPostedEvents();
    EXPECT_EQ(workbench.workspace(), nullptr);
    EXPECT_FALSE(workbench.isInspectorCollapsed());
}

// A header laid out while it was empty (a page rebuilding it) takes its new content's height
// once that content shows, without another resize of the workbench.
TEST(DesktopWorkbench, AHeaderRebuiltWithContentGetsItsHeight)
{
    FakePreferencesStore prefs;
    DesktopShellLayoutStore store(prefs);
    auto *header = new QWidget();
    auto *column = new QVBoxLayout(header);
    // Without this the layout's own margins would give the empty header some height, and the check
    // for 0 below would fail.
    column->setContentsMargins(0, 0, 0, 0);
    auto *bench = new QLabel(QStringLiteral("bench"));
    DesktopWorkbench workbench(header, nullptr, nullptr, bench, new QLabel(), store, 556, {});
    workbench.resize(1200, 700);
    workbench.show();
    drainPostedEvents();
    EXPECT_EQ(header->height(), 0);
    // The label is created after the window is shown and enters through the layout. The only thing
    // that can tell the workbench about the new height is the layout request posted by this
    // change, which the next drain delivers.
    auto *title = new QLabel(QStringLiteral("Lap 13"), header);
    title->setMinimumHeight(40);
    column->addWidget(title);
    drainPostedEvents();
    EXPECT_GE(header->height(), 40);
    // The bench must move down as well; a header that grew alone would cover its top 40 pixels.
    EXPECT_GE(bench->y(), header->y() + 40);
}

TEST(DesktopWorkbenchParts, BusyAndCompactCommandsAndTheBackButton)
{
    // The icon comparisons in this test need the icon font, so the test stops here if it is not
    // installed.
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    int pressed = 0;
    DesktopWorkbenchCommand busy(QStringLiteral("Export"), QStringLiteral("movie"), [&] { ++pressed; }, QStringLiteral("k1"), true, true);
    EXPECT_FALSE(busy.isEnabled());
    // Calling click() on a disabled button does nothing in Qt, so the counter shows that a busy
    // command is truly disabled and does not just look busy.
    busy.click();
    EXPECT_EQ(pressed, 0);
    // In place: idle it takes presses, busy again it takes none.
    busy.setBusy(false);
    EXPECT_TRUE(busy.isEnabled());
    busy.click();
    EXPECT_EQ(pressed, 1);
    busy.setBusy(true);
    EXPECT_TRUE(busy.isBusy());
    busy.click();
    EXPECT_EQ(pressed, 1);
    pressed = 0;
    // The final argument makes the command compact: only its icon is drawn, and the label moves to
    // the tooltip so that the command can still be identified.
    DesktopWorkbenchCommand compact(QStringLiteral("Sync"), QStringLiteral("sync"), [&] { ++pressed; }, QStringLiteral("k2"), false, false, true);
    EXPECT_EQ(compact.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(compact.toolTip(), QStringLiteral("Sync"));
    compact.click();
    EXPECT_EQ(pressed, 1);
    // A command with no callback has nothing to run and is therefore disabled from the start.
    DesktopWorkbenchCommand inert(QStringLiteral("Nothing"), QStringLiteral("block"), nullptr, QStringLiteral("k3"));
    EXPECT_FALSE(inert.isEnabled());

    int back = 0;
    auto *command = new DesktopWorkbenchCommand(QStringLiteral("A long command label"), QStringLiteral("movie"), [] {}, QStringLiteral("k4"));
    DesktopWorkbenchHeader header(QStringLiteral("A rather long page title"), QStringLiteral("2026-05-01"), [&] { ++back; },
        QStringLiteral("Back"), {command});
    // The height is asked for at the same width that is then set, because the header's height
    // depends on whether its commands fit beside the title. At 2000 they do; at 260 they drop
    // below it.
    header.resize(2000, header.heightForWidth(2000));
    EXPECT_FALSE(header.commandsBelowTitle());
    header.resize(260, header.heightForWidth(260));
    EXPECT_TRUE(header.commandsBelowTitle());
    auto *backButton = header.findChild<QToolButton *>(QStringLiteral("desktop-page-back"));
    ASSERT_NE(backButton, nullptr);
    EXPECT_EQ(backButton->toolTip(), QStringLiteral("Back"));
    backButton->click();
    EXPECT_EQ(back, 1);

    // Right to left the back control stands at the right edge and the command at the left.
    QWidget host;
    host.setLayoutDirection(Qt::RightToLeft);
    // The header lives on the stack and is only lent to the host so that it inherits the
    // right-to-left direction.
    header.setParent(&host);
    header.setGeometry(0, 0, 2000, header.heightForWidth(2000));
    host.resize(2000, header.height());
    host.show();
    // QRect::right() is x + width - 1, so touching the right edge means the header's width less 1.
    EXPECT_EQ(backButton->geometry().right(), header.width() - 1);
    // The arrow made left to right turns with the direction change, as one made right to left.
    const QImage ltrArrow = DesktopPageBackButton({}, QStringLiteral("Back")).icon().pixmap(20, 20).toImage();
    const QImage rtlArrow = DesktopPageBackButton({}, QStringLiteral("Back"), &host).icon().pixmap(20, 20).toImage();
    EXPECT_NE(ltrArrow, rtlArrow);
    EXPECT_EQ(backButton->icon().pixmap(20, 20).toImage(), rtlArrow);
    EXPECT_LT(header.findChild<QLabel *>(QStringLiteral("desktop-workbench-title"))->mapTo(&header, QPoint()).x(), backButton->x());
    EXPECT_EQ(command->x(), 0);
    // A title in Latin letters keeps to the right as well.
    EXPECT_TRUE(header.findChild<QLabel *>(QStringLiteral("desktop-workbench-title"))->alignment() & Qt::AlignRight);
    // The host was declared after the header and is destroyed first, deleting its children.
    // Detaching the header keeps the host from deleting an object that lives on the stack.
    header.setParent(nullptr);
}

TEST(DesktopWorkbenchParts, BackArrowAndHeaderFollowALiveDirectionChange)
{
    ASSERT_TRUE(quintrel::testing::iconFontInstalled());
    // Draws the reference arrow with the same icon, colour and size as the back button, so that
    // the images can be compared pixel by pixel.
    const auto arrow = [](bool mirrored) {
        return desktopIcon(QStringLiteral("arrow_back"), DesktopColors::of(DesktopColors::onSurface), 20, mirrored)
            .pixmap(QSize(20, 20))
            .toImage();
    };
    // If the mirrored and plain arrows came out alike, the comparisons below could not detect an
    // arrow that failed to turn.
    ASSERT_NE(arrow(false), arrow(true));
    QWidget host;
    host.resize(800, 60);
    auto *header = new DesktopWorkbenchHeader(QStringLiteral("Lap 3"), std::nullopt, [] {}, QStringLiteral("Back"), {}, &host);
    header->setGeometry(0, 0, 800, header->heightForWidth(800));
    host.show();
    auto *backButton = header->findChild<QToolButton *>(QStringLiteral("desktop-page-back"));
    ASSERT_NE(backButton, nullptr);
    EXPECT_EQ(backButton->icon().pixmap(QSize(20, 20)).toImage(), arrow(false));
    EXPECT_EQ(backButton->x(), 0);

    // The language switches while the page stays: no rebuild, no resize.
    host.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(backButton->icon().pixmap(QSize(20, 20)).toImage(), arrow(true));
    EXPECT_EQ(backButton->geometry().right(), header->width() - 1);
    host.setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(backButton->icon().pixmap(QSize(20, 20)).toImage(), arrow(false));
    EXPECT_EQ(backButton->x(), 0);

    // A button built under a page before the page takes the new direction turns with it.
    QWidget page;
    // The button stands alone here, without a header, so it must react to the change itself rather
    // than be told by its container.
    auto *late = new DesktopPageBackButton([] {}, QStringLiteral("Back"), &page);
    page.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(late->icon().pixmap(QSize(20, 20)).toImage(), arrow(true));
}

TEST(DesktopWorkbenchParts, LongFieldShowsTheValueAndCutsTheLabel)
{
    // In 200 pixels the label and value do not both fit. The value comes first and stays complete,
    // and the label ends in U+2026, the single ellipsis character.
    DesktopInspectorField field(QStringLiteral("A label that goes on and on and on"), QStringLiteral("1:42.345 best"));
    field.resize(200, 20);
    EXPECT_TRUE(field.shownLabel().endsWith(QChar(0x2026)));
    EXPECT_EQ(field.shownValue(), QStringLiteral("1:42.345 best"));
    // Labels that fit are shown whole, in the theme's fonts too.
    for (const QString &label : {QStringLiteral("Sessions"), QStringLiteral("Total laps"), QStringLiteral("Time on track"),
             QStringLiteral("Cars")}) {
        DesktopInspectorField fits(label, QStringLiteral("03:00"), std::nullopt, std::nullopt, true);
        fits.setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
        fits.resize(268, 20);
        EXPECT_EQ(fits.shownLabel(), label);
    }
    // The callback only counts. The section is created closed and is not rebuilt here, so the
    // count gives the number of requests to toggle and not the section's state.
    int toggled = 0;
    DesktopInspectorSection section(QStringLiteral("Laps"), false, [&] { ++toggled; }, new QLabel(QStringLiteral("body")),
        QStringLiteral("lap-analysis-section-laps"));
    section.resize(200, 100);
    section.show();
    QWidget *headerRow = section.findChild<QWidget *>(QStringLiteral("lap-analysis-section-laps"));
    ASSERT_NE(headerRow, nullptr);
    const QPoint at = headerRow->rect().center();
    // Only a release is sent, with no press before it, so the header row has to act on the
    // release.
    QMouseEvent release(QEvent::MouseButtonRelease, at, headerRow->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(headerRow, &release);
    EXPECT_EQ(toggled, 1);
    // Tab reaches the header, and Space, Return or Enter there opens or closes the section.
    EXPECT_TRUE(headerRow->focusPolicy() & Qt::TabFocus);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(headerRow, &press);
    }
    // One from the mouse and three from the keys. The letter sent afterwards must leave the count
    // at 4.
    EXPECT_EQ(toggled, 4);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(headerRow, &other);
    EXPECT_EQ(toggled, 4);
}

TEST(DesktopWorkbenchParts, ALongSubtitleEndsItsSecondLineInAnEllipsis)
{
    // A file line that wraps and a role on its own line: more than two lines in a narrow pane.
    DesktopInspectorTitle title(QStringLiteral("Video 1"),
        QStringLiteral("Imported · 2 files (GX010042.MP4 to GX020042.MP4)\nBackground"), nullptr,
        QStringLiteral("inspector-title"));
    // At this width the first line of the subtitle needs two lines by itself, so the role after
    // the line break would be a third.
    title.resize(200, 80);
    title.show();
    QApplication::processEvents();
    auto *subtitle = title.findChild<QLabel *>(QStringLiteral("inspector-title-subtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(subtitle->text().startsWith(QStringLiteral("Imported")));
    // The cut is made in the label's own text, not just when it is painted, so the ellipsis can be
    // read back from text().
    EXPECT_TRUE(subtitle->text().endsWith(QChar(0x2026))) << subtitle->text().toStdString();
    // The two extra pixels allow for rounding between the label's height and the font's line
    // spacing; a third line would exceed them by far.
    EXPECT_LE(subtitle->heightForWidth(subtitle->width()), 2 * subtitle->fontMetrics().lineSpacing() + 2);
    // Two short lines are shown as they are.
    DesktopInspectorTitle fits(QStringLiteral("Video 1"), QStringLiteral("GoPro\nBackground"), nullptr,
        QStringLiteral("fits-title"));
    fits.resize(300, 80);
    fits.show();
    QApplication::processEvents();
    EXPECT_EQ(fits.findChild<QLabel *>(QStringLiteral("fits-title-subtitle"))->text(), QStringLiteral("GoPro\nBackground"));
}

// A right-to-left subtitle that opens with an isolated value (the camera before its files) still
// reads from the right: laid out left to right, it would stand at the left with its parts, and
// the brackets around the files, in the wrong order.
TEST(DesktopWorkbenchParts, ASubtitleOpeningWithAnIsolatedValueReadsFromTheRightInARightToLeftPage)
{
    // U+2068 opens an isolate whose direction comes from its own first strong letter, and U+2069
    // closes it. Automatic detection of a paragraph's direction skips isolated text, and here only
    // the separator lies outside the isolates. Nothing is left to mark the line as right to left,
    // so the direction has to come from the page.
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
    const QString subtitle = fsi + QStringLiteral("GoPro") + pdi + QStringLiteral(" · ") + fsi
        + QStringLiteral("الملفات: 2 (من ") + fsi + QStringLiteral("GX010042.MP4") + pdi + QStringLiteral(" إلى ") + fsi
        + QStringLiteral("GX020042.MP4") + pdi + QStringLiteral(")") + pdi;
    QWidget page;
    page.setLayoutDirection(Qt::RightToLeft);
    auto *title = new DesktopInspectorTitle(QStringLiteral("الفيديو 1"), subtitle, nullptr, QStringLiteral("inspector-title"), &page);
    title->resize(600, 80);
    page.resize(600, 80);
    page.show();
    QApplication::processEvents();
    auto *shown = title->findChild<QLabel *>(QStringLiteral("inspector-title-subtitle"));
    ASSERT_NE(shown, nullptr);
    // The drawn pixels are measured because the label's geometry and text would be the same
    // whichever way the line ran. The pair holds the leftmost and rightmost columns with ink.
    const auto [left, right] = testing::labelInkColumns(*shown);
    ASSERT_GE(left, 0);
    // The text is much shorter than the 600 wide page. Read from the right, its ink ends within 8
    // pixels of the right edge and leaves at least the left quarter empty.
    EXPECT_GT(right, shown->width() - 8);
    EXPECT_GT(left, shown->width() / 4);
}

TEST(DesktopActionToolbar, DisabledButtonsShowTheArrowAndANarrowStripScrolls)
{
    auto *save = new DesktopActionToolbarButton(QStringLiteral("Save"), QStringLiteral("save"), [] {}, QStringLiteral("save"), true);
    // The missing callback is what disables this button, and a disabled button must not show the
    // pointing hand that promises a click.
    auto *remove = new DesktopActionToolbarButton(QStringLiteral("Delete"), QStringLiteral("delete"), nullptr, QStringLiteral("delete"), false, true);
    EXPECT_EQ(save->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->cursor().shape(), Qt::ArrowCursor);
    // A spacer between the first buttons and eight more after them make a strip far wider than
    // 200, so the narrow case has to scroll.
    QList<QWidget *> items{save, new DesktopActionToolbarSpacer(), remove};
    for (int i = 0; i < 8; ++i)
        items << new DesktopActionToolbarButton(QStringLiteral("Action %1").arg(i), QStringLiteral("star"), [] {}, QStringLiteral("a%1").arg(i));
    DesktopActionToolbar strip(items, QStringLiteral("strip-row"));
    strip.resize(200, 40);
    strip.show();
    drainPostedEvents();
    EXPECT_GT(strip.scrollArea()->horizontalScrollBar()->maximum(), 0);
    strip.resize(3000, 40);
    drainPostedEvents();
    EXPECT_EQ(strip.scrollArea()->horizontalScrollBar()->maximum(), 0);
    // With 3000 pixels there is plenty of room to spare, and it must not push the first button
    // away from the start.
    EXPECT_LT(save->mapTo(&strip, QPoint()).x(), 20); // kept at the start
}

TEST(DesktopToolbar, ManyActionsOnANarrowBarMoveToAWrappingSecondRow)
{
    DesktopToolbar toolbar;
    QList<QWidget *> actions;
    for (int i = 0; i < 6; ++i)
        actions << new QPushButton(QStringLiteral("Action number %1").arg(i));
    toolbar.setBreadcrumbItems({new QLabel(QStringLiteral("Sessions"))});
    // The actions are handed over before the first resize, so the same buttons serve both the
    // one-row and the two-row form.
    toolbar.setActions(actions);
    toolbar.resize(1200, 40);
    toolbar.show();
    drainPostedEvents();
    EXPECT_FALSE(toolbar.isTwoRows());
    toolbar.resize(500, 120);
    drainPostedEvents();
    EXPECT_TRUE(toolbar.isTwoRows());
    QWidget *row = toolbar.findChild<QWidget *>(QStringLiteral("desktop-toolbar-actions-row"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    // The buttons sit in a wrapping container inside the second row, which is why the row is the
    // grandparent.
    EXPECT_EQ(actions[0]->parentWidget()->parentWidget(), row);
    // Six wide buttons do not fit in 500: they wrap onto further lines.
    EXPECT_GT(actions[5]->y(), actions[0]->y());
}

TEST(DesktopInspectorActions, WrapCentredEightApartAndFourBetweenLines)
{
    QList<QWidget *> buttons;
    for (int i = 0; i < 3; ++i) {
        auto *b = new QWidget();
        // Fixed sizes make the positions below exact and independent of fonts and style.
        b->setFixedSize(100, 30);
        buttons << b;
    }
    DesktopInspectorActions actions(buttons);
    actions.resize(400, 100);
    actions.show();
    drainPostedEvents();
    // Three buttons and two gaps take 3 * 100 + 2 * 8 = 316, so the line starts at (400 - 316) / 2
    // = 42 and the second button stands 100 + 8 further on.
    EXPECT_EQ(buttons[0]->x(), (400 - 316) / 2);
    EXPECT_EQ(buttons[1]->x(), buttons[0]->x() + 108);
    actions.resize(220, 100);
    drainPostedEvents();
    // In 220 two buttons fit (208) and the third wraps. It starts at 30 + 4 = 34 and is centred by
    // itself at (220 - 100) / 2 = 60, for a total height of 30 + 4 + 30 = 64.
    EXPECT_EQ(buttons[2]->y(), 34);
    EXPECT_EQ(buttons[2]->x(), 60);
    EXPECT_EQ(actions.row()->heightForWidth(220), 64);
}


// A right-to-left title that wraps keeps every letter inside its column: a wrapped line that kept
// the blank it broke at would be aligned with that blank and lose its first letter at the left.
TEST(DesktopWorkbenchParts, AWrappedRightToLeftTitleKeepsItsLettersInsideItsColumn)
{
    // Different widths make the title break at different places, since the fault this guards
    // against shows only where a line ends at a blank.
    for (const int width : {230, 255, 280, 320}) {
        QWidget page;
        page.setLayoutDirection(Qt::RightToLeft);
        auto *title = new DesktopInspectorTitle(QStringLiteral("South Sask Kart Club · SouthSask reverse"),
            QStringLiteral("19 يونيو 2022"), new QPushButton(QStringLiteral("فتح")), QStringLiteral("inspector-title"), &page);
        title->resize(width, 120);
        page.resize(width, 120);
        page.show();
        QApplication::processEvents();
        auto *shown = title->findChild<QLabel *>(QStringLiteral("inspector-title"));
        ASSERT_NE(shown, nullptr);
        const auto [left, right] = testing::labelInkColumns(*shown);
        // Ink in column 0 or in the last column would mean that a letter touches the edge and may
        // be cut, so both bounds are strict.
        EXPECT_GT(left, 0) << width << " " << shown->text().toStdString();
        EXPECT_LT(right, shown->width()) << width;
    }
}

// A closed section's chevron points the way the page reads: left in a right-to-left page.
TEST(DesktopWorkbenchParts, AClosedSectionsChevronPointsTheWayThePageReads)
{
    for (const auto &[direction, icon] : {std::pair{Qt::LeftToRight, "chevron_right"}, std::pair{Qt::RightToLeft, "chevron_left"}}) {
        QWidget page;
        page.setLayoutDirection(direction);
        // The sections are stack objects with the page as parent. They are declared after it and
        // so are destroyed first, which removes them from the page before it deletes its children.
        DesktopInspectorSection closed(QStringLiteral("Laps"), false, [] {}, new QWidget, QStringLiteral("laps"), false, nullptr, &page);
        auto *chevron = closed.findChild<QLabel *>(QStringLiteral("laps-chevron"));
        ASSERT_NE(chevron, nullptr);
        // The chevron label's text is the icon's name, so a plain string comparison shows which
        // icon was chosen.
        EXPECT_EQ(chevron->text(), QString::fromLatin1(icon)) << direction;
        DesktopInspectorSection open(QStringLiteral("Laps"), true, [] {}, new QWidget, QStringLiteral("open"), false, nullptr, &page);
        // An open section shows the same icon in both directions, because it points down.
        EXPECT_EQ(open.findChild<QLabel *>(QStringLiteral("open-chevron"))->text(), QStringLiteral("expand_more"));
    }
}

// A file line that wraps above a role: the second line ends in an ellipsis at any width, and
// the role after the break never comes back as a third line (the label then showed only the
// middle of three lines, cut at the top).
TEST(DesktopWorkbenchParts, ASubtitleWhoseFileLineWrapsKeepsToTwoLinesWithTheRoleGivenUp)
{
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
    const QString subtitle = fsi + QStringLiteral("Imported") + pdi + QStringLiteral(" · ") + fsi
        + QStringLiteral("hochkant ä.mp4") + pdi + QStringLiteral("\nBackground");
    const QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
    const QFontMetricsF metrics(font);
    // Counts the cases in which the file line really wraps. Without the check after the loop, a
    // change of font that made the line fit at each width would let the test pass without testing
    // the cut.
    int wrapped = 0;
    for (int width = 60; width <= 400; width += 6) {
        SCOPED_TRACE(width);
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            // The function works on line separators (U+2028), the form a hard break takes inside a
            // single text layout. The result is turned back to newlines so that its lines can be
            // counted.
            const QString shown = elidedTextLines(QString(subtitle).replace(u'\n', QChar::LineSeparator), font, width, 2, direction);
            const QStringList lines = QString(shown).replace(QChar::LineSeparator, u'\n').split(u'\n');
            EXPECT_LE(lines.size(), 2) << shown.toStdString();
            // Only the part before the break is measured. The margin of 4 leaves out widths where
            // this measurement and the text layout might disagree about whether the line just
            // fits.
            const bool fileLineWraps = metrics.horizontalAdvance(subtitle.section(u'\n', 0, 0)) > width + 4;
            if (fileLineWraps) {
                ++wrapped;
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
                EXPECT_FALSE(shown.contains(QStringLiteral("Background"))) << shown.toStdString();
            }
        }
    }
    EXPECT_GT(wrapped, 0);
}

// A subtitle cut inside an isolated file name ends with its ellipsis outside the name: inside it
// the ellipsis would take the name's direction and stand in the middle of an Arabic line.
TEST(DesktopWorkbenchParts, AnEllipsisCuttingAnIsolatedNameStandsAtTheLinesEnd)
{
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
    const QString subtitle = QStringLiteral("مستورد · الملفات: 2 (من ") + fsi + QStringLiteral("GX010001.MP4") + pdi
                             + QStringLiteral(" إلى ") + fsi + QStringLiteral("GX020001.MP4") + pdi + QStringLiteral(")");
    const QFont font = DesktopTheme::font(DesktopTextRole::bodySmall);
    int cut = 0;
    for (int width = 60; width <= 260; width += 4) {
        const QString shown = elidedTextLines(subtitle, font, width, 2, Qt::RightToLeft);
        if (!shown.endsWith(QChar(0x2026)))
            continue;
        ++cut;
        // A cut inside a name drops the closing mark that followed it, so one has to be put back
        // before the ellipsis. Equal counts show that no isolate is left open.
        EXPECT_EQ(shown.count(fsi), shown.count(pdi)) << width;
        // With the final character removed no other ellipsis may remain, so the text was cut once
        // and only at its end.
        EXPECT_FALSE(shown.chopped(1).contains(QChar(0x2026))) << width;
    }
    EXPECT_GT(cut, 0);
}

// The confirmation's question stands above its warning in a bigger type, and an Arabic warning
// that wraps keeps its letters inside the dialog at any width.
TEST(DesktopConfirmationDialog, ItsQuestionIsBiggerAndAWrappedArabicWarningStaysInside)
{
    // In Arabic the whole program reads right to left; a dialog takes the program's direction.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    // The direction is application-wide. The guard restores it on an early return from a failed
    // ASSERT too, so later tests do not run right to left.
    const auto leftToRight = qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
    QWidget page;
    page.resize(800, 600);
    page.show();
    // The question is asked as a task that finishes only when the dialog is answered, so it is
    // held as a future while the test works with the open dialog.
    auto answer = SharedFuture<bool>::fromTask(askDesktopConfirmation(&page,
        {QStringLiteral("إزالة ارتباط الفيديو؟"), QStringLiteral("سينسى Quintrel هذا الفيديو. ستبقى الملفات الأصلية في مكانها."),
            QStringLiteral("إزالة"), QStringLiteral("إلغاء")},
        QStringLiteral("confirm")));
    drainPostedEvents();
    auto *dialog = page.findChild<QDialog *>(QStringLiteral("confirm"));
    ASSERT_NE(dialog, nullptr);
    auto *question = dialog->findChild<QLabel *>(QStringLiteral("confirm-question"));
    auto *warning = dialog->findChild<QLabel *>(QStringLiteral("confirm-warning"));
    ASSERT_NE(question, nullptr);
    ASSERT_NE(warning, nullptr);
    ASSERT_EQ(warning->layoutDirection(), Qt::RightToLeft);
    // QFontInfo gives the pixel size of the font in use, whereas QFont::pixelSize() is -1 for a
    // font whose size was set in points.
    EXPECT_GT(QFontInfo(question->font()).pixelSize(), QFontInfo(DesktopTheme::font(DesktopTextRole::bodyMedium)).pixelSize());
    EXPECT_GT(QFontInfo(question->font()).pixelSize(), QFontInfo(warning->font()).pixelSize());
    for (int width = 160; width <= 420; width += 5) {
        // heightForWidth() is -1 when a layout has no height that depends on width; 300 then
        // stands in for it.
        dialog->resize(width, dialog->heightForWidth(width) > 0 ? dialog->heightForWidth(width) : 300);
        drainPostedEvents();
        for (QLabel *label : {question, warning}) {
            const auto [left, right] = testing::labelInkColumns(*label);
            EXPECT_GT(left, 0) << width << " " << label->text().toStdString();
            EXPECT_LT(right, label->width()) << width;
        }
    }
    // The dialog has to be closed before the task is waited for, since the answer comes from
    // closing it. Rejecting must count as false.
    dialog->reject();
    EXPECT_FALSE(testing::runTask(answer.toTask()));
}

TEST(DesktopReadingOrder, RowsFromTheTopEachFromTheReadingStart)
{
    using Boxes = QList<QRect>;
    // The order lists indexes into the boxes, first to be read first, and not positions.
    const struct {
        Boxes boxes;
        Qt::LayoutDirection direction;
        QList<int> order;
    } cases[] = {
        // A header line of a back arrow and three commands, a taller title beside them.
        {{{600, 24, 100, 30}, {24, 24, 30, 30}, {720, 24, 100, 30}, {80, 20, 300, 40}}, Qt::LeftToRight, {1, 3, 0, 2}},
        {{{600, 24, 100, 30}, {24, 24, 30, 30}, {720, 24, 100, 30}}, Qt::RightToLeft, {2, 0, 1}},
        // A box whose top is below the middle of the row's first box starts a row of its own.
        {{{300, 0, 100, 40}, {0, 21, 100, 40}, {0, 19, 100, 10}}, Qt::LeftToRight, {2, 0, 1}},
        // A column reads top to bottom, whatever order its boxes came in.
        {{{0, 200, 50, 20}, {0, 0, 50, 20}, {0, 100, 50, 20}}, Qt::LeftToRight, {1, 2, 0}},
        {{}, Qt::LeftToRight, {}},
    };
    // In the first case the topmost box is the title, from 20 to 60 with its middle at 40. The
    // others start at 24 and join its row, then sort by x as 24, 80, 600, 720, giving 1, 3, 0, 2.
    // In the third case the middle is 20: the box at 19 joins the row and the box at 21 starts a
    // new one.
    for (const auto &c : cases)
        EXPECT_EQ(desktopReadingOrder(c.boxes, c.direction), c.order) << c.boxes.size();
}

// Enter and Return press a focused button as Space does; a dialog's push buttons keep Qt's own
// default-button handling, and a button without the focus is left alone.
TEST(DesktopEnterActivation, EnterPressesTheFocusedButton)
{
    // Nothing below refers to this object; it takes effect simply by existing, so it must outlive
    // the events sent in the test.
    DesktopEnterActivation enter;
    QWidget window;
    auto *tool = new QToolButton(&window);
    auto *other = new QToolButton(&window);
    other->move(0, 40);
    int pressed = 0;
    int otherPressed = 0;
    QObject::connect(tool, &QToolButton::clicked, [&] { ++pressed; });
    QObject::connect(other, &QToolButton::clicked, [&] { ++otherPressed; });
    window.show();
    // A widget has the keyboard focus only while its window is active, so the window is activated
    // before the focus is set.
    QApplication::setActiveWindow(&window);
    tool->setFocus(Qt::TabFocusReason);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // The Enter key of the number pad arrives with the keypad modifier. That one must not
        // block the press, unlike Control further down.
        QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QApplication::sendEvent(tool, &press);
    }
    EXPECT_EQ(pressed, 2);
    QKeyEvent toOther(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(other, &toOther); // not the focused one
    EXPECT_EQ(otherPressed, 0);
    QKeyEvent withCtrl(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(tool, &withCtrl);
    EXPECT_EQ(pressed, 2);

    QDialog dialog;
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    int accepted = 0;
    QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
    // Clicking OK accepts the dialog, so the number of accepted signals shows how many times the
    // key pressed the button.
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ok->setFocus(Qt::TabFocusReason);
    QKeyEvent inDialog(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(ok, &inDialog);
    EXPECT_EQ(accepted, 1); // once: the dialog's own handling, not a second press
}

} // namespace
} // namespace quintrel
