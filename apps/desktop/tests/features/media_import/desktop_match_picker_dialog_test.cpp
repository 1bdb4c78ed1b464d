/*
 * Drives the match picker dialog and its coverage strip as real Qt widgets under GoogleTest. The
 * helpers at the top build a fixed session and candidate clips and recordings around one shared
 * start time, and the fixture turns them into the dialog's inputs together with a locale and a
 * poster loader that counts its calls. Each dialog test then finds widgets by object name, ticks
 * or clicks them, and reads back the layout, the texts, the geometry or the final choice. The
 * fixture has to outlive the dialog, because the poster loader captures it and the dialog is
 * handed its localization.
 */
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_dialog.h"

#include "apps/desktop/tests/support/label_ink.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDebug>
#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

// Every session, clip and chunk time is an offset from this one instant, so spans and overlaps
// come out the same on each run. It is in UTC; a test that compares displayed times has to convert
// it to local time first.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'780'000'000'000, Qt::UTC);

// Twenty minutes long (1200 s). The clips of clipMatch, running from 60 s to 600 s, lie wholly
// inside it.
SessionRecordingSummary pickerSession()
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("s1");
    s.startedAt = kStart;
    s.stoppedAt = kStart.addSecs(1200);
    return s;
}

// Clips made here differ only in name, confidence and overlap; folder, size and capture times are
// constant. Two calls with the same name therefore describe the same file through two distinct
// pointers, which the twin case in the first dialog test relies on.
VideoImportMatchPtr clipMatch(const QString &name, double confidence, qint64 overlapMs)
{
    auto match = std::make_shared<VideoImportMatch>();
    VideoImportSegment segment;
    segment.file.folder = QStringLiteral("100GOPRO");
    segment.file.name = name;
    segment.file.sizeBytes = 1000;
    segment.captureStartedAt = kStart.addSecs(60);
    segment.captureEndedAt = kStart.addSecs(600);
    match->segments = {segment};
    match->confidence = confidence;
    // Taken as given, not computed from the capture times above: a test can pass 0 for a clip
    // whose segment does lie inside the session.
    match->overlapMs = overlapMs;
    return match;
}

// A recording of five-minute chunks, one after the other from the session's start.
AudioImportMatchPtr audioMatch(const QStringList &names, double coverage)
{
    auto match = std::make_shared<AudioImportMatch>();
    for (qsizetype i = 0; i < names.size(); ++i) {
        AudioImportChunk chunk;
        chunk.file.name = names[i];
        chunk.file.durationMs = 300'000;
        // Chunk i starts 300 s times i after the session start, matching the 300'000 ms duration,
        // so the chunks touch without gap or overlap: the second one starts at 300 s.
        chunk.startedAt = kStart.addSecs(300 * i);
        match->chunks.append(chunk);
    }
    match->coverage = coverage;
    // Two names give 600'000 ms; an empty list gives no chunks and an overlap of 0.
    match->overlapMs = 300'000 * names.size();
    return match;
}

