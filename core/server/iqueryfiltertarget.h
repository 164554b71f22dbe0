/* What the content filter evaluator asks of the thing it filters: an event
 * (IContentFilterTarget) or, for the Query service, a node
 * (IQueryFilterTarget). */
#ifndef IQUERYFILTERTARGET_H_
#define IQUERYFILTERTARGET_H_

#include <list>

#include "core/server/addressspaceenums.h"
#include "qx_types.h"
#include "refcounted.h"

class NodeIdStruct;
class QualifiedNameStruct;
class ValueStruct;
class RelativePathStruct;
class QxServerBaseNode;
class ServerReferenceFindData;

class IContentFilterTarget {
public:
    virtual ~IContentFilterTarget() {}
    virtual tagEnumStatusCode getTypeDefinitionId(NodeIdStruct* typeId) const = 0;
    // The attribute of the node reached from here by the browse names.
    virtual tagEnumStatusCode getAttributeValue(const QualifiedNameStruct* names, unsigned int count,
                                                tagEnumAttributeId attributeId, ValueStruct* value) const = 0;
};

class IQueryFilterTarget : public IContentFilterTarget {
public:
    ~IQueryFilterTarget() override {}
    virtual const NodeIdStruct* getNodeIdAddress2() const = 0;
    virtual tagEnumStatusCode translateBrowsePath(const RelativePathStruct& path,
                                                  std::list<KwCmnPointer<QxServerBaseNode>>& targets) const = 0;
    virtual QxServerBaseNode* simpleTranslateBrowsePath(const QualifiedNameStruct* names,
                                                        unsigned int count) const = 0;
    virtual tagEnumStatusCode findFirstNode(tagEnumBrowseDirection direction, const NodeIdStruct* referenceTypeId,
                                            bool includeSubtypes, unsigned int nodeClassMask,
                                            ServerReferenceFindData* findData) const = 0;
    virtual tagEnumStatusCode findNextNode(ServerReferenceFindData* findData) const = 0;
};

#endif
