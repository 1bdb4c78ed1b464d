/*
 * Stands in for the callable client by overriding call(), so that answers come from a queue and
 * not from the network. A test queues replies, refusals or held promises, and each call takes the
 * front one and records its name and data. A held answer suspends the caller, which lets a test
 * act while a mint is still under way.
 */
#pragma once

#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/http/https_callable_functions.h"
#include "quintrel_core/platform/shared_future.h"

#include <QtNetwork/QNetworkAccessManager>

#include <deque>
#include <memory>
#include <vector>

namespace quintrel::testing {

// Constructed before the callable client base, which keeps a reference to it.
struct ScriptedMintHttp {
    QNetworkAccessManager http;
};

// A callable client whose answers the test scripts, one per call in order; once they run out
// every call gets `fallback`. A held answer completes when the test sets it.
class ScriptedMintClient final : private ScriptedMintHttp, public HttpsCallableFunctions {
public:
    using Pending = std::shared_ptr<SharedPromise<std::optional<Json>>>;
    // One member decides the outcome: call() looks at the pending promise first, then the error,
    // and uses the reply only when both are null.
    struct Answer {
        std::optional<Json> reply;
        std::exception_ptr error;
        Pending pending;
    };

    // The address is a mere placeholder for the base class, as call() answers without using it.
    ScriptedMintClient()
        : HttpsCallableFunctions(
            QUrl(QStringLiteral("http://127.0.0.1:9")), std::nullopt, std::nullopt, kCallableDefaultTimeout, http)
    {
    }

    void reply(Json body) { answers.push_back({std::move(body), nullptr, nullptr}); }
    void refuse(QString code, std::optional<Json> details = std::nullopt)
    {
        answers.push_back({std::nullopt,
            std::make_exception_ptr(
                CallableFunctionsException(std::move(code), QStringLiteral("no"), std::move(details))),
            nullptr});
    }
    // The promise is shared between the queue entry and the test, so it stays valid after call()
    // has removed the entry.
    Pending hold()
    {
        auto pending = std::make_shared<SharedPromise<std::optional<Json>>>();
        answers.push_back({std::nullopt, nullptr, pending});
        return pending;
    }

    QCoro::Task<std::optional<Json>> call(QString name, Json data, std::optional<std::chrono::milliseconds>) override
    {
        // Recorded before the answer is chosen, so calls() also counts calls that are held or
        // refused.
        names.push_back(name);
        requests.push_back(data);
        Answer answer = fallback;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        if (answer.pending) {
            auto future = answer.pending->future();
            co_return co_await future;
        }
        if (answer.error)
            std::rethrow_exception(answer.error);
        co_return answer.reply;
    }

    int calls() const { return static_cast<int>(names.size()); }

    std::deque<Answer> answers;
    Answer fallback {Json::object(), nullptr, nullptr};
    std::vector<QString> names;
    std::vector<Json> requests;
};

// Leaves "ttlMillis" out when no lifetime is given, so a reader sees an absent member and not a
// null.
inline Json mintReply(const QString &token, qint64 expireTimeMillis, std::optional<qint64> ttlMillis = std::nullopt)
{
    Json body {{"token", token.toStdString()}, {"expireTimeMillis", expireTimeMillis}};
    if (ttlMillis)
        body["ttlMillis"] = *ttlMillis;
    return body;
}

} // namespace quintrel::testing
