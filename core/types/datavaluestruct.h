/* An OPC UA DataValue: a value with its status code, two timestamps and their
 * picoseconds. Its users read and write the fields directly. */
#ifndef DATAVALUESTRUCT_H_
#define DATAVALUESTRUCT_H_

#include "datetimestruct.h"
#include "ostrik_export.h"
#include "opcua_statuscodes.h"
#include "qx_types.h"
#include "valuestruct.h"

class OSTRIK_EXPORT DataValueStruct {
public:
    DataValueStruct();
    // Releases the value whatever the merge-texts flag says.
    ~DataValueStruct();
    DataValueStruct(const DataValueStruct&) = delete;
    DataValueStruct& operator=(const DataValueStruct&) = delete;

    /* Status, timestamps and picoseconds become 0 and the value is cleared,
     * except a LocalizedText value while the merge-texts flag is set: the
     * server's variables keep their translations. The record stays usable. */
    tagEnumStatusCode clear();

    tagEnumStatusCode m_statusCode;
    DateTimeStruct m_sourceTimestamp;
    DateTimeStruct m_serverTimestamp;
    unsigned short m_sourcePicoseconds;
    unsigned short m_serverPicoseconds;
    ValueStruct m_value;
    // Set only by the server's variable nodes on the data value of their Value attribute.
    unsigned char m_mergeTexts;
};

#endif
