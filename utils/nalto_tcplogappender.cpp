/*
 * Carries log records from the threads that log them to a viewer over TCP. log passes a record to
 * push, which queues it under m_lock and signals m_wakeUp; run wakes on that signal, connects if
 * needed and lets sendQueue drain the queue through formatFrame and the socket. m_lock guards the
 * queue, its limit and the drop count, and no network call is made while it is held. The accepting
 * flag ties both sides together: stop clears it, and the thread's loops and the socket's waits
 * test it without the lock. Ending the thread takes stop first, then wait.
 */
#include "nalto_tcplogappender.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace NaltoUtil {

namespace {

// One wait of a connect or a send: short, so that a stop is seen at once.
const int PollSlice = 100;

uint64_t monotonicMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void putUInt16(unsigned char* at, unsigned int value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Shifting gives the low byte first whatever the byte order of the host.
void putUInt64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// 100-nanosecond intervals since 1601-01-01 UTC.
uint64_t fileTime(const DateTime& time) {
    // The distance between the two epochs in seconds. One second and 500 ns after 1970 gives
    // 11644473601 * 10000000 + 5 = 116444736010000005.
    const uint64_t secondsFrom1601To1970 = 11644473600ull;
    return (static_cast<uint64_t>(time.seconds()) + secondsFrom1601To1970) * 10000000ull +
           static_cast<uint64_t>(time.nanoseconds()) / 100u;
}

}  // namespace

// ---------------------------------------------------------------- TcpSocket

TcpSocket::TcpSocket()
    : m_descriptor(-1), m_port(0), m_connected(false), m_lastError(0), m_active(nullptr) {}

TcpSocket::~TcpSocket() { close(); }

int TcpSocket::connect() {
    if (m_connected) return 0;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    // Only a dotted IPv4 address: names are never resolved here.
    if (inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1) return 1;

    // Non-blocking, so that ::connect returns at once and the waiting happens in the poll loop
    // below; close-on-exec keeps the descriptor out of programs the process starts.
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return 1;
    int result = ::connect(descriptor, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        // Wait in slices: a viewer host that never answers must not hold up
        // a stop for longer than one slice.
        const uint64_t deadline = monotonicMilliseconds() + ConnectTimeout;
        for (;;) {
            // Tested before every slice, so the attempt can overrun its deadline by about one
            // PollSlice. Each break that leaves result non-zero ends in the failure branch below.
            if (cancelled() || monotonicMilliseconds() >= deadline) break;
            struct pollfd poller = {descriptor, POLLOUT, 0};
            int ready = poll(&poller, 1, PollSlice);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0) {
                // Writable only means that the attempt is over, not that it succeeded; SO_ERROR
                // tells a refused connection from an established one.
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) result = 0;
                break;
            }
        }
    }
    if (result != 0) {
        ::close(descriptor);
        return 1;
    }
    // The member is set only on success, so m_connected being true means that m_descriptor is open
    // and owned by this object.
    m_descriptor = descriptor;
    m_connected = true;
    return 0;
}

