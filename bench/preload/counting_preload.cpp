/* Counts, in a server process it is preloaded into (LD_PRELOAD), the heap
 * allocations and the lock operations, for a benchmark in another process
 * to read per operation. Built only for the benchmarks; the library knows
 * nothing of it.
 *
 * The counters live in a page of the file named by OSTRIK_BENCH_COUNTS,
 * shared with the benchmark, which switches counting on around the requests
 * it measures (so that the timed runs pay only a test of a flag):
 *   allocations   malloc, calloc and realloc calls (operator new included)
 *   mutex_locks   pthread_mutex_lock calls of every layer (stack included)
 *   core_locks    acquisitions of the core's recursive locks (NaltoUtil::Sync
 *                 locked by a thread that did not hold it already)
 *   global_locks  those of them on a process-wide lock: the global locks of
 *                 the statics, the transactions' and the type map's locks,
 *                 and every lock inside the application object.
 *   certificate, key and CRL decodings
 *                 the crypto library's decoders the server calls itself
 *                 (not those the library calls inside, such as a lookup
 *                 reading a trust list folder): d2i_X509 and
 *                 PEM_read_bio_X509(_AUX); d2i_PrivateKey, d2i_PublicKey,
 *                 d2i_AutoPrivateKey and PEM_read_bio_PrivateKey;
 *                 d2i_X509_CRL and PEM_read_bio_X509_CRL.
 *   recv, send and poll calls
 *                 the system calls of the transport and of its loops'
 *                 wake-ups (their signal pairs are sockets too).
 *
 * With OSTRIK_BENCH_STACKS naming a file as well, every counted allocation
 * and mutex lock also records its call stack (up to 16 frames), and the
 * process writes them at its exit, one line per distinct stack: the kind
 * (alloc or lock), the count and each frame as module+offset.
 * bench/preload/stacks.py turns the file into a table of causes. */
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/application/qxapplication.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverdatatransaction.h"
#include "qx_statics.h"
#include "bench/preload/counting_page.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {

BenchCounting::Page* g_page = nullptr;

BenchCounting::Page* counting() {
    BenchCounting::Page* page = g_page;
    return page != nullptr && page->enabled.load(std::memory_order_relaxed) != 0 ? page : nullptr;
}

/* The stacks of the counted events: a fixed table (no allocation inside an
 * allocation), filled under a spin flag (a mutex would count itself). */
constexpr int kFrames = 16;
constexpr int kStacks = 8192;
struct Stack {
    char kind;  // 0: empty, 'a': allocation, 'l': mutex lock
    int depth;
    unsigned long long count;
    void* frames[kFrames];
};
Stack* g_stacks = nullptr;
const char* g_stacksPath = nullptr;
std::atomic_flag g_stacksBusy = ATOMIC_FLAG_INIT;
__thread int t_inRecord __attribute__((tls_model("initial-exec"))) = 0;

void record(char kind) {
    if (g_stacks == nullptr || t_inRecord != 0) return;
    t_inRecord = 1;
    void* frames[kFrames + 1];
    const int depth = backtrace(frames, kFrames + 1) - 1;  // without this function
    if (depth > 0) {
        unsigned long long hash = static_cast<unsigned char>(kind);
        for (int i = 0; i < depth; ++i) hash = hash * 1000003u ^ reinterpret_cast<unsigned long long>(frames[i + 1]);
        while (g_stacksBusy.test_and_set(std::memory_order_acquire)) {
        }
        for (int probe = 0; probe < kStacks; ++probe) {
            Stack& slot = g_stacks[(hash + static_cast<unsigned long long>(probe)) % kStacks];
            if (slot.kind == 0) {
                slot.kind = kind;
                slot.depth = depth;
                std::memcpy(slot.frames, frames + 1, sizeof(void*) * static_cast<size_t>(depth));
            } else if (slot.kind != kind || slot.depth != depth ||
                       std::memcmp(slot.frames, frames + 1, sizeof(void*) * static_cast<size_t>(depth)) != 0) {
                continue;
            }
            ++slot.count;
            break;
        }
        g_stacksBusy.clear(std::memory_order_release);
    }
    t_inRecord = 0;
}

__attribute__((destructor)) void writeStacks() {
    if (g_stacks == nullptr) return;
    t_inRecord = 1;
    FILE* out = std::fopen(g_stacksPath, "w");
    if (out == nullptr) return;
    for (int i = 0; i < kStacks; ++i) {
        const Stack& slot = g_stacks[i];
        if (slot.kind == 0) continue;
        std::fprintf(out, "%s %llu", slot.kind == 'a' ? "alloc" : "lock", slot.count);
        for (int f = 0; f < slot.depth; ++f) {
            Dl_info info;
            if (dladdr(slot.frames[f], &info) != 0 && info.dli_fname != nullptr)
                std::fprintf(out, " %s+0x%lx", info.dli_fname,
                             static_cast<unsigned long>(static_cast<char*>(slot.frames[f]) -
                                                        static_cast<char*>(info.dli_fbase)));
            else
                std::fprintf(out, " ?+%p", slot.frames[f]);
        }
        std::fprintf(out, "\n");
    }
    std::fclose(out);
}

