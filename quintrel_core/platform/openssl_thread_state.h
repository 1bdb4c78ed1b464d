#pragma once

#include <openssl/crypto.h>

namespace quintrel {

// libzip draws its temporary names from OpenSSL's random generator on worker threads. OpenSSL's
// exit handler frees every thread's state, and a pool thread still ending after the pool let it
// go frees its own again. Called first in main (before any OpenSSL use): each thread frees its
// own state, and what is left goes with the process. Links OpenSSL::Crypto.
inline void leaveOpenSslThreadStateToTheThreads()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace quintrel
