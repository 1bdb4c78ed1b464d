/*
 * Tests the manage panel in two stages: first the plain functions that choose layout, row widths
 * and camera roles, then the widget built from them. ManagePanelRig holds a fixed set of clips and
 * a log; a test edits its inputs, passes them on with show or setInputs, and compares the widgets
 * found by object name. Clicks and sent mouse events end up in the log as action, group and
 * chapter, which shows the recording a control acts on. Several tests apply a second set of inputs
 * to the same panel, because rows must survive an update with their identity, focus and button
 * positions intact.
 */
#include "apps/desktop/features/session_video/presentation/session_video_manage_panel.h"
#include "apps/desktop/features/session_video/session_video_clip_assignment.h"
#include "apps/desktop/features/session_video/session_video_manage_layout.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QVariantAnimation>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The table needs enough width and a text scale of at most 1.3; failing either one gives the list.
TEST(SessionVideoManageLayout, TableUntilTheWidthOrTheTextScaleNoLongerFitsIt)
{
    // The audio column and the third action slot together add 92 to the least width, from 734 to
    // 826.
    EXPECT_EQ(sessionVideoManageTableMinWidth(true, 3), 826);
    EXPECT_EQ(sessionVideoManageTableMinWidth(false, 2), 734);
    EXPECT_EQ(sessionVideoManageActionSlots(true), 3);
    EXPECT_EQ(sessionVideoManageActionSlots(false), 2);
    using L = SessionVideoManageLayout;
    // A width without a value means there is no limit, so just the text scale can then force the
    // list. Width 800 sits between the two minimums and is a table because the audio column is
    // off.
    const struct {
        std::optional<double> width;
        double scale;
        bool audio;
        L layout;
    } cases[] = {
        {826, 1.0, true, L::table},       // exactly the least width
        {825.9, 1.0, true, L::list},
        {734, 1.0, false, L::table},
        {733, 1.0, false, L::list},
        {800, 1.0, false, L::table},      // wide enough without the audio column
        {2000, 1.3, true, L::table},      // exactly 1.3 keeps the table
        {2000, 1.31, true, L::list},
        {std::nullopt, 1.0, true, L::table}, // unbounded
        {std::nullopt, 2.0, true, L::list},
    };
    for (const auto &c : cases) {
        // The slot count follows from the audio flag, so each case is measured against the
        // matching minimum: 826 with three slots, 734 with two.
        const int slots = sessionVideoManageActionSlots(c.audio);
        EXPECT_EQ(sessionVideoManageLayoutFor(c.width, c.scale, c.audio, slots), c.layout)
            << c.width.value_or(-1) << " at " << c.scale << (c.audio ? " with audio" : "");
    }
}

// The expected picker widths are 30 percent of the row, held between 88 and 160: a row of 200
// would give 60 and gets 88, one of 600 would give 180 and gets 160. The row is wide when picker
// and fixed parts together fit its width.
TEST(SessionVideoManageLayout, AListRowKeepsItsActionsOnlyWhenTheyFitAndDegreesWrap)
{
    const struct {
        double width;
        bool audio;
        bool sound;
        double picker;
        bool wide;
    } rows[] = {
        {200, false, false, 88, false},   // picker clamped up to 88
        {408, false, false, 122.4, true}, // 122.4 + 120 + 160 = 402.4
        {400, true, true, 120, false},    // 40 + 120 + 160 + 160 = 480
        {600, true, true, 160, true},     // picker clamped to 160: 40 + 160 + 160 + 160 = 520
    };
    for (const auto &r : rows) {
        const SessionVideoManageListRow row = sessionVideoManageListRowFor(r.width, r.audio, r.sound);
        EXPECT_DOUBLE_EQ(row.pickerMaxWidth, r.picker) << r.width;
        EXPECT_EQ(row.wide, r.wide) << r.width;
    }
    // Turns wrap in both directions: 5 leaves 1 and reads 90, while -1 reads 270. A bare remainder
    // in C++ would give -1 and thus a negative angle.
    const struct {
        qint64 turns;
        int degrees;
    } turns[] = {{0, 0}, {1, 90}, {3, 270}, {4, 0}, {5, 90}, {-1, 270}};
    for (const auto &t : turns)
        EXPECT_EQ(sessionVideoClipRotationDegrees(t.turns), t.degrees) << t.turns;
}

