/* The application's discovery client calls, GetEndpoints and FindServers.
 *
 * Each call runs on the caller's thread with a temporary client session that
 * the application never lists and a secure channel of its own, so calls may
 * run in parallel. The information lock is held only while the locales, the
 * certificates and the key are read; no lock of the application is held
 * while the request travels. */
#include <ctype.h>
#include <stdint.h>

#include <new>
#include <string>

#include "core/application/qxapplication.h"
#include "core/client/qxclientsession.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/recordarray.h"
#include "core/types/uahelper.h"
#include "nalto_escapedtext.h"
#include "nalto_log.h"
#include "opcua_memory.h"
#include "opcua_statuscodes.h"
#include "opcua_string.h"
#include "qx_enumerations.h"

using NaltoUtil::SyncLock;

namespace {

/* The text of a stack string for the log ("" for a null one): a server's
 * words, escaped and cut as the client's endpoint dump cuts them. */
std::string Text(const OpcUa_String& text) {
    // The null test comes first because the escaping needs a real pointer. The stored length goes
    // along with the text, so the length is taken from the string record itself.
    const char* raw = OpcUa_String_GetRawString(&text);
    if (raw == nullptr) return "";
    return NaltoUtil::boundedEscapedText(raw, OpcUa_String_StrSize(&text), NaltoUtil::cLoggedPeerText);
}

const char* StatusName(tagEnumStatusCode status) { return QxGetEnumStatusCodeString(status); }

// An array of stack strings that is cleared and freed on every way out.
class StackStrings {
public:
    StackStrings() = default;
    ~StackStrings() { reset(); }
    StackStrings(const StackStrings&) = delete;
    StackStrings& operator=(const StackStrings&) = delete;

    // The strings are cleared before the block that holds them is freed; the other order would
    // read freed memory. Pointer and count then go back to null and 0, so the destructor finds
    // nothing left after an earlier reset. A null array is tolerated whatever the count says.
    void reset() {
        for (OpcUa_Int32 i = 0; m_strings != nullptr && i < m_count; ++i) OpcUa_String_Clear(&m_strings[i]);
        OpcUa_Memory_Free(m_strings);
        m_strings = nullptr;
        m_count = 0;
    }
    // Handed out by reference so that a copy helper can store its own array here. Array and count
    // have to match: reset() clears exactly count() elements, so a count that runs ahead of the
    // initialised strings would clear garbage.
    OpcUa_String*& strings() { return m_strings; }
    OpcUa_Int32& count() { return m_count; }
    /* What goes into the request: an empty list as count 0 with a pointer to
     * an empty placeholder, never a null pointer. */
    const OpcUa_String* request() const { return m_strings != nullptr ? m_strings : &s_placeholder; }

private:
    // One shared, zeroed string for all lists. It is never stored in m_strings, so reset() cannot
    // free it.
    static const OpcUa_String s_placeholder;
    OpcUa_String* m_strings = nullptr;
    OpcUa_Int32 m_count = 0;
};

const OpcUa_String StackStrings::s_placeholder = {};

// One stack string that is cleared on every way out.
class StackString {
public:
    // Initialised at once, so that the destructor can clear the string even when a call returns
    // before any text was put in.
    StackString() { OpcUa_String_Initialize(&m_string); }
    ~StackString() { OpcUa_String_Clear(&m_string); }
    StackString(const StackString&) = delete;
    StackString& operator=(const StackString&) = delete;
    OpcUa_String* get() { return &m_string; }

private:
    OpcUa_String m_string;
};

// The records the stack answered with, cleared and freed on every way out.
template <typename Record>
class StackRecords {
public:
    // The stack has a separate clear function for each record type, so the matching one is passed
    // in, for example OpcUa_EndpointDescription_Clear for endpoint records. It releases what a
    // record points to; the array block itself is freed in the destructor.
    explicit StackRecords(void (*clear)(Record*)) : m_clear(clear) {}
    ~StackRecords() {
        for (OpcUa_Int32 i = 0; m_records != nullptr && i < m_count; ++i) m_clear(&m_records[i]);
        OpcUa_Memory_Free(m_records);
    }
    StackRecords(const StackRecords&) = delete;
    StackRecords& operator=(const StackRecords&) = delete;
    // Count and array are public because the stack call writes both through their addresses. Until
    // then they are 0 and null, and the destructor clears no record.
    OpcUa_Int32 m_count = 0;
    Record* m_records = nullptr;

private:
    void (*m_clear)(Record*);
};

// Reads the stack's own record, not the copy made for the caller, so it has to run while the
// answer is still alive.
void LogEndpoint(OpcUa_Int32 index, const OpcUa_EndpointDescription& e) {
    namespace TraceGroup = NaltoUtil::TraceGroup;
    namespace TraceLevel = NaltoUtil::TraceLevel;
    // Tested once at the top, so that with Info switched off none of the strings below is escaped
    // and copied for nothing.
    if (!NALTO_LOG_ENABLED(TraceLevel::Info, TraceGroup::Core)) return;
    const char* source = "QxApplication";
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source, "Endpoint idx        : " << index);
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source, "EndpointUrl         : '" << Text(e.EndpointUrl) << "'");
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "SecurityPolicyUri   : '" << Text(e.SecurityPolicyUri) << "'");
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "SecurityMode        : " << static_cast<int>(e.SecurityMode));
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "TransportProfileUri : '" << Text(e.TransportProfileUri) << "'");
    // A null byte string carries a negative length in OPC UA, normally -1; it is shown as 0.
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "Certificate length  : " << (e.ServerCertificate.Length > 0 ? e.ServerCertificate.Length : 0));
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "Server.ServerName          : '" << Text(e.Server.ApplicationName.Text) << "'");
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "Server.ServerUri           : '" << Text(e.Server.ApplicationUri) << "'");
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "Server.ProductUri          : '" << Text(e.Server.ProductUri) << "'");
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "Server.GatewayServerUri    : '" << Text(e.Server.GatewayServerUri) << "'");
    NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                  "Server.DiscoveryProfileUri : '" << Text(e.Server.DiscoveryProfileUri) << "'");
    // The pointer is tested as well as the count, so a record with a count but no token array logs
    // no token instead of reading through null.
    for (OpcUa_Int32 i = 0; e.UserIdentityTokens != nullptr && i < e.NoOfUserIdentityTokens; ++i)
        NALTO_LOG_SRC(TraceLevel::Info, TraceGroup::Core, source,
                      "UserIdentity token policy id : " << Text(e.UserIdentityTokens[i].PolicyId));
}

