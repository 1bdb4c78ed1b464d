/*
 * Checks the lap video band as real widgets over fake players and a fake clock. Each test prepares
 * a rig, picks a language, builds a BandView, acts through clicks, the band's state or the clock,
 * and then looks widgets up by object name or class. The clock moves only when a test advances it,
 * so glides and chapter crossings can be checked at exact moments. Inputs have to be set before
 * the view is built, or handed over again with setInputs.
 */
#include "apps/desktop/features/lap_analysis/video/lap_video_pair.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/presentation/session_video_camera_tile_layer.h"
#include "apps/desktop/features/video/desktop_stage_footage.h"
#include "apps/desktop/features/video/desktop_video_view.h"
#include "apps/desktop/widgets/video_paused_play_button.h"
#include "apps/desktop/tests/features/lap_analysis/video/lap_video_fakes.h"
#include "quintrel_core/features/video_overlay/domain/default_video_overlay_layouts.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_ui/features/video_overlay/presentation/video_overlay_camera_placeholder_widget.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSize>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace quintrel {
namespace {

using testing::LapVideoBandRig;

// Owns the band under test and shows it at a fixed size. The rig is passed by reference and has to
// outlive the view, so tests declare it first.
struct BandView {
    explicit BandView(LapVideoBandRig &rig, const AppLocalizations &l10n)
        : band(rig.services, rig.inputs, l10n)
    {
        band.resize(1200, 320);
        // Shown for real, because many checks ask isVisible(), which is false for every child of a
        // hidden window.
        band.show();
        settle(rig);
    }
    // Runs the rig's pending work and Qt's events in turn, twice, because each can queue work for
    // the other: a finished open may post a repaint, and a handled event may start another task.
    void settle(LapVideoBandRig &rig)
    {
        rig.time().flush();
        QCoreApplication::processEvents();
        rig.time().flush();
        QCoreApplication::processEvents();
    }
    // Finds children at any depth by object name, hidden ones included, so a test that cares about
    // visibility has to ask for it separately.
    template <typename T = QWidget>
    QList<T *> all(const QString &name) const
    {
        return band.findChildren<T *>(name);
    }
    // The shown widgets of a class without its own meta-object, which findChildren cannot tell apart.
    template <typename T>
    QList<T *> shown() const
    {
        QList<T *> found;
        for (QWidget *w : band.findChildren<QWidget *>()) {
            // The dynamic_cast tells such classes apart by their C++ type. Hidden widgets are left
            // out, unlike in all().
            if (auto *t = dynamic_cast<T *>(w); t && w->isVisible())
                found << t;
        }
        return found;
    }
    LapVideoPair band;
};

TEST(LapVideoPairWidget, ShowsOneFramedTilePerLapWithItsSoundControl)
{
    LapVideoBandRig rig(2);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    EXPECT_EQ(view.all("lap-video-frame").size(), 2);
    // A tile's object name is built from the lap's number and its start in milliseconds: lap 3
    // starting at 100'000.
    EXPECT_NE(view.band.findChild<QWidget *>("lap-video-3-100000"), nullptr);
    EXPECT_EQ(view.band.bandHeight(), 260);

    auto sounds = view.all<QToolButton>("lap-video-sound");
    ASSERT_EQ(sounds.size(), 2);
    QToolButton *compared = nullptr;
    for (auto *sound : sounds) {
        // Both sound buttons share one object name, so the tooltip has to tell them apart: only
        // the tile that is not heard offers to listen.
        if (sound->toolTip() == localization.l10n().desktopLapAnalysisListenToLap())
            compared = sound;
    }
    ASSERT_NE(compared, nullptr);
    compared->click();
    view.settle(rig);
    EXPECT_EQ(view.band.state().audibleEntryId(), rig.inputs.entries[1].id());

    // Paused: the play button lies over every picture; a tap on the picture starts the clock.
    EXPECT_EQ(view.all("lap-video-paused-play").size(), 2);
    auto *picture = view.all("lap-video-picture").front();
    QWidget *tile = picture->parentWidget();
    // geometry() is in the parent's coordinates, so the point fits the tile, which receives the
    // events. It lies 30 below the centre, where the play button is not the thing being tested.
    const QPointF at = picture->geometry().center() + QPoint(0, 30);
    QMouseEvent press(QEvent::MouseButtonPress, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, tile->mapToGlobal(at), Qt::LeftButton, {}, {});
    // sendEvent delivers straight to the tile without Qt's own hit test, so this checks how the
    // tile itself treats a press followed by a release.
    QApplication::sendEvent(tile, &press);
    QApplication::sendEvent(tile, &release);
    view.settle(rig);
    EXPECT_TRUE(rig.clock.isPlaying());
}

TEST(LapVideoPairWidget, ALanguageChangeRewordsTheTilesAndTheBandsNotices)
{
    // One lap with footage and one without: a playing tile and a tile's notice.
    LapVideoBandRig rig(2);
    // At 2'000 s the second lap starts long after the rig's footage ends at 900 s, so its tile
    // shows a notice instead of a picture.
    rig.inputs.entries[1].lap.startedAtMs = 2'000'000;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    ASSERT_EQ(view.all<QLabel>("lap-video-no-lap-footage").size(), 1);
    localization.setLocale(AppLocale::fromString(u"de"));
    const AppLocalizations &de = localization.l10n();
    view.band.setCatalogue(de);
    view.settle(rig);
    // A widget given to deleteLater() remains a child until this event is delivered, and
    // processEvents() outside an event loop does not deliver it. Without this line an old notice
    // could still be counted next to its German replacement.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto notices = view.all<QLabel>("lap-video-no-lap-footage");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.front()->text(), de.desktopLapAnalysisNoLapFootage());
    for (auto *sound : view.all<QToolButton>("lap-video-sound")) {
        // The wording depends on whether the tile is the heard one, so either German text will do,
        // but an English one left over fails.
        EXPECT_TRUE(sound->toolTip() == de.desktopLapAnalysisListenToLap()
            || sound->toolTip() == de.desktopLapAnalysisLapSoundPlaying())
            << sound->toolTip().toStdString();
    }
}

TEST(LapVideoPairWidget, TheDraggedTileIsDimmedAndItsPictureCarriesTheLapsColour)
{
    LapVideoBandRig rig(2);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    const QString dragged = rig.inputs.entries[1].id();
    view.band.state().startDrag(dragged);
    view.settle(rig);
    // Looks the dimmers up afresh on each call, so the same check serves during the drag and after
    // it. A dimmer may exist hidden, hence only visible ones count, and each has to cover its
    // whole tile.
    const auto dimmedTiles = [&] {
        QList<QWidget *> tiles;
        for (QWidget *dimmer : view.all("lap-video-dimmed")) {
            if (dimmer->isVisible()) {
                EXPECT_EQ(dimmer->geometry(), dimmer->parentWidget()->rect());
                tiles << dimmer->parentWidget();
            }
        }
        return tiles;
    };
    const QList<QWidget *> dimmed = dimmedTiles();
    ASSERT_EQ(dimmed.size(), 1);
    // A cancelled drag has to lift the dimming too, not only a successful drop.
    view.band.state().endDrag(false);
    view.settle(rig);
    EXPECT_TRUE(dimmedTiles().isEmpty());

    // The picture that follows the pointer: framed and dotted in the lap's colour, left to
    // right or mirrored.
    const QColor lap(255, 64, 0);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        const QImage picture = lapVideoDragPicture(QSizeF(220, 123.75), lap, QStringLiteral("Lap 7"), direction).toImage();
        // The height of 123.75 is rounded up to 124 whole pixels.
        ASSERT_EQ(picture.size(), QSize(220, 124));
        // The limits leave room for blended edges. The lap's colour (255, 64, 0) passes all three,
        // while white fails on green and blue.
        const auto isLapColour = [&](QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 40; };
        EXPECT_TRUE(isLapColour(picture.pixelColor(110, 1))) << "the border is not in the lap's colour";
        int dotX = -1;
        // Scans along the middle row and stays 12 pixels away from both sides, so that the border,
        // which has the same colour, is not taken for the dot.
        for (int x = 12; x < 208; ++x) {
            if (isLapColour(picture.pixelColor(x, 61))) {
                dotX = x;
                break;
            }
        }
        ASSERT_GE(dotX, 0) << "no dot in the lap's colour";
        bool whiteText = false;
        for (int x = 12; x < 208 && !whiteText; ++x) {
            // The lap's colour has a grey value of (255 * 11 + 64 * 16) / 32 = 119, well under
            // 180, so only the light label can pass. Rows 50 to 73 lie around the middle of the
            // picture.
            for (int y = 50; y < 74 && !whiteText; ++y)
                whiteText = qGray(picture.pixel(x, y)) > 180 && !isLapColour(picture.pixelColor(x, y));
        }
        EXPECT_TRUE(whiteText) << "no label";
        // 110 is half of the width: the dot leads the label, so it moves to the right half when
        // the direction is mirrored.
        if (direction == Qt::LeftToRight)
            EXPECT_LT(dotX, 110);
        else
            EXPECT_GT(dotX, 110);
    }
}

