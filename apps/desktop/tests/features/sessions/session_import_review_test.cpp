/*
 * Checks the widgets that take a user through importing a recorded session: the card for one
 * session, the sheet and helper functions that pick a track or a start, and the dialog that
 * assigns channels to targets. The free functions build small sessions and items in memory, a test
 * hands one to a widget, and reviewChild reads the result back by object name, so those names and
 * the English texts are part of what the tests hold fixed. Cards write their folding into a state
 * object the test can inspect, while the dialog reports mappings through a callback into
 * MappingFixture. Where text alone cannot settle a question, the widget is shown, pending events
 * are run so its layout is done, and its pixels are examined. A QApplication must be running.
 */
#include "apps/desktop/features/session_import/presentation/desktop_import_channel_mapping_dialog.h"
#include "apps/desktop/features/session_import/presentation/session_import_card.h"
#include "apps/desktop/features/session_import/presentation/session_import_pickers.h"
#include "apps/desktop/tests/support/label_ink.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"

#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/geo/geodesy.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QGlyphRun>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace quintrel {
namespace {

// Pins the language to English so that labels can be compared with literal texts whatever the
// machine's own language is. Tests that need another language call setLocale first and then ask
// l10n() again. Declare the fixture before the widgets that use it: l10n() hands out a reference
// that comes from the service held here.
struct ReviewFixture {
    ReviewFixture() { localization.setLocale(AppLocale::fromString(u"en")); }
    const AppLocalizations &l10n() const { return localization.l10n(); }
    LocalizationService localization;
};

// Builds the smallest session the tests need: three samples at 0, 100 and 200 ms. A given rpm goes
// on all three samples, which is what makes "field:rpm" turn up as a source in the mapping dialog;
// left out, the session has no vehicle data unless channels are passed in.
ParsedImportSessionPtr reviewSession(QList<ParsedImportExtraChannel> canonical = {},
                                     QList<ParsedImportExtraChannel> extras = {}, std::optional<int> rpm = std::nullopt)
{
    auto session = std::make_shared<ParsedImportSession>();
    session->sourceApp = ImportSourceApp::raceChrono;
    for (qint64 t = 0; t < 3; ++t) {
        ParsedImportSample s;
        s.elapsedMs = t * 100;
        // Moves north by a hundred-thousandth of a degree a sample, a little over a metre, so the
        // positions differ but stay beside the start line that reviewItem sets at 50, 6.
        s.latitude = 50.0 + t * 1e-5;
        s.longitude = 6.0;
        s.rpm = rpm;
        session->samples.append(s);
    }
    session->metadata.startedAt = QDateTime(QDate(2025, 3, 9), QTime(14, 5), Qt::UTC);
    // With a zero offset the session's own clock reads the same as UTC, which is why the cards are
    // expected to show 2:05 for a start at 14:05.
    session->metadata.utcOffsetMinutes = 0;
    session->canonicalSeries = std::move(canonical);
    session->extraChannels = std::move(extras);
    return session;
}

// Wraps a session the way a card or dialog receives it. The session is shared, not copied, so a
// caller that keeps its pointer can still change what the item sees. The lap preview stays unset;
// tests add one when they need laps or a comparison.
SessionImportItemPtr reviewItem(ParsedImportSessionPtr session, bool withTrack = true)
{
    auto item = std::make_shared<SessionImportItem>();
    item->session = std::move(session);
    // Reads through the item because the parameter was moved from just above and no longer holds
    // the session. The channels are worked out once here, so channel data has to be in the session
    // before this call.
    item->channels = describeImportChannels(*item->session);
    if (withTrack) {
        TestTrack track;
        track.id = QStringLiteral("ring");
        track.name = QStringLiteral("Ring");
        track.layoutName = QStringLiteral("GP");
        track.startFinishLine = TrackStartFinishLine{50, 6, 0, 20};
        item->track = track;
    }
    return item;
}

// Makes a preview whose one lap pairs with one source lap of 60,000 ms and differs from it by
// delta. With -10 the app's lap is 59,990 ms and the card shows "-0.01s"; with 0 the two agree
// exactly.
ImportLapPreview matchedPreview(qint64 delta)
{
    ImportLapPreview preview;
    preview.laps = {{1, 0, 60'000 + delta, 60'000 + delta, SessionLapType::timed}};
    // One row with both durations present and equal lap counts: by this the comparison counts as
    // agreeing, even when delta is not zero.
    preview.comparison = ImportLapComparison{{{60'000, 1, 60'000 + delta}}, 1, 1};
    return preview;
}

// With QUINTREL_SCREENSHOT_DIR set, saves what the widget shows for a look by eye.
void saveReviewScreenshot(QWidget &w, const char *name)
{
    // An unset and an empty variable both switch this off. When it does run, the widget stays at
    // the new size, so later checks that depend on size must set their own.
    if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir) {
        w.resize(w.sizeHint().expandedTo(QSize(640, 200)));
        w.grab().save(QDir(QString::fromUtf8(dir)).filePath(QString::fromLatin1(name)));
    }
}

// Searches the whole tree below the widget and gives null both when no child has the name and when
// the child is not a W. Tests use that null to show that a part is absent. Hidden children are
// found too, so parts that are merely hidden are tested with isHidden() instead.
template <typename W>
W *reviewChild(QWidget &w, const QString &name)
{
    return w.findChild<W *>(name);
}

// Supplies callbacks that do nothing, except that the last one notes the checkbox value when a
// list is given. The list is held by plain pointer and has to outlive the card. The choice of an
// offered track is not set here; a test that needs it assigns chooseTrack itself.
SessionImportCardActions noCardActions(QList<bool> *included = nullptr)
{
    return {[] {}, [] {}, [] {}, [included](bool on) {
                if (included)
                    included->append(on);
            }};
}

