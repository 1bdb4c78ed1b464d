#include "apps/desktop/widgets/error_report_consent_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "quintrel_core/platform/fake_time.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The question waits above the window's middle, where an empty page centres its hint, and is as
// tall as its texts: no empty band between the body and the answers.
TEST(ErrorReportConsentDialogView, SitsAboveTheWindowsMiddleAndFitsItsTexts)
{
    for (const char *code : {"de", "ar"}) {
        const auto l10n = lookupAppLocalizations(AppLocale {code, {}, {}});
        QWidget window;
        window.setGeometry(10, 10, 1280, 860);
        window.show();
        ErrorReportConsentDialog dialog(*l10n, &window);
        dialog.show();
        EXPECT_LT(dialog.geometry().bottom(), window.geometry().center().y()) << code;
        EXPECT_GT(dialog.geometry().top(), window.geometry().top()) << code;
        EXPECT_NEAR(dialog.geometry().center().x(), window.geometry().center().x(), 2) << code;
        const auto *scroll = dialog.findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->height(), scroll->widget()->sizeHint().height() + 4) << code;
        EXPECT_GE(scroll->height(), scroll->widget()->minimumSizeHint().height()) << code;
        // Title and body, the two answers, then the footnote.
        const auto *footnote = dialog.findChild<QLabel *>(QStringLiteral("error-report-consent-footnote"));
        ASSERT_NE(footnote, nullptr);
        for (const char *answer : {"error-report-consent-decline", "error-report-consent-share"})
            EXPECT_GE(footnote->geometry().top(), dialog.findChild<QPushButton *>(QString::fromLatin1(answer))->geometry().bottom()) << code;
        // In the theme's small text and muted colour, under a title in the theme's title style.
        EXPECT_EQ(footnote->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::bodySmall).pointSizeF()) << code;
        EXPECT_EQ(footnote->palette().color(QPalette::WindowText), DesktopColors::of(DesktopColors::onSurfaceVariant)) << code;
        const auto *title = dialog.findChild<QLabel *>(QStringLiteral("error-report-consent-title"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->font().pointSizeF(), DesktopTheme::font(DesktopTextRole::titleLarge).pointSizeF()) << code;
    }
}

// Each answer closes the question with its value, both look alike, and neither is what Return or
// Escape gives: Escape closes without an answer.
TEST(ErrorReportConsentDialogView, EachAnswerClosesWithItsValueAndNeitherWeighsMore)
{
    const auto l10n = lookupAppLocalizations(AppLocale {"en", {}, {}});
    struct Case {
        const char *press;
        std::optional<bool> answer;
    };
    for (const Case c : {Case {"error-report-consent-decline", false}, Case {"error-report-consent-share", true}, Case {"escape", std::nullopt}}) {
        ErrorReportConsentDialog dialog(*l10n);
        dialog.show();
        auto *decline = dialog.findChild<QPushButton *>(QStringLiteral("error-report-consent-decline"));
        auto *share = dialog.findChild<QPushButton *>(QStringLiteral("error-report-consent-share"));
        ASSERT_TRUE(decline && share);
        EXPECT_EQ(decline->property("variant"), share->property("variant"));
        EXPECT_EQ(decline->isFlat(), share->isFlat());
        EXPECT_EQ(decline->width(), share->width());
        EXPECT_FALSE(decline->isDefault() || share->isDefault() || decline->autoDefault() || share->autoDefault());
        if (QString::fromLatin1(c.press) == QLatin1String("escape")) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &escape);
        } else {
            dialog.findChild<QPushButton *>(QString::fromLatin1(c.press))->click();
        }
        EXPECT_FALSE(dialog.isVisible()) << c.press;
        EXPECT_EQ(dialog.answer(), c.answer) << c.press;
    }
}

// The title and body sit on the card's own colour, not on a box of the page's, and Tab goes from
// answer to answer without stopping on the texts.
TEST(ErrorReportConsentDialogView, TheTextsSitOnTheCardAndTabGoesFromAnswerToAnswer)
{
    const QString sheet = qApp->styleSheet();
    const QPalette palette = qApp->palette();
    const QFont base = QApplication::font();
    const QFont push = QApplication::font("QPushButton");
    const QFont tool = QApplication::font("QToolButton");
    applyDesktopTheme(*qApp);
    const auto l10n = lookupAppLocalizations(AppLocale {"en", {}, {}});
    {
        QWidget window;
        window.resize(1280, 860);
        window.show();
        ErrorReportConsentDialog dialog(*l10n, &window);
        dialog.show();
        dialog.activateWindow();
        QApplication::setActiveWindow(&dialog);
        const auto *scroll = dialog.findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        const QImage shot = dialog.grab().toImage();
        // The area's last pixel row, right of the wrapped body, holds no text.
        const QPoint corner = scroll->mapTo(&dialog, QPoint(scroll->width() - 3, scroll->height() - 3));
        EXPECT_EQ(shot.pixelColor(corner).rgb(), QColor::fromRgba(DesktopColors::surfaceContainer).rgb());

        auto *decline = dialog.findChild<QPushButton *>(QStringLiteral("error-report-consent-decline"));
        auto *share = dialog.findChild<QPushButton *>(QStringLiteral("error-report-consent-share"));
        decline->setFocus(Qt::TabFocusReason);
        QStringList visited;
        for (int i = 0; i < 3; ++i) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &tab);
            visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("none"));
        }
        EXPECT_EQ(visited, (QStringList {share->objectName(), decline->objectName(), share->objectName()}));
    }
    qApp->setStyleSheet(sheet);
    qApp->setPalette(palette);
    QApplication::setFont(base);
    QApplication::setFont(push, "QPushButton");
    QApplication::setFont(tool, "QToolButton");
}

// The question opens at start-up before any key was pressed, the pointer last in use: the ring
// stands round its first answer all the same, so a keyboard user sees where the focus is, and
// Tab takes it to the other answer. At start-up the ring comes with the window's pages, once the
// question is already up.
TEST(ErrorReportConsentDialogView, OpensWithTheRingRoundItsFirstAnswer)
{
    for (const char *code : {"en", "ar"}) {
        for (const bool ringFirst : {true, false}) {
            SCOPED_TRACE(std::string(code) + (ringFirst ? " ring first" : " ring after"));
            const auto l10n = lookupAppLocalizations(AppLocale {code, {}, {}});
            QWidget window;
            window.setLayoutDirection(QString::fromLatin1(code) == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
            DesktopFocusRing *ring = ringFirst ? new DesktopFocusRing(&window) : nullptr;
            window.setGeometry(10, 10, 1280, 860);
            window.show();
            drainPostedEvents();
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), window.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&window, &press);
            auto *dialog = new ErrorReportConsentDialog(*l10n, &window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
            drainPostedEvents();
            if (!ring)
                ring = new DesktopFocusRing(&window);
            auto *decline = dialog->findChild<QPushButton *>(QStringLiteral("error-report-consent-decline"));
            auto *share = dialog->findChild<QPushButton *>(QStringLiteral("error-report-consent-share"));
            ASSERT_TRUE(decline && share);
            EXPECT_EQ(QApplication::focusWidget(), decline);
            EXPECT_EQ(ring->targetForTesting(), decline);
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(decline, &tab);
            EXPECT_EQ(ring->targetForTesting(), share);
            dialog->close();
        }
    }
}

} // namespace
} // namespace quintrel