TEST(LapVideoPairWidget, ALoneTileKeepsItsCompanionBesideItWhereItKeepsTheWidthOfTwoTiles)
{
    LapVideoBandRig rig(1);
    // The band passes the parent, and through it Qt owns the button that is returned.
    rig.inputs.companion = [](QWidget *parent) { return new QPushButton(QStringLiteral("Compare"), parent); };
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    QWidget *beside = view.band.findChild<QWidget *>(QStringLiteral("lap-video-beside-single"));
    QWidget *tile = view.band.tileFor(rig.inputs.entries[0].id());
    ASSERT_NE(beside, nullptr);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(beside->isVisible());
    // 112 wide, 12 beyond the tile, as tall as its framed picture and level with its bottom.
    const QRect t = tile->geometry();
    EXPECT_EQ(beside->width(), 112);
    // QRect::right() is the last pixel inside, one less than the edge. A tile at x = 100 and 200
    // wide has right() = 299, so the companion starts at 312 and pixels 300 to 311 stay free.
    EXPECT_EQ(beside->x(), t.right() + 1 + 12);
    EXPECT_EQ(beside->geometry().bottom(), t.bottom());
    // The frame takes 9 off the width and adds 9 to the height around a 16:9 picture. A tile 409
    // wide has a 400 by 225 picture, so the companion would be 234 tall.
    EXPECT_EQ(beside->height(), int(std::lround((t.width() - 9) * 9.0 / 16.0 + 9)));
    // The tile stays centred, leaving the companion's room free on both sides.
    EXPECT_NEAR(t.center().x(), 600, 1);
    ASSERT_NE(view.band.slotFor(rig.inputs.entries[0].id()), nullptr);
    EXPECT_EQ(view.band.slotFor(rig.inputs.entries[0].id())->objectName(),
              QStringLiteral("lap-video-slot-") + rig.inputs.entries[0].id());

    // Right to left it stands on the tile's left.
    view.band.setLayoutDirection(Qt::RightToLeft);
    // One pixel wider than before, because resizing to the same size sends no resize event.
    view.band.resize(1201, 320);
    view.settle(rig);
    // The same 12 free pixels on the other side: with the tile's left at 300 the companion's last
    // pixel is 287, leaving 288 to 299 empty.
    EXPECT_EQ(beside->geometry().right(), tile->geometry().left() - 1 - 12);

    // Too narrow to keep the width two tiles would get: the tile goes on alone.
    view.band.setLayoutDirection(Qt::LeftToRight);
    // The companion's 112 + 12 on both sides would leave the tile 300 - 248 = 52, while two tiles
    // would get (300 - 8) / 2 = 146 each.
    view.band.resize(300, 320);
    view.settle(rig);
    EXPECT_FALSE(beside->isVisible());

    // Without the companion the band drops it.
    view.band.resize(1200, 320);
    rig.inputs.companion = nullptr;
    // The band learns of the removed companion only through this call; changing the rig's inputs
    // alone does not reach it.
    view.band.setInputs(rig.inputs);
    view.settle(rig);
    view.settle(rig);
    // findChild also finds hidden widgets, so the companion's holder has to be gone, not merely
    // hidden as in the narrow band.
    EXPECT_EQ(view.band.findChild<QWidget *>(QStringLiteral("lap-video-beside-single")), nullptr);
}

