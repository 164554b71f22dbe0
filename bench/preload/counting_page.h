/* The page of counters that bench/preload/counting_preload.cpp keeps in a
 * server process and a benchmark reads: a file of this size mapped shared
 * by both. */
#ifndef OSTRIK_BENCH_PRELOAD_COUNTING_PAGE_H_
#define OSTRIK_BENCH_PRELOAD_COUNTING_PAGE_H_

#include <atomic>
#include <cstdint>

namespace BenchCounting {

struct Page {
    std::atomic<int> enabled;
    std::atomic<std::uint64_t> allocations;
    std::atomic<std::uint64_t> mutexLocks;
    std::atomic<std::uint64_t> coreLocks;
    std::atomic<std::uint64_t> globalLocks;
    // global_locks by lock, in the order of kGlobalNames.
    std::atomic<std::uint64_t> byGlobal[8];
    // Decodings the server asks of the crypto library: DER or PEM
    // certificates (d2i_X509, PEM_read_bio_X509*), PKCS#1 or PEM keys
    // (d2i_PrivateKey, d2i_PublicKey, d2i_AutoPrivateKey, PEM_read_bio_PrivateKey)
    // and revocation lists (d2i_X509_CRL, PEM_read_bio_X509_CRL).
    std::atomic<std::uint64_t> certificateDecodings;
    std::atomic<std::uint64_t> keyDecodings;
    std::atomic<std::uint64_t> crlDecodings;
    // System calls of the transport: recv, send and poll (the socket loops'
    // wake-ups go through a socket pair, so through those too).
    std::atomic<std::uint64_t> recvCalls;
    std::atomic<std::uint64_t> sendCalls;
    std::atomic<std::uint64_t> pollCalls;
};

constexpr const char* kGlobalNames[8] = {"lifetime",     "transactions", "type map",   "value records",
                                         "data types",   "item pools",   "application", "client items"};

}  // namespace BenchCounting

#endif
