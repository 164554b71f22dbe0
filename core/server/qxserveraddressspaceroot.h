/* The root of the server's address space: a process-wide singleton that will
 * hold the node index and the standard namespace-0 model. What exists of it
 * so far is the singleton and the write of a standard variable's value, which
 * answers BadNotImplemented until the nodes exist. */
#ifndef QXSERVERADDRESSSPACEROOT_H_
#define QXSERVERADDRESSSPACEROOT_H_

#include "core/application/ApiObject.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "refcounted.h"

class DataValueStruct;
enum tagEnumNumericNodeId : unsigned int;
enum tagEnumRedundancySupport : unsigned int;

class OSTRIK_EXPORT QxServerAddressSpaceRoot : public ApiObject {
public:
    QxServerAddressSpaceRoot();
    ~QxServerAddressSpaceRoot() override;

    /* The singleton, made when missing; read and made under the type
     * dependency map's lock, so that concurrent first calls make one root. */
    static KwCmnPointer<QxServerAddressSpaceRoot> instance();
    // Makes the singleton when there is none; otherwise nothing.
    static void create();
    // Drops the singleton's reference; a holder keeps its root alive.
    static void destroy();
    static KwCmnPointer<QxServerAddressSpaceRoot> m_instance;

    tagEnumApiClassType getApiObjectType() const override;
    bool isOfType(tagEnumApiClassType type) const override;

    // Writes the value of a standard namespace-0 variable.
    virtual tagEnumStatusCode setStandardValue(tagEnumNumericNodeId nodeId, const DataValueStruct& value);

    /* Makes the Server object's ServerRedundancy component one of the type
     * the mode asks for (ServerRedundancyType for None, NonTransparent for
     * Cold, Warm and Hot, Transparent for Transparent) with RedundancySupport
     * the mode and, for Cold, Warm and Hot, ServerUriArray the count URIs.
     * BadNotImplemented until the nodes exist. */
    virtual tagEnumStatusCode setServerRedundancyConfiguration(tagEnumRedundancySupport mode, unsigned int count,
                                                               const char* const* serverUris);
};

#endif
