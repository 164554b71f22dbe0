/* Streams log records to a log viewer over TCP, one binary frame per record.
 *
 * The logger calls appenders under its lock, so TcpLogAppender only copies the
 * record into a bounded queue and signals its sending thread; the thread
 * connects to the viewer, takes the records in order and writes the frames.
 * When the viewer is absent or slow the queue fills, the oldest records are
 * dropped, and the next frame sent carries how many were dropped before it.
 * Nothing is ever read from the connection.
 *
 * Frame, little-endian, at most 4096 bytes:
 *
 *   0  u16  frame length, this field included
 *   2  u8   0
 *   3  u8   trace level (low 8 bits)
 *   4  u32  0
 *   8  u64  low 32 bits of the time stamp
 *  16  u64  high 32 bits of the time stamp
 *  24  u64  thread id (32 bits)
 *  32  u64  trace group (32 bits)
 *  40  u16  records dropped before this one
 *  42  u16  source length S (at most 4048)
 *  44  u32  0
 *  48       source, no terminator
 *  48+S u16 message length M, then the message, no terminator; both absent
 *           when S is 4047 or more. M is cut so that the frame fits.
 *
 * The time stamp counts 100-nanosecond intervals since 1601-01-01 UTC. */
#ifndef NALTO_TCPLOGAPPENDER_H_
#define NALTO_TCPLOGAPPENDER_H_

#include <atomic>
#include <deque>
#include <string>

#include "nalto_logger.h"
#include "nalto_sync.h"
#include "nalto_thread.h"
#include "ostrik_export.h"

namespace NaltoUtil {

/* The client side of the connection to the viewer: IPv4, the host given as a
 * dotted address. Connecting and sending wait in short slices, so that a
 * flag cleared by another thread ends either within a fraction of a second
 * however the viewer behaves. */
class OSTRIK_EXPORT TcpSocket {
public:
    // How long a connection attempt may take before it counts as failed.
    static const unsigned int ConnectTimeout = 5000;

    TcpSocket();
    virtual ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    void setHost(const std::string& host) { m_host = host; }
    const std::string& getHost() const { return m_host; }
    void setPort(unsigned short port) { m_port = port; }
    unsigned short getPort() const { return m_port; }
    // Once the flag is clear, connect and write give up (and fail) at once.
    void setActiveFlag(const std::atomic<bool>* active) { m_active = active; }

    // 0 when connected, 1 when not (a host that is no dotted IPv4 address never connects).
    int connect();
    /* Sends some of the bytes; answers how many, or -1 when the send failed or
     * was cancelled, which closes the socket. A peer that went away fails the
     * send; it never raises a signal. */
    int write(const char* data, int length);
    void close();
    bool isConnected() const { return m_connected; }
    int getLastError() const { return m_lastError; }

private:
    bool cancelled() const { return m_active != nullptr && !m_active->load(); }

    int m_descriptor;
    std::string m_host;
    unsigned short m_port;
    bool m_connected;
    int m_lastError;
    const std::atomic<bool>* m_active;
};

class OSTRIK_EXPORT TcpLoggingThread : public Thread {
public:
    static const unsigned int MaximumFrameSize = 4096;
    static const unsigned int HeaderSize = 48;
    static const unsigned int MaximumSourceLength = 4048;
    static const unsigned int DefaultQueueLimit = 100;
    static const unsigned short MaximumDropCount = 65535;

    TcpLoggingThread();
    // Stops and joins a running thread; queued records are freed.
    ~TcpLoggingThread() override;

    bool start() override;
    int run() override;
    // Ends accepting, wakes the thread and frees every queued record.
    virtual bool stop();

    /* Queues a copy of the record while accepting, first dropping (and
     * counting) the oldest records to make room; answers the accepting flag. */
    bool push(const LogEvent& event);

    TcpSocket& socket() { return m_socket; }
    // A limit of 0 could never hold a record: it counts as 1.
    void setQueueLimit(unsigned int limit);
    unsigned int getQueueLimit();
    unsigned int queuedCount();
    unsigned short droppedCount();

    /* Builds the frame of a record into frame, which holds MaximumFrameSize
     * bytes; answers the frame's length. */
    static unsigned int formatFrame(const LogEvent& event, unsigned short dropped, unsigned char* frame);

private:
    bool writeEvent(const LogEvent& event, unsigned short dropped);
    bool write(const char* data, int length);
    // Sends queued records until the queue is empty or no connection is left.
    void sendQueue();

    unsigned int m_waitPeriod;
    Sync m_lock;
    Event m_wakeUp;
    std::atomic<bool> m_accepting;  // written under the lock; the socket polls it too
    TcpSocket m_socket;
    std::deque<LogEvent> m_queue;
    unsigned int m_queueLimit;
    unsigned short m_dropped;
    // Used by the sending thread only; each appender has its own.
    unsigned char m_frame[MaximumFrameSize];
};

class OSTRIK_EXPORT TcpLogAppender : public LogAppender {
public:
    TcpLogAppender();
    ~TcpLogAppender() override;

    // Queues the record while the sending thread runs; otherwise drops it uncounted.
    void log(const LogEvent& event) override;
    // Stops the sending thread and joins it.
    void close() override;

    TcpLoggingThread& thread() { return m_thread; }

private:
    TcpLoggingThread m_thread;
};

}  // namespace NaltoUtil

#endif
