/* The stand-in application's answers to single requests of the server's
 * transactions, until the object interface brings its default request
 * handling: shared by examples/core_server and by the test tables
 * (tests/utils/test_service_application.h, test_session_application.h), so
 * that the example serves exactly what the tests prove.
 *
 * Read reads the node's attribute, checks the data encoding asked for,
 * narrows it to the index range and stamps it; Write stores the value in the node, merged into the index range's part
 * of the current value when there is one (the node's answer is the item's
 * result); Browse and BrowseNext are the core's browse of the address space;
 * TranslateBrowsePathsToNodeIds answers the targets
 * of the path (BadNoMatch when there are none). A user name is checked
 * against a list; an unknown user and a wrong password get the same answer. */
#ifndef OSTRIK_EXAMPLES_CORE_SERVER_STANDIN_REQUESTS_H_
#define OSTRIK_EXAMPLES_CORE_SERVER_STANDIN_REQUESTS_H_

#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/application/qxapplication.h"
#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxserversession.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
#include "core/server/qxservervaluerange.h"
#include "core/stackadapter/foundationstack.h"
#include "core/server/qxserverwritetransaction.h"
#include "core/types/useridentitytokenstruct.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace StandIn {

/* Hands every request of the transaction to handle, then completes and
 * releases it. */
template <class Request, class Transaction, class Handle>
void eachRequest(Transaction* transaction, Handle handle) {
    unsigned int count = 0;
    Request** requests = nullptr;
    transaction->getRequests_API(&count, &requests);
    for (unsigned int i = 0; i < count; ++i) {
        handle(requests[i]);
        requests[i]->complete_API();
        requests[i]->release();
    }
    QxFreeMemory(requests);
}

/* UserAccessLevel and UserExecutable say what the session's user may do, not what the node allows
 * anyone: the application's access groups decide, as they decide a Value read. */
inline void applyUserAccess(QxServerReadTransaction* transaction, QxServerBaseNode* node, unsigned int attribute,
                            DataValueStruct& value) {
    const unsigned int cUserAccessLevel = 18, cUserExecutable = 22;
    if (attribute != cUserAccessLevel && attribute != cUserExecutable) return;
    KwCmnPointer<QxApplication> application = QxApplication::m_instance;
    if (application.isNull() || QxStatusIsBad(value.m_statusCode)) return;
    QxServerSession* session = transaction->getSession_API();
    const unsigned int userGroup = session != nullptr ? session->getUserGroupIndex_API() : 0xFFFFFFFFu;
    if (session != nullptr) session->release();
    unsigned char accessLevel = 0;
    unsigned char userAccessLevel = 0;
    if (QxStatusIsBad(application->getUserAccessLevel(node, userGroup, accessLevel, userAccessLevel))) return;
    if (attribute == cUserAccessLevel)
        value.m_value.setUInt8(static_cast<unsigned char>(userAccessLevel & 0x7F));
    else
        value.m_value.setBoolean((userAccessLevel & 0x80) != 0);
}

/* The node's attribute, stamped as the transaction asks; a request refused by the adapter keeps its
 * status. The attribute is read straight into the request's data value (the request is this
 * handler's until it is completed), which saves a copy of every value. */
inline void readNode(QxServerReadTransaction* transaction, QxServerBaseNode* node, const ReadValueIdStruct& item,
                     DataValueStruct& value) {
    const unsigned int attribute = item.m_attributeId;
    node->getAttribute_API(static_cast<tagEnumAttributeId>(attribute), &value);
    applyUserAccess(transaction, node, attribute, value);
    QxServerValueRange::applyDataEncoding(attribute, item.m_dataEncoding, value);
    QxServerValueRange::applyToRead(attribute, item.m_indexRange, value);
    transaction->updateTimeStamps_API(&value, attribute);
}
inline void read(QxServerReadTransaction* transaction, QxServerReadRequest* request) {
    DataValueStruct* value = request->getDataValueHandle_API();
    if (QxStatusIsBad(value->m_statusCode)) return;
    QxServerBaseNode* node = request->getNode_API();
    if (node == nullptr) return;
    readNode(transaction, node, *request->getValueIdHandle_API(), *value);
    node->release();
}
/* The same for a request served in place (QxServerReadTransaction::serveInPlace): a client's
 * request reads the node its check found, through the request's own reference; one the
 * application made looks its node up as above. */
