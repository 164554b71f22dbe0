#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto_test_support.h"
#include "examples/free_port.h"
#include "nalto_logger.h"
#include "openssl_capabilities.h"
#include "opcua_p_socket_ssl.h"
#include "opcua_p_socketmanager.h"
#include "pki_test_support.h"
#include "socket_support.h"
#include "utils/log_capture.h"

namespace tls_test {

using CryptoTest::Bytes;
using PkiTest::fixtures;
using PkiTest::TestCertificate;

namespace {

/* Generous: a loaded two-core machine under the sanitizers is slow. */
constexpr auto kWait = std::chrono::seconds(30);

/* A certificate (with its chain) and private key as the TLS sockets take
 * them. */
struct Identity {
    Bytes certificateBytes;
    Bytes keyBytes;
    OpcUa_ByteString certificate;
    OpcUa_Key key;
    explicit Identity(const std::vector<const TestCertificate*>& chain)
        : certificateBytes(PkiTest::join(chain)), keyBytes(PkiTest::privateKeyDer(chain.front()->key))
    {
        certificate = CryptoTest::bytesOver(certificateBytes);
        key = CryptoTest::keyOver(keyBytes, OpcUa_Crypto_KeyType_Rsa_Private);
    }
};

/* What happened to one TLS socket, as its owner saw it. */
struct Peer {
    std::string received;
    std::vector<OpcUa_StatusCode> reads; /* every Read result other than Good */
    std::vector<OpcUa_UInt32> events;
    std::string outgoing;
    bool connected = false;
    int closeEvents = 0;
};

/* The owner of TLS sockets: records their events, reads whatever arrives,
 * writes queued data when the socket can take it, closes a socket whose
 * peer closed, and answers certificate validations.
 *
 * A socket handle is gone once its close event has returned, and that event
 * comes on the loop's thread at any time. So the owner uses a handle from
 * another thread only under a lock that its close event takes as well, and
 * only while that event has not been seen: writes hold the writer lock,
 * which the close event waits for. */
class Owner {
public:
    /* What the validation callback answers; Good when null. */
    OpcUa_StatusCode validationAnswer = OpcUa_Good;
    bool validationSet = true;
    /* Whether a read event makes the owner read at once. */
    bool readInCallbacks = true;
    /* Runs inside the validation callback, before it answers. */
    std::function<void(OpcUa_Socket)> duringValidation;
    /* Runs first in every event callback, without the owner's locks. */
    std::function<void(OpcUa_Socket, OpcUa_UInt32)> beforeEvent;

    struct Validation {
        OpcUa_StatusCode status;
        Bytes chain;
    };

    static OpcUa_StatusCode onEvent(OpcUa_Socket socket, OpcUa_UInt32 event, OpcUa_Void* data, OpcUa_UInt16 port,
                                    OpcUa_Boolean tls)
    {
        EXPECT_EQ(port, 0);
        EXPECT_TRUE(tls);
        Owner* owner = static_cast<Owner*>(data);
        if (owner->beforeEvent) {
            owner->beforeEvent(socket, event);
        }
        owner->handle(socket, event);
        return OpcUa_Good;
    }

    static OpcUa_StatusCode onValidation(OpcUa_Socket socket, OpcUa_Void* data, OpcUa_ByteString* chain,
                                         OpcUa_StatusCode status)
    {
        Owner* owner = static_cast<Owner*>(data);
        if (owner->duringValidation) {
            owner->duringValidation(socket);
        }
        std::lock_guard<std::mutex> lock(owner->m_mutex);
        owner->m_validations.push_back({status, Bytes(chain->Data, chain->Data + chain->Length)});
        return owner->validationAnswer;
    }

    OpcUa_P_Socket_SslCertificateValidation* validation() { return validationSet ? onValidation : nullptr; }

    /* Queues the text and writes what the socket takes now. */
    void send(OpcUa_Socket socket, const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_peers[socket].outgoing += text;
        }
        writePending(socket);
    }

    bool waitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, done);
    }

    /* Under the owner's lock (for use inside waitFor) or after the events. */
    Peer& peer(OpcUa_Socket socket) { return m_peers[socket]; }
    std::vector<OpcUa_Socket>& accepted() { return m_accepted; }
    std::vector<Validation>& validations() { return m_validations; }

    std::mutex& mutex() { return m_mutex; }

    /* Wakes the waiters after something outside the owner changed (under
     * the owner's lock, so no waiter misses it). */
    void changed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    /* Reads until the socket has nothing more; a peer's close makes it close
     * too. */
    void readAll(OpcUa_Socket socket)
    {
        for (;;) {
            char buffer[1024];
            OpcUa_UInt32 count = 0;
            const OpcUa_StatusCode status =
                OpcUa_P_Socket_Read(socket, reinterpret_cast<OpcUa_Byte*>(buffer), sizeof(buffer), &count);
            std::lock_guard<std::mutex> lock(m_mutex);
            Peer& peer = m_peers[socket];
            peer.received.append(buffer, count);
            if (status != OpcUa_Good) {
                peer.reads.push_back(status);
                if (status == OpcUa_BadDisconnect) {
                    OpcUa_P_Socket_Close(socket);
                }
                return;
            }
        }
    }

    size_t readEvents(OpcUa_Socket socket)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return readEventsLocked(socket);
    }

    /* The same under the owner's lock (inside waitFor). */
    size_t readEventsLocked(OpcUa_Socket socket)
    {
        const std::vector<OpcUa_UInt32>& events = m_peers[socket].events;
        return static_cast<size_t>(std::count(events.begin(), events.end(), OPCUA_SOCKET_READ_EVENT));
    }

