#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>

class QBoxLayout;

namespace quintrel {

// The parts of a column kept by key from one update to the next. An update names its parts in
// order between begin and end: a part named again with the same shape is the same widget (its
// focus, state and children stay) and the caller changes what changed on it; a new key or a new
// shape makes a new one; parts not named again leave. The layout is re-ordered only when the
// order moved.
class DesktopKeptParts {
public:
    explicit DesktopKeptParts(QBoxLayout *layout);
    ~DesktopKeptParts();
    DesktopKeptParts(const DesktopKeptParts &) = delete;
    DesktopKeptParts &operator=(const DesktopKeptParts &) = delete;

    void begin();
    template <class W>
    W *take(const QString &key, const std::function<W *()> &make, const QString &shape = {})
    {
        return static_cast<W *>(takeWidget(key, shape, [](QWidget *kept) { return dynamic_cast<W *>(kept) != nullptr; },
            [&make]() -> QWidget * { return make(); }));
    }
    void end();

private:
    struct Part {
        QPointer<QWidget> widget;
        QString shape;
    };
    // The kept part under key when it fits and has that shape, else a new one from make.
    QWidget *takeWidget(const QString &key, const QString &shape, const std::function<bool(QWidget *)> &fits,
        const std::function<QWidget *()> &make);

    QBoxLayout *m_layout;
    std::map<QString, Part> m_parts;
    std::map<QString, Part> m_next;
    QList<QWidget *> m_order;
    QList<QWidget *> m_nextOrder;
};

} // namespace quintrel