// Builds the same ready item twice, first as the lone card and then as one of several, since the
// third constructor argument decides whether a card may collapse at all. The state object is then
// watched while the arrow, the header and the summary are pressed in turn.
TEST(SessionImportCardTest, CollapsesOnlyAmongSeveralWhenNothingNeedsTheUser)
{
    ReviewFixture f;
    auto ready = reviewItem(reviewSession());
    ready->lapPreview = matchedPreview(0);
    SessionImportCardState single;
    SessionImportCard alone(0, *ready, false, single, f.l10n(), noCardActions());
    // A lone card has no arrow and shows its track row straight away.
    EXPECT_EQ(reviewChild<QToolButton>(alone, "desktop-session-import-expand-0"), nullptr);
    EXPECT_NE(reviewChild<QLabel>(alone, "desktop-session-import-track-0"), nullptr);

    // The state begins collapsed, and the card changes it in place, so reading it after a click
    // tells what the card did.
    SessionImportCardState several;
    SessionImportCard collapsed(0, *ready, true, several, f.l10n(), noCardActions());
    auto *summary = reviewChild<QLabel>(collapsed, "desktop-session-import-summary-0");
    ASSERT_NE(summary, nullptr);
    // The start's time of day on the language's clock: twelve hours in English.
    EXPECT_EQ(summary->text(), QStringLiteral(u"\u2068Ring · GP\u2069 · \u2068Mar 9, 2025, 2:05\u202FPM\u2069 · \u2068Laps: 1\u2069"));
    // The detail rows are not built while the card is collapsed, so their absence can be tested by
    // name.
    EXPECT_EQ(reviewChild<QLabel>(collapsed, "desktop-session-import-track-0"), nullptr);
    reviewChild<QToolButton>(collapsed, "desktop-session-import-expand-0")->click();
    EXPECT_TRUE(several.expanded);
    // A press on the header's text toggles it as the arrow does; a card that cannot collapse ignores it.
    const auto pressOn = [](QWidget *target) {
        // A fatal assertion leaves just this lambda, which must therefore return void; the test
        // itself goes on with the next press.
        ASSERT_NE(target, nullptr);
        QCoreApplication::processEvents(); // lays out what the last rebuild made
        // Aims at the middle of the target. That needs real sizes, so the cards have to be shown
        // and laid out before a press.
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        // A press without a release is enough to toggle. Sent to the summary label, it also
        // reaches the header around it, because Qt passes a mouse event that a widget ignores on
        // to its parent.
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QCoreApplication::processEvents();
    };
    // Both cards get a size and are shown before the first press, since the presses are placed by
    // the width and height of their targets.
    for (QWidget *card : {static_cast<QWidget *>(&collapsed), static_cast<QWidget *>(&alone)}) {
        card->resize(640, 400);
        card->show();
    }
    // The arrow left the card expanded, so this press collapses it. That brings the summary back,
    // and the press on the summary below expands the card again.
    pressOn(reviewChild<QWidget>(collapsed, "desktop-session-import-header-0"));
    EXPECT_FALSE(several.expanded);
    pressOn(reviewChild<QLabel>(collapsed, "desktop-session-import-summary-0"));
    EXPECT_TRUE(several.expanded);
    EXPECT_NE(reviewChild<QLabel>(collapsed, "desktop-session-import-track-0"), nullptr);
    // The lone card must come through a header press unchanged: its track row is still there
    // afterwards.
    pressOn(reviewChild<QWidget>(alone, "desktop-session-import-header-0"));
    EXPECT_NE(reviewChild<QLabel>(alone, "desktop-session-import-track-0"), nullptr);

    // Laps that disagree with the source reopen a collapsed card and keep it open.
    SessionImportCardState state;
    { SessionImportCard first(0, *ready, true, state, f.l10n(), noCardActions()); }
    // The first card is already destroyed here. What is checked is the state it left behind, which
    // the next card takes over.
    EXPECT_FALSE(state.expanded);
    // Splits the matching row in two: the source lap loses its app duration, and the row added
    // next holds an app lap with no source lap. Both sides still have one lap of 60,000 ms, yet
    // neither is paired, and that counts as a disagreement.
    ready->lapPreview->comparison->rows[0].appDurationMs.reset();
    ready->lapPreview->comparison->rows.append({std::nullopt, 1, 60'000});
    SessionImportCard disagreeing(0, *ready, true, state, f.l10n(), noCardActions());
    EXPECT_TRUE(state.expanded);
    // Although the card stands among several, it offers no arrow while its laps disagree, so the
    // user cannot fold the problem away.
    EXPECT_EQ(reviewChild<QToolButton>(disagreeing, "desktop-session-import-expand-0"), nullptr);
}

// Resizes one card from wide to narrow and reads the label's own text after each step. The label
// holds the text as broken and cut for the current width, so line breaks and the ellipsis can be
// checked without looking at pixels.
TEST(SessionImportCardTest, ANarrowCollapsedCardEndsItsSummaryWithAnEllipsisOnTheSecondLine)
{
    ReviewFixture f;
    auto ready = reviewItem(reviewSession());
    ready->lapPreview = matchedPreview(0);
    SessionImportCardState several;
    SessionImportCard card(0, *ready, true, several, f.l10n(), noCardActions());
    auto *summary = reviewChild<QLabel>(card, "desktop-session-import-summary-0");
    ASSERT_NE(summary, nullptr);
    // Taken before the card is resized, because the text of this label is replaced when there is
    // too little room.
    const QString full = summary->text();
    for (const int width : {640, 150}) {
        card.resize(width, 300);
        card.show();
        QCoreApplication::processEvents();
        const QString shown = summary->text();
        SCOPED_TRACE(width);
        // One line break at the most means two lines at the most.
        EXPECT_LE(shown.count(u'\n'), 1);
        // Measures the lines with the label's own font, so that a line which would be clipped at
        // the edge fails even when the number of lines is right.
        for (const QString &line : shown.split(u'\n'))
            EXPECT_LE(summary->fontMetrics().horizontalAdvance(line), summary->contentsRect().width());
        // The wide card must show the text untouched. In the narrow one, section() takes what
        // follows the first line break; without a second line that is empty, so the check proves
        // both that the text wrapped and that the second line is the one cut.
        if (width == 640)
            EXPECT_EQ(shown, full);
        else
            EXPECT_TRUE(shown.section(u'\n', 1).contains(QChar(0x2026))) << shown.toStdString(); // isolates may follow it
    }
}

// The leftmost and rightmost columns where the widget draws something other than its background.
std::pair<int, int> inkColumns(QWidget *w)
{
    const QImage image = w->grab().toImage();
    // Takes the corner pixel as the background, so this works for widgets with a plain background
    // that draw nothing at their top left.
    const QRgb background = image.pixel(0, 0);
    // Start values that any inked pixel replaces. If nothing is drawn the result is {width, -1},
    // which callers recognise by a negative second value.
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

// Looks at pixels because the alignment of a label does not tell where text of a mixed script ends
// up. Names in Latin letters are the telling case: their own direction is left to right, and they
// must still stand at the right of the row.
TEST(SessionImportCardTest, RightToLeftRowsStandBesideTheirIconsWhateverTheirScript)
{
    ReviewFixture f;
    f.localization.setLocale(AppLocale::fromString(u"ar"));
    auto item = reviewItem(reviewSession());
    item->lapPreview = matchedPreview(0);
    QWidget host;
    // Set on the parent before the card is built, so the card takes over the right-to-left
    // direction as a child does in Qt.
    host.setLayoutDirection(Qt::RightToLeft);
    SessionImportCardState state;
    auto *card = new SessionImportCard(0, *item, false, state, f.l10n(), noCardActions(), &host);
    host.resize(640, 400);
    card->resize(640, 400);
    host.show();
    QCoreApplication::processEvents();
    // A Latin track name, a sentence of isolated date and time, and an Arabic line alike.
    for (const char *name : {"desktop-session-import-track-0", "desktop-session-import-start-0",
                             "desktop-session-import-laps-0"}) {
        auto *label = reviewChild<QLabel>(*card, name);
        ASSERT_NE(label, nullptr) << name;
        const auto [first, last] = inkColumns(label);
        // An empty label has no columns to compare, so it must fail here before the limits below
        // are looked at.
        ASSERT_GE(last, 0) << name;
        // Ink has to reach the last few pixels at the right and leave the left third free. In a
        // label 600 pixels wide, the rightmost ink must be at column 596 or beyond and the
        // leftmost past column 200; text set from the left would fail both.
        EXPECT_GE(last, label->width() - 4) << name;
        EXPECT_GT(first, label->width() / 3) << name;
    }
}

// Gives the card an item without a track and without a date, and checks the row texts that ask for
// them along with the locked checkbox.
TEST(SessionImportCardTest, BlockedItemsShowWhatIsMissingAndCannotBeIncluded)
{
    ReviewFixture f;
    auto session = reviewSession();
    // Makes a copy whose metadata the test can change, then clears the start so that the file
    // counts as undated.
    auto undated = std::make_shared<ParsedImportSession>(*session);
    undated->metadata.startedAt.reset();
    auto item = reviewItem(undated, false);
    // The item itself still says it is included. The unticked, disabled box below therefore comes
    // from what is missing, not from a choice stored in the item.
    ASSERT_TRUE(item->included);
    QList<bool> toggles;
    SessionImportCardState state;
    SessionImportCard card(0, *item, true, state, f.l10n(), noCardActions(&toggles));
    auto *include = reviewChild<QCheckBox>(card, "desktop-session-import-include-0");
    ASSERT_NE(include, nullptr);
    EXPECT_FALSE(include->isChecked());
    EXPECT_FALSE(include->isEnabled());
    EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-track-0")->text(), "Choose a track");
    EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-start-0")->text(),
              "The file has no date. Set one to import this session.");
    EXPECT_EQ(reviewChild<QPushButton>(card, "desktop-session-import-pick-start-0")->text(), "Set date");
    EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-channels-0")->text(),
              "Channels: No vehicle channels detected");
}

// Compares an item without candidates with one that has seven, both without a chosen track. The
// hint about creating a track stands in both; buttons for nearby layouts appear just in the
// second.
TEST(SessionImportCardTest, LayoutsNearALogThatNeverCrossedTheirLineAreOffered)
{
    ReviewFixture f;
    const QString phoneHint = "No matching track. Create it in Quintrel on your phone, then import this file again.";
    const auto hasLabel = [](QWidget &w, const QString &text) {
        const auto labels = w.findChildren<QLabel *>();
        return std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == text; });
    };

    auto lonely = reviewItem(reviewSession(), false);
    SessionImportCardState lonelyState;
    SessionImportCard far(0, *lonely, false, lonelyState, f.l10n(), noCardActions());
    EXPECT_TRUE(hasLabel(far, phoneHint));
    EXPECT_EQ(reviewChild<QPushButton>(far, "desktop-session-import-track-candidate-0-0"), nullptr);

    // Seven layouts ranked, none preselected: the best five are offered below the hint.
    auto item = reviewItem(reviewSession(), false);
    // All seven share the track id "ring" and differ in layout id, so only the layout part can
    // tell which button was pressed.
    for (int k = 0; k < 7; ++k) {
        TestTrack layout;
        layout.id = QStringLiteral("ring");
        layout.name = QStringLiteral("Ring");
        layout.layoutId = QString::number(k);
        layout.layoutName = QStringLiteral("Layout %1").arg(k);
        item->trackMatch.candidates.append(TrackMatchCandidate {layout, 0.1125, 200.0 + k});
    }
    std::optional<TestTrack> chosen;
    SessionImportCardActions actions = noCardActions();
    // Replaces the one callback this test needs. It has to be set before the actions are moved
    // into the card.
    actions.chooseTrack = [&chosen](const TestTrack &track) { chosen = track; };
    SessionImportCardState state;
    SessionImportCard card(0, *item, false, state, f.l10n(), std::move(actions));
    saveReviewScreenshot(card, "import-card-track-candidates.png");
    EXPECT_TRUE(hasLabel(card, phoneHint));
    EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-track-0")->text(), "Choose a track");
    // The buttons follow the order of the candidates, indexes 0 to 4. Index 5 must have no button
    // even though two more candidates exist.
    for (int k = 0; k < 5; ++k) {
        auto *offer = reviewChild<QPushButton>(card, QStringLiteral("desktop-session-import-track-candidate-0-%1").arg(k));
        ASSERT_NE(offer, nullptr) << k;
        EXPECT_EQ(offer->text(), item->trackMatch.candidates[k].track.displayName());
    }
    EXPECT_EQ(reviewChild<QPushButton>(card, "desktop-session-import-track-candidate-0-5"), nullptr);
    // The third button stands for the layout with id "2", so the track handed to the callback
    // identifies itself as "ring/2".
    reviewChild<QPushButton>(card, "desktop-session-import-track-candidate-0-2")->click();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->selectionId(), QStringLiteral("ring/2"));
}

