/* The Server object's ServerRedundancy component follows the redundancy mode
 * the application configures: its type, RedundancySupport and, for the
 * non-transparent modes, the ServerUriArray of the redundant set. */
#include <limits.h>

#include <string>

#include "core/server/qxserveraddressspaceroot.h"
#include "core/server/qxserverobject.h"
#include "core/server/qxservervariable.h"
#include "nalto_log.h"
#include "opcua_statuscodes.h"
#include "qx_enumerations.h"
#include "qx_statics.h"

namespace {

// Numeric ids of standard nodes in namespace 0. They fall into two groups: the instance nodes this
// server exposes (2253, 2296, 3709, 11314), and the types and property declarations (2034 to 2040)
// from which those instances are built.
constexpr unsigned int kHasProperty = 46;
constexpr unsigned int kHasComponent = 47;
constexpr unsigned int kServerObject = 2253;
constexpr unsigned int kServerRedundancy = 2296;
constexpr unsigned int kRedundancySupport = 3709;
constexpr unsigned int kServerUriArray = 11314;
constexpr unsigned int kServerRedundancyType = 2034;
constexpr unsigned int kRedundancySupportDeclaration = 2035;
constexpr unsigned int kTransparentRedundancyType = 2036;
constexpr unsigned int kNonTransparentRedundancyType = 2039;
constexpr unsigned int kServerUriArrayDeclaration = 2040;
constexpr unsigned int kHighestMode = 4;  // Transparent; HotAndMirrored (5) and above are not supported

// The same number is needed in two forms: the templates that add nodes take the enum, while
// lookups and type tests take the NodeIdStruct that Ns0 builds.
tagEnumNumericNodeId Num(unsigned int number) { return static_cast<tagEnumNumericNodeId>(number); }

NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

tagEnumStatusCode Failed(const char* why, tagEnumStatusCode status) {
    NALTO_LOG(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core,
              "Error while updating server redundancy configuration: " << why);
    return status;
}

// Mode 0 gives type 2034, mode 4 gives 2036 and modes 1 to 3 share 2039. Whatever is neither 0 nor
// 4 falls through to the non-transparent type, so the caller has to refuse modes above 4 first.
unsigned int RequiredType(unsigned int mode) {
    if (mode == 0) return kServerRedundancyType;
    if (mode == kHighestMode) return kTransparentRedundancyType;
    return kNonTransparentRedundancyType;
}

// The variable with the NodeId, when there is one.
KwCmnPointer<QxServerVariable> VariableOf(QxServerAddressSpaceRoot& root, unsigned int id) {
    const NodeIdStruct nodeId = Ns0(id);
    // The lookup takes no lock itself: the caller must already hold s_LifeTimeSemaphore. A missing
    // node, a node of another class and a failed cast all come back as a null pointer, so callers
    // need a single check.
    KwCmnPointer<QxServerBaseNode> node = root.getNodeInternalNoLock(&nodeId);
    if (node.isNull() || node->getNodeClass_API() != QxNodeClass::Variable) return KwCmnPointer<QxServerVariable>();
    return KwCmnPointer<QxServerVariable>(dynamic_cast<QxServerVariable*>(node.get()));
}

void Write(QxServerVariable& variable, const ValueStruct& value) {
    DataValueStruct dataValue;
    dataValue.m_statusCode = QxStatus(OpcUa_Good);
    dataValue.m_sourceTimestamp = DateTimeStruct::utcNow();
    // One clock reading serves both timestamps, so they cannot differ within a write.
    dataValue.m_serverTimestamp = dataValue.m_sourceTimestamp;
    dataValue.m_value.set(value, false);
    variable.setDataValue_API(&dataValue);
}

}  // namespace

