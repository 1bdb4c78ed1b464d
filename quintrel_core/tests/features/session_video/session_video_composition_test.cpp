/*
 * Checks the composition value, which records how a session's clips are laid out, and the rules
 * that read it together with the segment list. The first tests cover lookup, emptiness, copying,
 * equality and hashing. The later ones cover arrival order, conversion of old off rows, the choice
 * of background, and the filling of camera elements. The background is resolved first and then
 * passed on to the stint and element rules, since a group used there is not placed automatically
 * as well. Rules that find nothing to change must return the very same composition, which
 * isSameValueAs detects and plain equality would not.
 */
#include "quintrel_core/features/session_video/domain/session_video_composition.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

QString text(const char *s) { return QString::fromUtf8(s); }

SessionVideoCompositionFields sampleFields()
{
    // Element 2 has two assignment rows and two boxes, so that lookup order matters and swapping
    // rows makes a real difference. Element 5 has a row that names no group.
    SessionVideoCompositionFields f;
    f.layoutId = text("builtin:classic");
    f.layoutOverride = Json::parse(R"({"widgets":[{"type":"camera"}]})");
    f.backgroundClipGroupId = text("bg");
    f.slotAssignments = {{2, text("a")}, {5, std::nullopt}, {2, text("b")}};
    f.offClipGroupIds = {text("off")};
    f.slotBoxes = {{2, {0.1, 0.2, 0.3, 0.4}}, {2, {0, 0, 1, 1}}};
    f.clipOrder = {text("bg"), text("a")};
    return f;
}