TEST(LapVideoPairWidget, DuringADragTilesGlideToTheirSlotsAndACancelledMoveSettlesBack)
{
    LapVideoBandRig rig(3);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    const QString first = rig.inputs.entries[0].id();
    const QString last = rig.inputs.entries[2].id();
    QWidget *firstTile = view.band.tileFor(first);
    QWidget *firstSlot = view.band.slotFor(first);
    ASSERT_NE(firstTile, nullptr);
    ASSERT_NE(firstSlot, nullptr);
    // At rest tiles stand in their slots.
    EXPECT_EQ(firstTile->geometry().topLeft(), firstSlot->geometry().topLeft());
    // Kept as a value, since the tile moves on while later checks compare against where it began.
    const QPoint home = firstTile->pos();

    view.band.state().startDrag(first);
    view.band.state().dragOver(view.band.slotFor(last)->geometry().center());
    // Handles Qt's events without advancing the rig's clock. The slots take their new places at
    // once, while the tile still stands at home because its glide has not had any time to run.
    QCoreApplication::processEvents();
    const QPoint target = firstSlot->pos();
    ASSERT_NE(target, home) << "the drag did not move the first tile's slot";
    EXPECT_EQ(firstTile->pos(), home);
    rig.time().advance(96);
    const int halfway = firstTile->x();
    // A linear glide over the full 196 ms would be only 49 % along after 96 ms, so being past the
    // middle here shows the fast start of an ease-out.
    EXPECT_GT(std::abs(halfway - home.x()), std::abs(target.x() - home.x()) / 2) << "not eased out";
    EXPECT_NE(halfway, target.x());
    rig.time().advance(100);
    // By 196 ms the glide has to be over and the tile exactly in its slot, with no rounding left.
    EXPECT_EQ(firstTile->pos(), target);

    // Let go outside the band: the tiles glide back and the band settles at the end.
    view.band.state().endDrag(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.band.state().isSettling());
    // Cancelling moves the slot back at once, but the tile starts its way home from where it
    // stands and must not jump.
    EXPECT_EQ(firstTile->pos(), target);
    rig.time().advance(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(firstTile->pos(), home);
    // Nothing in this test calls moveSettled(): the band has to leave the settling state by itself
    // once its tiles have arrived.
    EXPECT_FALSE(view.band.state().isSettling());
}

TEST(LapVideoPairWidget, HeldAndFailedTilesSayWhyAndOnlyTheyStop)
{
    // With these arguments six laps get four pictures, and the other two tiles are held back with
    // the memory notice.
    LapVideoBandRig rig(6, 4);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    const auto held = view.all<QLabel>("lap-video-held");
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held.front()->text(), localization.l10n().videoCameraTileHeldForMemory());
    EXPECT_EQ(view.all("lap-video-frame").size(), 4);

    LapVideoBandRig failing(1);
    // Replaced before the view is built, because the band starts opening players at once. Each
    // player made here fails its open and is still recorded in the rig's list.
    failing.services.players = [&failing] {
        auto player = std::make_shared<testing::FakeLapPlayer>(failing.time());
        player->failOpen = true;
        failing.players.push_back(player);
        return player;
    };
    BandView broken(failing, localization.l10n());
    const auto retry = broken.all<QPushButton>("lap-video-retry");
    ASSERT_EQ(retry.size(), 1);
    // The error is the retry button's own text, so one widget both names the failure and offers
    // the next try.
    EXPECT_EQ(retry.front()->text(), localization.l10n().desktopSessionVideoLoadError());
}

