#include "apps/desktop/widgets/error_report_consent_dialog.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_wrapped_label.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <algorithm>

namespace quintrel {

ErrorReportConsentDialog::ErrorReportConsentDialog(const AppLocalizations &l10n, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("error-report-consent-dialog"));
    setWindowTitle(l10n.errorReportConsentTitle());
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // As tall as its texts, up to what the screen leaves; no empty band above the answers.
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(l10n.errorReportConsentTitle(), content);
    title->setObjectName(QStringLiteral("error-report-consent-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    layout->addWidget(title);
    auto *body = new DesktopWrappedLabel(l10n.errorReportConsentBody(), content);
    body->setMaximumWidth(440);
    layout->addWidget(body);
    layout->addStretch(1);
    scroll->setWidget(content);
    // The texts sit on the card itself, and Tab goes from answer to answer: the area only scrolls
    // them where the screen is short.
    content->setAutoFillBackground(false);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *decline = new QPushButton(l10n.errorReportConsentDecline(), this);
    decline->setObjectName(QStringLiteral("error-report-consent-decline"));
    auto *share = new QPushButton(l10n.errorReportConsentShare(), this);
    share->setObjectName(QStringLiteral("error-report-consent-share"));
    // Equal weight: neither answer is the easier one to give, nor the one Return gives.
    for (QPushButton *answer : {decline, share}) {
        setDesktopButtonVariant(answer, "tonal");
        answer->setAutoDefault(false);
        answer->setDefault(false);
    }
    const int width = std::max(decline->sizeHint().width(), share->sizeHint().width());
    decline->setMinimumWidth(width);
    share->setMinimumWidth(width);
    buttons->addWidget(decline);
    buttons->addWidget(share);
    m_firstAnswer = decline;
    outer->addLayout(buttons);
    // The footnote closes the question, under the answers.
    auto *footnote = new DesktopWrappedLabel(l10n.errorReportConsentFootnote(), this);
    footnote->setObjectName(QStringLiteral("error-report-consent-footnote"));
    footnote->setMaximumWidth(440);
    footnote->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    QPalette muted = footnote->palette();
    muted.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    footnote->setPalette(muted);
    outer->addWidget(footnote);
    connect(decline, &QPushButton::clicked, this, [this] {
        m_answer = false;
        accept();
    });
    connect(share, &QPushButton::clicked, this, [this] {
        m_answer = true;
        accept();
    });
}

bool ErrorReportConsentDialog::event(QEvent *event)
{
    // The question comes before anything was typed or clicked: once the window has given its
    // first answer the focus, the answer takes it again as Tab gives it, so that the ring shows
    // where the keyboard is from the start.
    if (event->type() == QEvent::WindowActivate && !m_focusShown && m_firstAnswer) {
        m_focusShown = true;
        QMetaObject::invokeMethod(this, [answer = QPointer<QPushButton>(m_firstAnswer), this] {
            if (!answer || !isActiveWindow() || (focusWidget() && focusWidget() != answer))
                return;
            answer->clearFocus();
            answer->setFocus(Qt::TabFocusReason);
        }, Qt::QueuedConnection);
    }
    return QDialog::event(event);
}

void ErrorReportConsentDialog::showEvent(QShowEvent *event)
{
    // The area is as tall as its wrapped texts at the width they take, not at the width Qt guesses
    // for them: no empty band between the body and the answers.
    if (auto *scroll = findChild<QScrollArea *>(); scroll && scroll->widget()) {
        layout()->activate();
        const int texts = scroll->widget()->heightForWidth(scroll->viewport()->width());
        if (texts > 0 && texts < scroll->viewport()->height()) {
            scroll->setMaximumHeight(texts + 2 * scroll->frameWidth());
            adjustSize();
        }
    }
    QDialog::showEvent(event);
    // Above the middle of the window, so that the page's own centred text (an empty library's
    // hint) stays readable while the question waits; never above the window's top bar.
    const QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    if (!host)
        return;
    const QRect frame = host->geometry();
    constexpr int kGapAboveMiddle = 24;
    constexpr int kBelowTop = 64;
    const int top = std::max(frame.top() + kBelowTop, frame.center().y() - height() - kGapAboveMiddle);
    move(frame.center().x() - width() / 2, top);
}

} // namespace quintrel
