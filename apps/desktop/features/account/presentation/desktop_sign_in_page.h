#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

namespace quintrel {

class DesktopAuthViewModel;
class ErrorReportConsent;
class LocalizationService;

struct DesktopSignInPageServices {
    DesktopAuthViewModel *viewModel = nullptr; // required, outlives the page
    LocalizationService *localization = nullptr; // required
    std::function<void()> checkForUpdates;
    ErrorReportConsent *consent = nullptr; // optional: the consent switch is shown when given
    // Web host of the link address in the QR code (the backend configuration's link host).
    QString linkWebHost;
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

    DesktopSignInPageServices m_services;
    std::unique_ptr<Parts> m_parts;
    bool m_linkRequested = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
