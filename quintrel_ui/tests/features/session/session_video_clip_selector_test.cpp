/*
 * Drives the clip selector with keys, clicks and new inputs, then reads back its cards, its
 * choices and its scroll position. A Strip builds the selector from lists of clips and tracks,
 * sends it the events and records what its callbacks report. Cards are found by object names made
 * of a fixed prefix and the id of the clip or track, and much of their state is read from dynamic
 * properties. To change a live selector, a test edits a copy of the inputs and passes it to
 * setInputs.
 */
#include "quintrel_ui/features/session/presentation/session_video_clip_selector.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <QtGui/QFontMetrics>

#include <gtest/gtest.h>

#include <memory>

namespace quintrel {
namespace {

std::unique_ptr<AppLocalizations> english()
{
    return lookupAppLocalizations(AppLocale {QStringLiteral("en"), {}, {}});
}

SessionVideoSegment clip(const QString &group, std::optional<QString> syncSource = std::nullopt)
{
    SessionVideoSegment segment;
    segment.groupId = group;
    segment.localPath = QStringLiteral("/videos/") + group + QStringLiteral(".mp4");
    segment.sourceFileName = group + QStringLiteral(".mp4");
    segment.sessionEndMs = 60000;
    segment.syncSource = std::move(syncSource);
    // Only a clip with a sync source is given an offset; the others keep the segment's default.
    if (segment.syncSource)
        segment.syncOffsetMs = 100;
    return segment;
}

SessionAudioTrack track(const QString &id, std::optional<QString> syncSource = std::nullopt)
{
    SessionAudioTrackFields f;
    f.id = id;
    f.label = QStringLiteral("Track ") + id;
    f.fingerprint = QStringLiteral("fp-") + id;
    f.durationUs = 10'000'000;
    f.syncSource = std::move(syncSource);
    return SessionAudioTrack(f);
}

// The five colours all differ, so a status style that picks the wrong one fails its comparison.
const SessionVideoClipSelectorColours kColours {
    QColor(0x2D, 0xD4, 0xBF), QColor(0x23, 0x2C, 0x34), QColor(0x9A, 0xA7, 0xB2), QColor(0xF5, 0xA6, 0x23),
    QColor(0xE5, 0x48, 0x4D)};

// A strip with the choices it reports.
struct Strip {
    // The callbacks below capture this, so a Strip has to stay where it was built: a copy or a
    // move would leave them writing to the old object.
    explicit Strip(QList<SessionVideoSegment> clips, std::optional<QString> selected = std::nullopt,
        QList<SessionAudioTrack> tracks = {}, QSet<QString> missing = {})
    {
        inputs.clips = clips;
        // By default the strip's clips are all the session's clips; the numbering test sets a
        // longer list to tell the two apart.
        inputs.allSegments = clips;
        inputs.selectedClipGroupId = std::move(selected);
        inputs.audioTracks = std::move(tracks);
        inputs.missingAudioTrackIds = std::move(missing);
        inputs.colours = kColours;
        inputs.onClipChosen = [this](const SessionVideoSegment &segment) { chosen.append(segment.groupId); };
        // The prefix keeps tracks apart from clips in the one list of choices, so a test can check
        // their order together.
        inputs.onAudioTrackChosen = [this](const SessionAudioTrack &t) { chosen.append(QStringLiteral("audio:") + t.id()); };
        selector = std::make_unique<SessionVideoClipSelector>(inputs, *l10n);
        selector->resize(600, 100);
    }

    QWidget *card(const QString &key) const { return selector->findChild<QWidget *>(key); }

    // The event goes straight to the selector and is handled before the call returns, so it needs
    // neither a shown window nor the keyboard focus.
    void press(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(selector.get(), &event);
    }

