#include "apps/desktop/widgets/desktop_kept_parts.h"

#include <QtWidgets/QBoxLayout>

namespace quintrel {

DesktopKeptParts::DesktopKeptParts(QBoxLayout *layout)
    : m_layout(layout)
{
}

DesktopKeptParts::~DesktopKeptParts() = default;

void DesktopKeptParts::begin()
{
    m_next.clear();
    m_nextOrder.clear();
}

void DesktopKeptParts::keep(std::map<QString, Part>::iterator it)
{
    m_nextOrder << it->second.widget.data();
    m_next[it->first] = it->second;
    m_parts.erase(it);
}

void DesktopKeptParts::placeNew(const QString &key, QWidget *widget, const QString &shape)
{
    m_next[key] = Part{widget, shape};
    m_nextOrder << widget;
}

void DesktopKeptParts::end()
{
    // What is left is not shown now; it may hold the button whose press led here.
    for (auto &[key, part] : m_parts) {
        if (!part.widget)
            continue;
        m_layout->removeWidget(part.widget);
        part.widget->hide();
        part.widget->setParent(nullptr);
        part.widget->deleteLater();
    }
    m_parts = std::move(m_next);
    m_next.clear();
    if (m_nextOrder != m_order) {
        for (QWidget *w : std::as_const(m_nextOrder))
            m_layout->removeWidget(w);
        for (int i = 0; i < m_nextOrder.size(); ++i) {
            m_layout->insertWidget(i, m_nextOrder[i]);
            m_nextOrder[i]->show();
        }
        m_order = m_nextOrder;
    }
    m_nextOrder.clear();
}

QWidget *DesktopKeptParts::find(const QString &key) const
{
    const auto it = m_parts.find(key);
    return it == m_parts.end() ? nullptr : it->second.widget;
}

} // namespace quintrel