// The counterpart of LogEndpoint for FindServers. It writes at Debug level where endpoints are
// written at Info, so the two answers do not appear under the same trace setting.
void LogServer(OpcUa_Int32 index, const OpcUa_ApplicationDescription& a) {
    namespace TraceGroup = NaltoUtil::TraceGroup;
    namespace TraceLevel = NaltoUtil::TraceLevel;
    if (!NALTO_LOG_ENABLED(TraceLevel::Debug, TraceGroup::Core)) return;
    const char* source = "QxApplication";
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, source, "Server, idx = " << index);
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, source,
                  "Name (locale = '" << Text(a.ApplicationName.Locale) << "') = '" << Text(a.ApplicationName.Text)
                                     << "'");
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, source,
                  "ApplicationType     = '" << static_cast<int>(a.ApplicationType));
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, source,
                  "ApplicationUri      = '" << Text(a.ApplicationUri) << "'");
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, source,
                  "DiscoveryProfileUri = '" << Text(a.DiscoveryProfileUri) << "'");
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, source, "ProductUri          = '" << Text(a.ProductUri) << "'");
    NALTO_LOG_SRC(TraceLevel::Debug, TraceGroup::Core, source,
                  "GatewayServerUri    = '" << Text(a.GatewayServerUri) << "'");
}

void LogError(const std::string& text) {
    NALTO_LOG_SRC(NaltoUtil::TraceLevel::Error, NaltoUtil::TraceGroup::Core, "QxApplication", text);
}

// The temporary session; null when it cannot be made.
KwCmnPointer<QxClientSession> NewTemporarySession() {
    // The nothrow form turns a failed allocation into a null pointer, which both callers test with
    // isNull() and report as BadOutOfMemory.
    return KwCmnPointer<QxClientSession>(new (std::nothrow) QxClientSession());
}

// The largest list a request can carry (the stack's counts are signed 32-bit).
const unsigned int cMaxRequestList = 0x7FFFFFFFu;

}  // namespace

