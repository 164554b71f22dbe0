/*
 * Converts signatures and signed certificates between the core's own records, the stack's
 * structures and extension objects, and gives both records a total order. Each set() clears the
 * record before filling it, and each get() into a stack structure clears that structure first.
 * getOpcUaExtensionObject() reuses the matching get() as the callback that fills the wrapped body.
 * SignedSoftwareCertificateStruct undoes a partly failed conversion, so its callers see either
 * both byte strings or neither.
 */
#include "signaturedatastruct.h"

#include "nalto_stringstream.h"
#include "structhelpers.h"
#include "uahelper.h"

// Delegates to the default constructor first, because set() calls clear(), which frees m_algorithm
// and therefore needs it to be null rather than unset.
SignatureDataStruct::SignatureDataStruct(const SignatureDataStruct& other) : SignatureDataStruct() { set(other); }

// The operator returns the record itself, so the status of the copy is not passed on; set() is the
// call that answers it.
SignatureDataStruct& SignatureDataStruct::operator=(const SignatureDataStruct& other) {
    set(other);
    return *this;
}

void SignatureDataStruct::clear() {
    m_signature.clear();
    StructHelpers::ReleaseString(m_algorithm);
}

tagEnumStatusCode SignatureDataStruct::set(const SignatureDataStruct& other) {
    // Without this check clear() would wipe the source before it is copied.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    m_signature.set(other.m_signature);
    return StructHelpers::CopyString(m_algorithm, other.m_algorithm);
}

tagEnumStatusCode SignatureDataStruct::set(const OpcUa_SignatureData& source) {
    clear();
    m_signature.set(source.Signature);
    // A null stack string is not an error: m_algorithm keeps the null that clear() gave it,
    // distinct from an empty text.
    if (OpcUa_String_IsNull(&source.Algorithm)) return QxStatus(OpcUa_Good);
    // Any conversion failure is answered as the general OpcUa_Bad, not with the helper's own code.
    if (QxStatusIsBad(UaHelper::OpcUa_StringToQxString(m_algorithm, &source.Algorithm))) return QxStatus(OpcUa_Bad);
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode SignatureDataStruct::get(OpcUa_SignatureData& target) const {
    // The clear releases what target holds, so the caller must pass an initialised structure, not
    // raw memory.
    OpcUa_SignatureData_Clear(&target);
    m_signature.get(target.Signature);
    if (m_algorithm == nullptr) return QxStatus(OpcUa_Good);
    const tagEnumStatusCode status = UaHelper::SetUtf8OpcUa_String(&target.Algorithm, m_algorithm);
    // The signature is already in target here; emptying it spares the caller a half-filled
    // structure. The status was saved before, so the cause is still answered.
    if (QxStatusIsBad(status)) OpcUa_SignatureData_Clear(&target);
    return status;
}

tagEnumStatusCode SignatureDataStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    // The callback gets an untyped record and casts it, so the encodeable type passed here and the
    // type in the cast must stay the same.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_SignatureData_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_SignatureData*>(r)); });
}

int SignatureDataStruct::compare(const SignatureDataStruct* other) const {
    // A missing record sorts before every present one.
    if (other == nullptr) return 1;
    const int result = m_signature.compare(other->m_signature);
    if (result != 0) return result;
    return NaltoUtil::StringUtils::compare(m_algorithm, other->m_algorithm);
}

// CopyString duplicates text before it frees the old value, so text may point into m_algorithm
// itself; null makes the algorithm absent.
tagEnumStatusCode SignatureDataStruct::setAlgorithm(const char* text) {
    return StructHelpers::CopyString(m_algorithm, text);
}

void SignedSoftwareCertificateStruct::clear() {
    m_certificateData.clear();
    m_signature.clear();
}

tagEnumStatusCode SignedSoftwareCertificateStruct::set(const SignedSoftwareCertificateStruct& other) {
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status = m_certificateData.set(other.m_certificateData);
    // The signature is tried only after the certificate data went well. If the signature then
    // fails, the clear() below also drops the certificate bytes already copied, while status keeps
    // the failure.
    if (!QxStatusIsBad(status)) status = m_signature.set(other.m_signature);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode SignedSoftwareCertificateStruct::set(const OpcUa_SignedSoftwareCertificate& source) {
    clear();
    tagEnumStatusCode status = m_certificateData.set(source.CertificateData);
    if (!QxStatusIsBad(status)) status = m_signature.set(source.Signature);
    if (QxStatusIsBad(status)) clear();
    return status;
}

tagEnumStatusCode SignedSoftwareCertificateStruct::get(OpcUa_SignedSoftwareCertificate& target) const {
    OpcUa_SignedSoftwareCertificate_Clear(&target);
    tagEnumStatusCode status = m_certificateData.get(target.CertificateData);
    if (!QxStatusIsBad(status)) status = m_signature.get(target.Signature);
    // Drops certificate data already written when the signature fails, so a bad status comes with
    // an empty target.
    if (QxStatusIsBad(status)) OpcUa_SignedSoftwareCertificate_Clear(&target);
    return status;
}

tagEnumStatusCode SignedSoftwareCertificateStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_SignedSoftwareCertificate_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_SignedSoftwareCertificate*>(r)); });
}

int SignedSoftwareCertificateStruct::compare(const SignedSoftwareCertificateStruct* other) const {
    if (other == nullptr) return 1;
    // The certificate data decides first; the signature matters only between records with equal
    // certificate data.
    const int result = m_certificateData.compare(other->m_certificateData);
    if (result != 0) return result;
    return m_signature.compare(other->m_signature);
}