inline void readInPlace(QxServerReadTransaction* transaction, QxServerReadRequest& request) {
    DataValueStruct& value = request.dataValue();
    if (QxStatusIsBad(value.m_statusCode)) return;
    QxServerBaseNode* node = request.getCheckedNode();
    if (node == nullptr) {
        read(transaction, &request);
        return;
    }
    readNode(transaction, node, request.valueId(), value);
}
/* Every request of a Read served in place by readInPlace: no hand-out, one count of the
 * completions for the whole call. */
inline void readAll(QxServerReadTransaction* transaction) {
    transaction->serveInPlace([transaction](QxServerReadRequest& request) { readInPlace(transaction, request); });
}

// A value that passed the adapter's checks goes into its node, whose answer is the item's result.
inline void write(QxServerWriteRequest* request) {
    if (QxStatusIsBad(request->getStatusCode_API())) return;
    WriteValueStruct* value = request->getWriteValueHandle_API();
    QxServerBaseNode* node = request->getNode_API();
    if (node == nullptr) return;
    request->setStatusCode_API(
        QxServerValueRange::writeNode(node, value->m_attributeId, value->m_indexRange, &value->m_value));
    node->release();
}

/* Browse and BrowseNext answer from the address space with the core's own
 * browse (its reference type, subtype, node class, result mask and view
 * checks, its continuation points), so that the demo filters as the library
 * does. max stays in the signature for the callers that pass the call's
 * maximum; the core takes it from the transaction. */
inline void browse(QxServerBrowseRequest* request, unsigned int /*max*/) {
    FoundationStack::serverBrowseRequest(request);
}

inline void browseNext(QxServerBrowseNextRequest* request) { FoundationStack::serverBrowseRequest(request); }

inline void translate(QxServerTranslateBrowsePathsToNodeIdsRequest* request) {
    if (QxStatusIsBad(request->getStatusCode_API())) return;
    QxServerBaseNode* node = nullptr;
    if (QxStatusIsBad(request->getStartingNode_API(&node))) {
        request->setStatusCode_API(QxStatus(OpcUa_BadNodeIdUnknown));
        return;
    }
    std::list<KwCmnPointer<QxServerBaseNode>> found;
    tagEnumStatusCode status = node->translateBrowsePath(request->getBrowsePath().m_relativePath, found);
    node->release();
    if (!QxStatusIsBad(status) && found.empty()) status = QxStatus(OpcUa_BadNoMatch);
    request->setStatusCode_API(status);
    std::vector<BrowsePathTargetStruct> targets(found.size());
    std::vector<const BrowsePathTargetStruct*> pointers(1, nullptr);  // never a null array
    pointers.clear();
    size_t i = 0;
    for (const KwCmnPointer<QxServerBaseNode>& target : found) {
        targets[i].m_targetId.set(target->getNodeId());
        targets[i].m_remainingPathIndex = 0xFFFFFFFFu;
        pointers.push_back(&targets[i++]);
    }
    request->setBrowsePathTargets_API(static_cast<unsigned int>(pointers.size()), pointers.data());
}

struct User {
    std::string password;
    unsigned int group;
};

/* The user group of a token: anonymousGroup for an anonymous token, the
 * listed group for a known user with the right password. An unknown user
 * and a wrong password are both BadUserAccessDenied, so that a client cannot
 * tell which names exist. */
inline unsigned int authenticate(const std::map<std::string, User>& users, unsigned int anonymousGroup,
                                 UserIdentityTokenStruct* token, unsigned int* group) {
    if (token == nullptr || group == nullptr) return OpcUa_BadInvalidArgument;
    if (token->getType() == UserIdentityTokenStruct::Anonymous) {
        *group = anonymousGroup;
        return OpcUa_Good;
    }
    UserNameIdentityTokenStruct user;
    if (QxStatusIsBad(token->getUserNameIdentityToken(user)) || user.m_userName == nullptr)
        return OpcUa_BadUserAccessDenied;
    const auto found = users.find(user.m_userName);
    const std::string given = user.m_password.getData() == nullptr
                                  ? std::string()
                                  : std::string(reinterpret_cast<const char*>(user.m_password.getData()),
                                                user.m_password.getLength());
    if (found == users.end() || found->second.password != given) return OpcUa_BadUserAccessDenied;
    *group = found->second.group;
    return OpcUa_Good;
}

}  // namespace StandIn

#endif