// A camera role stores the slot's id, not its position. The ids here have gaps, so a mix-up of the
// two would show.
TEST(SessionVideoClipAssignment, AStaleCameraReadsNoneAndTheMenuFollowsTheSlots)
{
    using A = SessionVideoClipAssignment;
    const QList<int> slots {4, 7, 9};
    // Slot 5 is not in the list, so the role falls back to off. An automatic background has no
    // slot and passes through unchanged.
    EXPECT_EQ(normalizedSessionVideoClipAssignment(A::camera(5), slots), A::off());
    EXPECT_EQ(normalizedSessionVideoClipAssignment(A::camera(7), slots), A::camera(7));
    EXPECT_EQ(normalizedSessionVideoClipAssignment(A::automaticBackground(), slots), A::automaticBackground());
    // The choices are off, background and then one camera per slot, in slot order.
    EXPECT_EQ(sessionVideoClipAssignmentChoices(A::off(), slots),
        (QList<A> {A::off(), A::background(), A::camera(4), A::camera(7), A::camera(9)}));
    // An automatic background offers no "None" and keeps its own value under "Background".
    EXPECT_EQ(sessionVideoClipAssignmentChoices(A::automaticBackground(), {}), (QList<A> {A::automaticBackground()}));
    // The number shown to the user is the position counted from 1: slot 9 is the third entry and
    // reads 3. An unknown slot has no number.
    EXPECT_EQ(sessionVideoClipCameraNumber(A::camera(9), slots), 3);
    EXPECT_EQ(sessionVideoClipCameraNumber(A::camera(5), slots), std::nullopt);
    // The two backgrounds stay different values although they share a label, since one of them
    // offers no "None".
    EXPECT_NE(A::background(), A::automaticBackground());
}

// Each segment lasts ten seconds. Chapters of one group started ten seconds apart therefore join
// without a gap, like the "gopro" chapters at 0, 10'000 and 20'000.
SessionVideoSegment clipSegment(const QString &group, qint64 chapter, qint64 startMs, const QString &file)
{
    SessionVideoSegment s;
    s.groupId = group;
    s.chapterIndex = chapter;
    s.sessionStartMs = startMs;
    s.sessionEndMs = startMs + 10'000;
    s.localPath = "/footage/" + file;
    s.sourceFileName = file;
    return s;
}

// A three-chapter recording kept in the session, a linked clip on a disconnected drive, and a
// rotated, mirrored phone clip.
struct ManagePanelRig {
    // The localization must come before the panel, which takes its texts in its constructor. The
    // flag between them sets the locale in time.
    LocalizationService localization;
    bool english = (localization.setLocale(AppLocale {"en", {}, {}}), true);
    SessionVideoManagePanel panel {localization.l10n()};
    QStringList calls;
    SessionVideoManagePanelInputs inputs;

