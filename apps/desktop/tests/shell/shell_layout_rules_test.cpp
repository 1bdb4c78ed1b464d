/*
 * Checks the sizing and labelling rules of the desktop shell, then the store that keeps its layout
 * between runs. The rule tests call free functions, mostly with tables of inputs, so a changed
 * threshold shows up as one failing row. The store tests put a layout store over a preferences
 * object that the test also holds. This lets them plant raw values behind the store's back and see
 * what a write really left there. Writes are tasks, so each goes through runTask before its result
 * is read. The last two tests make writes fail, once by refusal and once by exception, and look
 * for the outcome in the captured log.
 */
#include "apps/desktop/shell/desktop_shell_frame.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/shell/desktop_sidebar.h"
#include "apps/desktop/shell/desktop_status_bar.h"
#include "apps/desktop/widgets/desktop_dialog_size.h"
#include "apps/desktop/widgets/desktop_pane_splitter.h"
#include "apps/desktop/widgets/desktop_toolbar.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/map_preferences_store.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace quintrel {
namespace {

using testing::runTask;

// Each axis is capped on its own. A 1366x768 screen leaves 1350x720, that is 16 less in width and
// 48 less in height, so 720x760 loses only height and 1400x500 only width. With a default QSize
// there is nothing to cap against, and the wanted size comes back whole.
TEST(DesktopDialogSize, ADialogOpensWithinTheScreenLessItsFrame)
{
    struct Case {
        QSize wanted, available, expected;
    };
    const Case cases[] = {
        {{720, 760}, {1366, 768}, {720, 720}}, // the import dialog on a small laptop
        {{1400, 500}, {1366, 768}, {1350, 500}},
        {{928, 680}, {1920, 1080}, {928, 680}},
        {{640, 480}, {}, {640, 480}}, // no screen known
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopDialogSizeWithin(c.wanted, c.available), c.expected) << c.wanted.width() << "x" << c.wanted.height();
}

// Collapse outranks the rest: 48 wide at either scale. Expanded at ordinary text, the stored width
// is used and the second expected value is true. At scale 1.5 the stored 300 is ignored and the
// window decides: 320 at 1010, 260 at 950, 210 at 899 and still 210 at 600.
TEST(DesktopShellFrameLayoutRules, SidebarWidthFollowsCollapseTextScaleAndWindow)
{
    struct Case {
        bool collapsed;
        double scale, stored, window;
        DesktopShellFrameLayout expected;
    };
    const Case cases[] = {
        {false, 1.0, 300, 1440, {300, true}},
        {false, 1.3, 260, 800, {260, true}}, // 1.3 is not large text yet
        {false, 1.5, 300, 1010, {320, false}},
        {false, 1.5, 300, 1400, {320, false}},
        {false, 1.5, 300, 950, {260, false}},
        {false, 1.5, 300, 899, {210, false}},
        {false, 1.5, 300, 600, {210, false}},
        {true, 1.5, 300, 1400, {48, false}},
        {true, 1.0, 300, 1400, {48, false}},
    };
    for (const Case &c : cases) {
        // The rows share this one assertion, so the streamed inputs are what tells which row
        // failed.
        EXPECT_EQ(desktopShellFrameLayout(c.collapsed, c.scale, c.stored, c.window), c.expected)
            << c.collapsed << " " << c.scale << " " << c.window;
    }
}

// For a trailing edge a positive delta grows the pane, and a leading edge turns the sign round.
// Right-to-left turns it once more on the horizontal axis, so leading with rtl cancels out and +20
// gives 320 again.
TEST(DesktopPaneSplitterRules, DraggingAwayFromThePaneGrowsItInBothDirections)
{
    struct Case {
        Qt::Orientation axis;
        DesktopPaneEdge edge;
        bool rtl;
        double delta, expected;
    };
    const Case cases[] = {
        {Qt::Horizontal, DesktopPaneEdge::trailing, false, 20, 320}, // sidebar, pointer moves right
        {Qt::Horizontal, DesktopPaneEdge::trailing, true, -20, 320}, // mirrored: towards the pages
        {Qt::Horizontal, DesktopPaneEdge::leading, false, -20, 320}, // inspector, pointer moves left
        {Qt::Horizontal, DesktopPaneEdge::leading, true, 20, 320},
        {Qt::Vertical, DesktopPaneEdge::trailing, true, 20, 320}, // vertical seams ignore direction
        {Qt::Vertical, DesktopPaneEdge::leading, false, 20, 280},
    };
    for (const Case &c : cases) {
        // The distance passed in is a literal 0, so each row is a first step of its own and this
        // variable just receives the output.
        double travelled = 0;
        EXPECT_EQ(desktopPaneProposedSize(300, 0, c.delta, c.axis, c.edge, c.rtl, &travelled), c.expected);
    }
    // Each report is the start size plus the whole distance, so a clamped owner follows back.
    double travelled = 0;
    // Leaves travelled at 200. The next step adds -190, which makes 10 in total and proposes 310.
    // Adding -190 to an already clamped size instead, say 320, would give 130 and pull the edge
    // away from the pointer.
    desktopPaneProposedSize(300, travelled, 200, Qt::Horizontal, DesktopPaneEdge::trailing, false, &travelled);
    EXPECT_EQ(desktopPaneProposedSize(300, travelled, -190, Qt::Horizontal, DesktopPaneEdge::trailing, false, &travelled), 310);
    EXPECT_EQ(nameOf(DesktopPaneEdge::leading), QStringLiteral("DesktopPaneEdge.leading"));
}

// The height has a floor of 38, so shrinking the text to 0.8 does not shrink the bar. A second row
// can come from large text (first argument 2 at scale 2.0, even 1200 wide) or from a narrow bar
// (719 at scale 1.0). With a first argument of 1, large text alone does not cause it.
TEST(DesktopToolbarRules, HeightAndSecondRowFollowTheTextScale)
{
    EXPECT_EQ(desktopToolbarMinimumHeight(1.0), 38);
    EXPECT_EQ(desktopToolbarMinimumHeight(0.8), 38);
    EXPECT_EQ(desktopToolbarMinimumHeight(1.5), 53);
    EXPECT_TRUE(desktopToolbarUsesTwoRows(2, 1200, 2.0));
    EXPECT_FALSE(desktopToolbarUsesTwoRows(1, 1200, 2.0));
    EXPECT_FALSE(desktopToolbarUsesTwoRows(3, 1200, 1.0));
    EXPECT_TRUE(desktopToolbarUsesTwoRows(3, 719, 1.0));
    // EXPECT_EQ compares doubles exactly, so reordering the arithmetic behind this height may fail
    // here by a rounding bit. At scale 0.5 the floor of 24 applies.
    EXPECT_EQ(desktopStatusBarHeight(1.0), 26.2);
    EXPECT_EQ(desktopStatusBarHeight(0.5), 24);
}

// The label is the trimmed name with its inner spaces untouched. The initials take the first
// character of the first two words, in upper case, so "ada b c" gives "AB" and a single word gives
// one letter. A blank name counts as missing and the email steps in. With neither, or with no
// account, the initials are "?" and there is no label.
TEST(DesktopAccountButtonRules, LabelsAndInitials)
{
    auto account = [](std::optional<QString> name, std::optional<QString> email) {
        AuthSession s;
        s.uid = QStringLiteral("u1");
        s.displayName = std::move(name);
        s.email = std::move(email);
        return std::optional<AuthSession>(s);
    };
    struct Case {
        std::optional<AuthSession> account;
        QString initials;
        std::optional<QString> label;
    };
    // Several code points joined into one visible character. The initial has to be the whole
    // sequence; cutting after the first QChar would leave a broken half.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); // ZWJ family
    const Case cases[] = {
        {account(QStringLiteral("  ada   lovelace "), QStringLiteral("a@x.org")), QStringLiteral("AL"), QStringLiteral("ada   lovelace")},
        {account(QStringLiteral("grace"), std::nullopt), QStringLiteral("G"), QStringLiteral("grace")},
        {account(QStringLiteral("ada b c"), std::nullopt), QStringLiteral("AB"), QStringLiteral("ada b c")},
        {account(family + QStringLiteral("fam ily"), std::nullopt), family + QStringLiteral("I"), family + QStringLiteral("fam ily")},
        {account(QStringLiteral("   "), QStringLiteral("zoe@x.org")), QStringLiteral("Z"), QStringLiteral("zoe@x.org")},
        {account(std::nullopt, std::nullopt), QStringLiteral("?"), std::nullopt},
        {std::nullopt, QStringLiteral("?"), std::nullopt},
    };
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    for (const Case &c : cases) {
        EXPECT_EQ(desktopAccountInitials(c.account, localization.l10n()), c.initials);
        EXPECT_EQ(desktopAccountLabel(c.account, localization.l10n()), c.label);
    }
    // The name the embedded backend gives an owner it knows no name for reads in each language;
    // a driver's own name never does.
    const auto unnamed = account(QStringLiteral("Local driver"), QStringLiteral("driver@localhost"));
    EXPECT_EQ(desktopAccountLabel(unnamed, localization.l10n()), QStringLiteral("Local driver"));
    localization.setLocale(AppLocale::fromString(u"de"));
    EXPECT_EQ(desktopAccountLabel(unnamed, localization.l10n()), QStringLiteral("Lokaler Fahrer"));
    // The initials come from the translated label, not the stored name, which would have given
    // "LD".
    EXPECT_EQ(desktopAccountInitials(unnamed, localization.l10n()), QStringLiteral("LF"));
    EXPECT_EQ(desktopAccountLabel(account(QStringLiteral("grace"), std::nullopt), localization.l10n()), QStringLiteral("grace"));
    // Ten characters for a five-letter word: the expanded form gets five extra ones. The label
    // with a space in it comes back unchanged, as does a label when the flag is true.
    EXPECT_EQ(desktopSidebarBreakableLabel(QStringLiteral("Tasks"), false).size(), 10);
    EXPECT_EQ(desktopSidebarBreakableLabel(QStringLiteral("Tasks"), true), QStringLiteral("Tasks"));
    EXPECT_EQ(desktopSidebarBreakableLabel(QStringLiteral("Back tasks"), false), QStringLiteral("Back tasks"));
    EXPECT_TRUE(desktopSidebarLabelWraps(false, 1.5));
    EXPECT_FALSE(desktopSidebarLabelWraps(true, 1.5));
    // The limit of 220 is inclusive, and a true flag rules the sideways footer out even at 400.
    EXPECT_TRUE(desktopSidebarFooterSideways(false, 220));
    EXPECT_FALSE(desktopSidebarFooterSideways(false, 219));
    EXPECT_FALSE(desktopSidebarFooterSideways(true, 400));
}

TEST(DesktopShellLayoutStore, ReadsAndWritesAreClamped)
{
    FakePreferencesStore prefs;
    DesktopShellLayoutStore store(prefs);
    // Nothing is stored yet, so these are the defaults. Where nullopt is returned, a caller can
    // tell "never set" from a stored value. The chart order makes no such difference: unset and
    // stored empty both read as an empty list.
    EXPECT_EQ(store.readWidth(), 240);
    EXPECT_EQ(store.readInspectorWidth(), 300);
    EXPECT_FALSE(store.readCollapsed());
    EXPECT_FALSE(store.readInspectorCollapsed());
    EXPECT_TRUE(store.readLapVideoOverlays());
    EXPECT_TRUE(store.readLapMapSatellite());
    EXPECT_EQ(store.readLapVideoBandHeight(), std::nullopt);
    EXPECT_EQ(store.readLapChartOrder(), QStringList());
    EXPECT_EQ(store.readLapChannels(), std::nullopt);
    EXPECT_EQ(store.readHiddenComparisonGraphs(), std::nullopt);
    EXPECT_EQ(store.readCollapsedLapSections(), std::nullopt);
    EXPECT_EQ(store.readLapMapWidth(), 280);

    // Planted directly in the preferences to get past the clamp on writing, so the clamp on
    // reading is tested by itself: 500 reads as 320, 200 as 240, and 90 as 120.
    prefs.setReal(QStringLiteral("desktop.shell.sidebarWidth"), 500);
    prefs.setReal(QStringLiteral("desktop.shell.inspectorWidth"), 200);
    prefs.setReal(QStringLiteral("desktop.lapAnalysis.videoBandHeight"), 90);
    EXPECT_EQ(store.readWidth(), 320);
    EXPECT_EQ(store.readInspectorWidth(), 240);
    EXPECT_EQ(store.readLapVideoBandHeight(), 120);
    prefs.setReal(QStringLiteral("desktop.lapAnalysis.videoBandHeight"), 900);
    EXPECT_EQ(store.readLapVideoBandHeight(), 700);
    // A value of another type reads as absent.
    prefs.setString(QStringLiteral("desktop.shell.inspectorWidth"), QStringLiteral("wide"));
    // The default of 300, not the lower bound of 240, shows that the wrong type is treated as a
    // missing value and not as a small one.
    EXPECT_EQ(store.readInspectorWidth(), 300);

    // Checked through the raw preference, because readWidth clamps too and would hide an unclamped
    // 100 in storage.
    runTask(store.writeWidth(100));
    EXPECT_EQ(prefs.getReal(QStringLiteral("desktop.shell.sidebarWidth")), 240);
    runTask(store.writeLapMapWidth(1000));
    EXPECT_EQ(prefs.getReal(QStringLiteral("desktop.lapAnalysis.mapWidth")), 620);
    // A repeated channel keeps its first place and the order is not sorted: b, a, b is stored as
    // b, a.
    runTask(store.writeLapChannels({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(store.readLapChannels(), QStringList({QStringLiteral("b"), QStringLiteral("a")}));
    runTask(store.writeLapChartOrder({}));
    EXPECT_EQ(store.readLapChartOrder(), QStringList());
}

// A refused write must not surface as a failure to the caller: the task finishes, one warning
// names the preference, and the next read still gives the old value.
TEST(DesktopShellLayoutStore, RefusedWriteIsLoggedOnceAndCompletes)
{
    testing::LoggingTestScope logging;
    FakePreferencesStore prefs;
    prefs.setRefuseWrites(true);
    DesktopShellLayoutStore store(prefs);
    runTask(store.writeInspectorCollapsed(true));
    int warnings = 0;
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.scope == QStringLiteral("desktop.shell")) {
            ++warnings;
            EXPECT_EQ(entry.message, QStringLiteral("Could not persist a shell layout preference; it will revert at the next launch."));
            // value() throws if the entry has no fields, so a warning that fails to name its
            // preference fails the test too.
            EXPECT_EQ(entry.fields.value()["preference"], "inspector collapsed");
        }
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(store.readInspectorCollapsed());
}

// Preferences whose every write fails with an exception, as a store that cannot reach its file.
class ThrowingPreferences final : public MapPreferencesStore {
protected:
    // Throws instead of returning false, which sends the store down its exception path and not the
    // refusal path of the test above.
    bool persist(const nlohmann::ordered_json &) override { throw std::runtime_error("disk gone"); }
};

// The exception has to stay inside the store, since one leaving runTask would fail the test. The
// log gets the bare type name, without "std::" and without the "disk gone" text.
TEST(DesktopShellLayoutStore, AWriteThatThrowsIsLoggedWithTheErrorsTypeByName)
{
    testing::LoggingTestScope logging;
    ThrowingPreferences prefs;
    DesktopShellLayoutStore store(prefs);
    runTask(store.writeWidth(300));
    std::vector<Json> told;
    for (const DiagnosticLogEntry &entry : logging.entries()) {
        if (entry.scope == QStringLiteral("desktop.shell") && entry.fields)
            told.push_back(*entry.fields);
    }
    // ASSERT, not EXPECT, because told[0] below would be out of bounds on an empty vector.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].at("error"), "runtime_error");
}

} // namespace
} // namespace quintrel
