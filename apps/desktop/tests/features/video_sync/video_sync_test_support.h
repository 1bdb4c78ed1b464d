#pragma once

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include <memory>

namespace quintrel::testing {

inline std::unique_ptr<AppLocalizations> englishCatalogue()
{
    return lookupAppLocalizations(AppLocale {QStringLiteral("en"), {}, {}});
}

// A playhead the test moves by hand.
class ManualPlayhead final : public ChangeNotifier {
public:
    void moveTo(int ms)
    {
        positionMs = ms;
        notifyListeners();
    }
    int positionMs = 0;
};

template <typename W = QWidget>
W *named(const QWidget &root, const char *name)
{
    return root.findChild<W *>(QString::fromLatin1(name));
}

// With QUINTREL_WIDGET_SHOTS set, keeps a picture of the widget there for a look by eye.
inline void keepWidgetShot(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUINTREL_WIDGET_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // The program applies its theme to the whole application; a picture needs it too.
    qApp->setPalette(DesktopTheme::palette());
    qApp->setStyleSheet(DesktopTheme::styleSheet());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (widget.layout())
        widget.layout()->activate();
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace quintrel::testing