__attribute__((constructor)) void mapPage() {
    const char* path = std::getenv("OSTRIK_BENCH_COUNTS");
    if (path == nullptr) return;
    const int fd = open(path, O_RDWR);
    if (fd < 0) return;
    void* page = mmap(nullptr, sizeof(BenchCounting::Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (page != MAP_FAILED) g_page = static_cast<BenchCounting::Page*>(page);
    g_stacksPath = std::getenv("OSTRIK_BENCH_STACKS");
    if (g_stacksPath != nullptr && g_page != nullptr) {
        void* warm[2];
        backtrace(warm, 2);  // loads the unwinder now, outside any counted event
        void* table = mmap(nullptr, sizeof(Stack) * kStacks, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (table != MAP_FAILED) g_stacks = static_cast<Stack*>(table);
    }
}

// The index of a process-wide lock in BenchCounting::kGlobalNames; -1 for any other lock.
int globalIndex(const NaltoUtil::Sync* sync) {
    const NaltoUtil::Sync* const globals[] = {s_LifeTimeSemaphore,
                                              QxServerDataTransaction::m_TransactionSync,
                                              QxServerBaseNode::m_typeDependencyMapSync,
                                              s_structAccessSync,
                                              s_dataTypeLock,
                                              s_ItemServerSema};
    for (int i = 0; i < 6; ++i)
        if (sync == globals[i]) return i;
    if (sync == s_globalClientMonitoredItemLock) return 7;
    const char* application = reinterpret_cast<const char*>(QxApplication::m_instance.get());
    const char* at = reinterpret_cast<const char*>(sync);
    return application != nullptr && at >= application && at < application + sizeof(QxApplication) ? 6 : -1;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    if (BenchCounting::Page* page = counting()) {
        page->allocations.fetch_add(1, std::memory_order_relaxed);
        record('a');
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (BenchCounting::Page* page = counting()) {
        page->allocations.fetch_add(1, std::memory_order_relaxed);
        record('a');
    }
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    if (BenchCounting::Page* page = counting()) {
        page->allocations.fetch_add(1, std::memory_order_relaxed);
        record('a');
    }
    return __libc_realloc(block, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    static int (*real)(pthread_mutex_t*) =
        reinterpret_cast<int (*)(pthread_mutex_t*)>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (BenchCounting::Page* page = counting()) {
        page->mutexLocks.fetch_add(1, std::memory_order_relaxed);
        record('l');
    }
    return real(mutex);
}

// The crypto library's decoders, counted and passed on to the library's own.
#define COUNTED_DECODER(counter, Result, name, Params, Args)                                           \
    Result name Params                                                                                 \
    {                                                                                                  \
        using Real = Result(*) Params;                                                                 \
        static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, #name));                            \
        if (BenchCounting::Page* page = counting()) page->counter.fetch_add(1, std::memory_order_relaxed); \
        return real Args;                                                                              \
    }

COUNTED_DECODER(certificateDecodings, X509*, d2i_X509, (X509 * *out, const unsigned char** in, long length),
                (out, in, length))
COUNTED_DECODER(certificateDecodings, X509*, PEM_read_bio_X509,
                (BIO * bio, X509** out, pem_password_cb* callback, void* data), (bio, out, callback, data))
COUNTED_DECODER(certificateDecodings, X509*, PEM_read_bio_X509_AUX,
                (BIO * bio, X509** out, pem_password_cb* callback, void* data), (bio, out, callback, data))
COUNTED_DECODER(keyDecodings, EVP_PKEY*, d2i_PrivateKey,
                (int type, EVP_PKEY** out, const unsigned char** in, long length), (type, out, in, length))
COUNTED_DECODER(keyDecodings, EVP_PKEY*, d2i_PublicKey,
                (int type, EVP_PKEY** out, const unsigned char** in, long length), (type, out, in, length))
COUNTED_DECODER(keyDecodings, EVP_PKEY*, d2i_AutoPrivateKey,
                (EVP_PKEY * *out, const unsigned char** in, long length), (out, in, length))
COUNTED_DECODER(keyDecodings, EVP_PKEY*, PEM_read_bio_PrivateKey,
                (BIO * bio, EVP_PKEY** out, pem_password_cb* callback, void* data), (bio, out, callback, data))
COUNTED_DECODER(crlDecodings, X509_CRL*, d2i_X509_CRL, (X509_CRL * *out, const unsigned char** in, long length),
                (out, in, length))
COUNTED_DECODER(crlDecodings, X509_CRL*, PEM_read_bio_X509_CRL,
                (BIO * bio, X509_CRL** out, pem_password_cb* callback, void* data), (bio, out, callback, data))

// The transport's system calls, counted the same way.
COUNTED_DECODER(recvCalls, ssize_t, recv, (int fd, void* buffer, size_t length, int flags),
                (fd, buffer, length, flags))
COUNTED_DECODER(sendCalls, ssize_t, send, (int fd, const void* buffer, size_t length, int flags),
                (fd, buffer, length, flags))
COUNTED_DECODER(pollCalls, int, poll, (struct pollfd * fds, nfds_t count, int timeout), (fds, count, timeout))

#undef COUNTED_DECODER

}  // extern "C"

/* A Sync's first lock by a thread is out of line (its re-entries are inline
 * and take no mutex), so that call is what is counted. */
bool NaltoUtil::Sync::lockFirst(long self) {
    static bool (*real)(NaltoUtil::Sync*, long) =
        reinterpret_cast<bool (*)(NaltoUtil::Sync*, long)>(dlsym(RTLD_NEXT, "_ZN9NaltoUtil4Sync9lockFirstEl"));
    if (BenchCounting::Page* page = counting()) {
        page->coreLocks.fetch_add(1, std::memory_order_relaxed);
        const int global = globalIndex(this);
        if (global >= 0) {
            page->globalLocks.fetch_add(1, std::memory_order_relaxed);
            page->byGlobal[global].fetch_add(1, std::memory_order_relaxed);
        }
    }
    return real(this, self);
}