TEST(LapVideoPairWidget, ASessionWithoutFootageOffersToAddIt)
{
    LapVideoBandRig rig(1);
    // Emptied before the band is built, so it finds the session without footage on its first load.
    rig.clips.clear();
    int asked = 0;
    rig.inputs.onAddFootage = [&] { ++asked; };
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    auto *none = view.band.findChild<QWidget *>("lap-video-no-footage");
    ASSERT_NE(none, nullptr);
    // The driver's own session says only telemetry syncs until its footage is imported.
    QStringList texts;
    for (const QLabel *label : none->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(localization.l10n().desktopSessionVideoNotImported())) << texts.join(u'|').toStdString();
    auto *add = view.band.findChild<QPushButton *>("lap-video-add-session-footage");
    ASSERT_NE(add, nullptr);
    add->click();
    // Checked without settling: the click has to reach the callback directly and exactly once.
    EXPECT_EQ(asked, 1);

    // A friend's session has footage somewhere else: it is only not on this computer.
    LapVideoBandRig friends(1);
    friends.clips.clear();
    friends.inputs.ownSession = false;
    BandView other(friends, localization.l10n());
    auto *absent = other.band.findChild<QWidget *>("lap-video-no-footage");
    ASSERT_NE(absent, nullptr);
    QStringList otherTexts;
    for (const QLabel *label : absent->findChildren<QLabel *>())
        otherTexts << label->text();
    // Compared as a whole list, so any further label, such as the text about importing footage,
    // would fail here.
    EXPECT_EQ(otherTexts, QStringList {localization.l10n().desktopSessionVideoAbsent()});
}

