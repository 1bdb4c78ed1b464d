/*
 * Checks a video composition, a value built from a plain struct of fields and then read through
 * lookups, copied with changes, compared and hashed. The lists keep their order and may name a
 * slot twice, so the lookups take the first matching row and equality depends on the order. Tables
 * of small functions change one field at a time to show that each counts.
 */
#include "quintrel_core/features/session/domain/session_video_composition.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

QString text(const char *s) { return QString::fromUtf8(s); }

// Slot 2 has two rows in both slotAssignments and slotBoxes, and slot 5 has a row without a clip.
// The lookup and equality tests depend on these duplicates and on their order.
SessionVideoCompositionFields sampleFields()
{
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
    // Slot 2 is assigned "a" and later "b"; the first row wins.
    EXPECT_EQ(c.clipGroupIdForSlot(2), text("a"));
    // A slot assigned to no clip and a slot without any row both give nothing, so this lookup
    // cannot tell them apart. The list of assignments can.
    EXPECT_EQ(c.clipGroupIdForSlot(5), std::nullopt);
    EXPECT_EQ(c.clipGroupIdForSlot(9), std::nullopt);
    EXPECT_EQ(c.boxForSlot(2), (OverlayBoundsPlacement{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(c.boxForSlot(5), std::nullopt);
    EXPECT_TRUE(c.clipIsOff(text("off")));
    EXPECT_FALSE(c.clipIsOff(text("a")));
}

TEST(SessionVideoComposition, IsEmptyOnlyWithNothingSet)
{
    EXPECT_TRUE(SessionVideoComposition().isEmpty());
    // Each entry sets one field to something minimal. An empty JSON object and a slot row without
    // a clip already count as set, because what matters is that they are present, not what they
    // hold. A field added to the struct needs an entry here.
    const QList<std::function<void(SessionVideoCompositionFields &)>> setters = {
        [](auto &f) { f.layoutId = text("x"); },
        [](auto &f) { f.layoutOverride = Json::object(); },
        [](auto &f) { f.backgroundClipGroupId = text("x"); },
        [](auto &f) { f.slotAssignments = {{0, std::nullopt}}; },
        [](auto &f) { f.offClipGroupIds = {text("x")}; },
        [](auto &f) { f.slotBoxes = {{0, {0, 0, 1, 1}}}; },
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
    // isSameValueAs is stricter than equality: a copy without changes is equal to its source but
    // does not pass as the same value.
    EXPECT_FALSE(c.copyWith({}).isSameValueAs(c));

    // Each field gets a new value together with its clear flag, and the flag wins both times.
    const auto cleared = c.copyWith({.layoutId = text("new"), .clearLayoutId = true, .backgroundClipGroupId = text("z"),
                                     .clearBackgroundClip = true});
    EXPECT_EQ(cleared.layoutId(), std::nullopt);
    EXPECT_EQ(cleared.backgroundClipGroupId(), std::nullopt);
    EXPECT_EQ(cleared.slotAssignments(), c.slotAssignments());

    // An empty list is a given value and empties the field, unlike leaving the field out. The
    // layout override and slot boxes are left out and stay as they were.
    const auto replaced = c.copyWith({.layoutId = text("new"), .backgroundClipGroupId = text("z"),
                                      .slotAssignments = QList<SessionVideoSlotAssignment>{},
                                      .offClipGroupIds = QStringList{}, .clipOrder = QStringList{text("q")}});
    EXPECT_EQ(replaced.layoutId(), text("new"));
    EXPECT_EQ(replaced.backgroundClipGroupId(), text("z"));
    EXPECT_TRUE(replaced.slotAssignments().isEmpty());
    EXPECT_TRUE(replaced.offClipGroupIds().isEmpty());
    EXPECT_EQ(replaced.clipOrder(), QStringList{text("q")});
    EXPECT_EQ(replaced.layoutOverride(), c.layoutOverride());
    EXPECT_EQ(replaced.slotBoxes(), c.slotBoxes());
}

TEST(SessionVideoComposition, EqualityIsOrderSensitiveAndHashFollowsIt)
{
    const SessionVideoComposition a(sampleFields());
    const SessionVideoComposition b(sampleFields());
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Equal values have to hash alike under any seed, not just the default one.
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));

    // Each entry changes one field of the sample. Swapping assignments 0 and 2 keeps the same rows
    // but would turn the clip of slot 2 from "a" into "b", which is why order counts. An empty
    // clip id also differs from an absent one.
    const QList<std::function<void(SessionVideoCompositionFields &)>> changes = {
        [](auto &f) { f.layoutId.reset(); },
        [](auto &f) { f.layoutOverride = Json::parse(R"({"widgets":[]})"); },
        [](auto &f) { f.backgroundClipGroupId = text("other"); },
        [](auto &f) { std::swap(f.slotAssignments[0], f.slotAssignments[2]); },
        [](auto &f) { f.slotAssignments[1].clipGroupId = text(""); },
        [](auto &f) { f.offClipGroupIds.append(text("more")); },
        [](auto &f) { std::swap(f.slotBoxes[0], f.slotBoxes[1]); },
        [](auto &f) { f.slotBoxes[0].box.height = 0.41; },
        [](auto &f) { f.clipOrder = {text("a"), text("bg")}; },
    };
    for (qsizetype i = 0; i < changes.size(); ++i) {
        SessionVideoCompositionFields f = sampleFields();
        changes[i](f);
        EXPECT_NE(SessionVideoComposition(f), a) << i;
    }

    SessionVideoCompositionFields withNaN = sampleFields();
    // NaN is unequal to itself, so two compositions built from the very same fields differ.
    withNaN.slotBoxes[0].box.x = std::nan("");
    const SessionVideoComposition nanBox(withNaN);
    EXPECT_NE(nanBox, SessionVideoComposition(withNaN));

    // Zero and minus zero compare equal, so they hash alike.
    SessionVideoCompositionFields zero = sampleFields();
    // Minus zero has other bits than zero yet compares equal. A hash over the raw bytes would
    // break the rule that equal keys hash alike, and a QHash could then miss an entry.
    zero.slotBoxes[1].box.x = 0.0;
    SessionVideoCompositionFields minusZero = sampleFields();
    minusZero.slotBoxes[1].box.x = -0.0;
    EXPECT_EQ(SessionVideoComposition(zero), SessionVideoComposition(minusZero));
    EXPECT_EQ(qHash(SessionVideoComposition(zero)), qHash(SessionVideoComposition(minusZero)));
}

} // namespace
} // namespace quintrel