// A real encoded JPEG rather than placeholder bytes, since the thumbnail has to decode it before
// hasImage() can turn true in the Arabic test.
QByteArray posterBytes()
{
    QImage image(240, 135, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved into it, otherwise nothing
    // reaches the byte array.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Holds what a dialog needs from outside itself for one test. Declare it before the dialog, so
// that it is destroyed after it.
struct PickerFixture {
    explicit PickerFixture(const char *language)
    {
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        // The direction is set on the whole application, so widgets built afterwards inherit it.
        // Only "ar" reads right to left here; every other language code gives left to right.
        QApplication::setLayoutDirection(QString::fromLatin1(language) == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
    }
    // Puts the global direction back, so that an Arabic test cannot mirror the tests that run
    // after it in the same process.
    ~PickerFixture() { QApplication::setLayoutDirection(Qt::LeftToRight); }
    // Defaults to a dialog that offers the location choice; a test changes the returned struct
    // before handing it to the constructor. Leaving out the audio list gives the video-only,
    // single-pane form.
    DesktopMatchPickerDialog::Inputs inputs(QList<VideoImportMatchPtr> matches, QList<AudioImportMatchPtr> audio = {})
    {
        DesktopMatchPickerDialog::Inputs in;
        in.matches = std::move(matches);
        in.audioMatches = std::move(audio);
        in.session = pickerSession();
        in.offersLocationChoice = true;
        in.loadPosterFrame = [this](VideoImportMatchPtr) -> QCoro::Task<std::optional<QByteArray>> {
            // Counted on every call, not per distinct match, so a dialog that loaded its posters
            // again on a rebuild would show up as a higher number.
            ++posterRequests;
            co_return posterBytes();
        };
        return in;
    }
    LocalizationService localization;
    int posterRequests = 0;
};

TEST(DesktopMatchPickerDialog, TicksFoldsAndAnswersTheChosenMatchesAndMode)
{
    PickerFixture f("en");
    const auto best = clipMatch("GX010001.MP4", 0.9, 1000);
    const auto twin = clipMatch("GX010001.MP4", 0.8, 1000); // same file as the best
    // An overlap of 0 puts these two behind the toggle. Low confidence alone does not: the scroll
    // test uses 0.1 with an overlap of 1000 and finds its rows without expanding anything.
    const auto far1 = clipMatch("GX020001.MP4", 0.1, 0);
    const auto far2 = clipMatch("GX030001.MP4", 0.1, 0);
    DesktopMatchPickerDialog dialog(f.inputs({best, twin, far1, far2}), f.localization);
    dialog.show();
    // Indices count in the order of the matches passed in: 0 is best, 1 is twin, 2 and 3 are the
    // folded clips. Only the best one opens ticked, not the second match of the same file.
    EXPECT_EQ(dialog.chosen(), QSet<int> {0});
    EXPECT_EQ(dialog.layoutKind(), DesktopPickerLayout::single);
    auto *toggle = dialog.findChild<QPushButton *>("desktop-import-unlikely-toggle");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), f.localization.l10n().desktopImportShowUnlikelyMatches(2));
    EXPECT_EQ(toggle->property("expandIcon").toString(), "expand_more");
    // Why they are folded stands under the toggle, not only in a tooltip.
    auto *hint = dialog.findChild<QLabel *>("desktop-import-unlikely-toggle-hint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), f.localization.l10n().desktopImportUnlikelyMatchesHint());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_GE(hint->mapTo(&dialog, QPoint()).y(), toggle->mapTo(&dialog, QPoint(0, toggle->height())).y());
    // A folded row is not merely hidden: no widget of that name exists until the toggle is
    // clicked.
    EXPECT_FALSE(dialog.findChild<QWidget *>("desktop-import-video-2"));
    toggle->click();
    EXPECT_TRUE(dialog.findChild<QWidget *>("desktop-import-video-2"));
    // Looked up afresh, because expanding the list may replace the button the old pointer refers
    // to.
    toggle = dialog.findChild<QPushButton *>("desktop-import-unlikely-toggle");
    EXPECT_EQ(toggle->text(), f.localization.l10n().desktopImportHideUnlikelyMatches());
    EXPECT_EQ(toggle->property("expandIcon").toString(), "expand_less");
    // Folded away again, their thumbnails stay the dialog's (and go with it).
    toggle->click();
    EXPECT_FALSE(dialog.findChild<QWidget *>("desktop-import-video-2"));
    // The pattern is anchored and ends in digits, so it counts just the indexed thumbnails. Four
    // means that both folded clips still have theirs while their rows are gone.
    EXPECT_EQ(dialog.findChildren<QWidget *>(QRegularExpression("^desktop-import-thumbnail-\\d+$")).size(), 4);
    dialog.findChild<QPushButton *>("desktop-import-unlikely-toggle")->click();

    dialog.findChild<QCheckBox *>("desktop-import-video-check-1")->setChecked(true);
    EXPECT_EQ(dialog.chosen(), QSet<int> {1}); // the twin replaced the best
    // Each segment of the location switch carries its icon.
    for (const char *key : {"desktop-video-location-use-in-place", "desktop-video-location-copy"})
        EXPECT_FALSE(dialog.findChild<QPushButton *>(key)->icon().isNull()) << key;
    dialog.findChild<QPushButton *>("desktop-video-location-copy")->click();
    // The posters may be requested after the constructor returns, so the test runs the event loop
    // until the first request before it checks the exact count.
    ASSERT_TRUE(testing::waitUntil([&] { return f.posterRequests > 0; }));
    EXPECT_EQ(f.posterRequests, 4); // one per match, not one per rebuild
    dialog.findChild<QPushButton *>("desktop-import-confirm")->click();
    ASSERT_TRUE(dialog.choice());
    // The list compares shared pointers by address, not by content, so this tells the twin from
    // the best match although both name the same file.
    EXPECT_EQ(dialog.choice()->matches, QList<VideoImportMatchPtr> {twin});
    EXPECT_EQ(dialog.choice()->mode, DesktopVideoImportMode::copyToQuintrel);
}

// The user's text scaling widens the dialog and sets the panes one above the other; a scale
// below 1 counts as 1.
TEST(DesktopMatchPickerDialog, TheTextScaleSetsTheLayoutAndTheWidth)
{
    PickerFixture f("en");
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    // The expected width depends on the screen the test runs on. An 800 wide screen leaves 720,
    // which is below 760, so scales 0.8 and 1.0 both expect the stacked layout at min(720, 560) =
    // 560.
    const int room = std::max(0, screen.width() - 80);
    struct Case {
        double scale;
        DesktopPickerLayout layout;
        int width;
    };
    // 760 x 1.25 = 950 is more than the room of this screen (an 800 wide one: 720).
    ASSERT_LT(room, 950);
    // The widest stacked dialog grows with the scale: 560 at 1.0 and 560 x 1.25 = 700 at 1.25. The
    // 0.8 row repeats the values of the 1.0 row, since smaller scales do not shrink the dialog.
    const Case cases[] = {
        {0.8, room >= 760 ? DesktopPickerLayout::sideBySide : DesktopPickerLayout::stacked,
            room >= 760 ? std::min(room, 960) : std::min(room, 560)},
        {1.0, room >= 760 ? DesktopPickerLayout::sideBySide : DesktopPickerLayout::stacked,
            room >= 760 ? std::min(room, 960) : std::min(room, 560)},
        {1.25, DesktopPickerLayout::stacked, std::min(room, 700)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scale);
        // One clip and one recording, because with video alone the layout would be single whatever
        // the scale.
        auto in = f.inputs({clipMatch("GX010001.MP4", 0.9, 1000)}, {audioMatch({QStringLiteral("ZOOM0001.WAV")}, 0.9)});
        in.textScale = c.scale;
        DesktopMatchPickerDialog dialog(std::move(in), f.localization);
        EXPECT_EQ(dialog.layoutKind(), c.layout);
        EXPECT_EQ(dialog.width(), std::max(c.width, 320));
        // Below 720 the location switch stands above the buttons.
        auto *location = dialog.findChild<QWidget *>("desktop-video-location-switch");
        auto *confirm = dialog.findChild<QPushButton *>("desktop-import-confirm");
        ASSERT_TRUE(location && confirm);
        // Shown before the positions are compared, as the layout gives the child widgets their
        // final places only then.
        dialog.show();
        // Compares two yes-or-no answers, so it checks both directions: the switch ends above the
        // confirm button exactly when the dialog is narrower than 720. At a width of 560 or 700
        // both sides are true.
        EXPECT_EQ(location->mapTo(&dialog, QPoint(0, location->height())).y() <= confirm->mapTo(&dialog, QPoint()).y(),
            dialog.width() < 720);
    }
}

// A ticked candidate's bar is in the accent, an unticked one's in the muted text colour, and
// either stands out from the session band it lies on.
TEST(DesktopImportCoverageStrip, DrawsTheCandidatesBarInTheAccentOnlyWhileTicked)
{
    // A 20 min session at x 80 to 160 of 240; the clip from its 1st to its 10th minute at 84 to 120.
    const qint64 start = kStart.toMSecsSinceEpoch();
    for (const auto &[chosen, colour] : {std::pair {true, DesktopColors::primary}, std::pair {false, DesktopColors::onSurfaceVariant}}) {
        DesktopImportCoverageStrip strip(start, 1'200'000, start + 60'000, start + 600'000, chosen);
        strip.resize(240, 6);
        const QImage painted = strip.grab().toImage();
        // Takes x on the 240 wide scale and converts it to image pixels, because a grab on a
        // high-density screen is larger than the widget: at a ratio of 2 the image is 480 wide and
        // x 100 reads column 200. The middle row keeps clear of the top and bottom edges.
        const auto at = [&painted](int x) { return painted.pixelColor(painted.width() * x / 240, painted.height() / 2); };
        // x 100 falls on the clip's bar (84 to 120), while 140 is past its end but still on the
        // session band (80 to 160).
        EXPECT_EQ(at(100), DesktopColors::of(colour)) << chosen;
        EXPECT_EQ(at(140), DesktopColors::of(DesktopColors::outlineVariant)) << chosen;
        EXPECT_NE(at(140), at(100)) << chosen;
    }
}

TEST(DesktopMatchPickerDialog, WithoutTheLocationChoiceAnswersCopyAndNeedsSomethingTicked)
{
    PickerFixture f("en");
    const AudioImportMatchPtr audio = audioMatch({QStringLiteral("ZOOM0001.WAV")}, 0.4);
    // Neither 0.3 confidence nor 0.4 coverage is enough to open ticked, so the dialog starts with
    // nothing chosen and confirm disabled.
    auto in = f.inputs({clipMatch("GX010001.MP4", 0.3, 1000)}, {audio});
    in.offersLocationChoice = false;
    DesktopMatchPickerDialog dialog(std::move(in), f.localization);
    auto *confirm = dialog.findChild<QPushButton *>("desktop-import-confirm");
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(dialog.findChild<QWidget *>("desktop-video-location-switch"));
    dialog.findChild<QCheckBox *>("desktop-import-audio-check-0")->setChecked(true);
    confirm = dialog.findChild<QPushButton *>("desktop-import-confirm");
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    ASSERT_TRUE(dialog.choice());
    // The clip was offered but never ticked, so the answer leaves it out instead of returning
    // everything that was listed.
    EXPECT_TRUE(dialog.choice()->matches.isEmpty());
    EXPECT_EQ(dialog.choice()->audioMatches, QList<AudioImportMatchPtr> {audio});
    EXPECT_EQ(dialog.choice()->mode, DesktopVideoImportMode::copyToQuintrel);
}

TEST(DesktopMatchPickerDialog, AnAudioRowDatesItsStartInTheLocalesFormAndMarksTheBestMatchInTheAccent)
{
    for (const char *language : {"en", "de"}) {
        SCOPED_TRACE(language);
        PickerFixture f(language);
        const AudioImportMatchPtr audio = audioMatch({QStringLiteral("ZOOM0001.WAV")}, 0.8);
        DesktopMatchPickerDialog dialog(f.inputs({}, {audio}), f.localization);
        auto *row = dialog.findChild<QWidget *>("desktop-import-audio-0");
        ASSERT_TRUE(row);
        // Converted the way the row is expected to show it, so the test holds in whatever time
        // zone the machine uses.
        const QDateTime local = kStart.toLocalTime();
        const QString when = formatLocaleDateSkeleton(local.date(), "yMMMd", QString::fromLatin1(language)) + u' '
            + formatLocaleWallClockSkeleton(local, "HHmm", QString::fromLatin1(language));
        QStringList texts;
        for (const QLabel *label : row->findChildren<QLabel *>())
            texts.append(label->text());
        // The date and time contain no bar character, so a hit in the joined text means that one
        // single label holds both, not two neighbouring labels.
        EXPECT_TRUE(texts.join(u'|').contains(when)) << when.toStdString() << " in " << texts.join(u'|').toStdString();
        auto *best = row->findChild<QLabel *>("desktop-import-best-match");
        ASSERT_TRUE(best);
        EXPECT_EQ(best->palette().color(QPalette::WindowText), DesktopColors::of(DesktopColors::primary));
    }
}

TEST(DesktopMatchPickerDialog, ARecordingAloneAsksCopyOrKeepUnderTheAudioTitle)
{
    PickerFixture f("en");
    const AudioImportMatchPtr audio = audioMatch({QStringLiteral("ZOOM0001.WAV")}, 0.8);
    // Collects the texts of the labels inside the location switch. It needs a dialog that offers
    // the location choice, since it uses the switch without a null check.
    const auto titles = [](const QWidget &dialog) {
        QStringList texts;
        for (const QLabel *label : dialog.findChild<QWidget *>("desktop-video-location-switch")->findChildren<QLabel *>())
            texts.append(label->text());
        return texts;
    };
    const AppLocalizations &l10n = f.localization.l10n();

    DesktopMatchPickerDialog alone(f.inputs({}, {audio}), f.localization);
    EXPECT_TRUE(titles(alone).contains(l10n.sessionAudioImport()));
    EXPECT_FALSE(titles(alone).contains(l10n.desktopVideoLocationTitle()));
    // Sets the tick rather than toggling it, so the recording ends up chosen whether or not its
    // 0.8 coverage opened it ticked.
    alone.findChild<QCheckBox *>("desktop-import-audio-check-0")->setChecked(true);
    alone.findChild<QPushButton *>("desktop-video-location-use-in-place")->click();
    alone.findChild<QPushButton *>("desktop-import-confirm")->click();
    ASSERT_TRUE(alone.choice());
    // Keeping a file in place is allowed for a recording on its own too; the mode is not forced to
    // copy because there is no video.
    EXPECT_EQ(alone.choice()->mode, DesktopVideoImportMode::useInPlace);

    // With footage beside it, the question is the video's.
    DesktopMatchPickerDialog both(f.inputs({clipMatch("GX010001.MP4", 0.9, 1000)}, {audio}), f.localization);
    EXPECT_TRUE(titles(both).contains(l10n.desktopVideoLocationTitle()));
    EXPECT_FALSE(titles(both).contains(l10n.sessionAudioImport()));
}

// A long file name and a size at the end of the facts, in a dialog as wide as it opens: the
// name gives way and the facts wrap between themselves, so the size shows whole in every language,
// and the list is as tall as the row.
TEST(DesktopMatchPickerDialog, AFootageRowShowsItsSizeWholeAndElidesALongName)
{
    for (const char *language : {"en", "de", "ar"}) {
        SCOPED_TRACE(language);
        PickerFixture f(language);
        // Works on a copy of its own so that the segments and the total can still be edited before
        // the match goes to the dialog as a VideoImportMatchPtr.
        auto built = std::make_shared<VideoImportMatch>(
            *clipMatch("GX010001_taupo_race_two_from_the_pit_wall_camera_mount.MP4", 0.98, 1000));
        built->segments.append(built->segments.first());
        // Set by hand and unrelated to the 1000 bytes of each segment; the row is expected to show
        // this total.
        built->totalBytes = 3'669'620;
        const VideoImportMatchPtr match = built;
        DesktopMatchPickerDialog dialog(f.inputs({match}), f.localization);
        dialog.show();
        QApplication::processEvents();
        auto *row = dialog.findChild<QWidget *>("desktop-import-video-0");
        auto *facts = dialog.findChild<QLabel *>("desktop-import-video-facts-0");
        auto *name = dialog.findChild<QLabel *>("desktop-import-video-name-0");
        auto *viewport = row ? row->parentWidget() : nullptr;
        // Climbs from the row to the widget that clips it. Qt gives a scroll area's viewport this
        // object name; if none is found the loop ends on null and the assertion below stops the
        // test.
        while (viewport && viewport->objectName() != u"qt_scrollarea_viewport")
            viewport = viewport->parentWidget();
        ASSERT_TRUE(row && facts && name && viewport);
        // The expected size has its space replaced by a no-break space, so that a wrapped line
        // cannot part the number from its unit.
        const QString size = formatStorageBytes(3'669'620, f.localization.l10n().localeName()).replace(u' ', QChar(0x00A0));
        EXPECT_TRUE(facts->text().contains(size)) << facts->text().toStdString();
        // Inside the list, and tall enough for every line it wraps to: the one pane takes the
        // height of its rows.
        const QRect shown(facts->mapTo(viewport, QPoint()), facts->size());
        EXPECT_GE(shown.left(), 0);
        EXPECT_LE(shown.right(), viewport->width());
        EXPECT_LE(shown.bottom(), viewport->height());
        // A wrapped label needs more height the narrower it gets. Less than heightForWidth at its
        // actual width would cut off the last line.
        EXPECT_GE(facts->height(), facts->heightForWidth(facts->width()));
        const QRect named(name->mapTo(viewport, QPoint()), name->size());
        EXPECT_LE(named.right(), viewport->width());
        // Proves that the name really is too long for its place. If it fitted, the checks above
        // would say nothing about how the row behaves when space runs short.
        EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(match->segments.first().file.name));
    }
}

TEST(DesktopMatchPickerDialog, ReadsRightToLeftInArabicWithFileNamesKeptWhole)
{
    PickerFixture f("ar");
    DesktopMatchPickerDialog dialog(f.inputs({clipMatch("GX010001.MP4", 0.9, 1000)}), f.localization);
    dialog.resize(600, 500);
    dialog.show();
    // The thumbnail is looked up on each pass and may be missing at first; waiting for its image
    // means the row is measured with the poster in place.
    ASSERT_TRUE(testing::waitUntil([&] {
        auto *thumbnail = dialog.findChild<DesktopClipThumbnail *>("desktop-import-thumbnail-0");
        return thumbnail && thumbnail->hasImage();
    }));
    EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
    auto *confirm = dialog.findChild<QPushButton *>("desktop-import-confirm");
    auto *cancel = dialog.findChild<QPushButton *>("desktop-import-cancel");
    EXPECT_EQ(confirm->text(), f.localization.l10n().desktopAddFootage());
    // The buttons end the footer line, which is its left side right to left.
    EXPECT_LT(confirm->mapTo(&dialog, QPoint()).x(), cancel->mapTo(&dialog, QPoint()).x());
    auto *row = dialog.findChild<QWidget *>("desktop-import-video-0");
    auto *tick = dialog.findChild<QCheckBox *>("desktop-import-video-check-0");
    EXPECT_GT(tick->mapTo(row, QPoint()).x(), row->width() / 2); // the check box starts the row on the right
    auto *summary = dialog.findChild<QLabel *>("desktop-import-video-pane-summary");
    EXPECT_EQ(summary->textFormat(), Qt::PlainText);
    // U+200F, the right-to-left mark, sets the direction of the line, and U+2068 opens an isolate
    // around the name. Without the mark, a line opening with a Latin file name could be laid out
    // left to right.
    EXPECT_TRUE(summary->text().startsWith(QString(QChar(0x200F)) + QChar(0x2068)));
    EXPECT_TRUE(summary->text().contains("GX010001.MP4"));
    // The row's lines open with a file name and with isolated facts: they still end where the
    // file name does, at the right where the page starts reading, not at the left. (The narrow
    // "best match" badge ends the row.)
    QList<int> ends;
    // Keeps the visible lines that have text and fill at least a third of the row. In a row 540
    // wide, a label narrower than 180, such as the badge, is left out.
    for (QLabel *line : row->findChildren<QLabel *>()) {
        if (line->text().isEmpty() || !line->isVisible() || line->width() < row->width() / 3)
            continue;
        const auto [left, right] = testing::labelInkColumns(*line);
        ASSERT_GE(left, 0) << line->text().toStdString();
        // Measures where the drawn text ends, not where the label ends: a label may span the row
        // while its text sits at the wrong side of it.
        ends.append(line->mapTo(row, QPoint(right, 0)).x());
    }
    // With fewer than two lines the spread below would be trivially zero, and with none the
    // minimum and maximum would be read from an empty list.
    ASSERT_GE(ends.size(), 2);
    EXPECT_LE(*std::max_element(ends.begin(), ends.end()) - *std::min_element(ends.begin(), ends.end()), 3)
        << QDebug::toString(ends).toStdString();

    // Each stretched segment of the location choice keeps its icon beside its label: the ink
    // inside its frame spans no more than the two and the gap between them.
    for (const char *key : {"desktop-video-location-use-in-place", "desktop-video-location-copy"}) {
        auto *segment = dialog.findChild<QPushButton *>(key);
        ASSERT_NE(segment, nullptr) << key;
        const QImage drawn = segment->grab().toImage();
        int first = -1;
        int last = -1;
        // Skips six columns at either side for the frame, and the outer quarters of the height. A
        // column counts as ink once one of its pixels differs from column 5 of the same row, which
        // stands for the background. Ink at columns 40 and 95 gives first = 40, last = 95 and a
        // span of 55.
        for (int x = 6; x < drawn.width() - 6; ++x) {
            for (int y = drawn.height() / 4; y < drawn.height() * 3 / 4; ++y) {
                if (drawn.pixel(x, y) != drawn.pixel(5, y)) {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
            }
        }
        // The widest span allowed: icon, label text and 12 for the space between. An icon pushed
        // to the far edge of a stretched segment would spread the ink well past this.
        const int content = DesktopMetrics::buttonIconSize + segment->fontMetrics().horizontalAdvance(segment->text()) + 12;
        // Guards the next check, because a segment with no ink leaves both at -1 and a span of 0,
        // which would pass.
        ASSERT_GE(first, 0) << key;
        EXPECT_LE(last - first, content) << key << ": ink from " << first << " to " << last;
    }
}

// The facts of a footage row are one flat list: each fact one isolate, a missing one gone with
// its separator. A list isolated inside another lost its separators' places right to left
// once the line wrapped inside it ("20:48–20:50 · · …").
TEST(DesktopMatchPickerDialog, AFootageRowJoinsItsFactsOnceAndDropsAMissingOneWithItsSeparator)
{
    struct Case {
        bool timed;
        qint64 bytes;
        int facts;
    };
    for (const char *language : {"en", "de", "ar"}) {
        // Two facts are always there, a known start time adds one and a size above zero adds one:
        // 2 + 1 + 1 = 4 with both, 3 with either, 2 with neither.
        for (const Case &c : {Case {true, 108'000'000, 4}, Case {false, 108'000'000, 3}, Case {true, 0, 3}, Case {false, 0, 2}}) {
            SCOPED_TRACE(::testing::Message() << language << " timed " << c.timed << " bytes " << c.bytes);
            PickerFixture f(language);
            auto built = std::make_shared<VideoImportMatch>(*clipMatch("GX010001.MP4", 0.95, 1000));
            built->segments.append(built->segments.first());
            if (!c.timed) {
                for (VideoImportSegment &segment : built->segments)
                    segment.captureStartedAt.reset();
            }
            // A total of 0 counts as an unknown size, so the row leaves the fact out instead of
            // showing zero bytes.
            built->totalBytes = c.bytes;
            DesktopMatchPickerDialog dialog(f.inputs({built}), f.localization);
            auto *facts = dialog.findChild<QLabel *>("desktop-import-video-facts-0");
            ASSERT_NE(facts, nullptr);
            // The leading right-to-left mark belongs to the whole line, not to the first fact, so
            // it is taken off before the text is split.
            QString text = facts->text();
            if (text.startsWith(QChar(0x200F)))
                text.remove(0, 1);
            const QStringList parts = text.split(QStringLiteral(" · "));
            EXPECT_EQ(parts.size(), c.facts) << text.toStdString();
            for (const QString &part : parts) {
                // One isolate each: it opens at the fact's start and closes at its end.
                ASSERT_TRUE(part.startsWith(QChar(0x2068)) && part.endsWith(QChar(0x2069))) << part.toStdString();
                // Follows how deep each character lies in isolates. For one isolate around "x" the
                // depth runs 1, 1, 0 and reaches 0 only at the last character. Two isolates side
                // by side in one part would reach 0 in the middle and fail, which shows facts
                // joined without their separator.
                int depth = 0;
                for (qsizetype i = 0; i < part.size(); ++i) {
                    depth += part[i] == QChar(0x2068) ? 1 : part[i] == QChar(0x2069) ? -1 : 0;
                    EXPECT_TRUE(depth > 0 || i == part.size() - 1) << part.toStdString();
                }
                // More than the two isolate characters: an empty fact wrapped in an isolate would
                // otherwise pass as a fact.
                EXPECT_GT(part.size(), 2) << text.toStdString();
            }
        }
    }
}

// The rows' check boxes, thumbnails and names stand in one column in either direction, whether
// or not a row carries "Best match" at its end.
TEST(DesktopMatchPickerDialog, EveryRowStartsItsPartsAtTheSamePlace)
{
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        PickerFixture f(language);
        DesktopMatchPickerDialog dialog(
            f.inputs({clipMatch("GX010002.MP4", 0.92, 1000), clipMatch("GX010001.MP4", 0.08, 1000)}), f.localization);
        dialog.show();
        QApplication::processEvents();
        for (const char *part : {"desktop-import-video-check-", "desktop-import-thumbnail-", "desktop-import-video-name-"}) {
            QWidget *first = dialog.findChild<QWidget *>(QString::fromLatin1(part) + u'0');
            QWidget *second = dialog.findChild<QWidget *>(QString::fromLatin1(part) + u'1');
            ASSERT_TRUE(first && second) << part;
            // Gives the edge where reading starts: the right one in Arabic, the left one
            // otherwise. The widths of names may differ between rows, so the opposite edges need
            // not line up.
            const auto edge = [&dialog, language](QWidget *w) {
                return QString::fromLatin1(language) == u"ar" ? w->mapTo(&dialog, QPoint(w->width(), 0)).x() : w->mapTo(&dialog, QPoint()).x();
            };
            EXPECT_EQ(edge(first), edge(second)) << part;
        }
        // Without a badge on either row the two would be laid out alike, and the comparison above
        // would not cover the case it is meant for.
        ASSERT_TRUE(dialog.findChild<QWidget *>(QStringLiteral("desktop-import-best-match")));
        // The coverage strip is as wide as the row's texts allow, up to 240.
        for (const char *facts : {"desktop-import-video-facts-0", "desktop-import-video-facts-1"}) {
            QWidget *text = dialog.findChild<QWidget *>(QString::fromLatin1(facts));
            ASSERT_NE(text, nullptr);
            // Searched from the parent of the facts label, because the strips of both rows share
            // one object name and a search from the dialog could return the other row's strip.
            const auto *strip = text->parentWidget()->findChild<QWidget *>(QStringLiteral("desktop-import-coverage-strip"));
            ASSERT_NE(strip, nullptr);
            // Facts 180 wide give a strip of 180, facts 300 wide give one of 240.
            EXPECT_EQ(strip->width(), std::min(240, text->width())) << facts;
        }
    }
}

// Returns the nearest scroll area above the widget, never the widget itself, or null when there is
// none or the widget is null. The video and audio panes scroll separately, so each row has to be
// traced to its own.
QScrollArea *enclosingScroll(QWidget *w)
{
    for (QWidget *up = w ? w->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(up))
            return scroll;
    }
    return nullptr;
}