int TcpSocket::write(const char* data, int length) {
    if (!m_connected) return -1;
    for (;;) {
        // MSG_NOSIGNAL: a viewer that went away fails the send instead of
        // raising SIGPIPE, which would end the whole process.
        ssize_t sent = ::send(m_descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<int>(sent);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        // A viewer that stops reading: wait for room, but give up on a stop.
        if (cancelled()) break;
        // Room or a timeout both lead back to send, which decides; a timeout merely gives
        // cancelled() another look after 100 ms.
        struct pollfd poller = {m_descriptor, POLLOUT, 0};
        if (poll(&poller, 1, PollSlice) < 0 && errno != EINTR) break;
    }
    // Part of a frame may already be out. Closing makes the next frame start on a fresh
    // connection, where the viewer finds a length field first.
    m_lastError = 1;
    close();
    return -1;
}

void TcpSocket::close() {
    if (m_connected) ::close(m_descriptor);
    m_descriptor = -1;
    m_connected = false;
}

// ---------------------------------------------------------------- TcpLoggingThread

TcpLoggingThread::TcpLoggingThread()
    : m_waitPeriod(5000), m_accepting(true), m_queueLimit(DefaultQueueLimit), m_dropped(0) {
    m_socket.setActiveFlag(&m_accepting);
    memset(m_frame, 0, sizeof m_frame);
}

TcpLoggingThread::~TcpLoggingThread() {
    // A running body must end on its own: cancelling it could leave the lock held.
    stop();
    wait(0);
}

bool TcpLoggingThread::start() {
    // The event is armed once and kept for later starts, since create() must not run while other
    // threads may signal it.
    if (!m_wakeUp.isInit() && !m_wakeUp.create(false, false)) return false;
    {
        SyncLock guard(m_lock);
        // Set before the thread exists: after an earlier stop the flag is still false, and run
        // would return at once.
        m_accepting.store(true);
    }
    return Thread::start();
}

bool TcpLoggingThread::stop() {
    SyncLock guard(m_lock);
    // Cleared before the signal, so the woken thread finds it false. Under the lock, a concurrent
    // push either queues before the clear below or is refused, so no record stays behind.
    m_accepting.store(false);
    m_wakeUp.signal();
    m_queue.clear();
    return true;
}

bool TcpLoggingThread::push(const LogEvent& event) {
    SyncLock guard(m_lock);
    if (!m_accepting.load()) return false;
    // A loop, because setQueueLimit does not trim: with 100 records queued and the limit lowered
    // to 10, the next push drops 91 and then adds its own. The count stops at 65535, the most its
    // 16-bit frame field holds.
    while (!m_queue.empty() && m_queue.size() >= m_queueLimit) {
        m_queue.pop_front();
        if (m_dropped != MaximumDropCount) ++m_dropped;
    }
    m_queue.push_back(event);
    m_wakeUp.signal();
    return true;
}

void TcpLoggingThread::setQueueLimit(unsigned int limit) {
    SyncLock guard(m_lock);
    m_queueLimit = std::max(limit, 1u);
}

unsigned int TcpLoggingThread::getQueueLimit() {
    SyncLock guard(m_lock);
    return m_queueLimit;
}

unsigned int TcpLoggingThread::queuedCount() {
    SyncLock guard(m_lock);
    return static_cast<unsigned int>(m_queue.size());
}

unsigned short TcpLoggingThread::droppedCount() {
    SyncLock guard(m_lock);
    return m_dropped;
}

int TcpLoggingThread::run() {
    while (m_accepting.load()) {
        // The event resets itself, so several pushes may collapse into one wake-up; sendQueue
        // therefore empties the whole queue. A timeout only tests the flag again.
        if (!m_wakeUp.waitFor(m_waitPeriod)) continue;
        if (!m_accepting.load()) break;
        // One connection attempt per wake-up, that is per queued record: an
        // idle appender does not keep knocking at an absent viewer.
        if (!m_socket.isConnected() && m_socket.connect() != 0) continue;
        sendQueue();
    }
    return 0;
}

void TcpLoggingThread::sendQueue() {
    while (m_accepting.load()) {
        LogEvent event;
        unsigned short dropped;
        {
            SyncLock guard(m_lock);
            if (m_queue.empty()) return;
            event = m_queue.front();
            m_queue.pop_front();
            // Records are dropped from the front, so those counted are all older than this one.
            // Zeroing the count here reports each drop in one frame only.
            dropped = m_dropped;
            m_dropped = 0;
        }
        if (!writeEvent(event, dropped)) {
            // The frame and its drop count are lost; try once to get a new
            // connection for the records still queued.
            if (!m_accepting.load() || m_socket.connect() != 0) return;
        }
    }
}

unsigned int TcpLoggingThread::formatFrame(const LogEvent& event, unsigned short dropped, unsigned char* frame) {
    const unsigned int sourceLength =
        static_cast<unsigned int>(std::min<size_t>(event.source().size(), MaximumSourceLength));
    memset(frame, 0, HeaderSize);
    frame[3] = static_cast<unsigned char>(event.level());
    const uint64_t time = fileTime(event.time());
    putUInt64(frame + 8, time & 0xFFFFFFFFu);
    putUInt64(frame + 16, time >> 32);
    putUInt64(frame + 24, event.threadId());
    putUInt64(frame + 32, event.group());
    putUInt16(frame + 40, dropped);
    putUInt16(frame + 42, sourceLength);
    memcpy(frame + HeaderSize, event.source().data(), sourceLength);
    unsigned int length = HeaderSize + sourceLength;
    // The message needs room for its length field. A source of 4046 bytes gives 4094 + 2 = 4096,
    // leaving an empty message; one of 4047 omits the field and the frame is 4095 long.
    if (length + 2 <= MaximumFrameSize) {
        const unsigned int messageLength = static_cast<unsigned int>(
            std::min<size_t>(event.message().size(), MaximumFrameSize - length - 2));
        putUInt16(frame + length, messageLength);
        memcpy(frame + length + 2, event.message().data(), messageLength);
        length += 2 + messageLength;
    }
    // Written last, once the total is known: source "abc" and message "hello" give 48 + 3 + 2 + 5
    // = 58.
    putUInt16(frame, length);
    return length;
}

bool TcpLoggingThread::writeEvent(const LogEvent& event, unsigned short dropped) {
    const unsigned int length = formatFrame(event, dropped, m_frame);
    return write(reinterpret_cast<const char*>(m_frame), static_cast<int>(length));
}

bool TcpLoggingThread::write(const char* data, int length) {
    while (length > 0) {
        // The socket may take only part: of 300 bytes it may accept 200, and the next round sends
        // the other 100.
        int sent = m_socket.write(data, length);
        if (sent < 0) return false;
        data += sent;
        length -= sent;
    }
    return true;
}

// ---------------------------------------------------------------- TcpLogAppender

TcpLogAppender::TcpLogAppender() = default;

TcpLogAppender::~TcpLogAppender() = default;

void TcpLogAppender::log(const LogEvent& event) {
    // The accepting flag is true from construction, so without this test records would pile up
    // before start with no thread to send them.
    if (m_thread.isRunning()) m_thread.push(event);
}

void TcpLogAppender::close() {
    // Must precede the join, which lasts until run returns, and run ends only once the flag is
    // clear.
    m_thread.stop();
    m_thread.wait(5000);
}

}  // namespace NaltoUtil
