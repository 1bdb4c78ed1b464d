#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace quintrel {

class DesktopAuthViewModel;
struct CloudBackendConfig;
class DesktopOwnerSignIn;
class ErrorReportConsent;
class LocalizationService;
enum class DesktopLinkStage;

struct DesktopSignInLayout {
    bool compact = false; // tighter vertical spacing
    bool sideBySide = false; // QR code left of the details
    int maxContentWidth = 460;
    bool operator==(const DesktopSignInLayout &) const = default;
};

// Compact below 680 high when at least 720 wide; side by side when compact and a code is shown.
DesktopSignInLayout desktopSignInLayout(int availableWidth, int availableHeight, DesktopLinkStage stage, bool hasRequest);

// A hosted configuration whose callables are on this computer names another install's embedded
// backend (it listens on loopback only): that backend's owner approves the link codes.
bool desktopLinkApprovedByBackendOwner(const CloudBackendConfig &config);

struct DesktopSignInPageServices {
    DesktopAuthViewModel *viewModel = nullptr; // required, outlives the page
    LocalizationService *localization = nullptr; // required
    std::function<void()> checkForUpdates;
    ErrorReportConsent *consent = nullptr; // optional: the consent switch is shown when given
    // Web host of the link address in the QR code (the backend configuration's link host).
    QString linkWebHost;
    // Optional: after its owner signed out, this program offers to sign in on this computer.
    DesktopOwnerSignIn *ownerSignIn = nullptr;
    // The code is approved by the owner of the embedded backend this install names, in their
    // settings, not on a phone.
    bool approvedByBackendOwner = false;
};

// Shows the desktop link code and its QR code while the phone is asked to approve the link,
// and the link's progress and failures. Asks the view model for a link once, after it is
// first shown.
class DesktopSignInPage final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopSignInPage(DesktopSignInPageServices services, QWidget *parent = nullptr);
    ~DesktopSignInPage() override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Parts;
    void rebuild();
    void buildFrame();
    QWidget *buildBody(const DesktopSignInLayout &layout);

    DesktopSignInPageServices m_services;
    std::unique_ptr<Parts> m_parts;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
