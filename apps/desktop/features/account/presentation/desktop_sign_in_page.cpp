/*
 * Builds and refreshes the page that links this install to an account. The view model holds the
 * link's state: its changes, a resize or a new language lead to rebuild, which compares layout,
 * stage and code with what was last drawn and returns early when nothing differs. buildFrame makes
 * the lasting surroundings and buildBody the part that depends on the stage, which rebuild swaps
 * while carrying the keyboard focus over by object name. Work that must wait for the next loop
 * turn is posted with a weak pointer to m_alive, so it does nothing once the page is gone.
 */
#include "apps/desktop/features/account/presentation/desktop_sign_in_page.h"

#include "apps/desktop/widgets/desktop_link_qr_code.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/error_report_consent_toggle.h"

#include "quintrel_core/features/account/data/desktop_owner_sign_in.h"
#include "quintrel_core/features/account/domain/desktop_link_code.h"
#include "quintrel_core/features/account/presentation/desktop_auth_view_model.h"
#include "quintrel_core/platform/observability/error_report_consent.h"
#include "quintrel_core/platform/cloud/cloud_backend_config.h"
#include "quintrel_core/platform/post_to_loop.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {
namespace {

void signInStartDetached(QCoro::Task<> task)
{
    // The task is passed as a parameter, not captured: a coroutine moves its parameters into its
    // own frame, while captures would stay in the temporary lambda, which is gone after this
    // statement even if the task is still suspended.
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

// The tone is stored as a dynamic property of the label; with a null tone the property stays
// unset. Word wrap lets longer translations grow downwards instead of widening the column.
QLabel *signInText(const QString &text, DesktopTextRole role, const char *tone, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(DesktopTheme::font(role));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

// The small circular spinner, 22 wide with a stroke of 2.
QWidget *signInSpinner(QWidget *parent)
{
    auto *spinner = new DesktopSpinner(22, 2, parent);
    spinner->setObjectName(QStringLiteral("desktop-sign-in-progress"));
    return spinner;
}

// A failed stage without a stated failure reads as the general one. The switch has no default
// label, so a compiler that checks enum switches can point out a new enumerator; the return after
// it covers a value outside the enumeration.
QString signInFailureText(const AppLocalizations &l10n, std::optional<DesktopLinkFailure> failure)
{
    switch (failure.value_or(DesktopLinkFailure::failed)) {
    case DesktopLinkFailure::expired:
        return l10n.desktopLinkErrorExpired();
    case DesktopLinkFailure::networkUnavailable:
        return l10n.desktopLinkErrorNetwork();
    case DesktopLinkFailure::unavailable:
        return l10n.desktopLinkErrorUnavailable();
    case DesktopLinkFailure::rateLimited:
        return l10n.desktopLinkErrorRateLimited();
    case DesktopLinkFailure::failed:
        return l10n.desktopLinkErrorFailed();
    }
    return l10n.desktopLinkErrorFailed();
}

} // namespace

// Works on the text of the address and looks nothing up. The name localhost is compared separately
// because QHostAddress parses numeric addresses only; another host name, or an origin without a
// host, gives a null address, which is not loopback, and so false.
bool desktopLinkApprovedByBackendOwner(const CloudBackendConfig &config)
{
    if (config.mode != CloudBackendMode::Remote)
        return false;
    const QString host = QUrl(config.callableOrigin).host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// For example, 800 by 600 while waiting with a request is compact and side by side, 720 wide at
// most. At 700 by 600 the page is too narrow to be compact and keeps the 460 column, and a height
// of exactly 680 is not compact either.
DesktopSignInLayout desktopSignInLayout(int availableWidth, int availableHeight, DesktopLinkStage stage, bool hasRequest)
{
    DesktopSignInLayout layout;
    layout.compact = availableHeight < 680 && availableWidth >= 720;
    layout.sideBySide = layout.compact && stage == DesktopLinkStage::waiting && hasRequest;
    layout.maxContentWidth = layout.sideBySide ? 720 : 460;
    return layout;
}

// The widgets here belong to their Qt parents; these are plain pointers to the current ones. They
// are replaced whenever a new frame or body is built, so none should be kept across a rebuild.
struct DesktopSignInPage::Parts {
    QScrollArea *scroll = nullptr;
    // Null until the first frame is built, and set to null again to make rebuild build a new one.
    QWidget *content = nullptr;
    QWidget *box = nullptr;
    QVBoxLayout *column = nullptr;
    // The one part that is exchanged when stage, code or layout changes; box and column stay.
    QWidget *body = nullptr;
    // The name of a widget of the link's part that had the keyboard when a stage without it came.
    QString focusToRestore;
    Subscription viewModel;
    // What the page last drew. All three have to match the current state, with a frame present,
    // for rebuild to skip its work.
    std::optional<DesktopSignInLayout> shownLayout;
    std::optional<DesktopLinkStage> shownStage;
    std::optional<QString> shownCode;
    bool rebuildScheduled = false;
};

DesktopSignInPage::DesktopSignInPage(DesktopSignInPageServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_parts(std::make_unique<Parts>())
{
    setObjectName(QStringLiteral("desktop-sign-in-page"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_parts->scroll = new QScrollArea(this);
    // Lets the content fill the viewport, which gives the stretches in the frame room to centre
    // the box.
    m_parts->scroll->setWidgetResizable(true);
    m_parts->scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(m_parts->scroll);
    // On the next loop turn: the change may come from a button of the page being rebuilt.
    m_parts->viewModel = m_services.viewModel->addListener([this] {
        // Several changes in one loop turn share a single rebuild, which reads the view model when
        // it runs and so draws the latest state.
        if (m_parts->rebuildScheduled)
            return;
        m_parts->rebuildScheduled = true;
        // The page may be deleted before the posted function runs. m_alive goes away with it, so
        // the weak pointer has expired by then; it must be tested before any member is touched.
        std::weak_ptr<bool> alive = m_alive;
        postToLoop([this, alive] {
            if (alive.expired())
                return;
            // Cleared before rebuilding, so that a change announced during the rebuild schedules
            // another one.
            m_parts->rebuildScheduled = false;
            rebuild();
        });
    });
    if (m_services.localization) {
        // Stage and code are the same in another language, so the comparison in rebuild would skip
        // the work. Dropping the content pointer forces a new frame with new texts; the old
        // content stays in the scroll area until buildFrame replaces it.
        connect(m_services.localization, &LocalizationService::catalogueChanged, this, [this] {
            m_parts->shownLayout.reset();
            m_parts->content = nullptr;
            rebuild();
        });
    }
    rebuild();
}

// Defined here because destroying the unique_ptr needs the complete Parts type, which the header
// only declares.
DesktopSignInPage::~DesktopSignInPage() { *m_alive = false; }

// The stage is tested twice: here, to post nothing when a link is under way, and again in the
// posted function, since by then a link may have begun or the page may be hidden.
void DesktopSignInPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Shown while no link runs (first, or again after the window was hidden), it asks for one.
    if (m_services.viewModel->stage() != DesktopLinkStage::idle)
        return;
    // After the first frame, and only while the page is still there.
    std::weak_ptr<bool> alive = m_alive;
    postToLoop([this, alive] {
        if (alive.expired() || !isVisible() || m_services.viewModel->stage() != DesktopLinkStage::idle)
            return;
        signInStartDetached(m_services.viewModel->startLink());
    });
}

// Cheap during a drag of the window edge: rebuild returns early unless the new size gives a
// different layout.
void DesktopSignInPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    rebuild();
}

// Brings the page in line with the view model. It deletes the old body directly, so it must not
// run inside a click handler of that body; the listener set up in the constructor posts it for
// this reason.
void DesktopSignInPage::rebuild()
{
    DesktopAuthViewModel &vm = *m_services.viewModel;
    const DesktopSignInLayout layout = desktopSignInLayout(width(), height(), vm.stage(), vm.request().has_value());
    const std::optional<QString> code = vm.request() ? std::optional<QString>(vm.request()->userCode) : std::nullopt;
    if (m_parts->shownLayout == layout && m_parts->shownStage == vm.stage() && m_parts->shownCode == code
        && m_parts->content)
        return;
    // Recorded before the check for a catalogue. If that check ends the call before the first
    // frame exists, content is still null, so the next call does not take the early return.
    m_parts->shownLayout = layout;
    m_parts->shownStage = vm.stage();
    m_parts->shownCode = code;
    if (!m_services.localization || !m_services.localization->of())
        return;
    // Must come before box, column and body are used below, since it creates them.
    if (!m_parts->content)
        buildFrame();
    m_parts->box->setMaximumWidth(layout.maxContentWidth);
    m_parts->column->setSpacing(layout.compact ? 10 : 18);

    // Only the link's part changes: the title, the buttons below and the switch stay, and so
    // does the keyboard on them. A button of the old part hands the keyboard to its namesake,
    // also across a stage without it ("New code" is gone while the new code is fetched).
    QWidget *old = m_parts->body;
    QWidget *focused = focusWidget();
    // Only a focused widget inside the old body needs a successor. One without an object name
    // yields an empty string and is not followed.
    QString wanted = focused && old && old->isAncestorOf(focused) ? focused->objectName() : QString();
    // The name remembered from an earlier stage counts only while nothing on the page has the
    // keyboard; if the user has moved it elsewhere, it stays there.
    if (wanted.isEmpty() && !focused)
        wanted = m_parts->focusToRestore;
    m_parts->focusToRestore.clear();
    QWidget *body = buildBody(layout);
    body->setParent(m_parts->box);
    // The new body takes the old one's index, so the old one must still be in the layout here and
    // is deleted only afterwards.
    m_parts->column->insertWidget(m_parts->column->indexOf(old), body);
    // A child added to a parent that is already visible stays hidden until it is shown.
    body->show();
    m_parts->body = body;
    delete old;
    if (wanted.isEmpty())
        return;
    // Example: "New code" is pressed while waiting. The starting body has no such button, so its
    // name is remembered; the next waiting body has one and receives the keyboard.
    if (auto *namesake = body->findChild<QWidget *>(wanted); namesake && namesake->focusPolicy() != Qt::NoFocus)
        namesake->setFocus(Qt::OtherFocusReason);
    else
        m_parts->focusToRestore = wanted;
}

// The page's frame around the link's part, rebuilt only for another language.
void DesktopSignInPage::buildFrame()
{
    const AppLocalizations &l10n = m_services.localization->l10n();
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("desktop-sign-in-content"));
    auto *centre = new QHBoxLayout(content);
    centre->setContentsMargins(24, 24, 24, 24);
    auto *box = new QWidget(content);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    centre->addStretch(1);
    // With 100 parts against 1 on each side, the box takes nearly the full width until it reaches
    // the maximum set in rebuild; what is left is then shared equally and centres it.
    centre->addWidget(box, 100);
    centre->addStretch(1);
    auto *column = new QVBoxLayout(box);
    // Together with the stretch added last, this centres the column vertically when the page is
    // taller than its content.
    column->addStretch(1);

    // An install that a backend owner on this computer lets in says so; the phone is not involved.
    const bool byOwner = m_services.approvedByBackendOwner;
    QLabel *title = signInText(byOwner ? l10n.desktopLinkOwnerTitle() : l10n.desktopLinkTitle(), DesktopTextRole::headlineMedium, nullptr, box);
    title->setObjectName(QStringLiteral("desktop-sign-in-title"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    QLabel *intro = signInText(byOwner ? l10n.desktopLinkOwnerIntro() : l10n.desktopLinkIntro(), DesktopTextRole::bodyMedium, "muted", box);
    intro->setObjectName(QStringLiteral("desktop-sign-in-intro"));
    column->addWidget(intro);
    // Where the link's part goes.
    auto *body = new QWidget(box);
    // An empty placeholder that marks the position; rebuild replaces it with a real body in the
    // same call.
    column->addWidget(body);

    auto *updates = new QPushButton(desktopIcon(QStringLiteral("refresh"), DesktopColors::of(DesktopColors::primary), 16),
        l10n.desktopCheckForUpdates(), box);
    updates->setObjectName(QStringLiteral("desktop-sign-in-check-updates"));
    connect(updates, &QPushButton::clicked, this, [this] {
        // The callback is optional, and without one the press has no effect.
        if (m_services.checkForUpdates)
            m_services.checkForUpdates();
    });
    column->addWidget(updates, 0, Qt::AlignHCenter);
    if (m_services.consent) {
        // Follows answers given elsewhere on its own: the switch may be the sender of the change.
        column->addWidget(new ErrorReportConsentToggle(*m_services.consent, l10n, box), 0, Qt::AlignHCenter);
    }
    column->addStretch(1);

    // Replacing the scroll area's widget deletes the previous one.
    m_parts->scroll->setWidget(content);
    // The previous box, column and body were deleted with the old content, so the pointers are all
    // renewed together.
    m_parts->content = content;
    m_parts->box = box;
    m_parts->column = column;
    m_parts->body = body;
}

// Returns a widget without a parent, which the caller must place and own. It needs the
// localization that rebuild has checked. The object names matter beyond styling: rebuild finds the
// successor of a focused widget by them.
QWidget *DesktopSignInPage::buildBody(const DesktopSignInLayout &layout)
{
    const AppLocalizations &l10n = m_services.localization->l10n();
    DesktopAuthViewModel &vm = *m_services.viewModel;
    auto *body = new QWidget();
    body->setObjectName(QStringLiteral("desktop-sign-in-body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(layout.compact ? 8 : 12);
    auto progress = [&](const QString &label) {
        column->addWidget(signInSpinner(body), 0, Qt::AlignHCenter);
        QLabel *text = signInText(label, DesktopTextRole::bodyMedium, "muted", body);
        text->setObjectName(QStringLiteral("desktop-sign-in-status"));
        column->addWidget(text);
    };
    // The failed and waiting stages use the same object name, so focus can pass between them. A
    // press changes the view model, and the page answers through its listener on a later loop
    // turn, when the click handler has returned.
    auto newCodeButton = [&](QWidget *parent, bool filled) {
        auto *button = new QPushButton(l10n.desktopLinkNewCode(), parent);
        button->setObjectName(QStringLiteral("desktop-sign-in-new-code"));
        if (filled)
            setDesktopButtonVariant(button, "filled");
        connect(button, &QPushButton::clicked, this, [this] { signInStartDetached(m_services.viewModel->restartLink()); });
        return button;
    };

    // The owner signed out on purpose: signing in again is one press, never automatic.
    if (DesktopOwnerSignIn *owner = m_services.ownerSignIn;
        owner && owner->signedOutByOwner() && vm.stage() != DesktopLinkStage::signingIn) {
        // Placed above the stage's own content, and left out while signing in is already running.
        auto *here = new QPushButton(l10n.desktopLinkSignInHere(), body);
        here->setObjectName(QStringLiteral("desktop-sign-in-owner"));
        setDesktopButtonVariant(here, "filled");
        connect(here, &QPushButton::clicked, this, [this, owner] {
            owner->ownerAsksToSignIn();
            signInStartDetached(m_services.viewModel->restartLink());
        });
        column->addWidget(here, 0, Qt::AlignHCenter);
    }

    switch (vm.stage()) {
    // Idle looks like starting because showEvent asks for a link as soon as the page is visible.
    case DesktopLinkStage::idle:
    case DesktopLinkStage::starting:
        progress(l10n.desktopLinkStarting());
        break;
    case DesktopLinkStage::signingIn:
        progress(l10n.desktopLinkSigningIn());
        break;
    case DesktopLinkStage::failed: {
        QLabel *text = signInText(signInFailureText(l10n, vm.failure()), DesktopTextRole::bodyMedium, "error", body);
        text->setObjectName(QStringLiteral("desktop-sign-in-failure"));
        column->addWidget(text);
        // When linking is unavailable, no new code is offered. A failure without a stated cause
        // does get the button.
        if (vm.failure() != DesktopLinkFailure::unavailable)
            column->addWidget(newCodeButton(body, true), 0, Qt::AlignHCenter);
        break;
    }
    case DesktopLinkStage::waiting: {
        // Without a request there is no code to draw, and reading the empty optional below would
        // be undefined.
        if (!vm.request()) {
            progress(l10n.desktopLinkStarting());
            break;
        }
        const QString userCode = vm.request()->userCode;
        // The QR code carries the link made from the raw code, while the label below shows the
        // form meant for reading. Neither this widget nor the details has a parent yet; both get
        // one where they are placed.
        auto *qr = new DesktopLinkQrCode(DesktopLinkCode::encode(userCode, m_services.linkWebHost), layout.sideBySide ? 176 : 200);
        auto *details = new QWidget();
        details->setObjectName(QStringLiteral("desktop-sign-in-details"));
        auto *lines = new QVBoxLayout(details);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(layout.compact ? 6 : 10);
        QLabel *codeLabel = signInText(l10n.desktopLinkCodeLabel(), DesktopTextRole::labelLarge, "muted", details);
        QFont spaced = codeLabel->font();
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        codeLabel->setFont(spaced);
        lines->addWidget(codeLabel);
        auto *codeText = new QLabel(DesktopLinkCode::forDisplay(userCode), details);
        codeText->setObjectName(QStringLiteral("desktop-sign-in-code"));
        QFont mono = DesktopTheme::monospaceFont(32, 700);
        mono.setLetterSpacing(QFont::AbsoluteSpacing, 4);
        codeText->setFont(mono);
        codeText->setAlignment(Qt::AlignHCenter);
        // Lets the code be selected and copied. The label can then hold the keyboard too, so
        // rebuild can hand focus to its successor.
        codeText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        lines->addWidget(codeText);
        const bool byOwner = m_services.approvedByBackendOwner;
        QLabel *instructions = signInText(byOwner ? l10n.desktopLinkOwnerInstructions() : l10n.desktopLinkInstructions(),
            DesktopTextRole::bodyMedium, "muted", details);
        instructions->setObjectName(QStringLiteral("desktop-sign-in-instructions"));
        lines->addWidget(instructions);
        lines->addWidget(signInSpinner(details), 0, Qt::AlignHCenter);
        QLabel *waiting = signInText(byOwner ? l10n.desktopLinkOwnerWaiting() : l10n.desktopLinkWaiting(),
            DesktopTextRole::bodyMedium, nullptr, details);
        waiting->setObjectName(QStringLiteral("desktop-sign-in-status"));
        lines->addWidget(waiting);
        lines->addWidget(signInText(l10n.desktopLinkExpiryNotice(), DesktopTextRole::bodySmall, "muted", details));
        lines->addWidget(newCodeButton(details, false), 0, Qt::AlignHCenter);
        // Beside each other, the QR code keeps to the top and the details take the remaining
        // width; otherwise they are stacked in the body's column.
        if (layout.sideBySide) {
            auto *row = new QHBoxLayout();
            row->setSpacing(24);
            qr->setParent(body);
            details->setParent(body);
            row->addWidget(qr, 0, Qt::AlignTop);
            row->addWidget(details, 1);
            column->addLayout(row);
        } else {
            qr->setParent(body);
            details->setParent(body);
            column->addWidget(qr, 0, Qt::AlignHCenter);
            column->addWidget(details);
        }
        break;
    }
    }
    return body;
}

} // namespace quintrel