private:
    void handle(OpcUa_Socket socket, OpcUa_UInt32 event)
    {
        std::unique_lock<std::recursive_mutex> writing(m_writer, std::defer_lock);
        if (event == OPCUA_SOCKET_CLOSE_EVENT) {
            writing.lock(); /* a write in progress finishes with a valid handle */
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (event == OPCUA_SOCKET_ACCEPT_EVENT) {
                m_peers[socket] = Peer(); /* a new socket may reuse a freed one's address */
            }
            Peer& peer = m_peers[socket];
            peer.events.push_back(event);
            if (event == OPCUA_SOCKET_CLOSE_EVENT) {
                ++peer.closeEvents;
            }
            if (event == OPCUA_SOCKET_ACCEPT_EVENT) {
                m_accepted.push_back(socket);
                peer.connected = true;
            }
            if (event == OPCUA_SOCKET_CONNECT_EVENT) {
                peer.connected = true;
            }
        }
        if (event == OPCUA_SOCKET_READ_EVENT && readInCallbacks) {
            readAll(socket);
        }
        if (event == OPCUA_SOCKET_WRITE_EVENT || event == OPCUA_SOCKET_CONNECT_EVENT) {
            writePending(socket);
        }
        m_changed.notify_all();
    }

    void writePending(OpcUa_Socket socket)
    {
        std::lock_guard<std::recursive_mutex> writing(m_writer);
        std::string data;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Peer& peer = m_peers[socket];
            if (!peer.connected || peer.closeEvents > 0 || peer.outgoing.empty()) {
                return;
            }
            data = peer.outgoing;
        }
        const OpcUa_Int32 written = OpcUa_P_Socket_Write(
            socket, reinterpret_cast<OpcUa_Byte*>(&data[0]), static_cast<OpcUa_UInt32>(data.size()), OpcUa_False);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (written > 0) {
            m_peers[socket].outgoing.erase(0, static_cast<size_t>(written));
        }
    }

    std::mutex m_mutex;
    std::recursive_mutex m_writer; /* keeps writes in order; taken before a socket's own lock */
    std::condition_variable m_changed;
    std::map<OpcUa_Socket, Peer> m_peers;
    std::vector<OpcUa_Socket> m_accepted;
    std::vector<Validation> m_validations;
};

/* A socket manager, with its loop thread unless the test runs the loop
 * itself, deleted (closing every socket left) before the owners go. */
class Manager {
public:
    explicit Manager(OpcUa_UInt32 flags = 0, bool ownLoop = true)
    {
        EXPECT_EQ(ownLoop ? OpcUa_P_SocketManager_Create(&m_manager, 0, flags)
                          : OpcUa_P_SocketManager_CreateWithoutThread(&m_manager, 0, flags),
                  OpcUa_Good);
    }
    ~Manager() { OpcUa_P_SocketManager_Delete(&m_manager); }
    OpcUa_SocketManager get() const { return m_manager; }

private:
    OpcUa_SocketManager m_manager = nullptr;
};

uint16_t portOf(OpcUa_Socket tlsListener)
{
    OpcUa_Socket plain = static_cast<OpcUa_P_SslSocket*>(tlsListener)->hRawSocket;
    return static_cast<OpcUa_InternalSocket*>(plain)->usPort;
}

std::string urlOf(uint16_t port)
{
    return "https://127.0.0.1:" + std::to_string(port);
}

/* A server and a client of our own over loopback; each trusts the test
 * authority unless told otherwise. */
struct Pair {
    Identity serverIdentity;
    Identity clientIdentity;
    PkiTest::Store serverPki{OpcUa_P_PKI_Flag_LoadIssuerList};
    PkiTest::Store clientPki;
    Owner serverOwner;
    Owner clientOwner;
    Manager manager;
    OpcUa_Socket listener = nullptr;
    OpcUa_Socket client = nullptr;

    Pair(const std::vector<const TestCertificate*>& server = {&fixtures().leaf},
         const std::vector<const TestCertificate*>& client = {&fixtures().leafOfIntermediate,
                                                              &fixtures().intermediate})
        : serverIdentity(server), clientIdentity(client)
    {
        serverPki.addTrusted("ca.der", fixtures().ca);
        clientPki.addTrusted("ca.der", fixtures().ca);
    }

    /* The listener made after this reads Diffie-Hellman parameters from
     * the file (kept by the caller). */
    void useDhParameters(const std::string& file)
    {
        serverPki.config.Flags |= OpcUa_P_PKI_Flag_DhParamFile;
        serverPki.config.Override = const_cast<char*>(file.c_str());
    }

    /* On the pair's manager unless another is given. */
    void listen(OpcUa_SocketManager on = nullptr)
    {
        std::string url = "https://127.0.0.1:0";
        ASSERT_EQ(OpcUa_P_SocketManager_CreateSslServer(on != nullptr ? on : manager.get(), &url[0], OpcUa_False,
                                                        &serverIdentity.certificate, &serverIdentity.key,
                                                        &serverPki.config, Owner::onEvent, serverOwner.validation(),
                                                        &serverOwner, &listener),
                  OpcUa_Good);
        ASSERT_NE(listener, nullptr);
    }

    void connect()
    {
        std::string url = urlOf(portOf(listener));
        ASSERT_EQ(OpcUa_P_SocketManager_CreateSslClient(manager.get(), &url[0], 0, &clientIdentity.certificate,
                                                        &clientIdentity.key, &clientPki.config, Owner::onEvent,
                                                        clientOwner.validation(), &clientOwner, &client),
                  OpcUa_Good);
        ASSERT_NE(client, nullptr);
    }

    /* Null after the wait's bound, or at once when the peer that was to
     * connect is gone (asked under the server owner's lock). */
    OpcUa_Socket acceptedSocket(const std::function<bool()>& peerGone = nullptr)
    {
        OpcUa_Socket accepted = nullptr;
        serverOwner.waitFor([&] {
            if (!serverOwner.accepted().empty()) {
                accepted = serverOwner.accepted().front();
            }
            return accepted != nullptr || (peerGone && peerGone());
        });
        return accepted;
    }

    bool received(Owner& owner, OpcUa_Socket socket, const std::string& text)
    {
        return owner.waitFor([&] { return owner.peer(socket).received == text; });
    }

    bool closed(Owner& owner, OpcUa_Socket socket)
    {
        return owner.waitFor([&] { return owner.peer(socket).closeEvents > 0; });
    }
};

