/*
 * Computes SHA-256 digests incrementally over one OpenSSL context that lives as long as the
 * object. The context is started on construction and again after each result or reset, so addData
 * can follow any of them directly. A failed OpenSSL call surfaces as an exception.
 */
#include "quintrel_core/platform/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace quintrel {

struct Sha256::Context {
    Context()
        : ctx(EVP_MD_CTX_new())
    {
        if (!ctx)
            throw std::bad_alloc();
        start();
    }
    ~Context() { EVP_MD_CTX_free(ctx); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // Initialising again discards whatever was hashed so far, so the same call serves the first
    // start and every restart without a new allocation.
    void start()
    {
        if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 could not be started.");
    }

    EVP_MD_CTX *ctx;
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
}

// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;
// The source is left without a context; assign to it before using it again.
Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;

void Sha256::addData(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (EVP_DigestUpdate(m_context->ctx, bytes.data(), static_cast<size_t>(bytes.size())) != 1)
        throw std::runtime_error("SHA-256 could not take the bytes.");
}

QByteArray Sha256::result()
{
    // Sized for the largest digest OpenSSL can write, then cut to the 32 bytes reported in length.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->ctx, reinterpret_cast<unsigned char *>(digest.data()), &length) != 1)
        throw std::runtime_error("SHA-256 could not be finished.");
    digest.truncate(static_cast<qsizetype>(length));
    m_context->start();
    return digest;
}

void Sha256::reset()
{
    m_context->start();
}

QByteArray Sha256::hash(QByteArrayView bytes)
{
    Sha256 sha;
    sha.addData(bytes);
    return sha.result();
}

} // namespace quintrel