TEST(LapVideoPairWidget, ReadsRightToLeftInArabic)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"ar"));
    // This holds for the whole application and widgets inherit it, so it is set before the band is
    // built and put back at the end for the tests that follow.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    LapVideoBandRig rig(2);
    BandView view(rig, localization.l10n());
    EXPECT_EQ(view.band.layoutDirection(), Qt::RightToLeft);
    const auto labels = view.all<QLabel>("lap-video-label");
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.front()->text().isEmpty(), false);
    // "Lap 3" is the English caption of this lap, so this catches a label that was not translated.
    EXPECT_NE(labels.front()->text(), QStringLiteral("Lap 3"));
    // The lap time keeps its own direction inside the Arabic caption.
    const auto times = view.all<QLabel>("lap-video-lap-time");
    ASSERT_FALSE(times.isEmpty());
    // U+2068 is Unicode's first strong isolate: the text after it finds its own direction, so
    // digits and separators are not reordered by the Arabic around them.
    EXPECT_TRUE(times.front()->text().startsWith(QChar(0x2068)));

    // The first tile stands at the right.
    const auto tileOf = [&](int entry) {
        const LapVideoEntry &e = rig.inputs.entries[entry];
        return view.band.findChild<QWidget *>(QStringLiteral("lap-video-%1-%2").arg(e.lap.number).arg(e.lap.startedAtMs));
    };
    QWidget *first = tileOf(0);
    QWidget *second = tileOf(1);
    ASSERT_TRUE(first && second);
    EXPECT_GT(first->x(), second->x());
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

} // namespace
} // namespace quintrel

namespace quintrel {
namespace {

TEST(LapVideoPairWidget, TilesCarryTheLiveOverlayAtTheFrameTheyShow)
{
    LapVideoBandRig rig(2);
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    rig.services.localization = &localization;
    std::vector<qint64> asked;
    std::vector<std::optional<QString>> keys;
    // The builder captures this by reference, so changing it later changes the answers of the
    // builder the band already holds.
    bool overlaysOn = true;
    rig.inputs.overlayBuilder = [&](qint64 telemetryMs, bool, const std::optional<QString> &key)
        -> std::optional<SessionVideoOverlayPreviewConfig> {
        if (!overlaysOn)
            return std::nullopt;
        asked.push_back(telemetryMs);
        keys.push_back(key);
        SessionVideoOverlayPreviewConfig config;
        // The overlay counts in microseconds: 100'000 ms becomes 100'000'000 µs.
        config.positionUs = telemetryMs * 1000;
        return config;
    };
    BandView view(rig, localization.l10n());
    EXPECT_EQ(view.all("lap-video-overlay").size(), 2);
    ASSERT_FALSE(asked.empty());
    // The analysed lap's tile stands at its start: the overlay is asked for that telemetry time.
    EXPECT_NE(std::find(asked.begin(), asked.end(), rig.analysed.startedAtMs), asked.end());
    EXPECT_EQ(keys.front(), rig.session.storageKey());

    overlaysOn = false;
    // Handing the inputs over again makes the tiles ask the builder anew; the clock is paused, so
    // no tick would do it.
    view.band.setInputs(rig.inputs);
    view.settle(rig);
    // A tile may keep its overlay widget, but without a config it must not be seen.
    for (auto *overlay : view.all("lap-video-overlay"))
        EXPECT_FALSE(overlay->isVisible());
}

// The footage a view draws, as its nearest stage footage holds it.
DesktopStageFootage *footageOf(QWidget *view)
{
    // Starts with the view itself and climbs. parentWidget() is null above a window, so a view
    // outside any stage footage gives null.
    for (QWidget *at = view; at; at = at->parentWidget()) {
        if (auto *footage = dynamic_cast<DesktopStageFootage *>(at))
            return footage;
    }
    return nullptr;
}

TEST(LapVideoPairWidget, TheTileDrawsItsClipTurnedAndMirroredWithTheNextChapterReadyUnderIt)
{
    LapVideoBandRig rig(1);
    // The first chapter ends 5 s after the first steady tick: the next is prepared on a standby player.
    rig.clips = {testing::lapVideoClip("/footage/c1.mp4", "g1", 90'000, 105'100, 1),
                 testing::lapVideoClip("/footage/c2.mp4", "g1", 105'100, 300'000, 2)};
    LapVideoComposition composition;
    composition.stageClipGroup = QString("g1");
    // Both chapters belong to g1, so the one transform has to reach the current player and the
    // standby player alike.
    composition.clipTransforms.insert("g1", {true, 1});
    composition.frameAspectRatio = 16.0 / 9.0;
    rig.inputs.composition = composition;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    BandView view(rig, localization.l10n());
    const auto frames = view.all<DesktopVideoView>("lap-video-frame");
    ASSERT_EQ(frames.size(), 1);
    DesktopStageFootage *current = footageOf(frames.front());
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->transform(), (DesktopFootageTransform{true, 1}));
    // Paused: the round play button lies over the picture.
    auto *play = view.band.findChild<VideoPausedPlayButton *>("lap-video-paused-play");
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->isVisible());
    EXPECT_FALSE(play->showsPause());

