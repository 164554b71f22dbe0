/* An OPC UA DataValue: a value with its status code, two timestamps and their
 * picoseconds. Its users read and write the fields directly. */
#ifndef DATAVALUESTRUCT_H_
#define DATAVALUESTRUCT_H_

#include <string>
#include <vector>

#include "datetimestruct.h"
#include "opcua_builtintypes.h"
#include "opcua_statuscodes.h"
#include "ostrik_export.h"
#include "qx_types.h"
#include "valuestruct.h"

class OSTRIK_EXPORT DataValueStruct {
public:
    DataValueStruct();
    // Copies every field, the merge-texts flag included.
    DataValueStruct(const DataValueStruct& other);
    // Releases the value whatever the merge-texts flag says.
    ~DataValueStruct();
    // set(other): the flag stays.
    DataValueStruct& operator=(const DataValueStruct& other);

    /* Status, timestamps and picoseconds become 0 and the value is cleared,
     * except a LocalizedText value while the merge-texts flag is set: the
     * server's variables keep their translations. The record stays usable. */
    tagEnumStatusCode clear();

    /* Deep copy of everything but the flag; the value is copied with this
     * record's own flag as merge flag. Answers the value copy's status. */
    tagEnumStatusCode set(const DataValueStruct& other);
    tagEnumStatusCode get(DataValueStruct& other) const { return other.set(*this); }
    // From the stack record; answers the value conversion's status (the value is then empty).
    tagEnumStatusCode set(const OpcUa_DataValue& source, unsigned int number);
    // Into the stack record (released first); answers the value conversion's status.
    tagEnumStatusCode get(OpcUa_DataValue& target, const std::vector<std::string>& preferredLocales) const;
    /* As get, with the value handed over (ValueStruct::moveTo): on success
     * the value is Null, the status, timestamps and picoseconds kept. */
    tagEnumStatusCode moveTo(OpcUa_DataValue& target, const std::vector<std::string>& preferredLocales);

    /* Status (unsigned), source then server timestamp (64-bit, unsigned),
     * source then server picoseconds, then the value's order. */
    int compare(const DataValueStruct* other) const;
    bool operator==(const DataValueStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const DataValueStruct& other) const { return compare(&other) != 0; }
    bool operator<(const DataValueStruct& other) const { return compare(&other) < 0; }
    bool operator>(const DataValueStruct& other) const { return compare(&other) > 0; }

    tagEnumStatusCode m_statusCode;
    DateTimeStruct m_sourceTimestamp;
    DateTimeStruct m_serverTimestamp;
    unsigned short m_sourcePicoseconds;
    unsigned short m_serverPicoseconds;
    ValueStruct m_value;
    // Set only by the server's variable nodes on the data value of their Value attribute.
    unsigned char m_mergeTexts;

private:
    // The stack record released, then this record's status, timestamps and picoseconds into it.
    void getStatusAndTimestamps(OpcUa_DataValue& target) const;
};

#endif
