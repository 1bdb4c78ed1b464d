#include "apps/desktop/features/account/presentation/desktop_link_approval_section.h"

#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

// The owner types a code; the section hands it on as typed, says what came of it in plain
// text, and is ready for the next code.
TEST(DesktopLinkApprovalSection, ApprovesTheTypedCodeAndSaysWhatCameOfIt)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    const struct {
        std::optional<DesktopLinkApproval> result; // none: the call throws
        QString text;
        bool cleared;
    } cases[] = {
        {DesktopLinkApproval::approved, QStringLiteral("Approved. The other install signs in within a few seconds."), true},
        {DesktopLinkApproval::notWaiting, QStringLiteral("No install is waiting with that code. Check the code and try again."), false},
        {DesktopLinkApproval::rateLimited, QStringLiteral("Too many tries. Wait a minute, then try again."), false},
        {DesktopLinkApproval::failed, QStringLiteral("The code could not be approved. Try again."), false},
        {std::nullopt, QStringLiteral("The code could not be approved. Try again."), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QStringList asked;
        DesktopLinkApprovalSection section(l10n, [&](QString code) -> QCoro::Task<DesktopLinkApproval> {
            asked << code;
            if (!c.result)
                throw std::runtime_error("offline");
            co_return copyOf(*c.result);
        });
        auto *field = section.findChild<QLineEdit *>(QStringLiteral("desktop-link-approval-code"));
        auto *button = section.findChild<QPushButton *>(QStringLiteral("desktop-link-approval-approve"));
        auto *status = section.findChild<QLabel *>(QStringLiteral("desktop-link-approval-status"));
        ASSERT_TRUE(field && button && status);
        EXPECT_FALSE(button->isEnabled()) << "nothing typed, nothing to approve";
        field->setText(QStringLiteral("abcd 2345"));
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_TRUE(testing::waitUntil([&] {
            drainPostedEvents();
            return !status->isHidden();
        }, 5000));
        EXPECT_EQ(asked, QStringList {QStringLiteral("abcd 2345")});
        EXPECT_EQ(status->text(), c.text);
        EXPECT_EQ(status->textFormat(), Qt::PlainText);
        EXPECT_EQ(field->text().isEmpty(), c.cleared);
        EXPECT_EQ(button->isEnabled(), !c.cleared);
        EXPECT_EQ(l10n.accountApproveLinkApprove(), button->text());
    }
}

} // namespace
} // namespace quintrel
