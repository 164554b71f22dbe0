/* A variable that publishes an OPC Binary type dictionary: its core object
 * owns one dictionary of data type descriptions, and once registered its
 * value is the dictionary's XML document as a ByteString, built again at
 * every description added or removed (the DataType nodes name the
 * dictionary variable by NodeId). Registration also makes it a component
 * of the OPC Binary type system object (ns=0;i=93).
 *
 * The handle pattern of BaseNode (basenode.h), without the (bool) form. */
#ifndef VELQUIN_SERVER_DICTIONARYVARIABLE_H_
#define VELQUIN_SERVER_DICTIONARYVARIABLE_H_

#include <string>

#include "variable.h"
#include "../common.h"
#include <ostrikua/types.h>

namespace Velquin {
namespace Server {

class OSTRIK_EXPORT DictionaryVariable : public Variable {
public:
    DictionaryVariable();
    // The twin of the core object handle.
    explicit DictionaryVariable(void* handle);
    ~DictionaryVariable() override;
    static ObjectPointer<DictionaryVariable> create();

    // Null: the DataTypeDictionaryType.
    tagEnumStatusCode init(const INodeId* typeDefinitionId) override;

    /* Registers the dictionary with the address space under the variable's
     * NodeId and builds the value; the variable becomes a readable scalar
     * ByteString. A second registration: BadInvalidState; another node
     * with this NodeId: BadNodeIdExists; a namespace index the namespace
     * table lacks: BadNodeIdInvalid; no OPC Binary type system object:
     * BadNodeIdUnknown. A failed registration leaves the dictionary
     * unregistered. */
    tagEnumStatusCode registerDictionary();
    bool isRegistered() const;

    // The String value of the "NamespaceUri" (or "DataTypeVersion") property; empty when there is none.
    std::string getNamespaceUri() const;
    std::string getDataTypeVersion() const;
    /* Makes the NamespaceUri property with that NodeId, holding the
     * namespace table's URI at the index of this variable's NodeId (none:
     * BadNodeIdInvalid; no table: BadInternalError). An existing property
     * of that name is replaced only once the new one stands: a failure
     * keeps the old one and leaves nothing of the new. The same NodeId as
     * the existing property's: its value is written in place. */
    tagEnumStatusCode addNamespaceUri(const INodeId& nodeId);
    // As addNamespaceUri, the DataTypeVersion property with the text version.
    tagEnumStatusCode addDataTypeVersion(const INodeId& nodeId, const std::string& version);
    // Writes the existing DataTypeVersion property; none: BadNodeIdUnknown, nothing made.
    tagEnumStatusCode setDataTypeVersion(const std::string& version);

private:
    tagEnumStatusCode replaceProperty(const INodeId& nodeId, const char* name, const std::string& value);
};

}  // namespace Server
}  // namespace Velquin

#endif
