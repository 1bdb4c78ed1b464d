/*
 * Checks the camera clock notice in two ways: as a shown card whose label and button are found by
 * object name, and as markup built without a widget. The English case fixes the exact wording, the
 * Japanese case how the two sentences are joined.
 */
#include "apps/desktop/features/video_sync/presentation/camera_clock_notice_card.h"

#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"
#include "quintrel_l10n/l10n/generated/app_localizations_ja.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace quintrel;

namespace {

TEST(CameraClockNoticeCardTest, ShowsTheAdviceAndTheFixAndDismisses)
{
    const AppLocalizationsEn en;
    int dismissed = 0;
    // The negative error is what reads as slow, and its 95 s are shown as 1 min 40 s, rounded to
    // tens of seconds.
    const CameraClockNotice notice {CameraClockBrand::dji, {-95'000, SessionVideoClockErrorKind::clock, "chirp"},
        QStringLiteral("g1"), {}};
    CameraClockNoticeCard card(notice, [&] { ++dismissed; }, en);
    card.resize(480, 120);
    card.show();

    auto *message = card.findChild<QLabel *>("camera-clock-notice-message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(),
        QStringLiteral("<span style=\"font-weight:600\">This camera’s clock was about 1 min 40 s slow.</span> "
                       "Connect it to the DJI Mimo app to set its time, and its next videos will sync faster."));

    auto *gotIt = card.findChild<QPushButton *>("camera-clock-notice-dismiss");
    ASSERT_TRUE(gotIt);
    EXPECT_EQ(gotIt->text(), "Got it");
    // The click runs the callback before it returns, so the counter can be read at once.
    gotIt->click();
    EXPECT_EQ(dismissed, 1);
}

TEST(CameraClockNoticeCardTest, JapaneseSentencesAreJoinedWithoutASpaceAndTextIsEscaped)
{
    const AppLocalizationsJa ja;
    const CameraClockNotice notice {CameraClockBrand::other, {3'600'000, SessionVideoClockErrorKind::timeZone, "rpm"},
        QStringLiteral("g1"), {}};
    const QString markup = CameraClockNoticeCard::messageMarkup(notice, ja);
    const CameraClockAdvice advice = cameraClockNoticeMessage(notice, ja);
    // Both texts go into one arg call, which fills the markers in a single pass, so a percent
    // marker inside the first text would not be replaced by the second.
    EXPECT_EQ(markup, QStringLiteral("<span style=\"font-weight:600\">%1</span>%2")
                          .arg(advice.problem.toHtmlEscaped(), advice.fix.toHtmlEscaped()));
}

} // namespace
