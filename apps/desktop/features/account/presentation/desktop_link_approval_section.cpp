/*
 * Lets the user type a code and approve it through a callback, then shows the outcome below the
 * field. Enter and the button both start approveTyped(), a coroutine that sets m_busy while the
 * callback runs. refreshButton() derives what is enabled from m_busy and the typed text, so it has
 * to run after either changes. The last outcome stays in m_result so that retranslate() can word
 * it again.
 */
#include "apps/desktop/features/account/presentation/desktop_link_approval_section.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

// The failed case leaves the switch for the final return, which also covers a value outside the
// enumerators.
QString approvalText(const AppLocalizations &l10n, DesktopLinkApproval result)
{
    switch (result) {
    case DesktopLinkApproval::approved:
        return l10n.accountApproveLinkApproved();
    case DesktopLinkApproval::notWaiting:
        return l10n.accountApproveLinkNotWaiting();
    case DesktopLinkApproval::rateLimited:
        return l10n.accountApproveLinkRateLimited();
    case DesktopLinkApproval::failed:
        break;
    }
    return l10n.accountApproveLinkFailed();
}

} // namespace

DesktopLinkApprovalSection::DesktopLinkApprovalSection(const AppLocalizations &l10n, Approve approve, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
    , m_approve(std::move(approve))
    , m_code(new QLineEdit(this))
    , m_button(new QPushButton(l10n.accountApproveLinkApprove(), this))
    , m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("desktop-link-approval"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *intro = new QLabel(l10n.accountApproveLinkIntro(), this);
    m_intro = intro;
    intro->setObjectName(QStringLiteral("desktop-link-approval-intro"));
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setFont(DesktopTheme::font(DesktopTextRole::bodyMedium));
    column->addWidget(intro);

    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    m_code->setObjectName(QStringLiteral("desktop-link-approval-code"));
    m_code->setPlaceholderText(l10n.accountApproveLinkCode());
    m_code->setAccessibleName(l10n.accountApproveLinkCode());
    // Room for "ABCD 2345" with separators as the other install shows it.
    m_code->setMaxLength(24);
    m_code->setFont(DesktopTheme::monospaceFont(16, 600));
    // Measured after setFont, since fontMetrics() follows the field's current font. With
    // characters 10 pixels wide the minimum is 9 * 10 + 24 = 114 pixels.
    m_code->setMinimumWidth(m_code->fontMetrics().horizontalAdvance(QStringLiteral("WWWW WWWW")) + 24);
    row->addWidget(m_code);
    m_button->setObjectName(QStringLiteral("desktop-link-approval-approve"));
    setDesktopButtonVariant(m_button, "filled");
    row->addWidget(m_button);
    row->addStretch(1);
    column->addLayout(row);

    m_status->setObjectName(QStringLiteral("desktop-link-approval-status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->hide();
    column->addWidget(m_status);

    connect(m_code, &QLineEdit::textChanged, this, [this] { refreshButton(); });
    // The field stays enabled while blank, so Enter has to check the button's state itself; a
    // disabled button emits no click.
    connect(m_code, &QLineEdit::returnPressed, this, [this] {
        if (m_button->isEnabled())
            startDetached(approveTyped());
    });
    connect(m_button, &QPushButton::clicked, this, [this] { startDetached(approveTyped()); });
    refreshButton();
}

void DesktopLinkApprovalSection::retranslate(const AppLocalizations &l10n)
{
    // approveTyped() reads m_l10n after its wait, so an approval still running during a language
    // change reports in the new language.
    m_l10n = l10n;
    m_intro->setText(l10n.accountApproveLinkIntro());
    m_button->setText(l10n.accountApproveLinkApprove());
    m_code->setPlaceholderText(l10n.accountApproveLinkCode());
    m_code->setAccessibleName(l10n.accountApproveLinkCode());
    // Empty until the first approval ends, when there is no status to reword.
    if (m_result)
        m_status->setText(approvalText(l10n, *m_result));
}

void DesktopLinkApprovalSection::refreshButton()
{
    // Spaces alone do not count as a code: "   " keeps the button disabled, "ABCD 2345" enables
    // it.
    m_button->setEnabled(!m_busy && !m_code->text().trimmed().isEmpty());
    m_code->setEnabled(!m_busy);
}

QCoro::Task<> DesktopLinkApprovalSection::approveTyped()
{
    // The section can be destroyed while the callback is awaited, so this pointer is checked
    // before any member is touched again.
    const QPointer<DesktopLinkApprovalSection> self(this);
    const QString code = m_code->text();
    m_busy = true;
    refreshButton();
    // Stands if the callback throws, so an exception is shown like an ordinary failure.
    DesktopLinkApproval result = DesktopLinkApproval::failed;
    try {
        result = co_await m_approve(code);
    } catch (const std::exception &e) {
        AppLog::of("auth.desktop_link").warning(QStringLiteral("Desktop link approval failed."), Json {{"error", e.what()}});
    }
    if (!self)
        co_return;
    m_busy = false;
    // Clearing emits textChanged and so runs refreshButton(), which is why m_busy is reset first.
    // After other outcomes the code stays for another try.
    if (result == DesktopLinkApproval::approved)
        m_code->clear();
    m_result = result;
    m_status->setText(approvalText(m_l10n, result));
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText,
        DesktopColors::of(result == DesktopLinkApproval::approved ? DesktopColors::onSurfaceVariant : DesktopColors::error));
    m_status->setPalette(palette);
    m_status->show();
    // Needed when the code was kept: no textChanged fires then, and the field and button would
    // stay disabled.
    refreshButton();
    // Disabling the field for the wait took the keyboard focus from it, and a disabled widget
    // cannot take it back, so this comes after refreshButton().
    if (result == DesktopLinkApproval::approved)
        m_code->setFocus();
}

} // namespace quintrel