TEST(DesktopMatchPickerDialog, AChoiceKeepsTheRowsTheirFocusAndTheirScroll)
{
    PickerFixture f("en");
    QList<VideoImportMatchPtr> matches;
    // The number is padded to six digits, from GX000000.MP4 to GX000011.MP4. The names are all
    // different, so ticking one clip cannot untick another as a twin.
    for (int i = 0; i < 12; ++i)
        matches.append(clipMatch(QStringLiteral("GX%1.MP4").arg(i, 6, 10, QLatin1Char('0')), 0.1, 1000));
    QList<AudioImportMatchPtr> audio;
    for (int i = 0; i < 6; ++i) {
        audio.append(audioMatch({QStringLiteral("ZOOM%1.WAV").arg(i, 4, 10, QLatin1Char('0'))}, 0.2));
    }
    DesktopMatchPickerDialog dialog(f.inputs(matches, audio), f.localization);
    dialog.show();
    // A widget reports focus only while its window is the active one, so the hasFocus checks below
    // depend on this.
    QApplication::setActiveWindow(&dialog);
    // Opened and given its opening focus first, as the program's dialogs are.
    QApplication::processEvents();

    // The last video row's box, focused and scrolled to; the last audio row, scrolled to.
    QPointer<QCheckBox> lastVideo = dialog.findChild<QCheckBox *>("desktop-import-video-check-11");
    // A QPointer turns null when its widget is destroyed, so a row that was rebuilt in the
    // meantime is noticed instead of leaving a dangling pointer.
    QPointer<QCheckBox> lastAudio = dialog.findChild<QCheckBox *>("desktop-import-audio-check-5");
    ASSERT_TRUE(lastVideo && lastAudio);
    QPointer<QScrollArea> videoScroll = enclosingScroll(lastVideo);
    QPointer<QScrollArea> audioScroll = enclosingScroll(lastAudio);
    ASSERT_TRUE(videoScroll && audioScroll);
    videoScroll->ensureWidgetVisible(lastVideo);
    audioScroll->ensureWidgetVisible(lastAudio);
    lastVideo->setFocus();
    QApplication::processEvents();
    const int videoAt = videoScroll->verticalScrollBar()->value();
    const int audioAt = audioScroll->verticalScrollBar()->value();
    // Both lists have to be scrolled away from the top. At 0, a list that was reset would look the
    // same as one that kept its place.
    ASSERT_GT(videoAt, 0);
    ASSERT_GT(audioAt, 0);
    ASSERT_TRUE(lastVideo->hasFocus());
    QPointer<DesktopElidedLabel> videoSummary = dialog.findChild<DesktopElidedLabel *>("desktop-import-video-pane-summary");
    QPointer<DesktopElidedLabel> audioSummary = dialog.findChild<DesktopElidedLabel *>("desktop-import-audio-pane-summary");
    QPointer<QPushButton> confirm = dialog.findChild<QPushButton *>("desktop-import-confirm");
    QPointer<QPushButton> copy = dialog.findChild<QPushButton *>("desktop-video-location-copy");
    ASSERT_TRUE(videoSummary && audioSummary && confirm && copy);
    // Nothing opens ticked at a confidence of 0.1, so the summary and the confirm button both
    // start in their empty state and can be seen to change later.
    EXPECT_EQ(videoSummary->fullText(), f.localization.l10n().folderVideoImportNone());
    EXPECT_FALSE(confirm->isEnabled());

    // Ticked and switched from elsewhere in the dialog.
    dialog.findChild<QCheckBox *>("desktop-import-video-check-0")->setChecked(true);
    // A programmatic click changes the state without moving the keyboard focus, so a lost focus
    // can only come from the dialog updating itself.
    copy->click();
    QApplication::processEvents();
    // Finds the row by name again and compares addresses. A replacement widget of the same name
    // would look right but would have lost the focus.
    EXPECT_EQ(dialog.findChild<QCheckBox *>("desktop-import-video-check-11"), lastVideo.data());
    EXPECT_EQ(dialog.findChild<QPushButton *>("desktop-video-location-copy"), copy.data());
    EXPECT_EQ(dialog.findChild<DesktopElidedLabel *>("desktop-import-video-pane-summary"), videoSummary.data());
    ASSERT_TRUE(lastVideo && videoScroll && videoSummary && confirm && copy);
    EXPECT_TRUE(lastVideo->hasFocus());
    EXPECT_EQ(videoScroll->verticalScrollBar()->value(), videoAt);
    EXPECT_TRUE(videoSummary->fullText().contains(u"GX000000.MP4"));
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_TRUE(copy->isChecked());
    EXPECT_FALSE(dialog.findChild<QPushButton *>("desktop-video-location-use-in-place")->isChecked());
    EXPECT_EQ(dialog.mode(), DesktopVideoImportMode::copyToQuintrel);

    // The same for audio, with the focus deep in its list.
    lastAudio->setFocus();
    // Ticks the first recording while the focus is on the last one, at the other end of the list.
    dialog.findChild<QCheckBox *>("desktop-import-audio-check-0")->setChecked(true);
    QApplication::processEvents();
    EXPECT_EQ(dialog.findChild<QCheckBox *>("desktop-import-audio-check-5"), lastAudio.data());
    ASSERT_TRUE(lastAudio && audioScroll && audioSummary);
    EXPECT_TRUE(lastAudio->hasFocus());
    // Compared with the position taken before the video tick and the location click, so it covers
    // those updates as well as this one.
    EXPECT_EQ(audioScroll->verticalScrollBar()->value(), audioAt);
    EXPECT_TRUE(audioSummary->fullText().contains(u"ZOOM0000.WAV"));
    // Ticking the first row must leave the focused row's own state alone.
    EXPECT_FALSE(lastAudio->isChecked());
}

