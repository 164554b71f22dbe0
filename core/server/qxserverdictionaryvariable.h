/* The Variable node that publishes one of the server's type dictionaries:
 * an instance of DataTypeDictionaryType under the "OPC Binary" type system
 * whose value is the dictionary's binary type dictionary XML as a
 * ByteString, rewritten whenever the dictionary gains or loses a
 * description. The variable makes its dictionary and marks it as a server
 * dictionary; the mark stays for the variable's whole life. */
#ifndef QXSERVERDICTIONARYVARIABLE_H_
#define QXSERVERDICTIONARYVARIABLE_H_

#include <string>

#include "core/server/qxservervariable.h"
#include "core/types/datavaluestruct.h"
// Complete here: getDictionary() copies a counted pointer to it inline.
#include "core/types/qxdictionary.h"
#include "ostrik_export.h"
#include "qx_types.h"

class OSTRIK_EXPORT QxServerDictionaryVariable : public QxServerVariable {
public:
    QxServerDictionaryVariable();
    // For the public twin: the class code of a plain variable.
    explicit QxServerDictionaryVariable(void* twin);
    // Takes the dictionary out of the address space root.
    ~QxServerDictionaryVariable() override;

    tagEnumApiClassType getApiObjectType() const override { return ApiClassType_ServerDictionaryVariable; }
    bool isOfType(tagEnumApiClassType type) const override {
        return type == ApiClassType_ServerDictionaryVariable || QxServerVariable::isOfType(type);
    }
    // DataTypeDictionaryType when no type is given.
    tagEnumStatusCode init_API(NodeIdStruct* typeDefinition) override;

    /* Makes the node a ByteString scalar, readable, of DataTypeDictionaryType
     * unless typed already; inserts it when its NodeId is not in the index;
     * gives the dictionary the NodeId and the namespace's URI, registers it
     * with the root, writes the value and hangs the node under "OPC Binary".
     * BadInvalidState when registered already (nothing changes),
     * BadNodeIdExists for a NodeId of another node, BadNodeIdInvalid for a
     * namespace the table lacks, BadNodeIdUnknown without "OPC Binary". A
     * failure removes a node this call inserted, clears the dictionary and
     * takes it out of the root again. */
    tagEnumStatusCode registerDictionary_API();
    // Whether the root holds this variable's dictionary under its NodeId.
    bool isRegistered_API();

    /* The old way in: the variable takes the NodeId; its dictionary is
     * cleared and takes the NodeId as its id and the namespace URI; both are
     * registered with the address space root (the dictionary in its list,
     * the variable as a node). The first bad status is answered. */
    tagEnumStatusCode initialize(const NodeIdStruct& nodeId, const std::string& namespaceUri);
    KwCmnPointer<QxDictionary> getDictionary() const { return m_dictionary; }

    /* Writes the dictionary's XML as the value, both time stamps one reading
     * of now. A failure of the XML is answered at once and the value stays
     * as it was; otherwise the status of setDataValue_API. */
    tagEnumStatusCode updateValue();

    using QxServerVariable::getDataValue;
    // The variable's value with its status and time stamps.
    tagEnumStatusCode getDataValue(DataValueStruct& out) const { return getValue(&out); }

private:
    KwCmnPointer<QxDictionary> m_dictionary;
};

#endif
