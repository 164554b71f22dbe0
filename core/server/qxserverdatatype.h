/* A DataType node of the server's address space. What exists of it so far
 * is the answer to which built-in type stands for a data type, taken from
 * the server's type hierarchy (g_TypesDependencyMap). */
#ifndef QXSERVERDATATYPE_H_
#define QXSERVERDATATYPE_H_

#include "core/server/qxserverbasenode.h"
#include "ostrik_export.h"

class OSTRIK_EXPORT QxServerDataType : public QxServerBaseNode {
public:
    QxServerDataType() : QxServerBaseNode(64) {}
    ~QxServerDataType() override {}

    /* Under m_typeDependencyMapSync, walks from the data type up its
     * supertypes to the first namespace-0 numeric id that decides:
     * BaseDataType answers 0, Enumeration Int32, a type that ValueStruct
     * holds directly itself. A type missing from the hierarchy (or a loop
     * in it) answers 0; so do Structure and every structured type. */
    static unsigned int getEncodeableType(const NodeIdStruct* dataTypeId);
};

#endif