TEST(TlsSocket, HandshakeDataBothWaysAndOrderlyClose)
{
    Pair pair;
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);

    /* nothing has arrived yet: a Read only asks to wait */
    OpcUa_Byte buffer[16];
    OpcUa_UInt32 count = 99;
    EXPECT_EQ(OpcUa_P_Socket_Read(server, buffer, sizeof(buffer), &count), OpcUa_BadWouldBlock);
    EXPECT_EQ(count, 0u);

    pair.clientOwner.send(pair.client, "hello server");
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "hello server"));
    pair.serverOwner.send(server, "hello client");
    ASSERT_TRUE(pair.received(pair.clientOwner, pair.client, "hello client"));

    /* each side validated the other's chain once, as sent: the client sends
     * its intermediate along */
    {
        std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
        ASSERT_EQ(pair.serverOwner.validations().size(), 1u);
        EXPECT_EQ(pair.serverOwner.validations()[0].status, OpcUa_Good);
        EXPECT_EQ(pair.serverOwner.validations()[0].chain, pair.clientIdentity.certificateBytes);
    }
    {
        std::lock_guard<std::mutex> lock(pair.clientOwner.mutex());
        ASSERT_EQ(pair.clientOwner.validations().size(), 1u);
        EXPECT_EQ(pair.clientOwner.validations()[0].chain, pair.serverIdentity.certificateBytes);
    }
    /* the newest protocol both support; ephemeral keys on P-256 without DH
     * parameters */
    SSL* serverEngine = static_cast<OpcUa_P_SslSocket*>(server)->pSsl;
    EXPECT_EQ(SSL_version(serverEngine), TLS1_3_VERSION);
    EXPECT_EQ(SSL_get_negotiated_group(serverEngine), NID_X9_62_prime256v1);

    char peerInfo[64];
    EXPECT_EQ(OpcUa_P_Socket_GetPeerInfo(pair.client, peerInfo, sizeof(peerInfo)), OpcUa_Good);
    EXPECT_EQ(std::string(peerInfo), "127.0.0.1:" + std::to_string(portOf(pair.listener)));
    EXPECT_EQ(OpcUa_P_Socket_GetLastError(pair.client), OpcUa_Good);

    /* the client closes: the server reads the close notification, closes
     * too, and each side gets exactly one close event. Until its close event
     * the closed socket refuses data; the owner's lock holds that event back
     * (the handle is gone once it returns, and the close exchange may be over
     * before this thread goes on). */
    {
        std::lock_guard<std::mutex> lock(pair.clientOwner.mutex());
        EXPECT_EQ(OpcUa_P_Socket_Close(pair.client), OpcUa_Good);
        EXPECT_EQ(OpcUa_P_Socket_Write(pair.client, buffer, sizeof(buffer), OpcUa_False), -1);
        EXPECT_EQ(OpcUa_P_Socket_Read(pair.client, buffer, sizeof(buffer), &count), OpcUa_BadInvalidState);
    }
    ASSERT_TRUE(pair.closed(pair.serverOwner, server));
    ASSERT_TRUE(pair.closed(pair.clientOwner, pair.client));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
    EXPECT_EQ(pair.serverOwner.peer(server).reads.back(), OpcUa_BadDisconnect);
    EXPECT_EQ(pair.serverOwner.peer(server).closeEvents, 1);
    std::lock_guard<std::mutex> clientLock(pair.clientOwner.mutex());
    EXPECT_EQ(pair.clientOwner.peer(pair.client).closeEvents, 1);
}

/* The latest moment a closed socket is still used: the close exchange is
 * over, the plain socket closed, and the loop is delivering the owner's
 * close event. The record must live until that event returns, and refuse
 * data meanwhile. */
TEST(TlsSocket, ClosedSocketRefusesDataUntilItsCloseEventReturns)
{
    /* declared before the pair: the manager's deletion may still call in */
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool closeEntered = false;
    bool gateOpen = false;
    Pair pair;
    pair.clientOwner.beforeEvent = [&](OpcUa_Socket, OpcUa_UInt32 event) {
        if (event != OPCUA_SOCKET_CLOSE_EVENT) {
            return;
        }
        std::unique_lock<std::mutex> lock(gateMutex);
        closeEntered = true;
        gateChanged.notify_all();
        gateChanged.wait_for(lock, kWait, [&] { return gateOpen; });
    };
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    pair.clientOwner.send(pair.client, "hello server");
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "hello server"));

    ASSERT_EQ(OpcUa_P_Socket_Close(pair.client), OpcUa_Good);
    bool entered;
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        entered = gateChanged.wait_for(lock, kWait, [&] { return closeEntered; });
    }
    if (entered) {
        OpcUa_Byte buffer[16];
        OpcUa_UInt32 count = 99;
        EXPECT_EQ(OpcUa_P_Socket_Write(pair.client, buffer, sizeof(buffer), OpcUa_False), -1);
        EXPECT_EQ(OpcUa_P_Socket_Read(pair.client, buffer, sizeof(buffer), &count), OpcUa_BadInvalidState);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(OpcUa_P_Socket_Close(pair.client), OpcUa_Good);
        EXPECT_EQ(OpcUa_P_Socket_GetLastError(pair.client), OpcUa_Good);
    }
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(entered) << "no close event";
    ASSERT_TRUE(pair.closed(pair.clientOwner, pair.client));
    ASSERT_TRUE(pair.closed(pair.serverOwner, server));
    std::lock_guard<std::mutex> lock(pair.clientOwner.mutex());
    EXPECT_EQ(pair.clientOwner.peer(pair.client).closeEvents, 1);
}

