#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

// Awaited by every attested cloud store before its cloud work; it ends once the backend
// accepts this install's attestation, or throws why it cannot.
using CloudAttestationWait = std::function<QCoro::Task<void>()>;

} // namespace quintrel
