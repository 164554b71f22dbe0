/* Views of a node that the NodeSet2 import reads, one class per node class,
 * handed to AddressSpaceRoot::onImportDuplicateNode, the application's
 * decision about a node that exists already. Each is bound to the parsed
 * record of the node (never owned, never copied) and reads it through the
 * library; the views it hands out point into that record. A description and
 * every view taken from it are valid only while the decision runs: an
 * application that keeps a value copies it into an owning object (a NodeId
 * from getNodeId(), ...). Namespace indexes seen through the views are the
 * server's. The class the import hands over is the one of the record's node
 * class (getExpectedNodeClass); a dynamic_cast reaches its own members. */
#ifndef VELQUIN_SERVER_IMPORTDESCRIPTIONS_H_
#define VELQUIN_SERVER_IMPORTDESCRIPTIONS_H_

#include <vector>

#include "../common.h"
#include "../values/expandednodeid.h"
#include "../values/innervalue.h"
#include "../values/localizedtext.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../velquinbase.h"

namespace Velquin {
namespace Server {
namespace NodeSet2Import {

// One parsed reference of a node: target, reference type and direction as the file writes them.
class OSTRIK_EXPORT ImportReferenceDescription {
public:
    ImportReferenceDescription();
    virtual ~ImportReferenceDescription();
    ImportReferenceDescription(const ImportReferenceDescription&) = default;
    // Assigning a view writes through it into the record: a description is never assigned.
    ImportReferenceDescription& operator=(const ImportReferenceDescription&) = delete;

    virtual void* getInternHandle() const { return m_reference; }
    // Views reference (a parsed reference record, never owned) and binds the two views to it.
    void initInner(void* reference);
    const IExpandedNodeId* getNodeId() const { return &m_nodeId; }
    const IExpandedNodeId* getReferenceTypeId() const { return &m_referenceTypeId; }
    // False when unbound.
    bool isForward() const;

private:
    void* m_reference;
    InnerExpandedNodeId m_nodeId;
    InnerExpandedNodeId m_referenceTypeId;
};

class OSTRIK_EXPORT ImportUANodeDescription {
public:
    ImportUANodeDescription();
    virtual ~ImportUANodeDescription();
    ImportUANodeDescription(const ImportUANodeDescription&) = delete;
    ImportUANodeDescription& operator=(const ImportUANodeDescription&) = delete;

    // The parsed record viewed.
    virtual void* getInternHandle() const { return m_parserContext; }
    void* getParserContext() const { return m_parserContext; }
    // Binds the description to parserContext (null unbinds) and binds its views.
    void initInner(void* parserContext);
    // The node class of the record's element; 0 for an unbound view or a record of no node.
    unsigned int getNodeClass() const;
    const INodeId* getNodeId() const { return &m_nodeId; }
    const IQualifiedName* getBrowseName() const { return &m_browseName; }
    const ILocalizedText* getDisplayName() const { return &m_displayName; }
    const ILocalizedText* getDescription() const { return &m_description; }
    unsigned int getWriteMask() const;
    unsigned int getUserWriteMask() const;
    // The record's references in document order.
    const std::vector<ImportReferenceDescription>& getReferences() const { return m_references; }
    // The node class this view is for (1 Object ... 128 View).
    virtual unsigned int getExpectedNodeClass() const = 0;

protected:
    // Binds the views to the record's fields; a subclass runs the base's first.
    virtual void initMembers();

private:
    void* m_parserContext;
    InnerQualifiedName m_browseName;
    InnerLocalizedText m_displayName;
    InnerNodeId m_nodeId;
    InnerLocalizedText m_description;
    std::vector<ImportReferenceDescription> m_references;
};

class OSTRIK_EXPORT ImportUAObjectDescription : public ImportUANodeDescription {
public:
    ~ImportUAObjectDescription() override;
    unsigned int getExpectedNodeClass() const override { return 1; }
    const INodeId* getParentNodeId() const { return &m_parentNodeId; }
    unsigned char getEventNotifier() const;

protected:
    void initMembers() override;

private:
    InnerNodeId m_parentNodeId;
};

class OSTRIK_EXPORT ImportUAVariableDescription : public ImportUANodeDescription {
public:
    ~ImportUAVariableDescription() override;
    unsigned int getExpectedNodeClass() const override { return 2; }
    const INodeId* getParentNodeId() const { return &m_parentNodeId; }
    const INodeId* getDataType() const { return &m_dataType; }
    const IValue* getValue() const { return &m_value; }
    int getValueRank() const;
    // A copy of the record's array dimensions; empty when there are none.
    std::vector<unsigned int> getArrayDimensions() const;
    unsigned char getAccessLevel() const;
    unsigned char getUserAccessLevel() const;
    double getMinimumSamplingInterval() const;
    bool isHistorizing() const;

protected:
    void initMembers() override;

private:
    InnerNodeId m_parentNodeId;
    InnerNodeId m_dataType;
    InnerValue m_value;
};

class OSTRIK_EXPORT ImportUAMethodDescription : public ImportUANodeDescription {
public:
    ~ImportUAMethodDescription() override;
    unsigned int getExpectedNodeClass() const override { return 4; }
    const INodeId* getParentNodeId() const { return &m_parentNodeId; }
    bool isExecutable() const;
    bool isUserExecutable() const;

protected:
    void initMembers() override;

private:
    InnerNodeId m_parentNodeId;
};

class OSTRIK_EXPORT ImportUAViewDescription : public ImportUANodeDescription {
public:
    ~ImportUAViewDescription() override;
    unsigned int getExpectedNodeClass() const override { return 128; }
    const INodeId* getParentNodeId() const { return &m_parentNodeId; }
    bool containsNoLoops() const;

protected:
    void initMembers() override;

private:
    InnerNodeId m_parentNodeId;
};

class OSTRIK_EXPORT ImportUAObjectTypeDescription : public ImportUANodeDescription {
public:
    ~ImportUAObjectTypeDescription() override;
    unsigned int getExpectedNodeClass() const override { return 8; }
    bool isAbstract() const;
};

class OSTRIK_EXPORT ImportUAVariableTypeDescription : public ImportUANodeDescription {
public:
    ~ImportUAVariableTypeDescription() override;
    unsigned int getExpectedNodeClass() const override { return 16; }
    bool isAbstract() const;
    const INodeId* getDataType() const { return &m_dataType; }
    const IValue* getValue() const { return &m_value; }
    int getValueRank() const;
    std::vector<unsigned int> getArrayDimensions() const;

protected:
    void initMembers() override;

private:
    InnerNodeId m_dataType;
    InnerValue m_value;
};

class OSTRIK_EXPORT ImportUAReferenceTypeDescription : public ImportUANodeDescription {
public:
    ~ImportUAReferenceTypeDescription() override;
    unsigned int getExpectedNodeClass() const override { return 32; }
    bool isAbstract() const;
    bool isSymmetric() const;
    const ILocalizedText* getInverseName() const { return &m_inverseName; }

protected:
    void initMembers() override;

private:
    InnerLocalizedText m_inverseName;
};

class OSTRIK_EXPORT ImportUADataTypeDescription : public ImportUANodeDescription {
public:
    ~ImportUADataTypeDescription() override;
    unsigned int getExpectedNodeClass() const override { return 64; }
    bool isAbstract() const;
};

}  // namespace NodeSet2Import
}  // namespace Server
}  // namespace Velquin

#endif
