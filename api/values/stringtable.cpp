/*
 * Passes the table operations to the core's C functions with the handle that attachCore stored,
 * and turns their numeric results into status codes. The entries live in the core table. Both
 * constructors attach only a non-null core table; without one the handle stays null, and later
 * calls hand that null on to the core.
 */
#include "api/values/stringtable.h"
#include "qx_types.h"

#include "api/stringtransfer.h"
#include "capi/QxDiagnosticInfo.h"
#include "opcua_statuscodes.h"

namespace Velquin {

StringTable::StringTable() {
    void* core = QxBStringTable_Internal_Construct(this, false);
    if (core != nullptr) attachCore(core);
}

StringTable::StringTable(void* coreHandle) {
    if (coreHandle != nullptr) attachCore(coreHandle);
}

StringTable::~StringTable() {}

ObjectPointer<StringTable> StringTable::create() { return ObjectPointer<StringTable>(new StringTable()); }

tagEnumStatusCode StringTable::appendEntry(const std::string& text, int& index) {
    return QxStatus(QxBStringTableAppendEntry(getCoreHandle(), text.c_str(), &index));
}

tagEnumStatusCode StringTable::getEntry(int index, std::string& text) const {
    char* entry = nullptr;
    const tagEnumStatusCode status = QxStatus(QxBStringTableGetEntry(getCoreHandle(), index, &entry));
    if (!QxStatusIsBad(status)) text = getStringFromAllocatedMemory(entry);
    return status;
}

tagEnumStatusCode StringTable::getIndex(const std::string& text, int& index) const {
    return QxStatus(QxBStringTableGetIndex(getCoreHandle(), text.c_str(), &index));
}

tagEnumStatusCode StringTable::getIndex(const std::string& text, unsigned short& index) const {
    int wide = -1;
    const tagEnumStatusCode status = getIndex(text, wide);
    // Written before both checks, so each failure leaves 0 in index. The range test keeps the cast
    // lossless: 65535 passes, while 65536, which the cast would turn into 0, is refused.
    index = 0;
    if (QxStatusIsBad(status)) return status;
    if (wide < 0 || wide > 0xFFFF) return QxStatus(OpcUa_BadInvalidArgument);
    index = static_cast<unsigned short>(wide);
    return status;
}

unsigned int StringTable::getSize() const {
    unsigned int count = 0;
    if (QxStatusIsBad(QxStatus(QxBStringTableGetSize(getCoreHandle(), &count)))) return 0;
    return count;
}

}  // namespace Velquin