// Copies the request lists, sets up a session without message security, opens a channel, asks, and
// copies the answer into records for the caller. Before the channel is open a failure returns at
// once; afterwards it is carried in status, so that control still reaches the close. On failure
// the caller sees a count of 0 and a null array.
tagEnumStatusCode QxApplication::getEndpointsFromServer_API(const char* serverUrl, unsigned int profileUriCount,
                                                            const char* const* profileUris,
                                                            unsigned int* endpointCount,
                                                            EndpointDescriptionStruct** endpoints) {
    // Both out pointers are needed before anything is written. Once they are known to be valid
    // they are set to empty, which is what the later error returns rely on.
    if (endpointCount == nullptr || endpoints == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *endpointCount = 0;
    *endpoints = nullptr;
    // The count is cast to a signed 32-bit value below: 0x7FFFFFFF still fits, while 0x80000000
    // would turn negative.
    if (profileUriCount > cMaxRequestList) return QxStatus(OpcUa_BadInvalidArgument);
    // A null URL becomes an empty string, so that reading url[0] further down finds the terminator
    // instead of going through a null pointer.
    const char* url = serverUrl != nullptr ? serverUrl : "";

    StackStrings profiles;
    tagEnumStatusCode status = UaHelper::OpcUa_Array_String_Copy(profiles.strings(), profileUris, profileUriCount);
    if (QxStatusIsBad(status)) return status;
    // Set after the copy has succeeded, so the guard does not clear elements of an array that was
    // only partly filled.
    profiles.count() = static_cast<OpcUa_Int32>(profileUriCount);

    StackStrings locales;
    {
        SyncLock guard(m_infoLock);
        status = m_info.getPreferredLocales(locales.strings(), locales.count());
    }
    if (QxStatusIsBad(status)) return status;

    KwCmnPointer<QxClientSession> session = NewTemporarySession();
    if (session.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    session->setMessageSecurityMode_API(static_cast<tagEnumMessageSecurityMode>(1));
    session->setSecurityPolicy_API(QxClientSession::cSecurityPolicyNone);
    session->setUrl_API(url);
    // Over HTTPS the TLS connection needs the application's certificate and key even without message security.
    if (tolower(static_cast<unsigned char>(url[0])) == 'h') {
        SyncLock guard(m_infoLock);
        status = giveOwnCredentials(session.get(), false);
        if (QxStatusIsBad(status)) return status;
    }

    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    // From a successful open onwards there must be no early return: clientCloseSecureChannel below
    // is the one place that closes the channel.
    status = stack->clientOpenSecureChannel(session.get());
    if (QxStatusIsBad(status)) return status;

    StackString endpointUrl;
    EndpointDescriptionStruct* copies = nullptr;
    unsigned int copied = 0;
    status = UaHelper::SetUtf8OpcUa_String(endpointUrl.get(), url);
    {
        // The block limits the life of the stack's records: they are cleared and freed at its end,
        // before the channel is closed. What the caller gets has to be in copies by then.
        StackRecords<OpcUa_EndpointDescription> answer(OpcUa_EndpointDescription_Clear);
        if (!QxStatusIsBad(status))
            status = stack->clientGetEndpoints(session.get(), endpointUrl.get(), locales.count(), locales.request(),
                                               profiles.count(), profiles.request(), &answer.m_count,
                                               &answer.m_records);
        // An answer without records is no error: copies stays null, copied stays 0 and the good
        // status is returned.
        if (!QxStatusIsBad(status) && answer.m_records != nullptr && answer.m_count > 0) {
            copies = RecordArray::New<EndpointDescriptionStruct>(static_cast<size_t>(answer.m_count));
            if (copies == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
            for (OpcUa_Int32 i = 0; copies != nullptr && i < answer.m_count; ++i) {
                LogEndpoint(i, answer.m_records[i]);
                ++copied;  // the failed record is cleared with the others
                // With five records and a failure at index 2, copied is already 3 and the loop
                // ends, so the clean-up below covers the two finished records and the half-filled
                // third.
                status = copies[i].set(answer.m_records[i]);
                if (QxStatusIsBad(status)) break;
            }
        }
    }
    stack->clientCloseSecureChannel(session.get());
    if (QxStatusIsBad(status)) {
        // Also reached when the request itself failed; copies is then null and copied is 0. The
        // out parameters still hold the empty values from the start.
        RecordArray::Delete(copies, copied);
        return status;
    }
    *endpointCount = copied;
    *endpoints = copies;
    // The caller now holds the array; no pointer to it is kept here. The status is passed on as it
    // came, so one that is neither good nor bad is not lost.
    return status;
}

// Same course as getEndpointsFromServer_API, but the caller chooses policy and mode, and the
// session gets the application's credentials whatever the URL scheme. URL, locales and server URIs
// are converted after the channel is open, so their failures too go through status to the close at
// the end.
tagEnumStatusCode QxApplication::findServers_API(const char* discoveryUrl, const char* securityPolicyUri,
                                                 tagEnumMessageSecurityMode mode, unsigned int serverUriCount,
                                                 const char* const* serverUris, unsigned int* serverCount,
                                                 ApplicationDescriptionStruct** servers) {
    if (serverCount == nullptr || servers == nullptr) return QxStatus(OpcUa_BadInvalidArgument);
    *serverCount = 0;
    *servers = nullptr;
    // Refused before any traffic: the request could not carry the list.
    if (serverUriCount > cMaxRequestList || (serverUris == nullptr && serverUriCount > 0)) {
        LogError("Invalid server URI list for FindServers");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    const char* url = discoveryUrl != nullptr ? discoveryUrl : "";

    KwCmnPointer<QxClientSession> session = NewTemporarySession();
    if (session.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    /* A mode or policy that the session refuses would leave it at None: the
     * request would travel without the security the caller asked for. */
    if (QxStatusIsBad(session->setMessageSecurityMode_API(mode))) {
        LogError("Invalid message security mode for FindServers: " + std::to_string(static_cast<unsigned int>(mode)));
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    if (QxStatusIsBad(session->setSecurityPolicy_API(securityPolicyUri))) {
        // The null test is needed because appending a null pointer to a std::string is undefined.
        LogError(std::string("Invalid security policy for FindServers: '") +
                 (securityPolicyUri != nullptr ? securityPolicyUri : "") + "'");
        return QxStatus(OpcUa_BadInvalidArgument);
    }
    session->setUrl_API(url);
    tagEnumStatusCode status = QxStatus(OpcUa_Good);
    {
        // The guard sits in its own block so that the information lock is released before the
        // channel is opened, which may wait on the network.
        SyncLock guard(m_infoLock);
        status = giveOwnCredentials(session.get(), true);
    }
    if (QxStatusIsBad(status)) return status;

    KwCmnPointer<FoundationStack> stack = FoundationStack::instance();
    if (stack.isNull()) return QxStatus(OpcUa_BadOutOfMemory);
    status = stack->clientOpenSecureChannel(session.get());
    if (QxStatusIsBad(status)) {
        LogError(std::string("Failed to open channel to discovery server: ") + StatusName(status));
        return status;
    }

    StackString endpointUrl;
    StackStrings locales;
    StackStrings uris;
    ApplicationDescriptionStruct* copies = nullptr;
    unsigned int copied = 0;
    status = UaHelper::SetUtf8OpcUa_String(endpointUrl.get(), url);
    if (!QxStatusIsBad(status)) {
        SyncLock guard(m_infoLock);
        status = m_info.getPreferredLocales(locales.strings(), locales.count());
    }
    if (!QxStatusIsBad(status)) {
        /* Also for no URIs: the adapter never gets a null array. The size in
         * 64 bits: a count whose block the allocator's 32-bit size cannot
         * express is refused rather than cut to a small block. */
        const unsigned long long size = sizeof(OpcUa_String) * static_cast<unsigned long long>(serverUriCount);
        uris.strings() = size <= 0xFFFFFFFFull
                             ? static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size)))
                             : nullptr;
        if (uris.strings() == nullptr) status = QxStatus(OpcUa_BadOutOfMemory);
        for (unsigned int i = 0; uris.strings() != nullptr && i < serverUriCount; ++i) {
            // The order of these steps keeps the guard correct: the string is initialised, then
            // counted, then filled. If the copy of the third URI fails, the count is 3 and exactly
            // those three strings are cleared, never the raw memory behind them.
            OpcUa_String_Initialize(&uris.strings()[i]);
            ++uris.count();
            status = UaHelper::SetUtf8OpcUa_String(&uris.strings()[i], serverUris[i]);
            if (QxStatusIsBad(status)) {
                LogError(std::string("Failed to copy server URI string: ") + StatusName(status));
                break;
            }
        }
    }
    {
        // As in the endpoint call, the block frees the stack's records before the channel closes.
        // The request is skipped when one of the preparations above failed.
        StackRecords<OpcUa_ApplicationDescription> answer(OpcUa_ApplicationDescription_Clear);
        if (!QxStatusIsBad(status))
            status = stack->clientFindServers(session.get(), endpointUrl.get(), locales.count(), locales.request(),
                                              uris.count(), uris.request(), &answer.m_count, &answer.m_records);
        if (!QxStatusIsBad(status) && answer.m_records != nullptr && answer.m_count > 0) {
            copies = RecordArray::New<ApplicationDescriptionStruct>(static_cast<size_t>(answer.m_count));
            if (copies == nullptr) {
                status = QxStatus(OpcUa_BadOutOfMemory);
            } else {
                NALTO_LOG_SRC(NaltoUtil::TraceLevel::Debug, NaltoUtil::TraceGroup::Core, "QxApplication",
                              "Number of servers = " << answer.m_count);
            }
            for (OpcUa_Int32 i = 0; copies != nullptr && i < answer.m_count; ++i) {
                ++copied;  // the failed record is cleared with the others
                status = copies[i].set(answer.m_records[i]);
                if (QxStatusIsBad(status)) break;
                // Logged after the copy has succeeded, so a server whose copy failed does not
                // appear in the log.
                LogServer(i, answer.m_records[i]);
            }
        }
    }
    // Reached with a good or a bad status alike. The close gives no status to the result, which
    // stays that of the request and the copies.
    stack->clientCloseSecureChannel(session.get());
    if (QxStatusIsBad(status)) {
        RecordArray::Delete(copies, copied);
        return status;
    }
    *serverCount = copied;
    *servers = copies;
    return status;
}