    rig.clock.play();
    // The lap starts at 100 s, so this first step reaches 100.1 s, with exactly 5 s left to the
    // chapter's end at 105.1 s.
    rig.time().advance(100);
    view.settle(rig);
    const auto standbys = view.all<DesktopVideoView>("lap-tile-standby-frame");
    ASSERT_EQ(standbys.size(), 1);
    DesktopStageFootage *standby = footageOf(standbys.front());
    ASSERT_NE(standby, nullptr);
    EXPECT_EQ(standby->transform(), (DesktopFootageTransform{true, 1}));
    // Laid under the current player's footage in the same layer.
    ASSERT_EQ(standby->parentWidget(), current->parentWidget());
    const QObjectList layers = current->parentWidget()->children();
    // Qt draws sibling widgets in the order of children(), later ones on top, so the lower index
    // is the one underneath. The indexes can be compared only because both share one parent.
    EXPECT_LT(layers.indexOf(standby), layers.indexOf(current));
    // Playing and not hovered: no button.
    EXPECT_EQ(view.band.findChild<VideoPausedPlayButton *>("lap-video-paused-play"), nullptr);
    auto *pause = view.band.findChild<VideoPausedPlayButton *>("lap-video-hover-pause");
    ASSERT_NE(pause, nullptr);
    // The pause button exists while playing but stays hidden until the pointer is over the tile.
    EXPECT_FALSE(pause->isVisible());