TEST(TlsSocket, NextReadEventOnlyAfterARead)
{
    Pair pair;
    Owner& owner = pair.serverOwner;
    owner.readInCallbacks = false;
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);

    /* the handshake goes on in this thread's Reads */
    pair.clientOwner.send(pair.client, "a");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        owner.readAll(server);
        {
            std::lock_guard<std::mutex> lock(owner.mutex());
            if (owner.peer(server).received == "a") {
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    /* read until the events stop: then no read event is outstanding */
    size_t before;
    do {
        before = owner.readEvents(server);
        owner.readAll(server);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (owner.readEvents(server) != before);
    ASSERT_EQ(owner.peer(server).received, "a");

    pair.clientOwner.send(pair.client, "b");
    ASSERT_TRUE(owner.waitFor([&] { return owner.readEventsLocked(server) == before + 1; }));
    pair.clientOwner.send(pair.client, "c");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(owner.readEvents(server), before + 1) << "no second event without a Read";
    owner.readAll(server);
    pair.clientOwner.send(pair.client, "d");
    EXPECT_TRUE(owner.waitFor([&] { return owner.readEventsLocked(server) >= before + 2; }));
    owner.readAll(server);
    EXPECT_TRUE(owner.waitFor([&] { return owner.peer(server).received == "abcd"; }));
}

TEST(TlsSocket, LargeWritesArriveWhole)
{
    Pair pair;
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    std::string big(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    pair.clientOwner.send(pair.client, big);
    EXPECT_TRUE(pair.serverOwner.waitFor([&] { return pair.serverOwner.peer(server).received.size() >= big.size(); }));
    std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
    EXPECT_TRUE(pair.serverOwner.peer(server).received == big);
}

TEST(TlsSocket, OwnerDecidesOnThePeerCertificate)
{
    struct Case {
        const char* what;
        bool trusted;     /* whether the server trusts the client's authority */
        bool callback;    /* whether the server has a validation callback */
        OpcUa_StatusCode answer;
        bool accepted;
    } cases[] = {
        {"untrusted, continue", false, true, OpcUa_BadContinue, true},
        {"untrusted, status passed on", false, true, OpcUa_BadCertificateUntrusted, false},
        {"untrusted, good answer", false, true, OpcUa_Good, false},
        {"untrusted, no callback", false, false, OpcUa_Good, false},
        {"trusted, refused", true, true, OpcUa_BadUserAccessDenied, false},
        {"trusted, continue", true, true, OpcUa_BadContinue, true},
        {"trusted, no callback", true, false, OpcUa_Good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        if (!c.trusted) {
            unlink(pair.serverPki.trust("ca.der").c_str());
        }
        pair.serverOwner.validationAnswer = c.answer;
        pair.serverOwner.validationSet = c.callback;
        pair.listen();
        pair.connect();
        OpcUa_Socket server = pair.acceptedSocket();
        ASSERT_NE(server, nullptr);
        pair.clientOwner.send(pair.client, "ping");
        if (c.accepted) {
            ASSERT_TRUE(pair.received(pair.serverOwner, server, "ping"));
            continue;
        }
        /* the server's handshake fails: its socket fails and closes, and the
         * client learns of it */
        ASSERT_TRUE(pair.closed(pair.serverOwner, server));
        ASSERT_TRUE(pair.closed(pair.clientOwner, pair.client));
        std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
        EXPECT_TRUE(pair.serverOwner.peer(server).received.empty());
        ASSERT_FALSE(pair.serverOwner.peer(server).reads.empty());
        EXPECT_EQ(pair.serverOwner.peer(server).reads.back(), OpcUa_BadInternalError);
        if (c.callback) {
            ASSERT_EQ(pair.serverOwner.validations().size(), 1u);
            EXPECT_EQ(pair.serverOwner.validations()[0].status,
                      c.trusted ? OpcUa_Good : OpcUa_BadCertificateUntrusted);
        }
    }
}

/* The owner's verdict runs with the TLS mutex released: another thread can
 * use the socket meanwhile, and the owner can close it from inside. The
 * handshake then fails and the socket closes once. */
TEST(TlsSocket, OwnerClosesFromInsideTheVerdict)
{
    Pair pair;
    bool mutexFree = false;
    pair.serverOwner.duringValidation = [&](OpcUa_Socket socket) {
        /* the handle is the address of the system mutex */
        pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(static_cast<OpcUa_P_SslSocket*>(socket)->hMutex);
        std::thread other([&] {
            mutexFree = pthread_mutex_trylock(mutex) == 0;
            if (mutexFree) {
                pthread_mutex_unlock(mutex);
            }
        });
        other.join();
        EXPECT_EQ(OpcUa_P_Socket_Close(socket), OpcUa_Good);
        OpcUa_Byte buffer[4];
        OpcUa_UInt32 count = 9;
        EXPECT_EQ(OpcUa_P_Socket_Read(socket, buffer, sizeof(buffer), &count), OpcUa_BadWouldBlock);
        EXPECT_EQ(count, 0u);
    };
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    pair.clientOwner.send(pair.client, "ping");
    ASSERT_TRUE(pair.closed(pair.serverOwner, server));
    ASSERT_TRUE(pair.closed(pair.clientOwner, pair.client));
    EXPECT_TRUE(mutexFree) << "the verdict ran under the TLS mutex";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
    EXPECT_EQ(pair.serverOwner.peer(server).closeEvents, 1);
    EXPECT_TRUE(pair.serverOwner.peer(server).received.empty());
    EXPECT_EQ(pair.serverOwner.validations().size(), 1u);
}

/* A Write from inside the verdict takes nothing (the handshake is not done);
 * the owner gets a write event and its bytes arrive after the handshake. */
TEST(TlsSocket, OwnerWritesFromInsideTheVerdict)
{
    Pair pair;
    OpcUa_Int32 written = -2;
    pair.clientOwner.duringValidation = [&](OpcUa_Socket socket) {
        char early[] = "early";
        written = OpcUa_P_Socket_Write(socket, reinterpret_cast<OpcUa_Byte*>(early), 5, OpcUa_False);
        std::lock_guard<std::mutex> lock(pair.clientOwner.mutex());
        pair.clientOwner.peer(socket).outgoing += early;
    };
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    /* the client's handshake runs in its Writes of "first" */
    pair.clientOwner.send(pair.client, "first");
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "firstearly"));
    EXPECT_EQ(written, 0);
}

/* CA-issued certificates signed with SHA-1 (as the older security policies
 * have them) serve as the own certificate of client and server; weaker ones
 * stay refused. */
TEST(TlsSocket, ShaOneCertificatesServeBothSides)
{
    OSTRIK_SKIP_WITHOUT(OpensslCapability::rsaSignatureDigest("SHA1"));
    Pair pair({&fixtures().legacy}, {&fixtures().legacy});
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    pair.clientOwner.send(pair.client, "sha1 client");
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "sha1 client"));
    pair.serverOwner.send(server, "sha1 server");
    ASSERT_TRUE(pair.received(pair.clientOwner, pair.client, "sha1 server"));
    for (Owner* owner : {&pair.serverOwner, &pair.clientOwner}) {
        std::lock_guard<std::mutex> lock(owner->mutex());
        ASSERT_EQ(owner->validations().size(), 1u);
        EXPECT_EQ(owner->validations()[0].status, OpcUa_Good);
        EXPECT_EQ(owner->validations()[0].chain, fixtures().legacy.der());
    }

    for (const TestCertificate* weak : {&fixtures().md5Leaf, &fixtures().weakLeaf}) {
        Identity identity({weak});
        std::string url = urlOf(portOf(pair.listener));
        OpcUa_Socket client = reinterpret_cast<OpcUa_Socket>(1);
        EXPECT_EQ(OpcUa_P_SocketManager_CreateSslClient(pair.manager.get(), &url[0], 0, &identity.certificate,
                                                        &identity.key, &pair.clientPki.config, Owner::onEvent,
                                                        nullptr, &pair.clientOwner, &client),
                  OpcUa_BadInternalError);
        EXPECT_EQ(client, nullptr);
    }
}