// Beside the video pane the audio pane is narrow: every line of an audio row stays inside it,
// the name elided, the facts wrapped, and the best-match mark keeps its whole text.
TEST(DesktopMatchPickerDialog, AnAudioRowBesideTheVideosKeepsEveryLineInsideItsPane)
{
    for (const char *language : {"en", "de", "ar"}) {
        SCOPED_TRACE(language);
        PickerFixture f(language);
        // Two chunks under one match, the first with a name too long for a narrow pane.
        const AudioImportMatchPtr match = audioMatch(
            {QStringLiteral("ZOOM0001_TR1_a_rather_long_recorder_name.WAV"), QStringLiteral("ZOOM0002_TR1.WAV")}, 0.8);
        DesktopMatchPickerDialog dialog(f.inputs({clipMatch(QStringLiteral("GX010001.MP4"), 0.9, 500'000)}, {match}),
            f.localization);
        dialog.resize(960, 600);
        dialog.show();
        QCoreApplication::processEvents();
        auto *row = dialog.findChild<QWidget *>("desktop-import-audio-0");
        ASSERT_TRUE(row);
        QScrollArea *scroll = enclosingScroll(row);
        ASSERT_TRUE(scroll);
        // Both rectangles count their last pixel as right(), so the comparisons below are exact to
        // the pixel.
        const QRect viewport = scroll->viewport()->rect();
        for (const QLabel *label : row->findChildren<QLabel *>()) {
            // A hidden label takes no part in the layout, so its geometry says nothing about the
            // pane.
            if (!label->isVisible())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            const QRect shown(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
            EXPECT_GE(shown.left(), viewport.left());
            EXPECT_LE(shown.right(), viewport.right());
            // Wrapping labels and elided ones may be narrower than their full text by design. The
            // remaining ones, the best-match mark among them, have no way to give way and would be
            // cut off below their size hint.
            if (!label->wordWrap() && !qobject_cast<const DesktopElidedLabel *>(label)) {
                EXPECT_GE(label->width(), label->sizeHint().width());
            }
        }
    }
}

} // namespace
} // namespace quintrel
