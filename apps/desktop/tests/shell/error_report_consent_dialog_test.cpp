#include "apps/desktop/widgets/error_report_consent_dialog.h"

#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The question waits above the window's middle, where an empty page centres its hint, and is as
// tall as its texts: no empty band between the footnote and the answers.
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
    }
}

} // namespace
} // namespace quintrel
