#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayView>

#include <memory>

namespace quintrel {

// SHA-256 through libcrypto, which uses the processor's SHA instructions where it has them.
// The toolkit's own SHA-256 runs at about a tenth of that speed, and every downloaded stream
// is checked against its recorded digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 &&) noexcept;
    Sha256 &operator=(Sha256 &&) noexcept;

    void addData(QByteArrayView bytes);
    // The 32-byte digest of everything added since construction or the last reset; starts over.
    QByteArray result();
    void reset();

    static QByteArray hash(QByteArrayView bytes);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace quintrel
