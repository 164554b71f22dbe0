/* The public method node and the library's GetMonitoredItems method. A Call
 * reaches a method through MethodCallTransaction::handleRequests (default:
 * each request to its method's handleExecuteRequest); the method completes
 * its request, then or later, on any thread. */
#ifndef VELQUIN_SERVER_METHOD_H_
#define VELQUIN_SERVER_METHOD_H_

#include <vector>

#include "basenode.h"
#include "../values/argument.h"
#include "../velquinbase.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class MethodCallRequest;
class MethodCallTransaction;
class ReadRequest;
class ReadTransaction;

class OSTRIK_EXPORT Method : public BaseNode {
public:
    // A new core method, not yet in the address space.
    Method();
    // The twin of the core method handle.
    explicit Method(void* handle);
    // The handle alone, for derived classes that make their core object.
    explicit Method(bool);
    ~Method() override;
    static ObjectPointer<Method> create();

    /* Executable and UserExecutable answered from the method's state (a
     * pre-filled bad status passes unchanged); other attributes as any node. */
    tagEnumStatusCode handleReadRequest(ReadTransaction* transaction, ReadRequest* request) override;
    // The core reports the change of the Executable attribute.
    virtual tagEnumStatusCode setExecutable(bool executable);
    /* Executes one call of this method. Default: the library's execution
     * (executeRequest): a plain method completes the request with
     * BadNotImplemented. An override completes the request itself; a bad
     * answer without completing makes the default handleRequests complete
     * it with that status. */
    virtual tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request);

    bool getExecutable() const;
    /* Key 0: the Executable flag; another key: bit 0x80 of the access level
     * the application's access groups give to (key, group), false when that
     * lookup fails. */
    bool getUserExecutable(unsigned int userGroupIndex) const;
    // One 16-bit key under two names; a larger value keeps its low 16 bits.
    unsigned int getAccessGroupKey() const;
    tagEnumStatusCode setAccessGroupKey(unsigned int key);
    unsigned int getAccessPatternKey() const;
    tagEnumStatusCode setAccessPatternKey(unsigned int key);

    /* Adds the InputArguments (OutputArguments) property with nodeId: a null
     * nodeId BadInvalidArgument; an existing property BadInvalidState (never
     * replaced). A failed step answers its status and leaves no property. */
    tagEnumStatusCode setInputArguments(const INodeId* nodeId, const std::vector<Argument>& arguments);
    tagEnumStatusCode setOutputArguments(const INodeId* nodeId, const std::vector<Argument>& arguments);

    // The library's own execution of the request (null pointers pass no object).
    tagEnumStatusCode executeRequest(MethodCallTransaction* transaction, MethodCallRequest* request);

private:
    tagEnumStatusCode setArguments(const char* name, const INodeId* nodeId, const std::vector<Argument>& arguments);
};

// The Server object's standard GetMonitoredItems method; the library executes it.
class OSTRIK_EXPORT GetMonitoredItems : public Method {
public:
    GetMonitoredItems();
    explicit GetMonitoredItems(void* handle);
    ~GetMonitoredItems() override;
    static ObjectPointer<GetMonitoredItems> create();

    tagEnumStatusCode handleExecuteRequest(MethodCallTransaction* transaction, MethodCallRequest* request) override;
};

}  // namespace Server
}  // namespace Velquin

#endif
