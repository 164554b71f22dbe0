/*
 * Gives access to the signature bytes in two ways: the owning class works through a member view,
 * the inner class through flat field functions on the viewed record.
 */
#include "api/values/signaturedata.h"

#include "capi/QxFields.h"
#include "opcua_statuscodes.h"
#include "qx_memory.h"

namespace Velquin {

ByteString SignatureData::getSignature() const { return ByteString(&m_signatureView); }

tagEnumStatusCode SignatureData::setSignature(const ByteString& value) { return m_signatureView.set(value); }

// The view copies the bytes out of the viewed record; unbound, it reads none.
ByteString InnerSignatureData::getSignature() const {
    ByteString out;
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    if (QxBSignatureDataGetSignature(record(), &length, &bytes) == OpcUa_Good && bytes != nullptr) {
        out.init(length, bytes);
    }
    // Released only after init has copied the bytes; a failed read skips the copy and returns an
    // empty ByteString.
    QxFreeMemory(bytes);
    return out;
}

tagEnumStatusCode InnerSignatureData::setSignature(const ByteString& value) {
    return QxStatus(QxBSignatureDataSetSignature(record(), value.getSize(), value.getDataPointer()));
}

}  // namespace Velquin