// Covers three things in turn: the rows of a current preview, their disappearance once the preview
// is out of date, and the wording of the comparison line, which is a static function and can be
// tested without a card.
TEST(SessionImportCardTest, LapsAndComparisonFollowTheCurrentTrackOnly)
{
    ReviewFixture f;
    // One canonical series and one extra channel. The channels row names the first and merely
    // counts the second, hence "Heart rate · 1 extra".
    auto item = reviewItem(reviewSession({{"heart_rate", "bpm", {0, 100}, {120, 121}}}, {{"Oil P", "bar", {0}, {2}}}));
    item->lapPreview = matchedPreview(0);
    {
        SessionImportCardState state;
        SessionImportCard card(0, *item, false, state, f.l10n(), noCardActions());
        EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-laps-0")->text(), "Laps: 1");
        EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-comparison-subtitle-0")->text(),
                  QStringLiteral(u"\u2068Largest difference \u20660.00s\u2069\u2069"));
        EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-channels-0")->text(),
                  "Channels: Heart rate · 1 extra");
        reviewChild<QToolButton>(card, "desktop-session-import-comparison-toggle-0")->click();
        EXPECT_TRUE(state.comparisonOpen);
        saveReviewScreenshot(card, "import_session_card.png");
    }
    // A new track: the preview of the old one is no longer shown.
    ++item->lapInputsRevision;
    // The old preview is still attached to the item. Raising the revision is enough to make the
    // card treat it as out of date, so both the laps row and the comparison are left out.
    SessionImportCardState state;
    SessionImportCard card(0, *item, false, state, f.l10n(), noCardActions());
    EXPECT_EQ(reviewChild<QLabel>(card, "desktop-session-import-laps-0"), nullptr);
    EXPECT_EQ(reviewChild<QWidget>(card, "desktop-session-import-comparison-0"), nullptr);

    // The first row differs by 60,250 - 60,000 = 250 ms, shown as "+0.25s". The second has no app
    // lap and so adds no difference, but the counts of 2 and 1 bring the "Laps timed" part in
    // front.
    ImportLapComparison disagreeing{{{60'000, 1, 60'250}, {61'000, std::nullopt, std::nullopt}}, 2, 1};
    EXPECT_EQ(SessionImportCard::comparisonSubtitle("RaceChrono", disagreeing, f.l10n()),
              QStringLiteral(u"\u2068Laps timed: \u2068RaceChrono\u2069 2, Quintrel 1\u2069 · "
                             u"\u2068Largest difference \u2066+0.25s\u2069\u2069"));
    // Only an exact zero loses its sign: a few milliseconds either way keep theirs.
    const std::pair<qint64, const char16_t *> close[] = {{59'997, u"-0.00s"}, {60'004, u"+0.00s"}, {59'995, u"-0.01s"}};
    // The differences are -3, +4 and -5 ms. At two decimals the first two round to zero but keep
    // their sign, while five milliseconds round away from zero to "-0.01s".
    for (const auto &[ours, shown] : close) {
        const ImportLapComparison comparison{{{60'000, 1, ours}}, 1, 1};
        EXPECT_EQ(SessionImportCard::comparisonSubtitle("RaceChrono", comparison, f.l10n()),
                  QStringLiteral(u"\u2068Largest difference \u2066") + QString::fromUtf16(shown) + QStringLiteral(u"\u2069\u2069"))
            << ours;
    }
    // The figure reads the same in every language: no decimal comma in German.
    f.localization.setLocale(AppLocale::fromString(u"de"));
    // Asks l10n() again after the change of language, then looks for the figure with its decimal
    // point inside the German sentence.
    const QString german = SessionImportCard::comparisonSubtitle("RaceChrono", disagreeing, f.l10n());
    EXPECT_TRUE(german.contains(QStringLiteral("+0.25s"))) << german.toStdString();
}

// The rows the leftmost inked column of a widget covers: one or two for a dash, more for a digit.
int leftmostInkHeight(QWidget *w)
{
    // Goes through the columns from the left and stops at the first with ink, giving the distance
    // from its top inked row to its bottom one. Ink in rows 10 and 11 gives 2. Gaps between the
    // two ends are counted in, and a widget without ink gives 0. The corner pixel is again taken
    // as the background.
    const QImage image = w->grab().toImage();
    const QRgb background = image.pixel(0, 0);
    for (int x = 0; x < image.width(); ++x) {
        int top = image.height();
        int bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != background) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (bottom >= 0)
            return bottom - top + 1;
    }
    return 0;
}

// Closed, the lap comparison's chevron points the way the page reads; open, down.
TEST(SessionImportCardTest, TheComparisonChevronPointsTheWayThePageReads)
{
    // Builds a fresh card for each combination of page direction and open or closed. The preview
    // is needed because a card without a comparison has no toggle.
    ReviewFixture f;
    auto item = reviewItem(reviewSession());
    item->lapPreview = matchedPreview(-10);
    const std::tuple<Qt::LayoutDirection, bool, const char *> cases[] = {{Qt::LeftToRight, false, "chevron_right"},
        {Qt::RightToLeft, false, "chevron_left"}, {Qt::RightToLeft, true, "expand_more"}};
    for (const auto &[direction, open, chevron] : cases) {
        QWidget host;
        host.setLayoutDirection(direction);
        SessionImportCardState state;
        // The state is filled in before the card is built, so the open case is reached without a
        // click.
        state.seen = true;
        state.comparisonOpen = open;
        auto *card = new SessionImportCard(0, *item, false, state, f.l10n(), noCardActions(), &host);
        auto *toggle = reviewChild<QToolButton>(*card, "desktop-session-import-comparison-toggle-0");
        ASSERT_NE(toggle, nullptr);
        // The button carries the name of its arrow as a property, which can be compared exactly;
        // the icon itself can only be tested for being there.
        EXPECT_EQ(toggle->property("chevron").toString(), QString::fromLatin1(chevron)) << int(direction) << open;
        EXPECT_FALSE(toggle->icon().isNull());
    }
}

// Puts two Arabic cards in one right-to-left window and checks where the parts of a sentence are
// drawn. The string holds its characters in logical order, so only pixels can show whether a minus
// sign stands left of its digits.
TEST(SessionImportCardTest, ArabicSignedDifferencesAndStartTimesReadAsTyped)
{
    ReviewFixture f;
    f.localization.setLocale(AppLocale::fromString(u"ar"));
    QWidget host;
    host.setLayoutDirection(Qt::RightToLeft);
    // Stacks the cards by index, 500 pixels apart. The index also becomes the end of the object
    // names, so the second card's rows end in "-1".
    const auto shownCard = [&](qsizetype index, SessionImportItem &item) {
        SessionImportCardState state;
        state.seen = true;
        state.comparisonOpen = true;
        auto *card = new SessionImportCard(index, item, false, state, f.l10n(), noCardActions(), &host);
        card->setGeometry(0, index * 500, 700, 500);
        return card;
    };
    auto item = reviewItem(reviewSession());
    item->lapPreview = matchedPreview(-10);
    SessionImportCard *card = shownCard(0, *item);
    // Laps that also disagree in number: the sentence has two isolated parts and nothing outside them.
    auto counted = reviewItem(reviewSession());
    counted->lapPreview = matchedPreview(-10);
    // Adds a source lap that the app did not time and raises the source count to match. With 2
    // against 1 the sentence gains the part about lap counts before the difference.
    counted->lapPreview->comparison->rows.append({60'500, std::nullopt, std::nullopt});
    counted->lapPreview->comparison->sourceLapCount = 2;
    SessionImportCard *countedCard = shownCard(1, *counted);
    // Two cards of 500 pixels fill the height. Both are added before show(), because Qt does not
    // show a child that is added to an already visible parent.
    host.resize(700, 1000);
    host.show();
    QCoreApplication::processEvents();

    // Read from the right, the sentence ends in the figure, its sign left of its digits: the
    // leftmost ink is the flat dash, not the side of a digit.
    for (const auto &[shown, key] : {std::pair{card, "desktop-session-import-comparison-subtitle-0"},
                                     std::pair{countedCard, "desktop-session-import-comparison-subtitle-1"}}) {
        auto *subtitle = reviewChild<QLabel>(*shown, QString::fromLatin1(key));
        ASSERT_NE(subtitle, nullptr) << key;
        // Checks the text first, so that the ink height measured next belongs to the signed figure
        // and not to some other sentence.
        EXPECT_TRUE(subtitle->text().contains(QStringLiteral("-0.01s"))) << subtitle->text().toStdString();
        EXPECT_LE(leftmostInkHeight(subtitle), 2) << key;
    }
    // Two parts: the counts open the sentence at the right, the difference ends it at the left.
    auto *twoParts = reviewChild<QLabel>(*countedCard, "desktop-session-import-comparison-subtitle-1");
    // The separator must be there, or taking the text before it would give the whole sentence and
    // the comparison below would compare it with itself.
    ASSERT_TRUE(twoParts->text().contains(QStringLiteral(" · "))) << twoParts->text().toStdString();
    // Draws the first part alone in a label with the same parent, font, palette, alignment and
    // geometry. Any difference at the right end then comes from the order of the text and not from
    // how it was styled.
    auto *countsOnly = new QLabel(twoParts->text().section(QStringLiteral(" · "), 0, 0), twoParts->parentWidget());
    countsOnly->setAlignment(twoParts->alignment());
    countsOnly->setFont(twoParts->font());
    countsOnly->setPalette(twoParts->palette());
    countsOnly->setGeometry(twoParts->geometry());
    EXPECT_TRUE(testing::drawsAtItsRightEnd(*twoParts, *countsOnly)) << twoParts->text().toStdString();

    // The comparison table's difference cell is the same figure on its own.
    bool sawSigned = false;
    for (QLabel *label : card->findChildren<QLabel *>()) {
        // The table cell has no object name, while the subtitle with the same figure has one; that
        // is how the two are told apart.
        if (label->objectName().isEmpty() && label->text().contains(QStringLiteral("-0.01s"))) {
            sawSigned = true;
            EXPECT_LE(leftmostInkHeight(label), 2) << label->text().toStdString();
        }
    }
    // Without this the loop could find no matching cell and the test would pass having checked
    // nothing.
    EXPECT_TRUE(sawSigned);

    // The start reads date first, then the time on the language's own clock: from the right, the
    // date alone draws what the whole line draws at its right end.
    auto *start = reviewChild<QLabel>(*card, "desktop-session-import-start-0");
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->text().contains(QStringLiteral("2:05"))) << start->text().toStdString();
    const QString date = formatLocaleDateSkeleton(QDate(2025, 3, 9), QStringLiteral("yMMMd"), f.l10n().localeName());
    ASSERT_TRUE(start->text().contains(date));
    // Isolated so that the date alone keeps its direction within the label as it does in the full
    // line. The properties copied below make the two drawings comparable.
    auto *dateOnly = new QLabel(firstStrongIsolated(date), start->parentWidget());
    dateOnly->setAlignment(start->alignment());
    dateOnly->setFont(start->font());
    dateOnly->setPalette(start->palette());
    dateOnly->setGeometry(start->geometry());
    EXPECT_TRUE(testing::drawsAtItsRightEnd(*start, *dateOnly)) << start->text().toStdString();
}

TEST(SessionImportPickersTest, TrackRowsSearchTheWholeCatalogue)
{
    ReviewFixture f;
    const auto catalog = TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    // The test uses the first three tracks by index and wants at least one more that is not part
    // of the expected order.
    ASSERT_GT(catalog.size(), 3u);
    TrackMatchResult candidates;
    // Names the third track before the first, against catalogue order, so that a list which
    // ignored the candidates would be noticed.
    candidates.candidates = {{catalog[2]}, {catalog[0]}};
    // Without a place for the log the catalogue keeps its own order.
    const auto ranked = importTrackPickerRows(candidates, catalog, "  ");
    ASSERT_EQ(ranked.size(), catalog.size());
    EXPECT_EQ(ranked[0].selectionId(), catalog[2].selectionId());
    EXPECT_EQ(ranked[1].selectionId(), catalog[0].selectionId());
    EXPECT_EQ(ranked[2].selectionId(), catalog[1].selectionId());

    size_t spaLayouts = 0;
    // Counts the expected hits by a rule of its own, a case-blind search in the display name,
    // instead of fixing a number that would change with the catalogue.
    for (const auto &track : catalog)
        spaLayouts += track.displayName().toLower().contains("spa") ? 1 : 0;
    ASSERT_GT(spaLayouts, 0u);
    // The current track is catalogue index 0, which the candidates place in the second row; that
    // is why the tick is looked for on item 1.
    SessionImportTrackSheet sheet(candidates, catalog, catalog[0].selectionId(), f.l10n());
    auto *search = reviewChild<QLineEdit>(sheet, "desktop-session-import-track-search");
    auto *list = reviewChild<QListWidget>(sheet, "desktop-session-import-track-list");
    EXPECT_FALSE(list->item(1)->icon().isNull()); // the current track is checked
    // The blank in front and the mixed case must make no difference to what is found.
    search->setText(" SpA");
    EXPECT_EQ(static_cast<size_t>(list->count()), spaLayouts);
    search->clear();
    // Isolated, so a name that starts with digits ("201 Go-Kart Speedway") keeps its order right to left.
    EXPECT_EQ(list->item(0)->text(), firstStrongIsolated(catalog[2].displayName()));
    // Emits the list's signal directly, which stands for a click on the row without needing the
    // sheet to be visible.
    list->itemClicked(list->item(0));
    ASSERT_TRUE(sheet.chosen());
    EXPECT_EQ(sheet.chosen()->selectionId(), catalog[2].selectionId());
}

// Places a log exactly on one track's start line and checks that the rows run outwards from there,
// without candidates, behind a candidate, and within a search.
TEST(SessionImportPickersTest, TrackRowsRunNearestTheLogFirst)
{
    ReviewFixture f;
    const auto catalog = TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
    // A log on a track far down the alphabet, with no layout close enough to rank.
    const auto here = std::find_if(catalog.rbegin(), catalog.rend(), [](const TestTrack &t) { return t.startFinishLine.has_value(); });
    // Searching from the end finds the last track that has a start line. There must be one, since
    // its position is read next.
    ASSERT_NE(here, catalog.rend());
    TrackMatchResult none;
    // Using the line's own coordinates makes the distance to that track exactly zero, so the first
    // row can be tested for equality.
    none.origin = TrackLocation{here->startFinishLine->latitude, here->startFinishLine->longitude};
    // Works out the distances independently of the code under test. A track without a start line
    // counts as infinitely far away and belongs at the end.
    const auto distanceOf = [&](const TestTrack &track) {
        return track.startFinishLine ? haversineMetres(none.origin->latitude, none.origin->longitude,
                                           track.startFinishLine->latitude, track.startFinishLine->longitude)
                                     : std::numeric_limits<double>::infinity();
    };
    // Compares neighbours and names the offending pair on failure. Only a strictly smaller
    // distance fails, so ties are allowed in either order, two infinite ones included: 0, 5, 5
    // passes, while 0, 7, 5 fails at the last row.
    const auto nearestFirst = [&](const std::vector<TestTrack> &rows) {
        for (size_t k = 1; k < rows.size(); ++k) {
            if (distanceOf(rows[k]) < distanceOf(rows[k - 1]))
                return ::testing::AssertionFailure() << rows[k].displayName().toStdString() << " after "
                                                   << rows[k - 1].displayName().toStdString();
        }
        return ::testing::AssertionSuccess();
    };
    const auto rows = importTrackPickerRows(none, catalog, QString());
    ASSERT_EQ(rows.size(), catalog.size());
    EXPECT_EQ(distanceOf(rows[0]), 0.0) << rows[0].displayName().toStdString();
    EXPECT_TRUE(nearestFirst(rows));

    // Ranked candidates stay on top; the rest still runs nearest first, and so does a search.
    TrackMatchResult ranked = none;
    // The candidate comes from the start of the catalogue and need not be near the log, so its
    // place on top can come from its rank rather than its distance.
    ranked.candidates = {{catalog[0]}};
    const auto withCandidate = importTrackPickerRows(ranked, catalog, QString());
    ASSERT_EQ(withCandidate.size(), catalog.size());
    EXPECT_EQ(withCandidate[0].selectionId(), catalog[0].selectionId());
    // Leaves out the first row, because the candidate on top does not have to follow the order by
    // distance.
    EXPECT_TRUE(nearestFirst({withCandidate.begin() + 1, withCandidate.end()}));
    const auto found = importTrackPickerRows(ranked, catalog, QStringLiteral("speedway"));
    // Asks for at least three hits, so that there is an order worth checking.
    ASSERT_GT(found.size(), 2u);
    EXPECT_TRUE(nearestFirst(found));

    SessionImportTrackSheet sheet(none, catalog, std::nullopt, f.l10n());
    EXPECT_EQ(reviewChild<QListWidget>(sheet, "desktop-session-import-track-list")->item(0)->text(),
              firstStrongIsolated(rows[0].displayName()));
}

TEST(SessionImportPickersTest, StartTimeKeepsSecondsOnlyWhileTheClockStays)
{
    // Starts at 14:05:37.250, one hour ahead of UTC. The picker deals in hours and minutes, so the
    // seconds have to come from the old value.
    const QDateTime current(QDate(2025, 3, 9), QTime(14, 5, 37, 250), Qt::OffsetFromUTC, 3600);
    const QDate other(2025, 3, 11);
    // The same hour and minute on another day keep the 37.250 seconds. Picking 14:06 instead means
    // a new time, which starts at the full minute, and the offset of one hour stays in both cases.
    EXPECT_EQ(importStartAfterPick(current, other, QTime(14, 5)),
              QDateTime(other, QTime(14, 5, 37, 250), Qt::OffsetFromUTC, 3600));
    EXPECT_EQ(importStartAfterPick(current, other, QTime(14, 6)),
              QDateTime(other, QTime(14, 6), Qt::OffsetFromUTC, 3600));
    EXPECT_EQ(importStartAfterPick(current, current.date(), QTime(14, 5)), current);

    const QDateTime now(QDate(2026, 1, 5), QTime(9, 30));
    // Without a start the range runs from the year 2000 to today and opens on today.
    EXPECT_EQ(importStartDateRange(std::nullopt, now), (ImportStartDateRange{QDate(2000, 1, 1), now.date(), now.date()}));
    const QDateTime old(QDate(1998, 6, 1), QTime(10, 0));
    // A start from 1998 lies before the usual lower limit, so the range is widened to begin at
    // that date and also opens on it.
    EXPECT_EQ(importStartDateRange(old, now), (ImportStartDateRange{old.date(), old.date(), now.date()}));

    // No date and no time of day in the file: the time picker starts at now.
    auto undated = std::make_shared<ParsedImportSession>(*reviewSession());
    undated->metadata.startedAt.reset();
    // The item shares this session with the test, so the time of day set further down is seen by
    // the same item.
    const auto item = reviewItem(undated);
    // With neither a start nor a time of day to go by, the result is the present moment, date
    // included, and not the day passed in.
    EXPECT_EQ(importStartBase(std::nullopt, *item, QDate(2025, 1, 1), now), now);
    // Thirteen hours in milliseconds. Once the file knows its time of day, that time on the given
    // day takes the place of the present moment.
    undated->metadata.utcTimeOfDay = std::chrono::milliseconds(13 * 3600 * 1000);
    EXPECT_EQ(importStartBase(std::nullopt, *item, QDate(2025, 1, 1), now), item->fileTimeOn(QDate(2025, 1, 1)));
}

// Collects each mapping the dialog reports, so a test can count the changes as well as look at the
// last one. The callback from record() points back at the fixture, which must therefore be
// declared before the dialog and outlive it.
struct MappingFixture : ReviewFixture {
    QList<ImportChannelMapping> reported;
    DesktopImportChannelMappingDialog::MappingChanged record()
    {
        return [this](const ImportChannelMapping &m) { reported.append(m); };
    }
};

QString mappingSummary(QWidget &dialog, const char *target)
{
    auto *label = reviewChild<QLabel>(dialog, QStringLiteral("import-mapping-summary-") + QLatin1String(target));
    return label ? label->text() : QStringLiteral("<none>");
}

TEST(DesktopImportChannelMappingDialogTest, EmptyInventoryOffersNothingButNotMapped)
{
    MappingFixture f;
    // No rpm, no canonical series and no extra channels, so there is nothing the dialog could
    // offer as a source.
    const auto item = reviewItem(reviewSession());
    DesktopImportChannelMappingDialog dialog(*item, f.record(), f.l10n());
    // Nothing has been changed yet, so there is nothing to reset.
    EXPECT_FALSE(reviewChild<QPushButton>(dialog, "import-mapping-reset")->isEnabled());
    EXPECT_TRUE(reviewChild<QWidget>(dialog, "import-mapping-losses")->isHidden());
    for (const auto target : DesktopImportChannelMappingDialog::targets()) {
        const QString id = importChannelTargetId(target);
        EXPECT_EQ(mappingSummary(dialog, id.toLatin1().constData()), "Not mapped") << id.toStdString();
    }
    dialog.selectTarget(ImportChannelTarget::coolant);
    // The automatic choice is offered only where the file has something that would fill the
    // target. With none, "Not mapped" is the choice that stands.
    EXPECT_EQ(reviewChild<QRadioButton>(dialog, "import-mapping-source-auto"), nullptr);
    EXPECT_TRUE(reviewChild<QRadioButton>(dialog, "import-mapping-source-none")->isChecked());
    EXPECT_NE(reviewChild<QLabel>(dialog, "import-mapping-no-sources"), nullptr);
    EXPECT_TRUE(f.reported.isEmpty()); // selecting a target changes nothing
    // Comparing the list's length with the constant catches a target that is added to one but not
    // to the other.
    EXPECT_EQ(DesktopImportChannelMappingDialog::targets().first(), ImportChannelTarget::rpm);
    EXPECT_EQ(DesktopImportChannelMappingDialog::targets().size(), kImportChannelTargetCount);
}

// Follows a single source, the sample field rpm, as it is moved to another target, taken back by
// "Auto", moved again and finally reset.
TEST(DesktopImportChannelMappingDialogTest, MovingASourceIsExclusiveAndAutoTakesItBack)
{
    MappingFixture f;
    const auto item = reviewItem(reviewSession({}, {}, 4000));
    DesktopImportChannelMappingDialog dialog(*item, f.record(), f.l10n());
    EXPECT_EQ(mappingSummary(dialog, "rpm"), "Auto");
    dialog.selectTarget(ImportChannelTarget::coolant);
    reviewChild<QRadioButton>(dialog, "import-mapping-source-field:rpm")->click();
    // Two targets change, the one that gains the source and the one that loses it, yet the dialog
    // reports the new mapping once.
    ASSERT_EQ(f.reported.size(), 1);
    EXPECT_EQ(mappingSummary(dialog, "coolant"), "Engine RPM");
    // A source serves one target at a time, so giving it to coolant leaves rpm without one rather
    // than with both.
    EXPECT_EQ(mappingSummary(dialog, "rpm"), "Not mapped");
    EXPECT_TRUE(reviewChild<QPushButton>(dialog, "import-mapping-reset")->isEnabled());
    // 4000 is no coolant temperature, but sample fields are never counted as out of range.
    EXPECT_EQ(reviewChild<QLabel>(dialog, "import-mapping-out-of-range-coolant"), nullptr);
    saveReviewScreenshot(dialog, "import_channel_mapping.png");
    // A target row is as tall as its two lines need, with the larger text of a high-density screen too:
    // a button does not grow for its own layout.
    dialog.setStyleSheet(QStringLiteral("QLabel { font-size: 22px; }"));
    dialog.selectTarget(ImportChannelTarget::rpm);
    for (const auto target : DesktopImportChannelMappingDialog::targets()) {
        const QString id = importChannelTargetId(target);
        auto *tile = reviewChild<QPushButton>(dialog, QStringLiteral("import-mapping-target-") + id);
        ASSERT_NE(tile, nullptr);
        EXPECT_GE(tile->minimumHeight(), tile->layout()->minimumSize().height()) << id.toStdString();
    }

    dialog.selectTarget(ImportChannelTarget::rpm);
    auto *automatic = reviewChild<QRadioButton>(dialog, "import-mapping-source-auto");
    ASSERT_NE(automatic, nullptr);
    // The lost source shows as an explicit "Not mapped", but "Auto" remains on offer because the
    // file still has rpm values.
    EXPECT_TRUE(reviewChild<QRadioButton>(dialog, "import-mapping-source-none")->isChecked());
    // Going back to "Auto" reclaims the source, so coolant becomes unmapped without being touched
    // itself.
    automatic->click();
    EXPECT_EQ(mappingSummary(dialog, "rpm"), "Auto");
    EXPECT_EQ(mappingSummary(dialog, "coolant"), "Not mapped");
    EXPECT_EQ(f.reported.size(), 2);
    // The last reported mapping equals the one the dialog holds, so a caller may keep the reported
    // value without asking again.
    EXPECT_EQ(f.reported.last(), dialog.mapping());

    // A target with a range flags readings that fall outside it.
    dialog.selectTarget(ImportChannelTarget::oilTemperature);
    // The same 4000 readings that raised no mark on coolant raise one here, so whether a mark
    // appears depends on the target chosen.
    reviewChild<QRadioButton>(dialog, "import-mapping-source-field:rpm")->click();
    EXPECT_NE(reviewChild<QLabel>(dialog, "import-mapping-out-of-range-oil_temperature"), nullptr);
    EXPECT_FALSE(reviewChild<QWidget>(dialog, "import-mapping-losses")->isHidden());
    // Reset is reported like any other change, as an empty mapping, and the loss notice disappears
    // with the choice that caused it.
    reviewChild<QPushButton>(dialog, "import-mapping-reset")->click();
    EXPECT_TRUE(f.reported.last().isEmpty());
    EXPECT_TRUE(reviewChild<QWidget>(dialog, "import-mapping-losses")->isHidden());
}

QScrollArea *enclosingScroll(QWidget *w)
{
    // Starts at the parent, so a scroll area passed in is not its own answer. The nearest one
    // wins, and a null widget or one outside any scroll area gives null.
    for (QWidget *up = w ? w->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up))
            return scroll;
    }
    return nullptr;
}

// A long source name ends in an ellipsis within its row: no row grows past the targets pane, and
// the warning mark at a row's end stays in view beside the cut name.
TEST(DesktopImportChannelMappingDialogTest, ALongSourceNameEndsInAnEllipsisBeforeTheRowsWarning)
{
    MappingFixture f;
    const QString longName = QStringLiteral("engine_oil_temperature_after_the_cooler_sensor_two_rear_left_logged_channel");
    // The channel is long in name and also has values above 4000, so its row needs both the
    // shortened name and the warning mark.
    const auto item = reviewItem(reviewSession({}, {ParsedImportExtraChannel::timeOrdered(longName, {0, 100, 200}, QString(),
                                                        {4000.0, 4100.0, 4200.0})}));
    DesktopImportChannelMappingDialog dialog(*item, f.record(), f.l10n());
    // A fixed size keeps the targets pane too narrow for the whole name whatever size the dialog
    // would pick by itself.
    dialog.resize(928, 680);
    dialog.show();
    dialog.selectTarget(ImportChannelTarget::oilTemperature);
    reviewChild<QRadioButton>(dialog, QStringLiteral("import-mapping-source-extra:") + longName)->click();
    QApplication::processEvents();
    // This label keeps the whole text beside what it draws, so the full name can still be checked
    // while the row shows a cut one.
    auto *summary = reviewChild<DesktopElidedLabel>(dialog, "import-mapping-summary-oil_temperature");
    auto *warning = reviewChild<QLabel>(dialog, "import-mapping-out-of-range-oil_temperature");
    ASSERT_TRUE(summary && warning);
    EXPECT_EQ(summary->fullText(), longName);
    // Repeats the cut with the label's own font and inner width. An ellipsis at the end proves
    // that the name does not fit in the room it was given.
    const QString shown = summary->fontMetrics().elidedText(longName, Qt::ElideRight, summary->contentsRect().width());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    QScrollArea *targets = enclosingScroll(warning);
    ASSERT_NE(targets, nullptr);
    // Content no wider than the viewport means the long name has not pushed the rows out sideways.
    EXPECT_LE(targets->widget()->width(), targets->viewport()->width());
    // Positions are turned into viewport coordinates, so the limits below describe what can be
    // seen of the row and not where it lies in the scrolled content.
    const int warningLeft = warning->mapTo(targets->viewport(), QPoint()).x();
    EXPECT_GE(warningLeft, 0);
    EXPECT_LE(warningLeft + warning->width(), targets->viewport()->width());
    // The right edge of the name must not pass the left edge of the mark, or the two would
    // overlap.
    EXPECT_LE(summary->mapTo(targets->viewport(), QPoint(summary->width(), 0)).x(), warningLeft);
}

// Under the program's theme, as the dialog is seen: each row keeps the height its two lines need
// once the theme has sized it as a button; the chosen row's title is in the accent colour; a
// summary is muted for a target with a source and fainter for one without; the lists stand on
// the dialog's own colour.
TEST(DesktopImportChannelMappingDialogTest, UnderTheThemeRowsShowTheirWholeLinesTheirColoursAndTheChosenRow)
{
    // The program's look as the window has it; put back afterwards, fonts and style included.
    const QPalette palette = qApp->palette();
    const QString sheet = qApp->styleSheet();
    const QString style = qApp->style()->name();
    const QFont font = QApplication::font();
    const QFont pushFont = QApplication::font("QPushButton");
    const QFont toolFont = QApplication::font("QToolButton");
    const QFont tipFont = QToolTip::font();
    applyDesktopTheme(*qApp);
    // Runs on every way out of the test, including the early return of a failed fatal assertion.
    // Palette and fonts are put back after the style sheet and the style, so the saved values have
    // the last word.
    const auto restoreLook = qScopeGuard([&] {
        qApp->setStyleSheet(sheet);
        QApplication::setStyle(style);
        qApp->setPalette(palette);
        QApplication::setFont(font);
        QApplication::setFont(pushFont, "QPushButton");
        QApplication::setFont(toolFont, "QToolButton");
        QToolTip::setFont(tipFont);
    });
    {
        // The dialog lives in an inner block, so it is gone before the old look is restored.
        MappingFixture f;
        const auto item = reviewItem(reviewSession({}, {}, 4000));
        DesktopImportChannelMappingDialog dialog(*item, f.record(), f.l10n());
        dialog.resize(928, 680);
        dialog.show();
        QApplication::processEvents();
        for (const auto target : DesktopImportChannelMappingDialog::targets()) {
            const QString id = importChannelTargetId(target);
            auto *tile = reviewChild<QPushButton>(dialog, QStringLiteral("import-mapping-target-") + id);
            ASSERT_NE(tile, nullptr);
            // Tests the actual height, unlike the check without the theme, because a style may
            // size a button differently from its minimum.
            EXPECT_GE(tile->height(), tile->layout()->minimumSize().height()) << id.toStdString();
        }
        dialog.selectTarget(ImportChannelTarget::coolant);
        QApplication::processEvents();
        saveReviewScreenshot(dialog, "import_channel_mapping_themed.png");
        // Reads the colour from the palette by the role the label draws with, which avoids picking
        // it out of smoothed text. A missing label gives a fully transparent 0, which none of the
        // expected colours should match.
        const auto shownColour = [&dialog](const QString &key) {
            auto *label = reviewChild<QLabel>(dialog, key);
            return label ? label->palette().color(label->foregroundRole()).rgba() : QRgb(0);
        };
        EXPECT_EQ(shownColour("import-mapping-summary-rpm"), DesktopColors::onSurfaceVariant); // "Auto"
        EXPECT_EQ(shownColour("import-mapping-summary-gear"), DesktopColors::tint(DesktopColors::onSurface, DesktopColors::disabledOpacity).rgba()); // "Not mapped"
        auto *chosen = reviewChild<QPushButton>(dialog, "import-mapping-target-coolant");
        auto *other = reviewChild<QPushButton>(dialog, "import-mapping-target-rpm");
        ASSERT_TRUE(chosen && other);
        // Takes the first shortened label inside a row as its title and compares the chosen row
        // with one that is not chosen.
        for (const auto &[tile, colour] : {std::pair {chosen, DesktopColors::primary}, std::pair {other, DesktopColors::onSurface}}) {
            auto *title = tile->findChild<DesktopElidedLabel *>();
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->palette().color(title->foregroundRole()).rgba(), colour) << tile->objectName().toStdString();
        }
        // Readings out of range bring the loss notice, a rounded panel on the dialog's colour.
        dialog.selectTarget(ImportChannelTarget::oilTemperature);
        reviewChild<QRadioButton>(dialog, "import-mapping-source-field:rpm")->click();
        // Returns to coolant after causing the loss, because the list of sources examined below is
        // the one for coolant and exists while that target is selected.
        dialog.selectTarget(ImportChannelTarget::coolant);
        QApplication::processEvents();
        QWidget *notice = reviewChild<QWidget>(dialog, "import-mapping-losses");
        ASSERT_TRUE(notice && notice->isVisible());
        // One picture of the whole dialog serves all the pixel checks, so the positions of the
        // parts are mapped into dialog coordinates first.
        const QImage shown = dialog.grab().toImage();
        const QPoint noticeAt = notice->mapTo(&dialog, QPoint());
        EXPECT_EQ(shown.pixel(noticeAt), DesktopColors::surfaceContainer); // its corner is rounded off
        EXPECT_EQ(shown.pixel(noticeAt + QPoint(notice->width() - 12, notice->height() - 4)), DesktopColors::surfaceContainer);
        for (const char *key : {"import-mapping-target-gear", "import-mapping-sources-coolant"}) {
            QWidget *part = reviewChild<QWidget>(dialog, QString::fromLatin1(key));
            ASSERT_NE(part, nullptr) << key;
            // Just inside the part's end, where no text stands.
            const QPoint at = part->mapTo(&dialog, QPoint(part->width() - 12, part->height() - 3));
            EXPECT_EQ(shown.pixel(at), DesktopColors::surfaceContainer) << key;
        }
    }
}

// The keyboard starts on Done, the dialog's main action, and meets only controls: rows, choices
// and actions, never a scroll area that shows no ring.
TEST(DesktopImportChannelMappingDialogTest, OpensOnDoneAndTabStopsOnlyAtControls)
{
    MappingFixture f;
    const auto item = reviewItem(reviewSession({}, {}, 4000));
    DesktopImportChannelMappingDialog dialog(*item, f.record(), f.l10n());
    dialog.show();
    // Qt reports a focus widget only in the active window, so without this there would be no focus
    // to follow.
    QApplication::setActiveWindow(&dialog);
    QApplication::processEvents();
    QWidget *done = reviewChild<QPushButton>(dialog, "import-mapping-done");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), done);
    QStringList reached;
    // Ends when the focus is back on Done. The limit of 80 steps keeps a focus chain that never
    // returns from looping for ever.
    for (int i = 0; i < 80 && QApplication::focusWidget(); ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        QWidget *now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(qobject_cast<QScrollArea *>(now), nullptr) << now->objectName().toStdString();
        // Noted before the loop ends, so a full round has Done as its last entry; if the limit is
        // reached first, the check on the last entry fails.
        reached << now->objectName();
        if (now == done)
            break;
    }
    ASSERT_FALSE(reached.isEmpty());
    EXPECT_EQ(reached.front(), "import-mapping-target-rpm") << "Tab goes on from Done to the first target";
    EXPECT_EQ(reached.back(), "import-mapping-done");
    // The source choices are one group: Tab meets the chosen one.
    EXPECT_TRUE(reached.contains("import-mapping-source-auto") || reached.contains("import-mapping-source-none"))
        << reached.join(u' ').toStdString();
}

// Watches the actual widgets across a change of mapping. Rebuilding the rows would show the same
// texts but lose focus and scroll position, so object identity is checked as well.
TEST(DesktopImportChannelMappingDialogTest, AChoiceKeepsTheRowsTheirFocusAndTheirScroll)
{
    MappingFixture f;
    QList<ParsedImportExtraChannel> extras;
    // Thirty sources in a dialog 480 pixels high make the list of sources longer than its view, so
    // there is a scroll position to lose.
    for (int i = 0; i < 30; ++i) {
        extras.append(ParsedImportExtraChannel::timeOrdered(QStringLiteral("extra_%1").arg(i), {0, 100, 200}, QString(),
                                                            {1.0 + i, 2.0 + i, 3.0 + i}));
    }
    const auto item = reviewItem(reviewSession({}, extras, 4000));
    DesktopImportChannelMappingDialog dialog(*item, f.record(), f.l10n());
    dialog.resize(928, 480);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.selectTarget(ImportChannelTarget::tyreTemperatureRr);

    // The last target row, focused and scrolled to; the last source, scrolled to.
    QPointer<QPushButton> tile = reviewChild<QPushButton>(dialog, "import-mapping-target-tyre_temperature_rr");
    QPointer<QRadioButton> last = reviewChild<QRadioButton>(dialog, "import-mapping-source-extra:extra_29");
    ASSERT_TRUE(tile && last);
    QPointer<QScrollArea> targets = enclosingScroll(tile);
    QPointer<QScrollArea> sources = enclosingScroll(last);
    ASSERT_TRUE(targets && sources);
    targets->ensureWidgetVisible(tile);
    sources->ensureWidgetVisible(last);
    tile->setFocus();
    QApplication::processEvents();
    // Read after the events have run, so the positions are the settled ones that the later checks
    // have to meet again.
    const int targetsAt = targets->verticalScrollBar()->value();
    const int sourcesAt = sources->verticalScrollBar()->value();
    // At zero a list that jumped back to the top could not be told from one that stayed, so both
    // must really be scrolled.
    ASSERT_GT(targetsAt, 0);
    ASSERT_GT(sourcesAt, 0);
    ASSERT_TRUE(tile->hasFocus());
    QPointer<QLabel> summary = reviewChild<QLabel>(dialog, "import-mapping-summary-tyre_temperature_rr");
    EXPECT_EQ(summary->text(), "Not mapped");

    // Clicking from code does not move the focus to the button, so the target row should still
    // have it afterwards.
    last->click();
    QApplication::processEvents();
    ASSERT_EQ(f.reported.size(), 1);
    // Finding the same object under the name shows that the row was updated in place. Had it been
    // replaced, the guarded pointer would be null and differ from what is found.
    EXPECT_EQ(reviewChild<QPushButton>(dialog, "import-mapping-target-tyre_temperature_rr"), tile.data());
    EXPECT_EQ(reviewChild<QLabel>(dialog, "import-mapping-summary-tyre_temperature_rr"), summary.data());
    EXPECT_EQ(reviewChild<QRadioButton>(dialog, "import-mapping-source-extra:extra_29"), last.data());
    ASSERT_TRUE(tile && summary && last && targets && sources);
    EXPECT_TRUE(tile->hasFocus());
    EXPECT_EQ(targets->verticalScrollBar()->value(), targetsAt);
    EXPECT_EQ(sources->verticalScrollBar()->value(), sourcesAt);
    EXPECT_EQ(summary->text(), "extra_29");
    EXPECT_TRUE(last->isChecked());

    // Reset, with the focus deep in the sources: the choice moves back, nothing else does.
    last->setFocus();
    // The focus now sits on the last source. Reset takes away its tick, but must neither scroll
    // the list nor move the focus.
    reviewChild<QPushButton>(dialog, "import-mapping-reset")->click();
    QApplication::processEvents();
    ASSERT_TRUE(tile && summary && last && sources);
    EXPECT_EQ(reviewChild<QRadioButton>(dialog, "import-mapping-source-extra:extra_29"), last.data());
    EXPECT_TRUE(last->hasFocus());
    EXPECT_EQ(sources->verticalScrollBar()->value(), sourcesAt);
    EXPECT_FALSE(last->isChecked());
    EXPECT_TRUE(reviewChild<QRadioButton>(dialog, "import-mapping-source-none")->isChecked());
    EXPECT_EQ(summary->text(), "Not mapped");

    // Another target gets a list of its own, from the top.
    dialog.selectTarget(ImportChannelTarget::rpm);
    // After the change of target, the list of the new one exists under its own name, starts at the
    // top, and that of the former target is no longer found.
    QApplication::processEvents();
    auto *rpmSources = reviewChild<QScrollArea>(dialog, "import-mapping-sources-rpm");
    ASSERT_NE(rpmSources, nullptr);
    EXPECT_EQ(rpmSources->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(reviewChild<QRadioButton>(dialog, "import-mapping-source-auto")->isChecked());
    EXPECT_EQ(reviewChild<QScrollArea>(dialog, "import-mapping-sources-tyre_temperature_rr"), nullptr);
}

} // namespace
} // namespace quintrel
