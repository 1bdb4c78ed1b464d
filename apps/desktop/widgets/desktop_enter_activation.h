#pragma once

#include <QtCore/QObject>

namespace quintrel {

// Enter and Return press the focused button of the program's windows as Space does, so a
// control reached by Tab acts on either key. A dialog's push buttons keep Qt's own default-button
// handling. Installed on the application; its owner decides how long it applies.
class DesktopEnterActivation final : public QObject {
    Q_OBJECT
public:
    explicit DesktopEnterActivation(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace quintrel
