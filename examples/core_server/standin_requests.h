/* The stand-in application's answers to single requests of the server's
 * transactions, until the object interface brings its default request
 * handling: shared by examples/core_server and by the test tables
 * (tests/utils/test_service_application.h, test_session_application.h), so
 * that the example serves exactly what the tests prove.
 *
 * Read reads the node's attribute and stamps it; Write stores the value in
 * the node (the node's answer is the item's result); Browse follows the
 * node's references in the requested direction (all reference types and
 * classes), stops at the effective maximum and files a continuation point
 * whose context is the next position; BrowseNext continues from it and
 * deletes it at the end; TranslateBrowsePathsToNodeIds answers the targets
 * of the path (BadNoMatch when there are none). A user name is checked
 * against a list; an unknown user and a wrong password get the same answer. */
#ifndef OSTRIK_EXAMPLES_CORE_SERVER_STANDIN_REQUESTS_H_
#define OSTRIK_EXAMPLES_CORE_SERVER_STANDIN_REQUESTS_H_

#include <list>
#include <map>
#include <string>
#include <vector>

#include "core/server/qxserverbasenode.h"
#include "core/server/qxserverbrowsetransaction.h"
#include "core/server/qxserverreadtransaction.h"
#include "core/server/qxserverreferenceiterator.h"
#include "core/server/qxservertranslatebrowsepathstransaction.h"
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

/* The node's attribute, stamped as the transaction asks; a request refused by the adapter keeps its
 * status. The attribute is read straight into the request's data value (the request is this
 * handler's until it is completed), which saves a copy of every value. */
inline void read(QxServerReadTransaction* transaction, QxServerReadRequest* request) {
    DataValueStruct* value = request->getDataValueHandle_API();
    if (QxStatusIsBad(value->m_statusCode)) return;
    QxServerBaseNode* node = request->getNode_API();
    if (node == nullptr) return;
    const unsigned int attribute = request->getValueIdHandle_API()->m_attributeId;
    node->getAttribute_API(static_cast<tagEnumAttributeId>(attribute), value);
    transaction->updateTimeStamps_API(value, attribute);
    node->release();
}

// A value that passed the adapter's checks goes into its node, whose answer is the item's result.
inline void write(QxServerWriteRequest* request) {
    if (QxStatusIsBad(request->getStatusCode_API())) return;
    WriteValueStruct* value = request->getWriteValueHandle_API();
    QxServerBaseNode* node = request->getNode_API();
    if (node == nullptr) return;
    request->setStatusCode_API(
        node->setAttribute_API(static_cast<tagEnumAttributeId>(value->m_attributeId), &value->m_value, false));
    node->release();
}

/* One browse step: the references of node from offset on, at most max of
 * them (0: all); a point whose context is the next offset when more are
 * left. existing is the point a BrowseNext continues: updated, or deleted
 * when the browse is done. */
inline void browseStep(QxServerBrowseBaseRequest* request, QxServerBaseNode* node, int direction, unsigned int max,
                       unsigned int offset, QxServerBrowseContinuationPoint* existing) {
    QxServerReferenceIterator* it =
        node->getReferenceIterator_API(static_cast<tagEnumBrowseDirection>(direction), nullptr, true, 0, 0x3F);
    std::vector<ReferenceDescriptionStruct> found;
    for (unsigned int i = 0; it != nullptr && !it->isEnd_API(); ++i, it->moveNext_API())
        if (i >= offset && (max == 0 || found.size() < max)) found.push_back(*it->getReferenceDescriptionHandle_API());
    const unsigned int total = it != nullptr ? it->getCount() : 0;
    if (it != nullptr) it->release();
    std::vector<const ReferenceDescriptionStruct*> pointers(1, nullptr);  // never a null array
    pointers.clear();
    for (const ReferenceDescriptionStruct& r : found) pointers.push_back(&r);
    request->setReferences_API(static_cast<unsigned int>(pointers.size()), pointers.data());
    const unsigned int next = offset + static_cast<unsigned int>(found.size());
    if (next >= total) {
        if (existing != nullptr) request->deleteContinuationPoint_API();
        return;
    }
    const unsigned char bytes[4] = {static_cast<unsigned char>(next), static_cast<unsigned char>(next >> 8),
                                    static_cast<unsigned char>(next >> 16), static_cast<unsigned char>(next >> 24)};
    if (existing != nullptr) {
        existing->setContext_API(bytes, 4);
        return;
    }
    QxServerBrowseContinuationPoint* point = nullptr;
    if (QxStatusIsBad(request->createContinuationPoint_API(&point))) return;
    point->setContext_API(bytes, 4);
    request->setContinuationPoint_API(point);
    point->release();
}

inline void browse(QxServerBrowseRequest* request, unsigned int max) {
    if (QxStatusIsBad(request->getStatusCode_API())) return;
    QxServerBaseNode* node = nullptr;
    if (QxStatusIsBad(request->getNodeToBrowse_API(&node))) {
        request->setStatusCode_API(QxStatus(OpcUa_BadNodeIdUnknown));
        return;
    }
    browseStep(request, node, request->getBrowseDirection_API(), max, 0, nullptr);
    node->release();
}

inline void browseNext(QxServerBrowseNextRequest* request) {
    QxServerBrowseContinuationPoint* point = nullptr;
    if (QxStatusIsBad(request->getStatusCode_API()) || QxStatusIsBad(request->getContinuationPoint_API(&point)))
        return;
    const unsigned char* context = nullptr;
    QxServerBaseNode* node = nullptr;
    if (point->getContext_API(&context) == 4 && !QxStatusIsBad(point->getNodeToBrowse_API(&node))) {
        const unsigned int offset =
            context[0] | (context[1] << 8) | (context[2] << 16) | (static_cast<unsigned int>(context[3]) << 24);
        browseStep(request, node, point->getBrowseDirection_API(), point->getRequestedMaxReferencesPerNode_API(),
                   offset, point);
        node->release();
    } else {
        request->setStatusCode_API(QxStatus(OpcUa_BadNodeIdUnknown));
        request->deleteContinuationPoint_API();
    }
    point->release();
}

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
