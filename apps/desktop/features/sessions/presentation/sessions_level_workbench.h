#pragma once

// A level of the sessions page (the library, one day) in a workbench whose parts are kept
// across model changes: each part says what it shows as a key, and only a part whose key
// changed is built again; a kept part may bring itself up to date in place.

#include "apps/desktop/widgets/desktop_workbench.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>

namespace quintrel {

class DesktopShellLayoutStore;

class SessionsLevelWorkbench final : public QWidget {
    Q_OBJECT
public:
    struct Part {
        // What the part shows; an empty key is built again each time.
        QString key;
        // Makes the part in the widget that holds it: a tree moved under another parent takes its
        // style again, every widget of it.
        std::function<QWidget *(QWidget *holder)> build; // required
        // Brings the kept part up to date when its key stayed; none leaves it as it is.
        std::function<void(QWidget *)> refresh;
    };
    struct Parts {
        Part header, bench, inspector, stackedInspector;
    };

    // The form names what the parts are for (a library view, a day): another form is another page.
    SessionsLevelWorkbench(QString form, Parts parts, DesktopShellLayoutStore &layoutStore, double minimumBenchWidth,
        DesktopWorkbench::Keys keys, const DesktopReducedMotion *reducedMotion, QWidget *parent = nullptr);

    const QString &form() const { return m_form; }
    void update(Parts parts);

private:
    static constexpr int kHeader = 0, kBench = 1, kInspector = 2, kStackedInspector = 3;

    struct Held {
        QWidget *holder = nullptr;
        QPointer<QWidget> content;
        QString key;
        bool built = false;
    };
    void place(Held &held, Part &part);

    QString m_form;
    Held m_held[4];
};

} // namespace quintrel