    // At the crossing the standby player's footage becomes the current one, without a new view.
    rig.time().advance(5'000);
    view.settle(rig);
    const auto after = view.all<DesktopVideoView>("lap-video-frame");
    ASSERT_EQ(after.size(), 1);
    // The same widget pointer as the standby had, now under the current frame's name: the view was
    // handed over, and the picture is not lost to a rebuild at the cut.
    EXPECT_EQ(after.front(), standbys.front());
}

TEST(LapVideoPairWidget, AStitchedLapKeepsTheMeasuredFrameShapeWhileALapOfOneSessionFollowsItsPlayer)
{
    // The composition's shape wins only when both flags are set; in the other two cases the frame
    // takes the player's 1920 / 1080 = 1.78 instead of 4 / 3 = 1.33.
    struct Case {
        const char *name;
        bool stitched;
        bool measured;
        double aspect;
    };
    // The player reports 16:9; the composition measured 4:3.
    const Case cases[] = {
        {"a lap of one session", false, true, 16.0 / 9.0},
        {"a stitched lap with a measured frame", true, true, 4.0 / 3.0},
        {"a stitched lap before the frame is measured", true, false, 16.0 / 9.0},
    };
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LapVideoBandRig rig(1);
        rig.videoSize = QSize(1920, 1080);
        LapVideoComposition composition;
        composition.stageClipGroup = QString("g1");
        composition.frameAspectRatio = 4.0 / 3.0;
        composition.frameMeasured = c.measured;
        rig.inputs.composition = composition;
        // An entry counts as stitched through its optimalPlan. Both segments lie inside the rig's
        // footage, so the tile has a picture to frame.
        if (c.stitched) {
            LapVideoEntry &optimal = rig.inputs.entries[0];
            optimal.explicitId = QStringLiteral("optimal");
            optimal.optimalPlan = std::make_shared<OptimalLapVideoPlan>(OptimalLapVideoPlan::fromSegments(
                {OptimalLapVideoSegment{3, rig.session.id, 100'000, 130'000, 0, 1, 1},
                 OptimalLapVideoSegment{4, rig.session.id, 190'000, 220'000, 30'000, 2, 2}},
                std::chrono::milliseconds(60'000)));
        }
        BandView view(rig, localization.l10n());
        ASSERT_EQ(view.all("lap-video-frame").size(), 1);
        const auto frames = view.shown<DesktopFootageFrame>();
        ASSERT_EQ(frames.size(), 1);
        EXPECT_NEAR(frames.front()->aspectRatio(), c.aspect, 1e-9);
    }
}

TEST(LapVideoPairWidget, OnlyATileThatCanBeDraggedSetsACursor)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    for (const int laps : {1, 2}) {
        SCOPED_TRACE(laps);
        LapVideoBandRig rig(laps);
        BandView view(rig, localization.l10n());
        const auto tiles = view.shown<LapVideoTile>();
        ASSERT_EQ(tiles.size(), laps);
        for (LapVideoTile *tile : tiles) {
            // A lone tile has nowhere to be moved. The attribute is asked rather than the cursor,
            // since cursor() on a widget without its own gives the inherited one.
            EXPECT_EQ(tile->testAttribute(Qt::WA_SetCursor), laps > 1);
            if (laps > 1) {
                EXPECT_EQ(tile->cursor().shape(), Qt::OpenHandCursor);
            }
        }
    }
}

TEST(LapVideoPairWidget, ATilesCameraLayerShowsTheCompositionsCameraSlotsOverItsPicture)
{
    LapVideoBandRig rig(1);
    // Tile stages over players that decode nothing: the camera layer needs one showing the clip.
    rig.services.stages = [&rig](QString role, SessionVideoDecoderLedger::MachineFacts facts) {
        return std::make_unique<LapTileStage>(
            [](const SessionVideoFileIdentity &) { return std::shared_ptr<SessionVideoPlayerAdapter>(); }, std::move(role),
            rig.time(), rig.time(), std::move(facts));
    };
    DesktopSessionVideoViewModel model(DesktopSessionVideoViewModelServices {}, rig.session);
    auto layout = std::make_shared<SessionVideoLayoutDocument>(DefaultVideoOverlayLayouts::builtInDefault());
    // Keeps the default layout's other settings but drops its widgets, so that the one camera
    // added below is the only slot.
    layout->widgets.clear();
    SessionVideoLayoutWidget camera(OverlayWidgetType::camera, OverlayBoundsPlacement {0.6, 0.05, 0.35, 0.3});
    // The rig has footage of g1 only, so a source called rear finds no clip.
    camera.cameraConfig.sourceId = QStringLiteral("rear");
    layout->widgets.append(camera);
    LapVideoComposition composition;
    composition.stageClipGroup = QString("g1");
    // The composition holds a plain pointer, so the model has to live longer than the band that
    // uses it.
    composition.viewModel = &model;
    composition.layout = layout;
    rig.inputs.composition = composition;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    {
        // Built in an inner block so that the band is destroyed before the model is disposed of.
        BandView view(rig, localization.l10n());
        const auto layers = view.shown<SessionVideoCameraTileLayer>();
        ASSERT_EQ(layers.size(), 1);
        // No footage of that camera here: its slot holds a placeholder, over the picture.
        int placeholders = 0;
        for (QWidget *w : layers.front()->findChildren<QWidget *>())
            placeholders += dynamic_cast<VideoOverlayCameraPlaceholderWidget *>(w) ? 1 : 0;
        EXPECT_EQ(placeholders, 1);
        // The layer lies over the whole picture, so without this attribute it would take the
        // clicks and drags meant for the tile.
        EXPECT_TRUE(layers.front()->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(layers.front()->size(), layers.front()->parentWidget()->size());

        // A composition without a layout has no camera tiles.
        composition.layout.reset();
        // The inputs hold their own copy of the composition, so the change has to be stored there
        // again before setInputs can pass it on.
        rig.inputs.composition = composition;
        view.band.setInputs(rig.inputs);
        view.settle(rig);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(view.shown<SessionVideoCameraTileLayer>().isEmpty());
    }
    model.dispose();
}

} // namespace
} // namespace quintrel