TEST(SessionVideoComposition, LooksUpTheFirstRowOfAnElement)
{
    const SessionVideoComposition c(sampleFields());
    // Row order decides: the first row for element 2 says a, so the later b is ignored.
    EXPECT_EQ(c.clipGroupIdForSlot(2), text("a"));
    // A row without a group and a missing row give the same answer here, so a caller that must
    // tell them apart has to read the rows.
    EXPECT_EQ(c.clipGroupIdForSlot(5), std::nullopt);
    EXPECT_EQ(c.clipGroupIdForSlot(9), std::nullopt);
    EXPECT_EQ(c.boxForSlot(2), (OverlayBoundsPlacement {0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(c.boxForSlot(5), std::nullopt);
    EXPECT_TRUE(c.clipIsOff(text("off")));
    EXPECT_FALSE(c.clipIsOff(text("a")));
}

TEST(SessionVideoComposition, IsEmptyOnlyWithNothingSet)
{
    EXPECT_TRUE(SessionVideoComposition().isEmpty());
    // Each setter fills a single field. An empty JSON object and a row without a group still count
    // as set, because presence matters and not content.
    const QList<std::function<void(SessionVideoCompositionFields &)>> setters = {
        [](auto &f) { f.layoutId = text("x"); },
        [](auto &f) { f.layoutOverride = Json::object(); },
        [](auto &f) { f.backgroundClipGroupId = text("x"); },
        [](auto &f) {
            f.slotAssignments = {{0, std::nullopt}};
        },
        [](auto &f) { f.offClipGroupIds = {text("x")}; },
        [](auto &f) {
            f.slotBoxes = {{0, {0, 0, 1, 1}}};
        },
        [](auto &f) { f.clipOrder = {text("x")}; },
    };
    for (qsizetype i = 0; i < setters.size(); ++i) {
        SessionVideoCompositionFields f;
        setters[i](f);
        EXPECT_FALSE(SessionVideoComposition(f).isEmpty()) << i;
    }
}

TEST(SessionVideoComposition, CopyWithReplacesOnlyWhatIsGivenAndClearsWin)
{
    const SessionVideoComposition c(sampleFields());
    EXPECT_EQ(c.copyWith({}), c);
    // Equal content is not enough for isSameValueAs: a copy with no changes is equal to its source
    // and yet not the same value.
    EXPECT_FALSE(c.copyWith({}).isSameValueAs(c));

    // A clear flag beats a value given in the same call. Designated initialisers must follow the
    // order in which the members are declared.
    const auto cleared = c.copyWith({.layoutId = text("new"),
        .clearLayoutId = true,
        .backgroundClipGroupId = text("z"),
        .clearBackgroundClip = true});
    EXPECT_EQ(cleared.layoutId(), std::nullopt);
    EXPECT_EQ(cleared.backgroundClipGroupId(), std::nullopt);
    EXPECT_EQ(cleared.slotAssignments(), c.slotAssignments());

    // An empty list that is given replaces the old one, while a list left out keeps it. That is
    // why the assignments end up empty but the boxes survive.
    const auto replaced = c.copyWith({.layoutId = text("new"),
        .backgroundClipGroupId = text("z"),
        .slotAssignments = QList<SessionVideoSlotAssignment> {},
        .offClipGroupIds = QStringList {},
        .clipOrder = QStringList {text("q")}});
    EXPECT_EQ(replaced.layoutId(), text("new"));
    EXPECT_EQ(replaced.backgroundClipGroupId(), text("z"));
    EXPECT_TRUE(replaced.slotAssignments().isEmpty());
    EXPECT_TRUE(replaced.offClipGroupIds().isEmpty());
    EXPECT_EQ(replaced.clipOrder(), QStringList {text("q")});
    EXPECT_EQ(replaced.layoutOverride(), c.layoutOverride());
    EXPECT_EQ(replaced.slotBoxes(), c.slotBoxes());
}

TEST(SessionVideoComposition, EqualityIsOrderSensitiveAndHashFollowsIt)
{
    const SessionVideoComposition a(sampleFields());
    const SessionVideoComposition b(sampleFields());
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));

    // Each entry alters one field. The swaps keep the same rows and change only their order, which
    // must already make the compositions unequal.
    const QList<std::function<void(SessionVideoCompositionFields &)>> changes = {
        [](auto &f) { f.layoutId.reset(); },
        [](auto &f) { f.layoutOverride = Json::parse(R"({"widgets":[]})"); },
        [](auto &f) { f.backgroundClipGroupId = text("other"); },
        [](auto &f) { std::swap(f.slotAssignments[0], f.slotAssignments[2]); },
        [](auto &f) { f.slotAssignments[1].clipGroupId = text(""); },
        [](auto &f) { f.offClipGroupIds.append(text("more")); },
        [](auto &f) { std::swap(f.slotBoxes[0], f.slotBoxes[1]); },
        [](auto &f) { f.slotBoxes[0].box.height = 0.41; },
        [](auto &f) {
            f.clipOrder = {text("a"), text("bg")};
        },
    };
    for (qsizetype i = 0; i < changes.size(); ++i) {
        // Starts from fresh fields each time, so that one change can't hide behind an earlier one.
        SessionVideoCompositionFields f = sampleFields();
        changes[i](f);
        EXPECT_NE(SessionVideoComposition(f), a) << i;
    }

    // NaN is not equal to itself, so two compositions built from the same fields differ once a box
    // holds one.
    SessionVideoCompositionFields withNaN = sampleFields();
    withNaN.slotBoxes[0].box.x = std::nan("");
    const SessionVideoComposition nanBox(withNaN);
    EXPECT_NE(nanBox, SessionVideoComposition(withNaN));

    // Zero and minus zero compare equal, so they hash alike.
    SessionVideoCompositionFields zero = sampleFields();
    // The two zeros have different bit patterns, so a hash over raw bytes would break the rule
    // that equal values hash alike.
    zero.slotBoxes[1].box.x = 0.0;
    SessionVideoCompositionFields minusZero = sampleFields();
    minusZero.slotBoxes[1].box.x = -0.0;
    EXPECT_EQ(SessionVideoComposition(zero), SessionVideoComposition(minusZero));
    EXPECT_EQ(qHash(SessionVideoComposition(zero)), qHash(SessionVideoComposition(minusZero)));
}

// By default a clip runs from 0 to 60 s, is chapter 1 and has a path, which makes it playable for
// the background rule.
SessionVideoSegment seg(const char *group, const char *source, qint64 startMs = 0, qint64 endMs = 60'000,
    const char *path = "/footage/clip.mp4", qint64 chapter = 1)
{
    SessionVideoSegment s;
    s.groupId = text(group);
    s.sourceId = text(source);
    s.sessionStartMs = startMs;
    s.sessionEndMs = endMs;
    s.localPath = text(path);
    s.chapterIndex = chapter;
    return s;
}

SessionVideoComposition composition(QList<SessionVideoSlotAssignment> rows = {}, QStringList off = {},
    QStringList order = {}, std::optional<QString> background = std::nullopt)
{
    SessionVideoCompositionFields f;
    f.slotAssignments = std::move(rows);
    f.offClipGroupIds = std::move(off);
    f.clipOrder = std::move(order);
    f.backgroundClipGroupId = std::move(background);
    return SessionVideoComposition(f);
}

// A null group gives a row with no group at all, the old way of marking an element as off. Passing
// null on to text would produce a string and so a row that does name a group.
SessionVideoSlotAssignment row(int index, const char *group)
{
    return {index, group ? std::optional<QString>(text(group)) : std::nullopt};
}

SessionVideoCameraSlot slot(const char *source, int index) { return {text(source), index}; }

TEST(SessionVideoCompositionRules, ArrivalsFollowTheGroupsPresent)
{
    // Group a has two chapters but counts once, so the groups present are a, b and c in first-met
    // order.
    const QList<SessionVideoSegment> clips
        = {seg("a", "gopro"), seg("b", "gopro"), seg("a", "gopro", 0, 1, "", 2), seg("c", "dji")};
    struct Case {
        QStringList order;
        QStringList settled; // empty: the very same composition
    };
    // Groups that are gone are dropped and missing ones are appended in first-met order: c alone
    // becomes c, a, b. An order that already covers the groups present is kept as it is,
    // duplicates included.
    const QList<Case> cases = {
        {{"a", "b", "c"}, {}},
        {{"b", "a", "c"}, {}},
        {{"b", "a", "b", "c"}, {}}, // duplicates stay
        {{"gone", "c", "a", "b"}, {"c", "a", "b"}},
        {{"c"}, {"c", "a", "b"}},
        {{}, {"a", "b", "c"}},
    };
    for (const Case &c : cases) {
        const SessionVideoComposition before = composition({}, {}, c.order);
        const SessionVideoComposition after = sessionVideoCompositionWithArrivals(before, clips);
        if (c.settled.isEmpty()) {
            EXPECT_TRUE(after.isSameValueAs(before)) << c.order.join(',').toStdString();
        } else {
            EXPECT_EQ(after.clipOrder(), c.settled) << c.order.join(',').toStdString();
        }
    }
    // Two default compositions made separately count as the same value, so this holds even though
    // before and after are different objects.
    EXPECT_TRUE(
        sessionVideoCompositionWithArrivals(SessionVideoComposition(), {}).isSameValueAs(SessionVideoComposition()));
}

TEST(SessionVideoCompositionRules, ArrivalOrderRanksGroupsByTheirLastListing)
{
    const QList<SessionVideoSegment> clips
        = {seg("x", "gopro"), seg("b", "gopro"), seg("a", "gopro"), seg("b", "gopro", 0, 1, "", 2), seg("y", "gopro")};
    // "a" is listed before and after "b": it ranks by its last place. Unlisted groups follow
    // in their own order, and b's chapters keep theirs.
    const auto background = resolveCompositionBackgroundSegment(composition({}, {"x", "y"}, {"a", "b", "a"}), clips);
    // In the order a, b, a the last place of a is 2 and that of b is 1, so b comes first and
    // becomes the background. Ranking by first place would give a.
    ASSERT_TRUE(background);
    EXPECT_EQ(background->groupId, text("b"));

    QStringList order;
    for (const auto &clip : sessionVideoSegmentsInArrivalOrder({"a", "b", "a"}, clips))
        order << clip.groupId + QString::number(clip.chapterIndex);
    // The chapters b1 and b2 end up side by side although a stands between them in the clip list.
    EXPECT_EQ(order, (QStringList{"b1", "b2", "a1", "x1", "y1"}));
}

TEST(SessionVideoCompositionRules, LegacyOffRowsBecomeOffGroups)
{
    const QList<SessionVideoSegment> clips
        = {seg("front1", "phoneFront"), seg("front2", "phoneFront"), seg("rear", "phoneRear"), seg("cam", "gopro")};
    // Ties element indexes to cameras. An off row holds only an index, so this list is what tells
    // the conversion which camera's group to switch off.
    const QList<SessionVideoCameraSlot> slots = {slot("phoneFront", 3), slot("phoneRear", 5), slot("gopro", 7)};
    struct Case {
        const char *name;
        SessionVideoComposition before;
        std::optional<QList<SessionVideoSlotAssignment>> rows; // none: unchanged
        QStringList off;
    };
    // An off row becomes an off group of the same camera that no other row assigns. For row 3 this
    // is front2, which comes first in arrival order, and every row of index 3 goes with it, even
    // one naming front1. If rear is already assigned elsewhere, no group is left for row 5 and the
    // composition stays as it was. A group that is already off still uses up the row but is not
    // listed twice.
    const QList<Case> cases = {
        {"no legacy row", composition({row(3, "front1")}), std::nullopt, {}},
        {"front off row takes the first unassigned front group", composition({row(3, nullptr), row(5, "rear")}),
            QList {row(5, "rear")}, {"front2"}},
        {"assigned groups are skipped", composition({row(3, nullptr), row(9, "front1")}, {"x"}),
            QList {row(9, "front1")}, {"x", "front2"}},
        {"every row of a converted index goes", composition({row(3, nullptr), row(3, "front1"), row(7, "cam")}),
            QList {row(7, "cam")}, {"front2"}},
        {"no clip of that camera left", composition({row(5, nullptr), row(3, "rear")}), std::nullopt, {}},
        {"group already off is not repeated", composition({row(3, nullptr)}, {"front2"}),
            QList<SessionVideoSlotAssignment> {}, {"front2"}},
        {"legacy row for an element not in the layout", composition({row(11, nullptr)}), std::nullopt, {}},
    };
    for (const Case &c : cases) {
        // Arrival order puts front2 before front1 in the second case onward.
        const SessionVideoComposition before = c.before.copyWith({.clipOrder = QStringList {"front2"}});
        const SessionVideoComposition after = sessionVideoCompositionWithLegacyOffRows(slots, before, clips);
        // No expected rows means the same composition must come back. An empty list is different:
        // it means a conversion that left no rows.
        if (!c.rows) {
            EXPECT_TRUE(after.isSameValueAs(before)) << c.name;
            continue;
        }
        EXPECT_EQ(after.slotAssignments(), *c.rows) << c.name;
        EXPECT_EQ(after.offClipGroupIds(), c.off) << c.name;
        EXPECT_EQ(after.clipOrder(), before.clipOrder()) << c.name;
    }
    const SessionVideoComposition legacy = composition({row(3, nullptr)});
    // Without camera elements the index can't be matched to a camera, so the row has to stay.
    EXPECT_TRUE(sessionVideoCompositionWithLegacyOffRows({}, legacy, clips).isSameValueAs(legacy));
}

TEST(SessionVideoCompositionRules, ResolvesTheBackgroundSegment)
{
    // Clears the path, which makes a clip unplayable. Such a clip is passed over for the
    // background until every group is off.
    const auto noPath = [](SessionVideoSegment s) {
        s.localPath.clear();
        return s;
    };
    struct Case {
        const char *name;
        QList<SessionVideoSegment> clips;
        SessionVideoComposition composition;
        std::optional<const char *> group;
        QList<SessionVideoCameraSlot> slots = {};
    };
    // The choice goes through steps. A pinned group with a playable clip wins outright. Next comes
    // the first playable clip whose group is neither shown nor off, then the first playable one
    // that is merely not off. If all groups are off, the first clip is taken even without a path,
    // which is why a is expected there and not the playable b.
    const QList<Case> cases = {
        {"no clips", {}, composition(), std::nullopt},
        {"first playable clip", {noPath(seg("a", "gopro")), seg("b", "gopro"), seg("c", "gopro")}, composition(), "b"},
        {"pinned group", {seg("a", "gopro"), seg("b", "gopro")}, composition({}, {}, {}, text("b")), "b"},
        {"pinned group wins even when off and shown", {seg("a", "gopro"), seg("b", "gopro")},
            composition({row(1, "b")}, {"b"}, {}, text("b")), "b"},
        {"pinned group without a playable clip", {seg("a", "gopro"), noPath(seg("b", "gopro"))},
            composition({}, {}, {}, text("b")), "a"},
        {"shown and off groups are skipped", {seg("a", "gopro"), seg("b", "gopro"), seg("c", "gopro")},
            composition({row(1, "a")}, {"b"}), "c"},
        {"every playable group shown: the first of them", {seg("a", "gopro"), seg("b", "gopro")},
            composition({row(1, "a"), row(2, "b")}), "a"},
        {"shown group without clips excludes nothing", {seg("a", "gopro")}, composition({row(1, "gone")}), "a"},
        {"shown but off: the first not off", {seg("a", "gopro"), seg("b", "gopro")}, composition({row(1, "b")}, {"a"}),
            "b"},
        {"every group off: the first clip", {noPath(seg("a", "gopro")), seg("b", "gopro")}, composition({}, {"a", "b"}),
            "a"},
        {"arrival order decides", {seg("a", "gopro"), seg("b", "gopro")}, composition({}, {}, {"b", "a"}), "b"},
        {"legacy off rows count as off", {seg("front", "phoneFront"), seg("cam", "gopro")},
            composition({row(3, nullptr)}), "cam", {slot("phoneFront", 3)}},
    };
    for (const Case &c : cases) {
        const auto background = resolveCompositionBackgroundSegment(c.composition, c.clips, c.slots);
        ASSERT_EQ(background.has_value(), c.group.has_value()) << c.name;
        if (background) {
            EXPECT_EQ(background->groupId, text(*c.group)) << c.name;
        }
    }
}

TEST(SessionVideoCompositionRules, LaterRecordingsOfTheBackgroundCameraAreStints)
{
    // The background group ends at 60 s with its second chapter. The group overlap starts at 30 s
    // and is no stint, while next starts exactly at 60 s and is one, even though overlap runs on
    // to 90 s. The phone clip comes from another camera and offcam is switched off, so both are
    // left out.
    const QList<SessionVideoSegment> clips = {
        seg("bg", "gopro", 0, 40'000),
        seg("bg", "gopro", 40'000, 60'000, "/f", 2),
        seg("overlap", "gopro", 30'000, 90'000),
        seg("next", "gopro", 60'000, 120'000),
        seg("next", "gopro", 120'000, 150'000, "/f", 2),
        seg("after", "gopro", 150'000, 160'000),
        seg("phone", "phoneRear", 200'000, 300'000),
        seg("offcam", "gopro", 160'000, 170'000),
    };
    const SessionVideoComposition automatic = composition({}, {"offcam"});
    const auto background = resolveCompositionBackgroundSegment(automatic, clips);
    ASSERT_TRUE(background);
    EXPECT_EQ(sessionVideoBackgroundStintGroupIds(background, automatic, clips), (QStringList {"next", "after"}));
    // A pinned background has no stints; neither has none or a clip without a camera.
    const SessionVideoComposition pinned = composition({}, {}, {}, text("bg"));
    EXPECT_TRUE(sessionVideoBackgroundStintGroupIds(background, pinned, clips).isEmpty());
    EXPECT_TRUE(sessionVideoBackgroundStintGroupIds(std::nullopt, automatic, clips).isEmpty());
    SessionVideoSegment anonymous = *background;
    anonymous.sourceId.clear();
    EXPECT_TRUE(sessionVideoBackgroundStintGroupIds(anonymous, automatic, clips).isEmpty());

    // A stint fills no element on its own; an explicit row still shows it.
    const QList<SessionVideoCameraSlot> slots = {slot("gopro", 1), slot("gopro", 2)};
    // The groups next and after are stints and bg is the background, so only overlap and phone are
    // free for the two elements.
    EXPECT_EQ(resolveCameraSlotClips(background, slots, automatic, clips),
        (QMap<int, QString> {{1, "overlap"}, {2, "phone"}}));
    // The explicit row puts next on element 2 despite its being a stint, and phone then finds no
    // element.
    const SessionVideoComposition shown = composition({row(2, "next")}, {"offcam"});
    EXPECT_EQ(
        resolveCameraSlotClips(background, slots, shown, clips), (QMap<int, QString> {{1, "overlap"}, {2, "next"}}));
}

TEST(SessionVideoCompositionRules, FillsCameraElements)
{
    struct Case {
        const char *name;
        QList<SessionVideoSegment> clips;
        QList<SessionVideoCameraSlot> slots;
        SessionVideoComposition composition;
        QMap<int, QString> shown;
    };
    // Explicit rows are applied first, and a row whose group has no clips still reserves its
    // element. Phone elements then take groups of their own camera, and gopro elements take what
    // is left, from whichever camera. With gopro element 1 listed before phoneRear element 2, the
    // phone element still gets rear and element 1 gets cam. In plain list order element 1 would
    // have taken rear.
    const QList<Case> cases = {
        {"phone elements take their own camera only once", {seg("bg", "dji"), seg("rear", "phoneRear")},
            {slot("phoneRear", 1), slot("phoneRear", 2)}, composition(), {{1, "rear"}}},
        {"own-camera elements choose before any-video elements",
            {seg("bg", "dji"), seg("rear", "phoneRear"), seg("cam", "gopro")}, {slot("gopro", 1), slot("phoneRear", 2)},
            composition(), {{1, "cam"}, {2, "rear"}}},
        {"any-video element takes any free group in first-met order",
            {seg("bg", "dji"), seg("rear", "phoneRear"), seg("cam", "gopro")}, {slot("gopro", 1)}, composition(),
            {{1, "rear"}}},
        {"off groups fill nothing automatically", {seg("bg", "dji"), seg("rear", "phoneRear"), seg("cam", "gopro")},
            {slot("gopro", 1)}, composition({}, {"rear"}), {{1, "cam"}}},
        {"explicit row shows an off group", {seg("bg", "dji"), seg("rear", "phoneRear")}, {slot("gopro", 1)},
            composition({row(1, "rear")}, {"rear"}), {{1, "rear"}}},
        {"row naming a group without clips keeps the element empty", {seg("bg", "dji"), seg("cam", "gopro")},
            {slot("gopro", 1)}, composition({row(1, "gone")}), {}},
        {"legacy row for a camera without free clips keeps the element empty", {seg("bg", "dji"), seg("cam", "gopro")},
            {slot("phoneFront", 1), slot("gopro", 2)}, composition({row(1, nullptr)}), {{2, "cam"}}},
        {"explicit row takes a group before the automatic passes",
            {seg("bg", "dji"), seg("a", "gopro"), seg("b", "gopro")}, {slot("gopro", 1), slot("gopro", 2)},
            composition({row(2, "a")}), {{1, "b"}, {2, "a"}}},
        {"pinned background also shown on an element", {seg("a", "gopro"), seg("b", "gopro")}, {slot("gopro", 1)},
            composition({row(1, "a")}, {}, {}, text("a")), {{1, "a"}}},
    };
    for (const Case &c : cases) {
        // The background must come from the same composition, clips and slots, because its group
        // is held back from automatic filling. Only an explicit row shows it on an element too.
        const auto background = resolveCompositionBackgroundSegment(c.composition, c.clips, c.slots);
        EXPECT_EQ(resolveCameraSlotClips(background, c.slots, c.composition, c.clips), c.shown) << c.name;
    }
}

TEST(SessionVideoCompositionRules, UserAssignments)
{
    SessionVideoCompositionFields f;
    f.layoutId = text("L");
    f.backgroundClipGroupId = text("bg");
    // Group bg is both the background and on element 2, and a is both on element 1 and off, so
    // each move below has more than one old place to deal with.
    f.slotAssignments = {row(1, "a"), row(2, "bg"), row(3, nullptr)};
    f.offClipGroupIds = {text("off"), text("a")};
    f.slotBoxes = {{1, {0, 0, 1, 1}}};
    f.clipOrder = {text("bg"), text("a")};
    const SessionVideoComposition start(f);

    struct Case {
        const char *name;
        bool asBackground;
        const char *group;
        // With no index and asBackground false, the call switches the group off.
        std::optional<int> index;
        std::optional<QString> background;
        QList<SessionVideoSlotAssignment> rows;
        QStringList off;
    };
    // A move first takes the group out of its old places and then adds the new one. Moving bg to
    // element 5 clears the background and drops row 2. Moving off to element 3 replaces the row
    // there and removes the group from the off list. Making a the background leaves the row of bg
    // alone. Switching off a, which is already listed as off, drops its row and doesn't add it
    // twice.
    const QList<Case> cases = {
        {"pinned background onto an element", false, "bg", 5, std::nullopt,
            {row(1, "a"), row(3, nullptr), row(5, "bg")}, {"off", "a"}},
        {"group onto an occupied element", false, "off", 3, text("bg"), {row(1, "a"), row(2, "bg"), row(3, "off")},
            {"a"}},
        {"group into the background", true, "a", std::nullopt, text("a"), {row(2, "bg"), row(3, nullptr)}, {"off"}},
        {"group switched off", false, "a", std::nullopt, text("bg"), {row(2, "bg"), row(3, nullptr)}, {"off", "a"}},
        {"background switched off", false, "bg", std::nullopt, std::nullopt, {row(1, "a"), row(3, nullptr)},
            {"off", "a", "bg"}},
    };
    for (const Case &c : cases) {
        const auto after = assignSessionVideoClip(c.asBackground, text(c.group), start, c.index);
        EXPECT_EQ(after.backgroundClipGroupId(), c.background) << c.name;
        EXPECT_EQ(after.slotAssignments(), c.rows) << c.name;
        EXPECT_EQ(after.offClipGroupIds(), c.off) << c.name;
        // Layout, boxes and clip order are no part of an assignment and must come through
        // untouched.
        EXPECT_EQ(after.layoutId(), start.layoutId()) << c.name;
        EXPECT_EQ(after.slotBoxes(), start.slotBoxes()) << c.name;
        EXPECT_EQ(after.clipOrder(), start.clipOrder()) << c.name;
    }
    // Repeating an assignment that already holds gives an equal composition: nothing to save.
    const auto once = assignSessionVideoClip(false, text("x"), start, 7);
    EXPECT_EQ(assignSessionVideoClip(false, text("x"), once, 7), once);
}

TEST(SessionVideoCompositionRules, FindsTheElementOfAClip)
{
    const QList<SessionVideoCameraSlot> slots = {slot("gopro", 1), slot("gopro", 2), slot("gopro", 4)};
    const SessionVideoComposition c = composition({row(9, "a"), row(2, "a")});
    const QMap<int, QString> shown = {{1, "b"}, {2, "a"}, {4, "b"}};
    // An explicit row wins over what is shown. The first row in order decides, so the answer is 9,
    // although a is shown on element 2 and no slot has index 9.
    EXPECT_EQ(resolveSlotForCameraClip(slots, text("a"), c, shown), 9);
    // Group b has no row, so the shown map is used, and the first of elements 1 and 4 is returned.
    EXPECT_EQ(resolveSlotForCameraClip(slots, text("b"), c, shown), 1);
    EXPECT_EQ(resolveSlotForCameraClip(slots, text("z"), c, shown), std::nullopt);
}

TEST(SessionVideoCompositionRules, StageAspect)
{
    SessionVideoSegment wide = seg("a", "gopro");
    wide.format = VideoMediaFormat {.displayWidth = 1920, .displayHeight = 1080};
    SessionVideoSegment turned = wide;
    turned.rotationQuarterTurns = 1;
    SessionVideoSegment noHeight = wide;
    // Drops only the height and keeps the width, so the size is incomplete and no ratio can be
    // formed from it.
    noHeight.format->displayHeight.reset();
    using O = VideoOverlayLayoutOrientation;
    // A known size decides alone, so the portrait layout doesn't matter here. An odd quarter turn
    // swaps the sides and turns 16:9 into 9:16.
    EXPECT_DOUBLE_EQ(sessionVideoFrameAspect(wide, O::portrait), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(sessionVideoFrameAspect(turned, O::landscape), 9.0 / 16.0);
    // Without a full size the layout orientation supplies the ratio: 16:9 for landscape and 9:16
    // for portrait. The same fallback applies when there is no segment.
    EXPECT_EQ(sessionVideoFrameAspect(noHeight, O::landscape), 1.7777777777777777);
    EXPECT_EQ(sessionVideoFrameAspect(noHeight, O::portrait), 0.5625);
    EXPECT_EQ(sessionVideoFrameAspect(std::nullopt, O::portrait), 0.5625);
}

} // namespace
} // namespace quintrel