// Arguments are checked first, then, under the lifetime lock, the existing object is kept or
// replaced, and last the property values are written. The values are written on both paths, so a
// call that changes only the URIs still takes effect.
tagEnumStatusCode QxServerAddressSpaceRoot::setServerRedundancyConfiguration(tagEnumRedundancySupport mode,
                                                                             unsigned int count,
                                                                             const char* const* serverUris) {
    const unsigned int modeValue = static_cast<unsigned int>(mode);
    if (modeValue > kHighestMode)
        return Failed("The provided redundancy mode is not supported", QxStatus(OpcUa_BadInvalidArgument));
    // For modes 0 and 4 the count and the URIs are neither checked nor used.
    const bool nonTransparent = modeValue >= 1 && modeValue <= 3;
    /* The URIs are checked before anything changes: a count that no array
     * backs is refused (a null URI in the array becomes a null String). */
    if (nonTransparent && (count > static_cast<unsigned int>(INT_MAX) || (count > 0 && serverUris == nullptr)))
        return Failed("The provided server URIs are invalid", QxStatus(OpcUa_BadInvalidArgument));

    // Held until return, so that the lookups, the replacement and the writes see one state of the
    // address space.
    NaltoUtil::SyncLock guard(s_LifeTimeSemaphore);
    const NodeIdStruct redundancyId = Ns0(kServerRedundancy);
    KwCmnPointer<QxServerBaseNode> redundancy = getNodeInternalNoLock(&redundancyId);
    bool create = redundancy.isNull();
    if (!create) {
        if (redundancy->getNodeClass_API() != QxNodeClass::Object)
            return Failed("ServerRedundancy has unexpected node class", QxStatus(OpcUa_BadInternalError));
        const NodeIdStruct plain = Ns0(kServerRedundancyType);
        const NodeIdStruct transparent = Ns0(kTransparentRedundancyType);
        const NodeIdStruct nonTransparentType = Ns0(kNonTransparentRedundancyType);
        bool keep;
        // The transparent and non-transparent types both derive from the plain one, so this test
        // must match the exact type: if it took in subtypes, a transparent object would pass for
        // mode 0. Going from mode 2 to 3 keeps the object, as both need type 2039; going from 2 to
        // 4 replaces it.
        if (redundancy->isInstanceOfUaType(&plain, false))
            keep = modeValue == 0;
        else if (redundancy->isInstanceOfUaType(&transparent, true))
            keep = modeValue == kHighestMode;
        else if (redundancy->isInstanceOfUaType(&nonTransparentType, true))
            keep = nonTransparent;
        else
            return Failed("ServerRedundancy has unexpected type", QxStatus(OpcUa_BadInternalError));
        if (!keep) {
            // The old object has to go first because its replacement takes the same NodeId, 2296.
            const tagEnumStatusCode removed = redundancy->remove_API(true);
            if (QxStatusIsBad(removed)) return removed;
            create = true;
        }
    }
    redundancy = nullptr;

    if (create) {
        const NodeIdStruct serverId = Ns0(kServerObject);
        KwCmnPointer<QxServerBaseNode> server = getNodeInternalNoLock(&serverId);
        if (server.isNull())
            return Failed("Could net retrieve Server node", QxStatus(OpcUa_BadInternalError));
        const unsigned int type = RequiredType(modeValue);
        // Null when the type's declarations are missing or a node cannot be inserted.
        KwCmnPointer<QxServerObject> object = addNodeFromTypeDefinitionT<QxServerObject>(
            server.get(), "ServerRedundancy", Num(kServerRedundancy), Num(kHasComponent), Num(type));
        if (!object.isNull()) {
            // Creation failures show up below, as properties that cannot be written.
            KwCmnPointer<QxServerVariable> support = addNodeFromInstanceDeclarationT<QxServerVariable>(
                object.get(), Num(kRedundancySupport), Num(kHasProperty), Num(kRedundancySupportDeclaration));
            KwCmnPointer<QxServerVariable> uris;
            if (type == kNonTransparentRedundancyType)
                uris = addNodeFromInstanceDeclarationT<QxServerVariable>(object.get(), Num(kServerUriArray),
                                                                         Num(kHasProperty),
                                                                         Num(kServerUriArrayDeclaration));
            // Clients that watched the replaced nodes keep their items: they take the new ones.
            attachDanglingMonitoredItems(object.get(), true);
            if (!support.isNull()) attachDanglingMonitoredItems(support.get(), true);
            // Null for modes 0 and 4, whose types get no ServerUriArray here.
            if (!uris.isNull()) attachDanglingMonitoredItems(uris.get(), true);
        }
    }

    if (create) scheduleInitialValues();

    // Found again by id, so that kept and newly created nodes share one path; a property that
    // could not be created turns up here as null.
    KwCmnPointer<QxServerVariable> support = VariableOf(*this, kRedundancySupport);
    if (support.isNull())
        return Failed("Could not update RedundancySupport node", QxStatus(OpcUa_BadInternalError));
    ValueStruct modeNumber;
    // OPC UA carries enumeration values as Int32, so mode 3 is stored as the Int32 3.
    modeNumber.setInt32(static_cast<int>(modeValue));
    Write(*support, modeNumber);
    if (!nonTransparent) return QxStatus(OpcUa_Good);

    KwCmnPointer<QxServerVariable> uris = VariableOf(*this, kServerUriArray);
    if (uris.isNull()) return Failed("Could not update ServerUriArray node", QxStatus(OpcUa_BadInternalError));
    ValueStruct list;
    // The cast cannot overflow, since counts above INT_MAX were refused at the start. A count of 0
    // is accepted even with a null array.
    list.setStringArray(serverUris, static_cast<int>(count));
    Write(*uris, list);
    return QxStatus(OpcUa_Good);
}
