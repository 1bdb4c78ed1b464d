#include "quintrel_core/platform/durable_operation_outbox/durable_operation.h"

#include "quintrel_core/platform/clock.h"

#include <QtCore/QRandomGenerator>

namespace quintrel {

QString toBase36(quint64 value)
{
    return QString::number(value, 36);
}

QString newDurableOperationId(qint64 nowUtcUs)
{
    const quint64 random = QRandomGenerator::system()->bounded(2147483647u);
    const quint64 micros = static_cast<quint64>(qMax<qint64>(0, nowUtcUs));
    return "dop_" + toBase36(micros) + '_' + toBase36(random);
}

QCoro::Task<> DurableOperationContext::checkpoint()
{
    const QString target = QStringLiteral("local_pending");
    if (m_operation.phase == target)
        co_return;
    const qint64 revision = m_operation.revision;
    const QString id = m_operation.id;
    const qint64 now = m_clock.nowUtcMs();
    std::optional<DurableOperation> updated = co_await m_outbox.checkpoint(revision, id, now, target);
    if (!updated)
        throw DurableOperationSuperseded();
    m_operation = std::move(*updated);
}

} // namespace quintrel