    void click(const QString &key)
    {
        QWidget *target = card(key);
        // A failed assertion leaves only this helper; the test that called it goes on.
        ASSERT_NE(target, nullptr) << key.toStdString();
        const QPointF at(10, 10);
        QMouseEvent down(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(target, &down);
        // The buttons still held are none here, as the left one is what this event releases.
        QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(target, &up);
    }

    // Declared before the selector, which is given a reference to it: members are destroyed in
    // reverse order, so the texts outlive the selector.
    std::unique_ptr<AppLocalizations> l10n = english();
    SessionVideoClipSelectorInputs inputs;
    std::unique_ptr<SessionVideoClipSelector> selector;
    QStringList chosen;
};

// A card is numbered among all the session's clips, as the manage panel and the inspectors
// number them, also where the first clip cannot be synced here (its file is missing).
TEST(SessionVideoClipSelector, ACardNumbersItsClipAmongAllTheSessionsClips)
{
    Strip strip({clip(QStringLiteral("b")), clip(QStringLiteral("c"))});
    SessionVideoClipSelectorInputs inputs = strip.inputs;
    // The cards stay b and c while the session has a, b and c, so the card at index 0 is the
    // session's second clip and reads "Video 2".
    inputs.allSegments = {clip(QStringLiteral("a")), clip(QStringLiteral("b")), clip(QStringLiteral("c"))};
    inputs.clipOrder = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    strip.selector->setInputs(inputs);
    EXPECT_EQ(strip.selector->labelFor(0), QStringLiteral("Video 2"));
    EXPECT_EQ(strip.selector->labelFor(1), QStringLiteral("Video 3"));
    EXPECT_EQ(strip.card(QStringLiteral("sync-clip-card-c"))->property("name").toString(),
        sessionVideoClipName(inputs.allSegments, QStringLiteral("c"), *strip.l10n, inputs.clipOrder));
}

TEST(SessionVideoClipSelector, ShowsClipCardsThenAudioCardsWithTheirStatus)
{
    // One case for each card: a has a sync source, b has none and is selected, t1 was synced by
    // "chirp", and t2 is missing as well as unsynced. For t2 the missing file decides the status,
    // not the lack of a sync.
    Strip strip({clip(QStringLiteral("a"), QStringLiteral("manual")), clip(QStringLiteral("b"))}, QStringLiteral("b"),
        {track(QStringLiteral("t1"), QStringLiteral("chirp")), track(QStringLiteral("t2"))}, {QStringLiteral("t2")});
    struct Expect {
        const char *key;
        bool selected;
        const char *status;
        const char *tone;
    };
    const Expect expected[] = {
        {"sync-clip-card-a", false, "Manual", "muted"},
        {"sync-clip-card-b", true, "Not synced", "error"},
        {"sync-audio-card-t1", false, "Auto", "muted"},
        {"sync-audio-card-t2", false, "File unavailable on this device", "error"},
    };
    for (const Expect &e : expected) {
        QWidget *card = strip.card(QString::fromLatin1(e.key));
        ASSERT_NE(card, nullptr) << e.key;
        EXPECT_EQ(card->property("selected").toBool(), e.selected) << e.key;
        EXPECT_EQ(card->property("tone").toString(), QString::fromLatin1(e.tone)) << e.key;
        EXPECT_EQ(card->property("status").toString(), QString::fromLatin1(e.status)) << e.key;
    }
    // Cards stand in workspace order, 8 apart, each at least a standard card wide.
    strip.selector->show();
    // Lets the layout settle, so that the positions and widths read below are final.
    QApplication::processEvents();
    QWidget *first = strip.card(QStringLiteral("sync-clip-card-a"));
    // The extent less the card width is the gap between cards. It is added to the first card's
    // real width because a card may be wider than the standard; at exactly the standard width the
    // step would be one item extent.
    EXPECT_EQ(strip.card(QStringLiteral("sync-clip-card-b"))->x() - first->x(),
        first->width() + SessionVideoClipSelector::kItemExtent - SessionVideoClipSelector::kCardWidth);
    EXPECT_GE(first->width(), SessionVideoClipSelector::kCardWidth);
    // A status a standard card would cut widens its card instead: the text beside the 48 wide
    // tile and the card's margins is whole.
    QWidget *unavailable = strip.card(QStringLiteral("sync-audio-card-t2"));
    // Measured in bold, which usually runs wider than the regular weight, so that the check does
    // not ask for too little room.
    QFont bold = unavailable->font();
    bold.setWeight(QFont::Bold);
    EXPECT_GE(unavailable->width() - 48 - 18, QFontMetrics(bold).horizontalAdvance("File unavailable on this device"));
    EXPECT_GT(unavailable->width(), first->width());
    EXPECT_EQ(strip.selector->labelFor(0), sessionVideoClipName(strip.inputs.clips, QStringLiteral("a"), *strip.l10n, {}));
    EXPECT_EQ(strip.card(QStringLiteral("sync-clip-card-a"))->property("name").toString(), strip.selector->labelFor(0));
    EXPECT_NE(strip.selector->findChild<QWidget *>(QStringLiteral("sync-clip-detail-a")), nullptr);

    // A missing track cannot be chosen, even though it can be shown as selected.
    strip.click(QStringLiteral("sync-audio-card-t2"));
    strip.click(QStringLiteral("sync-audio-card-t1"));
    strip.click(QStringLiteral("sync-clip-card-a"));
    // Three clicks leave two choices: the missing t2 adds nothing, then t1 and a follow in the
    // order clicked.
    EXPECT_EQ(strip.chosen, (QStringList {QStringLiteral("audio:t1"), QStringLiteral("a")}));
    auto inputs = strip.inputs;
    inputs.selectedClipGroupId.reset();
    inputs.selectedAudioTrackId = QStringLiteral("t2");
    strip.selector->setInputs(inputs);
    QApplication::processEvents();
    // The cards are looked up again by name, so nothing here relies on a card from before
    // setInputs still existing.
    EXPECT_TRUE(strip.card(QStringLiteral("sync-audio-card-t2"))->property("selected").toBool());
    EXPECT_FALSE(strip.card(QStringLiteral("sync-clip-card-b"))->property("selected").toBool());
}

TEST(SessionVideoClipSelector, StatusStylesFollowTheSyncStatus)
{
    const auto l10n = english();
    // Rows that leave out the last value stand for an offset that is not flagged as unverified.
    struct Case {
        SessionVideoClipSyncStatus status;
        QColor colour;
        QString text;
        bool offsetUnverified = false;
    };
    const Case cases[] = {
        {SessionVideoClipSyncStatus::autoMeasured, kColours.primary, l10n->videoSyncStatusAuto()},
        {SessionVideoClipSyncStatus::manual, kColours.onSurfaceVariant, QStringLiteral("Manual")},
        {SessionVideoClipSyncStatus::estimated, kColours.tertiary, QStringLiteral("Estimated")},
        {SessionVideoClipSyncStatus::nativelyAligned, kColours.primary, QStringLiteral("In sync")},
        {SessionVideoClipSyncStatus::unsynced, kColours.error, QStringLiteral("Not synced")},
        // An offset nothing verified, as the video page's header names it; a method's own
        // status stands whatever the offset.
        {SessionVideoClipSyncStatus::unsynced, kColours.onSurfaceVariant, QStringLiteral("Not verified"), true},
        {SessionVideoClipSyncStatus::manual, kColours.onSurfaceVariant, QStringLiteral("Manual"), true},
    };
    for (const Case &c : cases) {
        const SessionVideoClipStatusStyle style = sessionVideoClipStatusStyle(c.status, kColours, *l10n, c.offsetUnverified);
        // The message holds the status alone, so the two unsynced rows print the same number, as
        // do the two manual ones; the flag has to be read from the values compared.
        EXPECT_EQ(style.colour, c.colour) << int(c.status);
        EXPECT_EQ(style.text, c.text) << int(c.status);
    }
}

TEST(SessionVideoClipSelector, ArrowHomeAndEndChooseClipsWithoutWrapping)
{
    Strip strip({clip(QStringLiteral("a")), clip(QStringLiteral("b")), clip(QStringLiteral("c"))}, QStringLiteral("gone"));
    EXPECT_EQ(strip.selector->keyboardSelectionIndex(), 0) << "a selected id that names no clip starts at the first";
    strip.press(Qt::Key_Right);
    strip.press(Qt::Key_Right);
    strip.press(Qt::Key_Right);
    strip.press(Qt::Key_Home);
    strip.press(Qt::Key_Left);
    strip.press(Qt::Key_End);
    strip.press(Qt::Key_Up);
    // Seven presses give six choices. Right goes from a to b, then c, and at the end reports c
    // again; Home gives a, Left at the start reports a again, End gives c, and Up reports nothing.
    // The inputs never change meanwhile, so the selector has to carry the index from press to
    // press itself.
    EXPECT_EQ(strip.chosen,
        (QStringList {QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("c"), QStringLiteral("a"),
            QStringLiteral("a"), QStringLiteral("c")}));

    // Right to left, Right moves towards the first clip.
    Strip mirrored({clip(QStringLiteral("a")), clip(QStringLiteral("b")), clip(QStringLiteral("c"))}, QStringLiteral("b"));
    mirrored.selector->setLayoutDirection(Qt::RightToLeft);
    // From b at index 1, Right goes down to a, then the two Lefts go up to b and c.
    mirrored.press(Qt::Key_Right);
    mirrored.press(Qt::Key_Left);
    mirrored.press(Qt::Key_Left);
    EXPECT_EQ(mirrored.chosen, (QStringList {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    // The index follows new inputs: the workspace selects the chosen clip and rebuilds.
    auto inputs = mirrored.inputs;
    // The keys left the index at 2, on c; selecting a through the inputs has to bring it back to
    // 0.
    inputs.selectedClipGroupId = QStringLiteral("a");
    mirrored.selector->setInputs(inputs);
    EXPECT_EQ(mirrored.selector->keyboardSelectionIndex(), 0);
}

TEST(SessionVideoClipSelector, KeysScrollTheCardIntoViewButNewInputsDoNot)
{
    QList<SessionVideoSegment> clips;
    for (int i = 0; i < 8; ++i)
        clips.append(clip(QStringLiteral("g%1").arg(i)));
    Strip strip(clips);
    // Narrow enough that eight cards do not fit, which the check on the bar's maximum below
    // confirms.
    strip.selector->resize(400, 100);
    strip.selector->show();
    QApplication::processEvents();
    QScrollBar *bar = strip.selector->scrollBar();
    EXPECT_EQ(bar->value(), 0);
    strip.press(Qt::Key_Right);
    strip.press(Qt::Key_Right);
    const int third = strip.card(QStringLiteral("sync-clip-card-g2"))->x();
    // At least two extents and not exactly two, since cards may be wider than the standard.
    EXPECT_GE(third, 2 * SessionVideoClipSelector::kItemExtent);
    // The card chosen by key is brought to the start of the view. The value is read with no event
    // processing after the press, so the scroll has to be immediate: an animated one would fail
    // here.
    EXPECT_EQ(bar->value(), third);
    strip.press(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum()) << "the last card scrolls as far as the list allows";
    EXPECT_GT(bar->maximum(), 0);
    auto inputs = strip.inputs;
    // Selects the card at the far end from where the list stands, so a scroll caused by the new
    // inputs would show as a changed value.
    inputs.selectedClipGroupId = QStringLiteral("g0");
    strip.selector->setInputs(inputs);
    EXPECT_EQ(bar->value(), bar->maximum());
    // A new selector opens at its selected card.
    strip.inputs.selectedClipGroupId = QStringLiteral("g2");
    SessionVideoClipSelector opened(strip.inputs, *strip.l10n);
    // The same width and the same clips as the first selector, so its position for the third card
    // holds here too.
    opened.resize(400, 100);
    opened.show();
    QApplication::processEvents();
    EXPECT_EQ(opened.scrollBar()->value(), third);
}

TEST(SessionVideoClipSelector, DisabledWhileSavingAndEmptyOfClips)
{
    Strip strip({clip(QStringLiteral("a")), clip(QStringLiteral("b"))}, QStringLiteral("a"), {track(QStringLiteral("t"))});
    EXPECT_EQ(strip.selector->focusPolicy(), Qt::StrongFocus);
    auto inputs = strip.inputs;
    inputs.enabled = false;
    strip.selector->setInputs(inputs);
    EXPECT_EQ(strip.selector->focusPolicy(), Qt::NoFocus);
    // The key is sent past the focus, so having no focus policy would not stop it by itself: the
    // selector must ignore it while disabled. The clicks aim at a clip that is not selected and at
    // a track whose file is present, both of which could be chosen otherwise.
    strip.press(Qt::Key_Right);
    strip.click(QStringLiteral("sync-clip-card-b"));
    strip.click(QStringLiteral("sync-audio-card-t"));
    EXPECT_TRUE(strip.chosen.isEmpty());

    // Keys walk the clips only, so with none there is nothing to choose, though both audio cards
    // are still shown.
    Strip audioOnly({}, std::nullopt, {track(QStringLiteral("t1")), track(QStringLiteral("t2"))});
    audioOnly.press(Qt::Key_Right);
    audioOnly.press(Qt::Key_End);
    EXPECT_TRUE(audioOnly.chosen.isEmpty());
    EXPECT_NE(audioOnly.card(QStringLiteral("sync-audio-card-t1")), nullptr);
    EXPECT_NE(audioOnly.card(QStringLiteral("sync-audio-card-t2")), nullptr);
}

TEST(SessionVideoClipSelector, ListHeightGrowsWithTheTextScale)
{
    struct Case {
        double scale;
        int height;
    };
    // The heights grow by 44 for each whole step of scale above 1, and the scale counts only
    // between 1 and 2: 1.5 gives 72 + 22 = 94 and 2.0 gives 72 + 44 = 116, while 0.8 stays at 72
    // and 3.0 at 116.
    for (const Case c : {Case {0.8, 72}, Case {1.0, 72}, Case {1.5, 94}, Case {2.0, 116}, Case {3.0, 116}}) {
        Strip strip({clip(QStringLiteral("a"))});
        auto inputs = strip.inputs;
        inputs.textScale = c.scale;
        strip.selector->setInputs(inputs);
        // The strip is never shown and no events are processed, so setInputs itself has to set
        // these heights.
        EXPECT_EQ(strip.selector->list()->height(), c.height) << c.scale;
        EXPECT_EQ(strip.selector->height(), c.height + SessionVideoClipSelector::kScrollBarHeight) << c.scale;
        EXPECT_EQ(strip.card(QStringLiteral("sync-clip-card-a"))->height(), c.height) << c.scale;
    }
}

} // namespace
} // namespace quintrel