TEST(TlsSocket, ClientRefusesAnUntrustedServer)
{
    Pair pair;
    unlink(pair.clientPki.trust("ca.der").c_str());
    pair.clientOwner.validationAnswer = OpcUa_BadCertificateUntrusted;
    pair.listen();
    pair.connect();
    pair.clientOwner.send(pair.client, "ping");
    ASSERT_TRUE(pair.closed(pair.clientOwner, pair.client));
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(pair.closed(pair.serverOwner, server));
    std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
    EXPECT_TRUE(pair.serverOwner.peer(server).received.empty());
}

TEST(TlsSocket, FailedConnectionGivesExceptionThenClose)
{
    Pair pair;
    pair.listen();
    const uint16_t port = portOf(pair.listener);
    OpcUa_P_Socket_Close(pair.listener); /* nothing listens there any more */
    ASSERT_TRUE(pair.closed(pair.serverOwner, pair.listener));
    std::string url = urlOf(port);
    ASSERT_EQ(OpcUa_P_SocketManager_CreateSslClient(pair.manager.get(), &url[0], 0, &pair.clientIdentity.certificate,
                                                    &pair.clientIdentity.key, &pair.clientPki.config, Owner::onEvent,
                                                    nullptr, &pair.clientOwner, &pair.client),
              OpcUa_Good);
    ASSERT_TRUE(pair.closed(pair.clientOwner, pair.client));
    std::lock_guard<std::mutex> lock(pair.clientOwner.mutex());
    EXPECT_EQ(pair.clientOwner.peer(pair.client).events,
              (std::vector<OpcUa_UInt32>{OPCUA_SOCKET_EXCEPT_EVENT, OPCUA_SOCKET_CLOSE_EVENT}));
}

TEST(TlsSocket, CreationArguments)
{
    const Identity identity({&fixtures().leaf});
    Owner owner;
    PkiTest::Store pki;
    std::string url = "https://127.0.0.1:0";
    Bytes keyBytes = identity.keyBytes;
    Bytes certificateBytes = identity.certificateBytes;
    OpcUa_Key key = CryptoTest::keyOver(keyBytes, OpcUa_Crypto_KeyType_Rsa_Private);
    OpcUa_Key publicType = CryptoTest::keyOver(keyBytes, OpcUa_Crypto_KeyType_Rsa_Public);
    OpcUa_Key noBytes = CryptoTest::keyOver(keyBytes, OpcUa_Crypto_KeyType_Rsa_Private);
    noBytes.Key.Length = 0;
    OpcUa_ByteString certificate = CryptoTest::bytesOver(certificateBytes);
    OpcUa_ByteString noCertificate = {0, nullptr};
    Bytes garbage(200, 0x30);
    OpcUa_ByteString garbageCertificate = CryptoTest::bytesOver(garbage);
    Bytes otherKeyBytes = PkiTest::privateKeyDer(fixtures().ca.key);
    OpcUa_Key otherKey = CryptoTest::keyOver(otherKeyBytes, OpcUa_Crypto_KeyType_Rsa_Private);
    /* After the owner and the records the sockets point to: a listener
     * closed here may get its close event only when the manager goes. */
    Manager manager;

    struct Case {
        OpcUa_ByteString* certificate;
        OpcUa_Key* key;
        OpcUa_Socket_EventCallback* callback;
        OpcUa_StatusCode server; /* the client's checks are the same, */
        OpcUa_StatusCode client; /* its engine is set up at once */
    } cases[] = {
        {nullptr, &key, Owner::onEvent, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {&certificate, nullptr, Owner::onEvent, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {&certificate, &key, nullptr, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {&certificate, &publicType, Owner::onEvent, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {&certificate, &noBytes, Owner::onEvent, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {&noCertificate, &key, Owner::onEvent, OpcUa_BadInvalidArgument, OpcUa_BadInvalidArgument},
        {&garbageCertificate, &key, Owner::onEvent, OpcUa_Good, OpcUa_BadInternalError},
        {&certificate, &otherKey, Owner::onEvent, OpcUa_Good, OpcUa_BadInternalError},
    };
    for (const Case& c : cases) {
        OpcUa_Socket socket = reinterpret_cast<OpcUa_Socket>(1);
        EXPECT_EQ(OpcUa_P_SocketManager_CreateSslServer(manager.get(), &url[0], OpcUa_False, c.certificate, c.key,
                                                        &pki.config, c.callback, nullptr, &owner, &socket),
                  c.server);
        EXPECT_EQ(socket == nullptr, OpcUa_IsBad(c.server));
        if (socket != nullptr) {
            OpcUa_P_Socket_Close(socket);
        }
        socket = reinterpret_cast<OpcUa_Socket>(1);
        std::string clientUrl = "https://127.0.0.1:1";
        EXPECT_EQ(OpcUa_P_SocketManager_CreateSslClient(manager.get(), &clientUrl[0], 0, c.certificate, c.key,
                                                        &pki.config, c.callback, nullptr, &owner, &socket),
                  c.client);
        EXPECT_EQ(socket, nullptr);
    }
    EXPECT_EQ(OpcUa_P_SocketManager_CreateSslServer(manager.get(), &url[0], OpcUa_False, &certificate, &key,
                                                    &pki.config, Owner::onEvent, nullptr, &owner, nullptr),
              OpcUa_BadInvalidArgument);
    std::string badUrl = "https://[::1";
    OpcUa_Socket socket = nullptr;
    EXPECT_TRUE(OpcUa_IsBad(OpcUa_P_SocketManager_CreateSslServer(manager.get(), &badUrl[0], OpcUa_False,
                                                                  &certificate, &key, &pki.config, Owner::onEvent,
                                                                  nullptr, &owner, &socket)));
    EXPECT_EQ(socket, nullptr);
}

/* Raw TCP peers that speak no TLS or stop in the middle of it. */
int connectRaw(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(TlsSocket, HostilePeersAreRefused)
{
    /* a record header announcing a handshake of 512 bytes, then only 10 */
    const Bytes truncated = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00};
    const Bytes garbage(300, 0x47);
    struct Case {
        const char* what;
        Bytes bytes;
        bool hangUp; /* close the TCP connection after the bytes */
    } cases[] = {
        {"garbage", garbage, false},
        {"truncated handshake, then end of stream", truncated, true},
    };
    Pair pair;
    pair.listen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectRaw(portOf(pair.listener));
        ASSERT_GE(fd, 0);
        OpcUa_Socket server = nullptr;
        ASSERT_TRUE(pair.serverOwner.waitFor([&] {
            if (!pair.serverOwner.accepted().empty()) {
                server = pair.serverOwner.accepted().back();
                pair.serverOwner.accepted().clear();
            }
            return server != nullptr;
        }));
        ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        if (c.hangUp) {
            shutdown(fd, SHUT_WR);
        }
        ASSERT_TRUE(pair.closed(pair.serverOwner, server));
        /* the peer sees the connection end (an alert may come first) */
        char sink[512];
        timeval timeout = {30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ssize_t got;
        while ((got = recv(fd, sink, sizeof(sink), 0)) > 0) {
        }
        EXPECT_LE(got, 0);
        close(fd);
        std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
        EXPECT_EQ(pair.serverOwner.peer(server).closeEvents, 1);
        EXPECT_EQ(pair.serverOwner.peer(server).reads.back(), OpcUa_BadInternalError);
        EXPECT_TRUE(pair.serverOwner.validations().empty());
    }
    /* the listener still serves a real client afterwards */
    pair.connect();
    pair.clientOwner.send(pair.client, "still here");
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "still here"));
}

TEST(TlsSocket, PerConnectionThreadsServeTls)
{
    Pair pair;
    Manager threaded(OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT);
    pair.listen(threaded.get());
    pair.connect();
    pair.clientOwner.send(pair.client, "threaded");
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "threaded"));
    pair.serverOwner.send(server, "reply");
    ASSERT_TRUE(pair.received(pair.clientOwner, pair.client, "reply"));
    EXPECT_EQ(OpcUa_P_Socket_Close(server), OpcUa_Good);
    ASSERT_TRUE(pair.closed(pair.clientOwner, pair.client));
    ASSERT_TRUE(pair.closed(pair.serverOwner, server));
}

/* The owner closes the listener while a connection thread has yet to set up
 * a connection taken from it: the connection is made from the listener's
 * settings, which stay until that is done. The listening loop runs on this
 * thread, so every step happens in a chosen order. */
TEST(TlsSocket, ListenerClosedWhileAConnectionIsHandedOver)
{
    sockettest::AcceptGate gate;
    Pair pair;
    Manager listening(OPCUA_SOCKET_SPAWN_THREAD_ON_ACCEPT, false);
    pair.listen(listening.get());
    pair.connect();
    ASSERT_TRUE(sockettest::CycleUntil(listening.get(), [&] { return gate.Held() == 1; }));

    /* the listening loop has gone on; now the owner closes the listener */
    EXPECT_EQ(OpcUa_P_Socket_Close(pair.listener), OpcUa_Good);
    sockettest::Cycles(listening.get(), 5, 0);
    const auto listenerClosed = [&] {
        std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
        return pair.serverOwner.peer(pair.listener).closeEvents;
    };
    EXPECT_EQ(listenerClosed(), 0) << "closed before its connection was set up";

    gate.Open();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(sockettest::CycleUntil(listening.get(), [&] { return listenerClosed() == 1; }));
    /* the connection serves without its listener */
    pair.clientOwner.send(pair.client, "after");
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "after"));
    pair.serverOwner.send(server, "reply");
    ASSERT_TRUE(pair.received(pair.clientOwner, pair.client, "reply"));
}

