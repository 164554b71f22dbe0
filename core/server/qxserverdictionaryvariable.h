/* The Variable node that publishes one of the server's type dictionaries:
 * its value is the dictionary's binary type dictionary XML as a ByteString,
 * rewritten whenever the dictionary gains or loses a description. The
 * variable makes its dictionary and flags it as a server dictionary. */
#ifndef QXSERVERDICTIONARYVARIABLE_H_
#define QXSERVERDICTIONARYVARIABLE_H_

#include <string>

#include "core/server/qxserverbasenode.h"
#include "core/types/datavaluestruct.h"
#include "nalto_sync.h"
#include "ostrik_export.h"
#include "qx_types.h"

class QxDictionary;

class OSTRIK_EXPORT QxServerDictionaryVariable : public QxServerBaseNode {
public:
    QxServerDictionaryVariable();
    ~QxServerDictionaryVariable() override;

    /* The variable takes the NodeId; its dictionary is cleared and takes the
     * NodeId as its id and the namespace URI; both are registered with the
     * address space root (the dictionary in its list, the variable as a
     * node). The first bad status is answered. */
    tagEnumStatusCode initialize(const NodeIdStruct& nodeId, const std::string& namespaceUri);
    KwCmnPointer<QxDictionary> getDictionary() const { return m_dictionary; }

    /* Writes the dictionary's XML as the value, both time stamps now. A
     * failure of the XML is answered at once and the value stays as it was;
     * otherwise the status of setDataValue_API. */
    tagEnumStatusCode updateValue();

    // The variable's value with its status and time stamps; BadInvalidArgument for null.
    virtual tagEnumStatusCode setDataValue_API(const DataValueStruct* value);
    tagEnumStatusCode getDataValue(DataValueStruct& out) const;

private:
    KwCmnPointer<QxDictionary> m_dictionary;
    mutable NaltoUtil::Sync m_valueSync;
    DataValueStruct m_dataValue;
};

#endif
