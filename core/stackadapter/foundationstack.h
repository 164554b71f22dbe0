/* The stack adapter: the core's side of the protocol stack. For now it is the
 * process-wide singleton that the statics create and release and that frees
 * the per-thread state of the core's threads when they end. */
#ifndef FOUNDATIONSTACK_H_
#define FOUNDATIONSTACK_H_

#include <string>

#include "opcua_crypto.h"
#include "opcua_p_pkifactory.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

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
