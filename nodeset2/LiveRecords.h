/* The parsed records that are alive: every node record (XmlParserContext)
 * and every parsed reference (ReferenceStruct) enters this set when it is
 * made and leaves it when it is destroyed, so that the flat accessors can
 * tell a record the application hands back from any other address without
 * reading it: a freed record, another object, or a record of the other kind
 * is refused before anything of it is touched.
 *
 * Lock: one leaf mutex around the set; nothing is called under it. A
 * record that could not enter (no memory for the entry) is simply refused
 * by the accessors. Liveness is all the set tells: a record is its
 * importer's, read by the accessors only while the import's callback runs
 * on the importing thread. Hidden from applications. */
#ifndef NODESET2_LIVERECORDS_H_
#define NODESET2_LIVERECORDS_H_

namespace ModelDesigner {
namespace NodeSet2Import {

enum class RecordKind : unsigned char { Node = 1, Reference = 2 };

void enterLiveRecord(const void* record, RecordKind kind) noexcept;
void leaveLiveRecord(const void* record) noexcept;
// True when record is the address of a live record of that kind; never reads *record.
bool isLiveRecord(const void* record, RecordKind kind) noexcept;

}  // namespace NodeSet2Import
}  // namespace ModelDesigner

#endif
