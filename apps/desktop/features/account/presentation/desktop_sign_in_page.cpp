#include "apps/desktop/features/account/presentation/desktop_sign_in_page.h"

namespace quintrel {

struct DesktopSignInPage::Parts {};

DesktopSignInPage::DesktopSignInPage(DesktopSignInPageServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_parts(std::make_unique<Parts>())
{
    setObjectName(QStringLiteral("desktop-sign-in-page"));
}

DesktopSignInPage::~DesktopSignInPage() = default;

void DesktopSignInPage::showEvent(QShowEvent *event) { QWidget::showEvent(event); }
void DesktopSignInPage::resizeEvent(QResizeEvent *event) { QWidget::resizeEvent(event); }
void DesktopSignInPage::rebuild() {}

} // namespace quintrel
