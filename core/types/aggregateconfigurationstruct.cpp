/*
 * Converts the aggregate configuration record to and from the stack's structure, and copies,
 * empties and orders the certificate store record. The first holds five plain bytes, so its
 * conversions cannot run out of memory and answer Good; its extension object is built by handing
 * get() to UaHelper::WrapEncodeable. The second owns four C strings, so copy construction and
 * assignment both go through set(), which clears the record, copies the strings and empties the
 * record again if a copy fails. Both compare() methods stop at the first field that differs.
 */
#include "aggregateconfigurationstruct.h"

#include "nalto_stringstream.h"
#include "structcompare.h"
#include "structhelpers.h"
#include "uahelper.h"

tagEnumStatusCode AggregateConfigurationStruct::set(const OpcUa_AggregateConfiguration& source) {
    // A nonzero stack boolean is stored as 1, because compare() looks at the bytes: true given as
    // 255 in one structure and as 1 in another must end up equal.
    m_useServerCapabilitiesDefaults = source.UseServerCapabilitiesDefaults ? 1 : 0;
    m_treatUncertainAsBad = source.TreatUncertainAsBad ? 1 : 0;
    m_percentDataBad = source.PercentDataBad;
    m_percentDataGood = source.PercentDataGood;
    m_useSlopedExtrapolation = source.UseSlopedExtrapolation ? 1 : 0;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode AggregateConfigurationStruct::get(OpcUa_AggregateConfiguration& target) const {
    OpcUa_AggregateConfiguration_Clear(&target);
    target.UseServerCapabilitiesDefaults = m_useServerCapabilitiesDefaults;
    target.TreatUncertainAsBad = m_treatUncertainAsBad;
    target.PercentDataBad = m_percentDataBad;
    target.PercentDataGood = m_percentDataGood;
    target.UseSlopedExtrapolation = m_useSlopedExtrapolation;
    return QxStatus(OpcUa_Good);
}

tagEnumStatusCode AggregateConfigurationStruct::getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const {
    // The cast in the lambda relies on the encodeable type passed beside it: both must name the
    // same structure, or get() would write its fields into memory laid out differently.
    return UaHelper::WrapEncodeable(target, EncodingId, OpcUa_AggregateConfiguration_EncodeableType,
                                    [&](void* r) { return get(*static_cast<OpcUa_AggregateConfiguration*>(r)); });
}

// A null other counts as smaller than this record. Otherwise the first difference decides: with
// bad/good percentages of 100/50 here and 100/80 there, and equal flags before them, the good
// percentages give the result and the extrapolation flag is not reached.
int AggregateConfigurationStruct::compare(const AggregateConfigurationStruct* other) const {
    if (other == nullptr) return 1;
    int result = StructCompare::Value(m_useServerCapabilitiesDefaults, other->m_useServerCapabilitiesDefaults);
    if (result == 0) result = StructCompare::Value(m_treatUncertainAsBad, other->m_treatUncertainAsBad);
    if (result == 0) result = StructCompare::Value(m_percentDataBad, other->m_percentDataBad);
    if (result == 0) result = StructCompare::Value(m_percentDataGood, other->m_percentDataGood);
    if (result == 0) result = StructCompare::Value(m_useSlopedExtrapolation, other->m_useSlopedExtrapolation);
    return result;
}

PkiStoreConfigurationStruct::PkiStoreConfigurationStruct(const PkiStoreConfigurationStruct& other)
    : PkiStoreConfigurationStruct() {
    set(other);
}

// The status of set() is dropped here, so a failed copy shows only as an empty record; call set()
// directly where the failure matters.
PkiStoreConfigurationStruct& PkiStoreConfigurationStruct::operator=(const PkiStoreConfigurationStruct& other) {
    set(other);
    return *this;
}

void PkiStoreConfigurationStruct::clear() {
    StructHelpers::ReleaseString(m_certificateTrustListLocation);
    StructHelpers::ReleaseString(m_issuerCertificateListLocation);
    StructHelpers::ReleaseString(m_certificateRevocationListLocation);
    StructHelpers::ReleaseString(m_rejectedCertificateLocation);
    m_suppressedCertificateChecks = 0;
    m_revocationCheckOptions = 0;
    m_allowProxyCertificates = 0;
    m_checkSelfSignedSignature = 0;
    m_checkUrlMatch = 0;
}

tagEnumStatusCode PkiStoreConfigurationStruct::set(const PkiStoreConfigurationStruct& other) {
    // Without this check clear() would release the strings of the very record that is about to be
    // copied.
    if (&other == this) return QxStatus(OpcUa_Good);
    clear();
    tagEnumStatusCode status =
        StructHelpers::CopyString(m_certificateTrustListLocation, other.m_certificateTrustListLocation);
    if (!QxStatusIsBad(status))
        status = StructHelpers::CopyString(m_issuerCertificateListLocation, other.m_issuerCertificateListLocation);
    if (!QxStatusIsBad(status))
        status =
            StructHelpers::CopyString(m_certificateRevocationListLocation, other.m_certificateRevocationListLocation);
    if (!QxStatusIsBad(status))
        status = StructHelpers::CopyString(m_rejectedCertificateLocation, other.m_rejectedCertificateLocation);
    // The copy is all or nothing: if the third string fails, the two already copied are released
    // too. The plain fields below are taken over only once the strings are in place.
    if (QxStatusIsBad(status)) {
        clear();
        return status;
    }
    m_suppressedCertificateChecks = other.m_suppressedCertificateChecks;
    m_revocationCheckOptions = other.m_revocationCheckOptions;
    m_allowProxyCertificates = other.m_allowProxyCertificates;
    m_checkSelfSignedSignature = other.m_checkSelfSignedSignature;
    m_checkUrlMatch = other.m_checkUrlMatch;
    return status;
}

// The four locations are compared before the numeric settings, so two records that differ in both
// are ordered by location. A new field must be added here as well as in clear() and set().
int PkiStoreConfigurationStruct::compare(const PkiStoreConfigurationStruct* other) const {
    if (other == nullptr) return 1;
    int result = NaltoUtil::StringUtils::compare(m_certificateTrustListLocation, other->m_certificateTrustListLocation);
    if (result == 0)
        result =
            NaltoUtil::StringUtils::compare(m_issuerCertificateListLocation, other->m_issuerCertificateListLocation);
    if (result == 0)
        result = NaltoUtil::StringUtils::compare(m_certificateRevocationListLocation,
                                                 other->m_certificateRevocationListLocation);
    if (result == 0)
        result = NaltoUtil::StringUtils::compare(m_rejectedCertificateLocation, other->m_rejectedCertificateLocation);
    if (result == 0) result = StructCompare::Value(m_suppressedCertificateChecks, other->m_suppressedCertificateChecks);
    if (result == 0) result = StructCompare::Value(m_revocationCheckOptions, other->m_revocationCheckOptions);
    if (result == 0) result = StructCompare::Value(m_allowProxyCertificates, other->m_allowProxyCertificates);
    if (result == 0) result = StructCompare::Value(m_checkSelfSignedSignature, other->m_checkSelfSignedSignature);
    if (result == 0) result = StructCompare::Value(m_checkUrlMatch, other->m_checkUrlMatch);
    return result;
}
