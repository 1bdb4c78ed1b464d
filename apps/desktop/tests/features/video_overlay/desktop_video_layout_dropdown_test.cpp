/*
 * Tests the layout dropdown against an in-memory set of choices, covering both the entry list and
 * the widget built on it. The fake hands out plain fields that a test may change at will, and it
 * records the id of every layout chosen. The widget does not see such a change until refresh() is
 * called, so tests edit the fake first and refresh afterwards. What a user would do is then
 * checked through the recorded ids.
 */
#include "apps/desktop/features/video_overlay/desktop_video_layout_dropdown.h"

#include "quintrel_l10n/l10n/generated/app_localizations_en.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <functional>

namespace quintrel {
namespace {

SessionVideoLayoutDocument layout(const QString &id, const QString &name,
    VideoOverlayLayoutOrientation orientation = VideoOverlayLayoutOrientation::portrait)
{
    SessionVideoLayoutDocument document(id);
    document.name = name;
    document.orientation = orientation;
    return document;
}

class FakeChoices final : public SessionVideoLayoutChoices {
public:
    SessionVideoLayoutDocument defaultLayoutForFootage() const override { return defaultLayout; }
    QList<SessionVideoLayoutDocument> builtInLayoutsForFootage() const override { return builtIns; }
    QList<SessionVideoLayoutDocument> userLayoutsForFootage() const override { return own; }
    SessionVideoLayoutDocument currentLayout() const override { return current; }
    bool isCompositionLoaded() const override { return loaded; }
    void chooseLayout(const SessionVideoLayoutDocument &layout) override
    {
        // The hook runs while the argument is still only a reference, and the id is read
        // afterwards. A caller that passes a reference into its own entry list would have it
        // invalidated if the hook rebuilds that list.
        if (whileChoosing)
            whileChoosing();
        chosen.append(layout.id);
    }

    SessionVideoLayoutDocument defaultLayout = layout(QStringLiteral("default"), QStringLiteral("Stored name"));
    // The stored name "v" differs from the expected label "Vertical", so a test can tell a
    // localized label from a stored one. The second built-in is expected under its stored name.
    QList<SessionVideoLayoutDocument> builtIns {layout(QStringLiteral("builtin:vertical"), QStringLiteral("v")),
        layout(QStringLiteral("builtin:unnamed"), QStringLiteral("Unnamed built-in"))};
    QList<SessionVideoLayoutDocument> own {layout(QStringLiteral("layout-1"), QStringLiteral("Kart day"))};
    // This id is in none of the other lists, so the layout has to be added as an extra last entry.
    SessionVideoLayoutDocument current = layout(QStringLiteral("layout-9"), QStringLiteral("Wide one"), VideoOverlayLayoutOrientation::landscape);
    bool loaded = true;
    QStringList chosen;
    // Runs before the choice is read, as a model that tells its dropdown at once.
    std::function<void()> whileChoosing;
};

QStringList labels(const QList<VideoLayoutDropdownEntry> &entries)
{
    QStringList out;
    for (const VideoLayoutDropdownEntry &entry : entries)
        out.append(entry.label);
    return out;
}

TEST(DesktopVideoLayoutDropdown, ListsDefaultBuiltInsOwnThenTheCurrentLayout)
{
    const AppLocalizationsEn en;
    FakeChoices choices;
    EXPECT_EQ(labels(videoLayoutDropdownEntries(choices, en)),
        (QStringList {QStringLiteral("Default"), QStringLiteral("Vertical"), QStringLiteral("Unnamed built-in"),
            QStringLiteral("Kart day"), QStringLiteral("Wide one")}));

    // An own layout that is the default is listed once, first; a current layout already listed
    // stays where it was.
    choices.defaultLayout = choices.own[0];
    // Default, own and current now share the id layout-1, so five entries shrink to three.
    choices.current = choices.own[0];
    EXPECT_EQ(labels(videoLayoutDropdownEntries(choices, en)),
        (QStringList {QStringLiteral("Kart day"), QStringLiteral("Vertical"), QStringLiteral("Unnamed built-in")}));
}

TEST(DesktopVideoLayoutDropdown, ShowsTheCurrentLayoutAndChoosesOnlyOnceLoaded)
{
    const AppLocalizationsEn en;
    FakeChoices choices;
    choices.loaded = false;
    DesktopVideoLayoutDropdown dropdown(choices, en, QStringLiteral("desktop-session-layout-picker"));
    EXPECT_EQ(dropdown.objectName(), QStringLiteral("desktop-session-layout-picker"));
    EXPECT_EQ(dropdown.currentText(), QStringLiteral("Wide one"));
    EXPECT_FALSE(dropdown.isEnabled());

    choices.loaded = true;
    dropdown.refresh();
    EXPECT_TRUE(dropdown.isEnabled());
    dropdown.show();
    dropdown.setFocus();
    // Keys move the selection of a closed combo box and activate the entry.
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    // Home moves the selection from "Wide one", the last entry, to index 0. The key must change
    // the index, since a combo box already on its first entry would activate nothing.
    QApplication::sendEvent(&dropdown, &home);
    EXPECT_EQ(choices.chosen, QStringList {QStringLiteral("default")});
    // The fake leaves current at layout-9 after a choice, so this refresh runs with a current
    // layout other than the one just picked.
    dropdown.refresh();
    EXPECT_EQ(choices.chosen.size(), 1); // refreshing never chooses
}

// The lap page's model tells its dropdown of the choice before the page reads the choice itself.
TEST(DesktopVideoLayoutDropdown, AChoiceThatRefreshesTheDropdownIsStillReadWhole)
{
    const AppLocalizationsEn en;
    FakeChoices choices;
    DesktopVideoLayoutDropdown dropdown(choices, en, QStringLiteral("desktop-session-layout-picker"));
    choices.whileChoosing = [&] {
        // Replacing the list drops layout-1 in the middle of its own choice, yet layout-1 is still
        // the id expected below.
        choices.own = {layout(QStringLiteral("layout-2"), QStringLiteral("Rain day"))};
        dropdown.refresh();
    };
    const int kartDay = dropdown.findText(QStringLiteral("Kart day"));
    // findText returns -1 when nothing matches, and that must not be emitted as an index.
    ASSERT_GE(kartDay, 0);
    Q_EMIT dropdown.activated(kartDay);
    EXPECT_EQ(choices.chosen, QStringList {QStringLiteral("layout-1")});
}

} // namespace
} // namespace quintrel