/* ---- the openssl command line as an independent peer --------------------- */

/* Files for the command line: PEM certificates and key. */
struct PeerFiles {
    CryptoTest::TempDir dir;
    std::string path(const std::string& name) const { return dir.path(name); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    PeerFiles()
    {
        const auto& f = fixtures();
        write("ca.pem", PkiTest::certificatePem(f.ca));
        write("leaf.pem", PkiTest::certificatePem(f.leaf));
        write("leaf.key", PkiTest::privateKeyPem(f.leaf.key));
    }
};

/* Runs an s_client against the port in the background with the given
 * standard input; joined by wait(). Its end wakes the owner waiting for its
 * connection, so that a client that could not even start (options its
 * OpenSSL refuses) is reported at once with what it printed, not after the
 * wait's bound. */
class CommandLineClient {
public:
    CommandLineClient(uint16_t port, const std::string& options, const std::string& input, const PeerFiles& files,
                      Owner& waiting)
        : m_files(files), m_waiting(waiting)
    {
        const std::string inputFile = files.path("input.txt");
        files.write("input.txt", input);
        const std::string command = "timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                    " -CAfile '" + files.path("ca.pem") + "' " + options + " < '" + inputFile +
                                    "' > '" + files.path("client.log") + "' 2>&1";
        m_thread = std::thread([this, command] {
            const int status = std::system(command.c_str());
            {
                std::lock_guard<std::mutex> lock(m_waiting.mutex());
                m_status = status;
                m_exited = true;
            }
            m_waiting.changed();
        });
    }
    ~CommandLineClient() { wait(); }
    int wait()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_status;
    }
    /* Under the waiting owner's lock. */
    bool exitedLocked() const { return m_exited; }
    /* How it ended and what it printed, for a failure message. */
    std::string report()
    {
        const int status = wait();
        return "openssl s_client ended with status " + std::to_string(status) + ", printing:\n" +
               m_files.read("client.log");
    }

private:
    const PeerFiles& m_files;
    Owner& m_waiting;
    std::thread m_thread;
    int m_status = -1;
    bool m_exited = false;
};

