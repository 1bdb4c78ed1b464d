#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quintrel {

class TimerService;

struct BoundedHttpGetResponse {
    int statusCode = 0;
    QByteArray body; // empty for every status but 200
    std::optional<QString> etag;
};

enum class BoundedHttpGetFailure { network, timeout, tooLarge };

class BoundedHttpGetException : public std::runtime_error {
public:
    BoundedHttpGetException(BoundedHttpGetFailure kind, const QString &message);
    BoundedHttpGetFailure kind() const { return m_kind; }
    const QString &message() const { return m_message; }

private:
    BoundedHttpGetFailure m_kind;
    QString m_message;
};

QString nameOf(BoundedHttpGetFailure kind);

struct BoundedHttpGetLimits {
    qint64 connectAndHeadersMs = 20'000;
    qint64 chunkPauseMs = 20'000;
    qint64 maxBodyBytes = 10'485'760; // after content decoding; exactly this size is accepted
};

// Fetches one resource with hard limits on time and size, so a slow or oversized answer can
// neither hang the caller nor fill its memory. Redirects never go from https to http.
QCoro::Task<BoundedHttpGetResponse> boundedHttpGet(QUrl url, std::vector<std::pair<QByteArray, QByteArray>> headers, TimerService &timers,
                                                   BoundedHttpGetLimits limits = {});

} // namespace quintrel