    ManagePanelRig()
    {
        // Five quarter turns are 450 degrees, which has to read as 90. A value above 3 checks that
        // the panel wraps it before showing it.
        SessionVideoSegment phone = clipSegment("phone", 1, 40'000, "VID_1.mp4");
        phone.rotationQuarterTurns = 5;
        phone.mirrorImage = true;
        // Stored as they arrived, groups interleaved: the rows follow the clip order.
        inputs.segments = {clipSegment("gopro", 1, 0, "GX010001.MP4"), phone, clipSegment("gopro", 2, 10'000, "GX020001.MP4"),
            clipSegment("drive", 1, 20'000, "DJI_0001.MP4"), clipSegment("gopro", 3, 20'000, "GX030001.MP4")};
        inputs.clipOrder = {"gopro", "drive", "phone"};
        // Slot 3 is shown as camera 1 and slot 8 as camera 2, so a label that used the id itself
        // would fail.
        inputs.cameraSlots = {3, 8};
        inputs.selectedGroup = "drive";
        // The three groups cover an automatic background, a valid camera and a camera whose slot
        // is not in cameraSlots.
        inputs.assignmentFor = [](const SessionVideoSegment &s) {
            if (s.groupId == "gopro")
                return SessionVideoClipAssignment::automaticBackground();
            if (s.groupId == "drive")
                return SessionVideoClipAssignment::camera(8);
            return SessionVideoClipAssignment::camera(5); // a slot the layout no longer has
        };
        // Each group has another origin, and the origin decides what a row says about storage and
        // whether it offers a copy.
        inputs.originFor = [](const SessionVideoSegment &s) {
            return s.groupId == "gopro" ? SessionVideoClipOrigin::managed
                : s.groupId == "drive"  ? SessionVideoClipOrigin::linkedUnavailable
                                        : SessionVideoClipOrigin::linked;
        };
        inputs.syncStatusFor = [](const SessionVideoSegment &) { return SessionVideoClipSyncStatus::nativelyAligned; };
        // Builds a handler that logs action, group and chapter, such as "delete:gopro:1". The
        // chapter matters because one row stands for several segments. Keeping the bare pointer is
        // fine as long as string literals are passed, which live as long as the program.
        const auto record = [this](const char *what) {
            return [this, what](const SessionVideoSegment &s) {
                calls.append(QStringLiteral("%1:%2:%3").arg(what, s.groupId).arg(s.chapterIndex));
            };
        };
        inputs.select = record("select");
        inputs.remove = record("delete");
        inputs.rotate = record("rotate");
        inputs.mirror = record("mirror");
        inputs.copy = record("copy");
        // A role without a camera is logged with -1 in place of the slot.
        inputs.assign = [this](const SessionVideoSegment &s, const SessionVideoClipAssignment &a) {
            calls.append("assign:" + s.groupId + ":" + sessionVideoClipAssignmentKindText(a.kind) + ":"
                + QString::number(a.cameraSlot.value_or(-1)));
        };
    }
    // The size is set before the inputs, so the panel already has the width under test when the
    // rows are filled. Calling it again passes on whatever a test has changed in the inputs since.
    void show(int width)
    {
        panel.resize(width, 600);
        panel.show();
        panel.setInputs(inputs);
    }
    // Without a type argument this finds a widget of whatever class bears the name, which is
    // enough for checks of presence or properties.
    template <typename T = QWidget>
    T *find(const QString &key) const
    {
        return panel.findChild<T *>(key);
    }
    // Checked entries get a trailing star, so one list comparison covers the order, the texts and
    // the current choice. The button must exist and have a menu, since neither pointer is tested.
    QStringList menuOf(const QString &key) const
    {
        QStringList entries;
        for (QAction *action : find<QToolButton>(key)->menu()->actions())
            entries.append(action->text() + (action->isChecked() ? "*" : ""));
        return entries;
    }
};

// The width of 1000 lies above both least widths, 734 and 826, so this is the table.
TEST(SessionVideoManagePanel, TheTableShowsOneRowPerRecordingWithItsRoleStorageAndActions)
{
    ManagePanelRig rig;
    const auto &l10n = rig.localization.l10n();
    rig.show(1000);
    EXPECT_EQ(rig.panel.layout(), SessionVideoManageLayout::table);
    EXPECT_TRUE(rig.find("session-video-manage-table-header"));
    // The heading still exists in the table but is hidden, so the check is on visibility and not
    // on a missing widget.
    EXPECT_FALSE(rig.find("session-video-manage-heading")->isVisibleTo(&rig.panel));
    // Three chapters are one row, acting on the first chapter in arrival order.
    EXPECT_EQ(rig.panel.findChildren<QWidget *>("session-video-manage-clip-gopro").size(), 1);
    QStringList rows;
    // Rows are recognised by their "selected" property, which is valid on a row whether it holds
    // true or false. The result must follow clipOrder, not the interleaved order of the segments.
    for (const QWidget *widget : rig.panel.findChildren<QWidget *>()) {
        if (widget->property("selected").isValid())
            rows.append(widget->objectName());
    }
    EXPECT_EQ(rows, (QStringList {"session-video-manage-clip-gopro", "session-video-manage-clip-drive",
                        "session-video-manage-clip-phone"}));
    rig.find<QToolButton>("session-video-manage-delete-gopro")->click();
    rig.find<QToolButton>("session-video-manage-rotate-phone")->click();
    // A managed clip offers no copy and says where it is; a disconnected drive still offers it.
    EXPECT_FALSE(rig.find("session-video-manage-copy-gopro"));
    rig.find<QToolButton>("session-video-manage-copy-drive")->click();
    EXPECT_EQ(rig.calls, (QStringList {"delete:gopro:1", "rotate:phone:1", "copy:drive:1"}));
    // Without a copy service no row offers a copy that would do nothing.
    {
        // An empty function stands for a service that is not there. The rotate button is checked
        // as well, so the missing copy buttons cannot be explained by a missing row.
        ManagePanelRig bare;
        bare.inputs.copy = {};
        bare.show(1000);
        EXPECT_FALSE(bare.find("session-video-manage-copy-drive"));
        EXPECT_FALSE(bare.find("session-video-manage-copy-phone"));
        EXPECT_TRUE(bare.find("session-video-manage-rotate-phone"));
    }
    // The labels are collected once for the three checks below. The list holds plain pointers, so
    // it must not be used after the rows are rebuilt.
    const QList<QLabel *> texts = rig.panel.findChildren<QLabel *>();
    const auto shows = [&](const QString &text) {
        return std::any_of(texts.cbegin(), texts.cend(), [&](const QLabel *label) { return label->text() == text; });
    };
    EXPECT_TRUE(shows(l10n.desktopVideoStorageManaged()));
    EXPECT_TRUE(shows(l10n.desktopVideoDriveDisconnected()));
    EXPECT_TRUE(shows(l10n.videoSyncStatusInSync()));
    // Roles: the automatic background has no "None"; a stale camera slot reads "None".
    EXPECT_EQ(rig.find<QToolButton>("session-video-manage-assignment-gopro")->text(), l10n.videoOverlaySlotBackground());
    // There is no "None" entry, and the star stands at "Background" because the automatic value
    // takes that place in the menu.
    EXPECT_EQ(rig.menuOf("session-video-manage-assignment-gopro"),
        (QStringList {l10n.videoOverlaySlotBackground() + "*", l10n.videoOverlaySlotCamera(1), l10n.videoOverlaySlotCamera(2)}));
    EXPECT_EQ(rig.find<QToolButton>("session-video-manage-assignment-drive")->text(), l10n.videoOverlaySlotCamera(2));
    EXPECT_EQ(rig.menuOf("session-video-manage-assignment-phone").front(), l10n.videoOverlaySlotNone() + "*");
    // Entry 2 follows "None" and "Background", so it is the first camera, and the log must carry
    // its slot id 3 and not the number 1.
    rig.find<QToolButton>("session-video-manage-assignment-phone")->menu()->actions().at(2)->trigger();
    EXPECT_EQ(rig.calls.last(), "assign:phone:SessionVideoClipAssignmentKind.camera:3");
    // Rotated five quarter turns reads 90°, on the button's badge too; an unturned clip has none.
    EXPECT_EQ(rig.find<QToolButton>("session-video-manage-rotate-phone")->toolTip(), l10n.videoClipRotatedBadge(90));
    auto *degrees = rig.find<QLabel>("session-video-manage-rotate-badge-phone");
    ASSERT_NE(degrees, nullptr);
    EXPECT_EQ(degrees->text(), "90");
    // The badge's geometry is in its parent's coordinates, so this check takes the badge to be a
    // direct child of the button.
    EXPECT_TRUE(rig.find("session-video-manage-rotate-phone")->rect().contains(degrees->geometry()));
    EXPECT_FALSE(rig.find("session-video-manage-rotate-badge-gopro"));
    EXPECT_TRUE(rig.find<QToolButton>("session-video-manage-mirror-phone")->isChecked());
    // The flip icon is filled while mirrored, outlined otherwise.
    EXPECT_EQ(rig.find("session-video-manage-mirror-phone")->property("iconName"), "flip");
    EXPECT_EQ(rig.find("session-video-manage-mirror-gopro")->property("iconName"), "flip_outlined");
    EXPECT_TRUE(rig.find("session-video-manage-clip-drive")->property("selected").toBool());
    // Reads the row's own background from its palette. Transparent means not selected.
    const auto shade = [&](const char *group) { return rig.find(QStringLiteral("session-video-manage-clip-") + group)->palette().color(QPalette::Window); };
    // Shown first, the selected row stands in the secondary container at once.
    EXPECT_EQ(shade("drive"), DesktopColors::of(DesktopColors::secondaryContainer));
    EXPECT_EQ(shade("phone").alpha(), 0);
    // Nothing fades on the first display, as there is no earlier look to fade from.
    EXPECT_FALSE(rig.find("session-video-manage-clip-drive")->findChild<QVariantAnimation *>("session-video-manage-row-fade"));

    QWidget *row = rig.find("session-video-manage-clip-phone");
    // The release is sent straight to the row, close to its corner and away from the buttons. It
    // selects without a press before it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
    EXPECT_EQ(rig.calls.last(), "select:phone:1");
    // Another selection fades both rows over 200 ms, from the look each had.
    rig.inputs.selectedGroup = "phone";
    rig.panel.setInputs(rig.inputs);
    for (const char *group : {"phone", "drive"}) {
        auto *fade = rig.find(QStringLiteral("session-video-manage-clip-") + group)->findChild<QVariantAnimation *>("session-video-manage-row-fade");
        ASSERT_NE(fade, nullptr) << group;
        EXPECT_EQ(fade->duration(), 200);
        // Jumping to the end applies the final colours at once, so the test need not wait 200 ms.
        fade->setCurrentTime(fade->duration());
    }
    EXPECT_EQ(shade("phone"), DesktopColors::of(DesktopColors::secondaryContainer));
    EXPECT_EQ(shade("drive").alpha(), 0);
    // This row was unselected before and after, so it gets no animation.
    EXPECT_FALSE(rig.find("session-video-manage-clip-gopro")->findChild<QVariantAnimation *>("session-video-manage-row-fade"));
}

// Updates must reuse widgets. Rebuilding the rows would drop the keyboard focus from the button
// the user is on, so the test compares pointers and not just names.
TEST(SessionVideoManagePanel, AChangedModelKeepsTheRowsAndTheFocusAndShowsWhatChanged)
{
    ManagePanelRig rig;
    const auto &l10n = rig.localization.l10n();
    rig.show(1000);
    QApplication::setActiveWindow(&rig.panel);
    const QStringList keys {"session-video-manage-clip-gopro", "session-video-manage-clip-drive",
        "session-video-manage-clip-phone", "session-video-manage-rotate-drive", "session-video-manage-assignment-drive"};
    // Holds the widgets as they were before the update, in the same order as keys; index 1 is the
    // row of "drive" and is used again further down.
    QList<QWidget *> before;
    for (const QString &key : keys)
        before.append(rig.find(key));
    auto *rotate = rig.find<QToolButton>("session-video-manage-rotate-drive");
    rotate->setFocus();
    ASSERT_EQ(rig.panel.focusWidget(), rotate);

    // The second row's recording is turned and synced by hand; the third is turned back.
    for (SessionVideoSegment &segment : rig.inputs.segments) {
        if (segment.groupId == "drive")
            segment.rotationQuarterTurns = 1;
        if (segment.groupId == "phone")
            segment.rotationQuarterTurns = 0;
    }
    rig.inputs.syncStatusFor = [](const SessionVideoSegment &s) {
        return s.groupId == "drive" ? SessionVideoClipSyncStatus::manual : SessionVideoClipSyncStatus::nativelyAligned;
    };
    rig.panel.setInputs(rig.inputs);
    // deleteLater takes effect when its event is handled. Sending these events now makes sure that
    // a widget found afterwards is a kept or new one, not one about to go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(rig.find(keys[i]), before[i]) << keys[i].toStdString();
    EXPECT_EQ(rig.panel.focusWidget(), rotate);
    EXPECT_EQ(rotate->toolTip(), l10n.videoClipRotatedBadge(90));
    // The rotate button is checked while the clip is turned, here by one quarter.
    EXPECT_TRUE(rotate->isChecked());
    ASSERT_TRUE(rig.find<QLabel>("session-video-manage-rotate-badge-drive"));
    EXPECT_EQ(rig.find<QLabel>("session-video-manage-rotate-badge-drive")->text(), "90");
    EXPECT_FALSE(rig.find("session-video-manage-rotate-badge-phone"));
    // Empty labels are left out, so the list holds what the row really says. Checking that the old
    // status is gone shows that the label was updated, not joined by a second one.
    const auto syncTexts = [&](const QString &row) {
        QStringList texts;
        for (const QLabel *label : rig.find(row)->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts.append(label->text());
        return texts;
    };
    EXPECT_TRUE(syncTexts("session-video-manage-clip-drive").contains(l10n.videoSyncStatusManual()));
    EXPECT_FALSE(syncTexts("session-video-manage-clip-drive").contains(l10n.videoSyncStatusInSync()));
    // The kept button acts on the recording as it is now.
    rotate->click();
    // The log was empty until now, so this proves both that the click arrived and that it arrived
    // once.
    EXPECT_EQ(rig.calls, (QStringList {"rotate:drive:1"}));

    // A recording that goes takes its row; one that comes gets a new row, in the model's order.
    rig.inputs.segments.removeIf([](const SessionVideoSegment &s) { return s.groupId == "gopro"; });
    rig.inputs.segments.append(clipSegment("cockpit", 1, 50'000, "C0001.MP4"));
    // "drive" moves from second to last place, so its kept row must be moved and not just left
    // where it was.
    rig.inputs.clipOrder = {"phone", "cockpit", "drive"};
    rig.panel.setInputs(rig.inputs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(rig.find("session-video-manage-clip-gopro"));
    EXPECT_EQ(rig.find("session-video-manage-clip-drive"), before[1]);
    EXPECT_EQ(rig.panel.focusWidget(), rotate);
    QStringList rows;
    // The order is read from the layout. The panel's child list follows creation and parenting, so
    // it would not show that a kept row has moved.
    auto *column = qobject_cast<QVBoxLayout *>(rig.find<QScrollArea>("session-video-manage-rows")->widget()->layout());
    // The condition skips spacers and widgets that are not rows.
    for (int i = 0; i < column->count(); ++i)
        if (QWidget *widget = column->itemAt(i)->widget(); widget && widget->property("selected").isValid())
            rows.append(widget->objectName());
    EXPECT_EQ(rows, (QStringList {"session-video-manage-clip-phone", "session-video-manage-clip-cockpit",
                        "session-video-manage-clip-drive"}));
}

// Walks one panel through its states in turn: narrow list, table after growing, list again through
// large text, and finally disabled. Each step builds on the one before, so their order matters.
TEST(SessionVideoManagePanel, NarrowOrLargeTextStacksTheRowsAndADisabledPanelTakesNoAction)
{
    ManagePanelRig rig;
    rig.show(380);
    EXPECT_EQ(rig.panel.layout(), SessionVideoManageLayout::list);
    EXPECT_TRUE(rig.find("session-video-manage-heading")->isVisibleTo(&rig.panel));
    EXPECT_FALSE(rig.find("session-video-manage-table-header"));
    // Narrow rows keep only the more-actions button, whose badge says how the clip is turned.
    EXPECT_FALSE(rig.find("session-video-manage-rotate-phone"));
    // At 380 the picker gets 114, and 114 + 120 + 160 = 394 does not fit, so the single actions
    // give way to one button.
    ASSERT_TRUE(rig.find("session-video-manage-more-phone"));
    EXPECT_EQ(rig.find<QLabel>("session-video-manage-more-badge-phone")->text(), "90");
    EXPECT_FALSE(rig.find("session-video-manage-more-badge-gopro"));
    // Its sheet: the rotation under "Rotate", the mirror checked, delete in the error colour.
    rig.find<QToolButton>("session-video-manage-more-phone")->click();
    // The menu is looked up after click() has returned, so opening it must not block until it is
    // closed.
    auto *sheet = rig.panel.findChild<QMenu *>("session-video-manage-more-sheet-phone");
    ASSERT_NE(sheet, nullptr);
    const auto entryOf = [&](const char *action) {
        return sheet->findChild<QWidget *>(QStringLiteral("session-video-manage-%1-phone-entry").arg(action));
    };
    ASSERT_TRUE(entryOf("rotate") && entryOf("mirror") && entryOf("delete"));
    EXPECT_EQ(entryOf("rotate")->findChild<QLabel *>("session-video-manage-sheet-subtitle")->text(),
        rig.localization.l10n().videoClipRotatedBadge(90));
    EXPECT_NE(entryOf("mirror")->findChild<QLabel *>("session-video-manage-sheet-check"), nullptr);
    EXPECT_EQ(entryOf("delete")->findChild<QLabel *>("session-video-manage-sheet-subtitle"), nullptr);
    EXPECT_EQ(entryOf("delete")->findChild<QLabel *>("session-video-manage-sheet-title")->palette().color(QPalette::WindowText),
        QColor(DesktopColors::of(DesktopColors::error)));
    QWidget *remove = entryOf("delete");
    const QPointF inside(remove->width() / 2.0, remove->height() / 2.0);
    // The entries are widgets inside the menu, so the release goes to the entry itself, at its
    // centre. It must run the action once and close the menu.
    QMouseEvent up(QEvent::MouseButtonRelease, inside, remove->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(remove, &up);
    EXPECT_EQ(rig.calls, QStringList {"delete:phone:1"});
    EXPECT_FALSE(sheet->isVisible());
    // Emptied here so that the last check sees only what happens from now on.
    rig.calls.clear();

    // Growing the panel past the least table width turns it back into the table.
    rig.panel.resize(900, 600);
    // The resize alone has to switch the layout; no new inputs are set in between.
    EXPECT_EQ(rig.panel.layout(), SessionVideoManageLayout::table);
    // At 900 the width would still allow the table, so the list now comes from the scale of 1.5,
    // which is above 1.3.
    rig.inputs.textScale = 1.5;
    rig.panel.setInputs(rig.inputs);
    EXPECT_EQ(rig.panel.layout(), SessionVideoManageLayout::list);
    EXPECT_EQ(rig.panel.property("layout").toString(), "SessionVideoManageLayout.list");
    // Wide list rows carry their own actions.
    EXPECT_TRUE(rig.find("session-video-manage-rotate-phone"));

    rig.inputs.enabled = false;
    rig.panel.setInputs(rig.inputs);
    // The name prefix limits the check to the panel's own controls and passes over buttons that
    // carry other names.
    for (QToolButton *button : rig.panel.findChildren<QToolButton *>()) {
        if (button->objectName().startsWith("session-video-manage-")) {
            EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
        }
    }
    QWidget *row = rig.find("session-video-manage-clip-phone");
    // Without a focus policy the keyboard cannot reach the row either. The same release that
    // selected a row in the table test must now do nothing.
    EXPECT_EQ(row->focusPolicy(), Qt::NoFocus);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
    EXPECT_TRUE(rig.calls.isEmpty());
}

// Selecting a row must not shift its buttons. The test notes their positions before and after the
// selection and compares them.
TEST(SessionVideoManagePanel, ALongFileCaptionLeavesTheListRowsButtonsInPlaceWhateverIsSelected)
{
    // Chapters with long names: their caption is wider than the room a wide list row leaves it.
    ManagePanelRig rig;
    rig.inputs.segments = {clipSegment("gopro", 1, 0, "GX010001-front-bumper-camera-long-name.MP4"),
        clipSegment("gopro", 2, 10'000, "GX020001-front-bumper-camera-long-name.MP4"),
        clipSegment("phone", 1, 40'000, "VID_1.mp4")};
    rig.inputs.clipOrder = {"gopro", "phone"};
    rig.inputs.selectedGroup = "phone";
    rig.show(640);
    // 640 is below 734, so this is the list, yet 160 + 120 + 160 = 440 fits, so the row carries
    // its own buttons beside the caption.
    ASSERT_EQ(rig.panel.layout(), SessionVideoManageLayout::list);
    // Returns the left edges of the three buttons in panel coordinates and checks on the way that
    // none is cut off. Pending events and the row's layout are settled first, otherwise old
    // positions would be measured.
    const auto placed = [&] {
        QApplication::processEvents();
        QWidget *row = rig.find("session-video-manage-clip-gopro");
        row->layout()->activate();
        // What the row needs at least fits the row, so the layout squeezes nothing below its size.
        EXPECT_LE(row->layout()->minimumSize().width(), row->width());
        QList<int> lefts;
        for (const char *action : {"rotate", "mirror", "delete"}) {
            auto *button = rig.find<QToolButton>(QStringLiteral("session-video-manage-%1-gopro").arg(action));
            // ASSERT returns without a value and cannot be used in a lambda that returns a list,
            // hence EXPECT followed by a return by hand. The shorter list then also fails the
            // comparison.
            EXPECT_NE(button, nullptr) << action;
            if (!button)
                return lefts;
            // Inside its row, and the row inside the panel: nothing is pushed out of sight.
            const QRect inRow(button->mapTo(row, QPoint(0, 0)), button->size());
            EXPECT_TRUE(row->rect().contains(inRow)) << action << " lies outside its row";
            const QRect inPanel(button->mapTo(&rig.panel, QPoint(0, 0)), button->size());
            EXPECT_TRUE(rig.panel.rect().contains(inPanel)) << action << " lies outside the panel";
            lefts.append(inPanel.left());
        }
        return lefts;
    };
    const QList<int> before = placed();
    // The name carries no group, so this finds the first such label, which belongs to "gopro" as
    // the first in clipOrder.
    EXPECT_TRUE(rig.find<QLabel>("session-video-manage-clip-detail")->text().contains("GX010001"));
    rig.inputs.selectedGroup = "gopro";
    rig.panel.setInputs(rig.inputs);
    EXPECT_TRUE(rig.find("session-video-manage-clip-gopro")->property("selected").toBool());
    // The same positions in the same order, although the row is now the selected one.
    EXPECT_EQ(placed(), before);
}

// The panel must claim enough height for its rows, so that the page around it scrolls and not the
// list inside.
TEST(SessionVideoManagePanel, OnAPageThatScrollsTheRowsShowWhole)
{
    // As on the session page: the stage takes what it can, and the page scrolls when the window is short.
    ManagePanelRig rig;
    // 700 gives the list and 1000 the table, so both kinds of rows are measured.
    for (const int width : {700, 1000}) {
        QScrollArea page;
        page.setWidgetResizable(true);
        page.resize(width, 320);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *stage = new QWidget;
        // The stage keeps at least 240 of the 320 high window. At most 80 remain, too little for
        // three rows, so the content has to grow beyond the window.
        stage->setMinimumHeight(240);
        stage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(stage, 1);
        // A panel of its own, placed in the page; the rig lends just its texts and inputs. The
        // page takes ownership of the content and destroys it with each pass of the loop.
        auto *panel = new SessionVideoManagePanel(rig.localization.l10n());
        column->addWidget(panel);
        page.setWidget(content);
        page.show();
        panel->setInputs(rig.inputs);
        // The rows lay out first, then the panel and the page around them.
        for (int k = 0; k < 10; ++k)
            QApplication::processEvents();
        // Several rounds of events have run by now, since one layout change can ask for the next.
        auto *rows = panel->findChild<QScrollArea *>("session-video-manage-rows");
        ASSERT_NE(rows, nullptr);
        for (const char *group : {"gopro", "drive", "phone"}) {
            QWidget *row = panel->findChild<QWidget *>(QStringLiteral("session-video-manage-clip-") + group);
            ASSERT_NE(row, nullptr) << group;
            // A row squeezed below its minimum would still lie inside the viewport, so its height
            // is checked separately.
            EXPECT_GE(row->height(), row->minimumSizeHint().height()) << group << " at " << width;
            // Top and bottom inside the list's viewport and inside the panel, so nothing cuts it.
            for (QWidget *around : {rows->viewport(), static_cast<QWidget *>(panel)}) {
                // Measured once against the list's viewport and once against the panel, because
                // either could cut the row.
                const int top = row->mapTo(around, QPoint(0, 0)).y();
                EXPECT_GE(top, 0) << group << " at " << width;
                EXPECT_LE(top + row->height(), around->height())
                    << group << " at " << width << " is cut at " << around->height() << " in " << around->objectName().toStdString();
            }
        }
        // A maximum of 0 means the inner list has nothing to scroll.
        EXPECT_EQ(rows->verticalScrollBar()->maximum(), 0) << width;
    }
}

// The empty state depends on clips and recordings together: clearing the clips shows it, and a
// single recording removes it again.
TEST(SessionVideoManagePanel, NoClipsAndNoRecordingsShowTheEmptyStateWithoutAHeader)
{
    ManagePanelRig rig;
    // clipOrder still names the three groups, and an order without segments must not produce rows.
    rig.inputs.segments.clear();
    rig.show(1000);
    EXPECT_TRUE(rig.find("session-video-manage-empty"));
    EXPECT_FALSE(rig.find("session-video-manage-table-header"));

    // Recordings without clips still get the header and their rows, with the audio column.
    SessionAudioTrackFields f;
    f.id = "rec";
    f.fingerprint = "fp";
    f.durationUs = 1'000'000;
    f.label = "Helmet";
    SessionVideoManageAudio audio;
    audio.recordings = {SessionAudioTrack(f)};
    audio.clipSoundSettings = [](const SessionVideoSegment &) {};
    rig.inputs.audio = audio;
    // The same panel is shown again, so the empty state has to be taken down and the header put up
    // in its place.
    rig.show(1000);
    EXPECT_FALSE(rig.find("session-video-manage-empty"));
    EXPECT_TRUE(rig.find("session-video-manage-table-header"));
    EXPECT_TRUE(rig.find("session-track-audio-rec"));
    // With the audio column and three action slots the table needs 826.
    rig.show(820);
    // 820 would be enough without audio, where 734 suffices, so the list here is due to the audio
    // column.
    EXPECT_EQ(rig.panel.layout(), SessionVideoManageLayout::list);
}

} // namespace
} // namespace quintrel
