/* The stack adapter: the core's side of the protocol stack. For now it is the
 * process-wide singleton that the statics create and release and that frees
 * the per-thread state of the core's threads when they end. */
#ifndef FOUNDATIONSTACK_H_
#define FOUNDATIONSTACK_H_

#include <string>

#include "core/stackadapter/asyncagentresponse.h"
#include "opcua_channel.h"
#include "opcua_crypto.h"
#include "opcua_p_pkifactory.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class QxClientSession;
struct _OpcUa_RegisteredServer;

class OSTRIK_EXPORT FoundationStack : public Refcounted {
public:
    // Reference count 0: the first holder (m_instance) gives the first reference.
    FoundationStack();
    ~FoundationStack() override;

    // The singleton, made and installed on first use.
    static KwCmnPointer<FoundationStack> instance();

    /* Frees what the calling thread holds of OpenSSL (its error queue). Runs
     * on ending threads through QxCleanupThreadInternal. */
    virtual void cleanupThreadState();

    /* Reads the PEM private key file, protected by password, into key (which
     * the caller initialised empty) through a PKI provider made from
     * m_pkiConfig: the DER encoding of the RSA private key and key type 5.
     * Failures are logged with the file name and the status (never the
     * password): BadNotSupported without security or for an unset PKI type,
     * BadInvalidArgument for a file that cannot be opened, Bad for a file
     * without an RSA key readable with that password. */
    tagEnumStatusCode loadPrivateKey(OpcUa_Key& key, const std::string& fileName, const std::string& password);

    /* Registration of this server at a discovery server. */
    // The service type of RegisterServer in the outcome handed to the requester.
    static constexpr unsigned int cServiceTypeRegisterServer = 3;
    /* Sends RegisterServer with the application's own description on the
     * session's connected secure channel: the request handle is the kind, the
     * time-out hint the application's Session group time-out. The answer
     * reaches the callback with the requester, the kind and the outcome:
     * the service result, BadTimeout or the transport's status, each bad one
     * logged. BadInvalidArgument without requester, callback or session;
     * BadInvalidState without a connected channel (nothing is sent);
     * BadOutOfMemory, or the stack's status when it cannot send (no callback
     * then). */
    tagEnumStatusCode registerServerAsync(QxClientSession* session, bool isOnline, Refcounted* requester,
                                          unsigned int kind, AsyncAgentCallback callback);
    /* Fills an initialised record from the application's description:
     * ServerUri and ProductUri, one server name (the application name in the
     * preferred locales), the type, the discovery URLs in order, IsOnline;
     * no gateway and no semaphore file. On failure the record is cleared. */
    static tagEnumStatusCode fillRegisteredServer(_OpcUa_RegisteredServer& server, bool isOnline);

protected:
    /* The stack channel of the session's secure channel while it is
     * connected, else null. Sessions get secure channels with the client's
     * connect machinery; until then none is connected. */
    virtual OpcUa_Channel getConnectedChannel(QxClientSession* session);

public:

    /* The application's certificate store configuration. Until the
     * application core hands its settings over, it is all zero: PKI type 0,
     * which no provider serves. */
    OpcUa_P_PKI_StoreConfig m_pkiConfig;

    static KwCmnPointer<FoundationStack> m_instance;
};

/* The cleanup handler of the scheduler's and every work-item processor's
 * thread, run on the ending thread: holds a reference on the stack adapter
 * (making one when none exists) while it frees the thread's state. */
OSTRIK_EXPORT void QxCleanupThreadInternal();

#endif