TEST(TlsSocketWithOpenssl, ServerTakesACommandLineClient)
{
    OSTRIK_SKIP_WITHOUT(OpensslCapability::commandLineTool());
    PeerFiles files;
    const std::string identity = "-cert '" + files.path("leaf.pem") + "' -key '" + files.path("leaf.key") + "'";
    struct Case {
        const char* what;
        std::string options;
        /* what the command line must be able to offer for the row to say anything */
        std::string needs;
        bool accepted;
    } cases[] = {
        {"with a certificate", identity, "", true},
        {"with a certificate, TLS 1.2", identity + " -tls1_2", "-tls1_2", true},
        {"without a certificate", "", "", false},
        {"offering only TLS 1.1", identity + " -tls1_1 -cipher DEFAULT@SECLEVEL=0", "-tls1_1 -cipher DEFAULT@SECLEVEL=0",
         false},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string missing = c.needs.empty() ? std::string() : OpensslCapability::commandLineOffers(c.needs);
        if (!missing.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + "row '" + c.what + "': " + missing;
            continue;
        }
        Pair pair;
        pair.listen();
        CommandLineClient client(portOf(pair.listener), c.options, "hello from the command line", files,
                                 pair.serverOwner);
        OpcUa_Socket server = pair.acceptedSocket([&] { return client.exitedLocked(); });
        ASSERT_NE(server, nullptr) << client.report();
        if (c.accepted) {
            /* the data, then its close notification at the end of its input */
            EXPECT_TRUE(pair.received(pair.serverOwner, server, "hello from the command line"));
            ASSERT_TRUE(pair.closed(pair.serverOwner, server));
            EXPECT_EQ(client.wait(), 0) << client.report();
            std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
            EXPECT_EQ(pair.serverOwner.peer(server).reads.back(), OpcUa_BadDisconnect);
        } else {
            ASSERT_TRUE(pair.closed(pair.serverOwner, server));
            client.wait();
            std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
            EXPECT_TRUE(pair.serverOwner.peer(server).received.empty());
            EXPECT_EQ(pair.serverOwner.peer(server).reads.back(), OpcUa_BadInternalError);
            EXPECT_TRUE(pair.serverOwner.validations().empty());
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "the other rows passed; skipped: " << skipped;
    }
}

/* A client that cannot start (here: an option the command line does not
 * know) is reported as soon as it has ended, with what it printed. */
TEST(TlsSocketWithOpenssl, APeerThatEndedAtOnceIsReportedAtOnce)
{
    OSTRIK_SKIP_WITHOUT(OpensslCapability::commandLineTool());
    PeerFiles files;
    Pair pair;
    pair.listen();
    const auto start = std::chrono::steady_clock::now();
    CommandLineClient client(portOf(pair.listener), "-no-such-option-of-openssl", "", files, pair.serverOwner);
    EXPECT_EQ(pair.acceptedSocket([&] { return client.exitedLocked(); }), nullptr);
    /* well within the wait's bound of 30 s, also on a loaded machine */
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWait / 2);
    const std::string report = client.report();
    EXPECT_NE(report.find("no-such-option-of-openssl"), std::string::npos) << report;
    EXPECT_EQ(report.find("ended with status 0,"), std::string::npos) << report;
}

/* Writes PEM Diffie-Hellman parameters of a named group (made at once). */
std::string dhParametersPem()
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY* parameters = nullptr;
    EXPECT_EQ(EVP_PKEY_paramgen_init(context), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_dh_nid(context, NID_ffdhe2048), 1);
    EXPECT_EQ(EVP_PKEY_paramgen(context, &parameters), 1);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_Parameters(bio, parameters);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(parameters);
    EVP_PKEY_CTX_free(context);
    return pem;
}

constexpr const char* kDheSuite = "DHE-RSA-AES128-GCM-SHA256";

TEST(TlsSocketWithOpenssl, DiffieHellmanOnlyWithAParameterFile)
{
    /* Both ends must be able to offer the suite: the listener (it keeps the
     * default cipher list) and the command line client. */
    OSTRIK_SKIP_WITHOUT(OpensslCapability::serverSuite(kDheSuite));
    OSTRIK_SKIP_WITHOUT(OpensslCapability::commandLineOffers(std::string("-tls1_2 -cipher ") + kDheSuite));
    PeerFiles files;
    files.write("dh.pem", dhParametersPem());
    const std::string dhFile = files.path("dh.pem");
    const std::string options = "-cert '" + files.path("leaf.pem") + "' -key '" + files.path("leaf.key") +
                                "' -tls1_2 -cipher " + kDheSuite;
    for (bool withParameters : {true, false}) {
        SCOPED_TRACE(withParameters);
        Pair pair;
        if (withParameters) {
            pair.useDhParameters(dhFile);
        }
        pair.listen();
        ASSERT_EQ(static_cast<OpcUa_P_SslSocket*>(pair.listener)->pDhParameters != nullptr, withParameters);
        CommandLineClient client(portOf(pair.listener), options, "dhe", files, pair.serverOwner);
        OpcUa_Socket server = pair.acceptedSocket([&] { return client.exitedLocked(); });
        ASSERT_NE(server, nullptr) << client.report();
        ASSERT_TRUE(pair.closed(pair.serverOwner, server));
        client.wait();
        std::lock_guard<std::mutex> lock(pair.serverOwner.mutex());
        EXPECT_EQ(pair.serverOwner.peer(server).received, withParameters ? "dhe" : "") << client.report();
    }
}

/* A PEM file of Diffie-Hellman parameters in a directory of its own. */
struct DhFile {
    CryptoTest::TempDir dir;
    std::string path = dir.path("dh.pem");
    DhFile() { std::ofstream(path) << dhParametersPem(); }
};

/* Records of every level, the Stack group's too, while it lives. */
struct StackRecords : LogCapture {
    StackRecords()
    {
        NaltoUtil::Logger::instance()->enableTraceLevel(NaltoUtil::TraceGroup::Stack, NaltoUtil::TraceLevel::All);
    }
};

/* The Stack group's Warning records from the listener. */
std::vector<std::string> dhWarnings(LogCapture& log)
{
    std::vector<std::string> found;
    for (const CapturedRecord& record : log.records()) {
        if (record.level == NaltoUtil::TraceLevel::Warning &&
            record.message.find("Diffie-Hellman parameters") != std::string::npos) {
            found.push_back(record.message);
        }
    }
    return found;
}

/* Parameters no suite can use are named once by the listener, which still
 * serves its connections (ECDHE); where DHE suites are offered there is no
 * such record. */
TEST(TlsSocket, ParametersWithoutAnyDheSuiteAreNamedOnce)
{
    StackRecords log;
    const DhFile dh;
    const std::string& dhFile = dh.path;
    const bool dheOffered = OpensslCapability::serverSuite(kDheSuite).empty();

    Pair pair;
    pair.useDhParameters(dhFile);
    pair.listen();
    pair.connect();
    OpcUa_Socket server = pair.acceptedSocket();
    ASSERT_NE(server, nullptr);
    pair.clientOwner.send(pair.client, "served");
    ASSERT_TRUE(pair.received(pair.serverOwner, server, "served"));

    const std::vector<std::string> warnings = dhWarnings(log);
    if (dheOffered) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(dhFile), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("no DHE cipher suite"), std::string::npos) << warnings[0];
    }
}

