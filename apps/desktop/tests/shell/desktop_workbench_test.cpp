#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_workspace_controller.h"
#include "apps/desktop/shell/desktop_workspace_scope.h"
#include "apps/desktop/widgets/desktop_action_toolbar.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(DesktopWorkbenchRules, LayoutByWidthTextScaleAndCollapse)
{
    using M = DesktopWorkbenchMode;
    struct Case {
        double width, inspector, minBench, scale;
        bool collapsed;
        DesktopWorkbenchLayout expected;
    };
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
        EXPECT_EQ(desktopWorkbenchLayout(c.width, c.inspector, c.minBench, c.scale, c.collapsed), c.expected)
            << c.width << " " << c.minBench << " " << c.scale;
    }
    EXPECT_EQ(desktopSplitStackInspectorHeight(600, 1.5), 224);
    EXPECT_EQ(desktopSplitStackInspectorHeight(400, 1.0), 144);
    EXPECT_EQ(desktopSplitStackInspectorHeight(500, 1.0), 160);
    EXPECT_EQ(desktopSplitStackInspectorHeight(300, 1.3), 176);
}

TEST(DesktopInspectorFieldRules, ValueFirstUpTo72PercentThenTheLabel)
{
    EXPECT_EQ(desktopInspectorFieldWidths(300, 80, 60), (DesktopInspectorFieldWidths{80, 60}));
    EXPECT_EQ(desktopInspectorFieldWidths(300, 200, 400), (DesktopInspectorFieldWidths{76, 216}));
    EXPECT_EQ(desktopInspectorFieldWidths(100, 200, 95), (DesktopInspectorFieldWidths{20, 72}));
}

TEST(DesktopWorkbench, RegistersWithItsWorkspaceAndFollowsTheCollapsedFlag)
{
    FakePreferencesStore prefs;
    DesktopShellLayoutStore store(prefs);
    auto collapsed = std::make_shared<DesktopBoolValue>(false);
    DesktopWorkspaceController controller(collapsed);
    auto *bench = new QLabel(QStringLiteral("bench"));
    auto *inspector = new QLabel(QStringLiteral("inspector"));
    auto *workbench = new DesktopWorkbench(nullptr, nullptr, nullptr, bench, inspector, store, 556,
        {QStringLiteral("t-bench"), QStringLiteral("t-seam"), QStringLiteral("t-inspector"), QStringLiteral("t-stack")});
    DesktopWorkspaceScope scope(controller, workbench);
    scope.resize(1000, 700);
    scope.show();
    drainPostedEvents();
    EXPECT_EQ(workbench->workspace(), &controller);
    EXPECT_TRUE(controller.hasInspector());
    EXPECT_EQ(workbench->currentLayout().mode, DesktopWorkbenchMode::sideBySide);
    QWidget *pane = workbench->findChild<QWidget *>(QStringLiteral("t-inspector"));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->width(), 300);

    // Dragging the seam past the limit keeps the inspector at 389 and stores it on release.
    auto *seam = workbench->findChild<DesktopPaneSplitter *>(QStringLiteral("t-seam"));
    ASSERT_NE(seam, nullptr);
    const QPoint start = seam->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, start, seam->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &press);
    const QPoint far = start - QPoint(300, 0);
    QMouseEvent move(QEvent::MouseMove, far, seam->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, far, seam->mapToGlobal(far), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(seam, &release);
    drainPostedEvents();
    EXPECT_EQ(workbench->inspectorWidth(), 389);
    EXPECT_EQ(prefs.getReal(QStringLiteral("desktop.shell.inspectorWidth")), 389);

    collapsed->setValue(true);
    EXPECT_TRUE(seam->isHidden()); // the seam goes at once, the inspector slides out
    scope.resize(700, 700);
    EXPECT_EQ(workbench->currentLayout().mode, DesktopWorkbenchMode::sideBySide);
    collapsed->setValue(false);
    EXPECT_EQ(workbench->currentLayout().mode, DesktopWorkbenchMode::stacked);

    delete workbench;
    drainPostedEvents();
    EXPECT_FALSE(controller.hasInspector());
}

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

TEST(DesktopWorkbenchParts, BusyAndCompactCommandsAndTheBackButton)
{
    int pressed = 0;
    DesktopWorkbenchCommand busy(QStringLiteral("Export"), QStringLiteral("movie"), [&] { ++pressed; }, QStringLiteral("k1"), true, true);
    EXPECT_FALSE(busy.isEnabled());
    DesktopWorkbenchCommand compact(QStringLiteral("Sync"), QStringLiteral("sync"), [&] { ++pressed; }, QStringLiteral("k2"), false, false, true);
    EXPECT_EQ(compact.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(compact.toolTip(), QStringLiteral("Sync"));
    compact.click();
    EXPECT_EQ(pressed, 1);
    DesktopWorkbenchCommand inert(QStringLiteral("Nothing"), QStringLiteral("block"), nullptr, QStringLiteral("k3"));
    EXPECT_FALSE(inert.isEnabled());

    int back = 0;
    auto *command = new DesktopWorkbenchCommand(QStringLiteral("A long command label"), QStringLiteral("movie"), [] {}, QStringLiteral("k4"));
    DesktopWorkbenchHeader header(QStringLiteral("A rather long page title"), QStringLiteral("2026-05-01"), [&] { ++back; },
        QStringLiteral("Back"), {command});
    header.resize(2000, header.heightForWidth(2000));
    EXPECT_FALSE(header.commandsBelowTitle());
    header.resize(260, header.heightForWidth(260));
    EXPECT_TRUE(header.commandsBelowTitle());
    auto *backButton = header.findChild<QToolButton *>(QStringLiteral("desktop-page-back"));
    ASSERT_NE(backButton, nullptr);
    EXPECT_EQ(backButton->toolTip(), QStringLiteral("Back"));
    backButton->click();
    EXPECT_EQ(back, 1);
}

TEST(DesktopWorkbenchParts, LongFieldShowsTheValueAndCutsTheLabel)
{
    DesktopInspectorField field(QStringLiteral("A label that goes on and on and on"), QStringLiteral("1:42.345 best"));
    field.resize(200, 20);
    EXPECT_TRUE(field.shownLabel().endsWith(QChar(0x2026)));
    EXPECT_EQ(field.shownValue(), QStringLiteral("1:42.345 best"));
    int toggled = 0;
    DesktopInspectorSection section(QStringLiteral("Laps"), false, [&] { ++toggled; }, new QLabel(QStringLiteral("body")),
        QStringLiteral("lap-analysis-section-laps"));
    section.resize(200, 100);
    section.show();
    QWidget *headerRow = section.findChild<QWidget *>(QStringLiteral("lap-analysis-section-laps"));
    ASSERT_NE(headerRow, nullptr);
    const QPoint at = headerRow->rect().center();
    QMouseEvent release(QEvent::MouseButtonRelease, at, headerRow->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(headerRow, &release);
    EXPECT_EQ(toggled, 1);
}

TEST(DesktopActionToolbar, DisabledButtonsShowTheArrowAndANarrowStripScrolls)
{
    auto *save = new DesktopActionToolbarButton(QStringLiteral("Save"), QStringLiteral("save"), [] {}, QStringLiteral("save"), true);
    auto *remove = new DesktopActionToolbarButton(QStringLiteral("Delete"), QStringLiteral("delete"), nullptr, QStringLiteral("delete"), false, true);
    EXPECT_EQ(save->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->cursor().shape(), Qt::ArrowCursor);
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
    EXPECT_LT(save->mapTo(&strip, QPoint()).x(), 20); // kept at the start
}

} // namespace
} // namespace quintrel
