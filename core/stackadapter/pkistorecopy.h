#ifndef OSTRIK_CORE_STACKADAPTER_PKISTORECOPY_H
#define OSTRIK_CORE_STACKADAPTER_PKISTORECOPY_H

#include "opcua_p_pkifactory.h"
#include "opcua_types.h"

/* A PKI provider together with the configuration it points at, for checks
 * that run outside their owner's lock: the owner and every running check
 * hold it by a counted reference, and the last of them deletes the provider
 * and then the configuration's texts (stack memory). */
struct PkiStoreCopy {
    OpcUa_P_PKI_StoreConfig config;
    OpcUa_PKIProvider provider;
    bool created = false;

    PkiStoreCopy();
    ~PkiStoreCopy();
    PkiStoreCopy(const PkiStoreCopy&) = delete;
    PkiStoreCopy& operator=(const PkiStoreCopy&) = delete;

    /* Copies every text of `from` (an OpenSSL store's override slot is a file
     * name and is copied; another type's points at a record that outlives
     * the copy). False when a text cannot be copied. */
    bool copyFrom(const OpcUa_P_PKI_StoreConfig& from);
    // Makes the provider from `config`; on failure the provider is left empty.
    OpcUa_StatusCode createProvider();
};

#endif