/* ---- the skip decisions follow the OpenSSL in use ---------------------- */

/* Run only as a child of the test below, in a process of its own whose
 * OpenSSL loads the configuration named by OPENSSL_CONF at its start: prints
 * what the decisions say there, and whether the listener named unusable
 * Diffie-Hellman parameters. */
TEST(OpensslDecisions, DISABLED_ReportForTheParent)
{
    for (const char* suite : {kDheSuite, "ECDHE-RSA-AES128-GCM-SHA256"}) {
        std::printf("suite %s %s\n", suite, OpensslCapability::serverSuite(suite).empty() ? "offered" : "absent");
    }
    StackRecords log;
    const DhFile dh;
    {
        Pair pair;
        pair.useDhParameters(dh.path);
        pair.listen();
    }
    std::printf("dh-warnings %zu\n", dhWarnings(log).size());
    std::fflush(stdout);
}

std::string ownProgram()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

/* A configuration whose system default cipher string takes away one suite
 * of each key exchange, and a stock one: the decision in a process of each,
 * against what the command line lists by default under the same
 * configuration. */
TEST(OpensslDecisions, FollowTheConfigurationInUse)
{
    OSTRIK_SKIP_WITHOUT(OpensslCapability::commandLineTool());
    const std::string program = ownProgram();
    ASSERT_FALSE(program.empty());
    CryptoTest::TempDir dir;
    const std::string excluding = dir.path("excluding.cnf");
    std::ofstream(excluding) << "openssl_conf = probe_init\n"
                                "[probe_init]\nssl_conf = probe_ssl\n"
                                "[probe_ssl]\nsystem_default = probe_default\n"
                                "[probe_default]\nCipherString = DEFAULT:!kDHE:!ECDHE-RSA-AES128-GCM-SHA256\n";
    struct Configuration {
        const char* what;
        std::string environment; /* the OPENSSL_CONF setting, empty: as this process has it */
        bool excludes;
    } configurations[] = {{"stock", "", false}, {"excluding", "OPENSSL_CONF='" + excluding + "' ", true}};
    bool offeredSomewhere = false;
    for (const Configuration& c : configurations) {
        SCOPED_TRACE(c.what);
        /* the child runs the one case whatever shard or filter this run has */
        const std::string report = OpensslCapability::commandOutput(
            "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_FILTER " + c.environment + "'" + program +
            "' --gtest_also_run_disabled_tests --gtest_filter=OpensslDecisions.DISABLED_ReportForTheParent");
        std::string listed = OpensslCapability::commandOutput(c.environment + "openssl ciphers -s -tls1_2");
        listed = ":" + listed.substr(0, listed.find_last_not_of(" \r\n") + 1) + ":";
        for (const std::string suite : {kDheSuite, "ECDHE-RSA-AES128-GCM-SHA256"}) {
            SCOPED_TRACE(suite);
            const bool offered = report.find("suite " + suite + " offered") != std::string::npos;
            ASSERT_TRUE(offered || report.find("suite " + suite + " absent") != std::string::npos) << report;
            EXPECT_EQ(offered, listed.find(":" + suite + ":") != std::string::npos) << listed;
            if (c.excludes) {
                EXPECT_FALSE(offered);
            }
            offeredSomewhere = offeredSomewhere || offered;
        }
        const bool dheOffered = report.find(std::string("suite ") + kDheSuite + " offered") != std::string::npos;
        EXPECT_NE(report.find(dheOffered ? "dh-warnings 0" : "dh-warnings 1"), std::string::npos) << report;
    }
    /* with neither suite anywhere the test has shown only one side */
    if (!offeredSomewhere) {
        GTEST_SKIP() << "the OpenSSL in use offers neither suite even by default: only the refusal was shown";
    }
}

/* s_server with -rev answers every line reversed. */
TEST(TlsSocketWithOpenssl, ClientTalksToACommandLineServer)
{
    OSTRIK_SKIP_WITHOUT(OpensslCapability::commandLineTool());
    PeerFiles files;
    /* a port the kernel picks for the command line (another one should a
     * program take it before openssl listens) */
    FILE* server = nullptr;
    char line[512];
    std::string refused;
    const uint16_t port = static_cast<uint16_t>(FreePorts::StartOnFreePort([&](unsigned on) {
        const std::string command = "timeout 30 openssl s_server -accept 127.0.0.1:" + std::to_string(on) +
                                    " -naccept 1 -rev -cert '" + files.path("leaf.pem") + "' -key '" +
                                    files.path("leaf.key") + "' -Verify 2 -verify_return_error -CAfile '" +
                                    files.path("ca.pem") + "' 2>&1";
        server = popen(command.c_str(), "r");
        if (server == nullptr) return false;
        refused.clear();
        while (std::fgets(line, sizeof(line), server) != nullptr) {
            if (std::string(line).find("ACCEPT") != std::string::npos) return true;
            refused += line;
        }
        pclose(server);
        server = nullptr;
        return false;
    }));
    ASSERT_NE(port, 0u) << refused;

    Pair pair;
    std::string url = urlOf(port);
    ASSERT_EQ(OpcUa_P_SocketManager_CreateSslClient(pair.manager.get(), &url[0], 0, &pair.clientIdentity.certificate,
                                                    &pair.clientIdentity.key, &pair.clientPki.config, Owner::onEvent,
                                                    pair.clientOwner.validation(), &pair.clientOwner, &pair.client),
              OpcUa_Good);
    pair.clientOwner.send(pair.client, "stressed\n");
    EXPECT_TRUE(pair.received(pair.clientOwner, pair.client, "desserts\n"));
    EXPECT_EQ(OpcUa_P_Socket_Close(pair.client), OpcUa_Good);
    EXPECT_TRUE(pair.closed(pair.clientOwner, pair.client));
    std::string log;
    while (std::fgets(line, sizeof(line), server) != nullptr) {
        log += line;
    }
    EXPECT_EQ(pclose(server), 0) << log;
}

}  // namespace

}  // namespace tls_test
