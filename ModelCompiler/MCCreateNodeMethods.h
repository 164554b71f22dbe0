/* The model designer's methods that create and change nodes, and what they
 * share: attribute arguments (their descriptors are the "attr" rows of the
 * method table), the namespace checks, GetExtensions and SetExtensions,
 * CreateInstance, the three type creation methods and CreateMethod. A
 * creating method checks everything before the application decides, creates
 * nothing when a check or the decision refuses, and removes what it made (the
 * node with its members) when a step after the node's creation fails. */
#ifndef MODELCOMPILER_MCCREATENODEMETHODS_H_
#define MODELCOMPILER_MCCREATENODEMETHODS_H_

#include <string>
#include <vector>

#include "ModelCompiler/ModelCompilerRoot.h"
#include "api/value.h"
#include "api/values/bytestring.h"
#include "api/values/qualifiedname.h"

namespace Velquin {
namespace Server {
namespace ModelDesigner {

// The descriptor of one attribute argument: its row of the method table.
using ArgumentInfoType = MethodArgumentRow;

/* Tests count attribute arguments against their descriptors and collects
 * the non-null ones (a null NodeId or QualifiedName counts as null) as
 * parallel lists of attribute ids and values; appends one result per
 * argument: Good, or BadTypeMismatch for a mistyped one, which is left out. */
void extractAttributes(const Value* values, unsigned long count, const ArgumentInfoType* infos,
                       std::vector<unsigned int>& attributeIds, std::vector<Value>& attributeValues,
                       std::vector<tagEnumStatusCode>& inputArgumentResults);

// 0 when the server's namespace table has the index; 16 otherwise.
unsigned int isNamespaceIndexValid(unsigned short namespaceIndex);
unsigned int isQualifiedNameNamespaceValid(QualifiedName name);
unsigned int isNodeIdNamespaceValid(NodeId id);

// Makes an Object or Variable instance of a type below a parent.
class CreateInstanceMethod : public ModelDesignerMethod {
public:
    explicit CreateInstanceMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    tagEnumStatusCode argumentResult(size_t index, const Value& value, bool& refuses) const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

// Makes a subtype of an existing type of the method's node class (8, 16 or 32).
class CreateTypeMethod : public ModelDesignerMethod {
public:
    CreateTypeMethod(const MethodRow& row, unsigned int typeNodeClass)
        : ModelDesignerMethod(row), m_typeNodeClass(typeNodeClass) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;

private:
    const unsigned int m_typeNodeClass;
};

class CreateObjectTypeMethod : public CreateTypeMethod {
public:
    explicit CreateObjectTypeMethod(const MethodRow& row) : CreateTypeMethod(row, 8) {}
};
class CreateVariableTypeMethod : public CreateTypeMethod {
public:
    explicit CreateVariableTypeMethod(const MethodRow& row) : CreateTypeMethod(row, 16) {}
};
class CreateReferenceTypeMethod : public CreateTypeMethod {
public:
    explicit CreateReferenceTypeMethod(const MethodRow& row) : CreateTypeMethod(row, 32) {}
};

// Makes a Method below an Object or ObjectType, with empty InputArguments and OutputArguments when asked.
class CreateMethodMethod : public ModelDesignerMethod {
public:
    explicit CreateMethodMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

/* Whether an extension entry is a well-formed XML fragment (the inner XML
 * of one element): parsed without network access, entity expansion or a
 * document type. */
bool isWellFormedXmlFragment(const ByteString& fragment);

// Reads the extensions of one node; writes no LastAction line.
class GetExtensionsMethod : public ModelDesignerMethod {
public:
    explicit GetExtensionsMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    unsigned int missingArgumentsStatus() const override;
    bool writesLastAction() const override { return false; }
    // An unknown node: 18, before the application is asked.
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

// Replaces the extensions of one node; an entry that is not well-formed XML refuses the call.
class SetExtensionsMethod : public ModelDesignerMethod {
public:
    explicit SetExtensionsMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    unsigned int missingArgumentsStatus() const override;
    bool acceptsArgument(size_t index, const Value& value) const override;
    // An unknown node: 18, before the application is asked.
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

/* Adds a reference of a type from a source to a target. A new modelling rule
 * replaces the source's old ones; a new hierarchical reference replaces one
 * the source already has to the target. The replaced references are put back
 * when the call fails after taking them. A reference between two protected
 * nodes is refused (27): it would change the server's own model. */
class AddReferenceMethod : public ModelDesignerMethod {
public:
    explicit AddReferenceMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

/* Removes a reference that does not carry the model's structure (no
 * hierarchical child, type definition or modelling rule). A source left
 * without references leaves the address space; a source of a protected
 * namespace is never left so (27). */
class RemoveReferenceMethod : public ModelDesignerMethod {
public:
    explicit RemoveReferenceMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

/* Writes the non-null attribute arguments into an existing node past its
 * WriteMask; an attribute it cannot write, or one the server adapted, is a
 * warning in Results and the call still succeeds. The server's own nodes
 * are not rewritten (27). */
class ModifyAttributesMethod : public ModelDesignerMethod {
public:
    explicit ModifyAttributesMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

/* Moves a node from one parent to another: every reference between the node
 * and its source parent, in either direction, moves to the target parent.
 * Refused before anything changes: a protected node (27), and a target
 * parent that is the node itself or lies below it (32), which would cut the
 * node's tree off the address space. */
class MoveNodeMethod : public ModelDesignerMethod {
public:
    explicit MoveNodeMethod(const MethodRow& row) : ModelDesignerMethod(row) {}

protected:
    std::vector<Value> initialOutputs() const override;
    unsigned int argumentErrorStatus() const override;
    tagEnumStatusCode argumentResult(size_t index, const Value& value, bool& refuses) const override;
    void check(Call& call) override;
    void act(Call& call) override;
    std::string failureMessage(const Call& call) const override;
};

}  // namespace ModelDesigner
}  // namespace Server
}  // namespace Velquin

#endif
