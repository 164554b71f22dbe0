/* What the example programs built on the library's core share beside
 * example_cli.h and example_identity.h: values of the core as JSON and the
 * start of a client application. */
#ifndef EXAMPLE_CORE_H_
#define EXAMPLE_CORE_H_

#include <string>

#include "example_cli.h"
#include "core/application/qxapplication.h"
#include "core/stackadapter/foundationstack.h"
#include "core/types/applicationdescriptionstruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/structhelpers.h"
#include "core/types/valuestruct.h"
#include "QxTrace.h"
#include "nalto_logger.h"

namespace example_core {

// The library's records of Warning and above on standard error (example_cli::kQuietOption); after QxInit.
inline void ShowLibraryRecords() {
    KwCmnPointer<QxTrace> trace = QxTrace::getInstance();
    if (trace.isNull()) return;
    trace->enableTraceLevel_API(NaltoUtil::TraceGroup::All,
                                static_cast<tagEnumTraceLevel>(NaltoUtil::TraceLevel::WarningAndHigher));
    trace->enableStdErrLogging_API();
}

/* A value as JSON: numbers and booleans as they stand (a float that is not
 * finite as null), texts and times quoted, anything else the quoted trace
 * form of the value. */
inline std::string ValueJson(const ValueStruct& value) {
    using example_cli::Quoted;
    if (value.isNull()) return "null";
    if (value.getArrayType() != ValueStruct::ArrayTypeScalar) return Quoted(value.toString());
    const void* element = value.getElements();
    switch (value.getDataType()) {
    case ValueStruct::DataTypeBoolean:
        return value.getBoolean() ? "true" : "false";
    case ValueStruct::DataTypeSByte:
        return std::to_string(*static_cast<const signed char*>(element));
    case ValueStruct::DataTypeByte:
        return std::to_string(*static_cast<const unsigned char*>(element));
    case ValueStruct::DataTypeInt16:
        return std::to_string(*static_cast<const short*>(element));
    case ValueStruct::DataTypeUInt16:
        return std::to_string(*static_cast<const unsigned short*>(element));
    case ValueStruct::DataTypeInt32:
        return std::to_string(value.getInt32());
    case ValueStruct::DataTypeUInt32:
        return std::to_string(value.getUInt32());
    case ValueStruct::DataTypeInt64:
        return std::to_string(value.getInt64());
    case ValueStruct::DataTypeUInt64:
        return std::to_string(static_cast<unsigned long long>(value.getInt64()));
    case ValueStruct::DataTypeFloat:
        return example_cli::JsonNumber(value.getFloat());
    case ValueStruct::DataTypeDouble:
        return example_cli::JsonNumber(value.getDouble());
    case ValueStruct::DataTypeString:
        return Quoted(value.getString() != nullptr ? value.getString() : "");
    case ValueStruct::DataTypeDateTime:
    case ValueStruct::DataTypeUtcTime: {
        const DateTimeStruct* time = static_cast<const DateTimeStruct*>(value.getScalarRecord());
        return time != nullptr ? Quoted(time->toString()) : "null";
    }
    case ValueStruct::DataTypeStatusCode:
        return Quoted(example_cli::Hex(value.getUInt32()));
    default:
        return Quoted(value.toString());
    }
}

/* Initializes and starts the client application: its description (uri,
 * name), the certificate store pki/trusted and pki/rejected, the
 * certificate and key files; every server certificate trusted when
 * trustAll. Good, or the first refusal; the caller stops and uninitializes
 * the application. */
inline tagEnumStatusCode StartClientApplication(QxApplication& application, const std::string& uri, const char* name,
                                                const std::string& pki, const std::string& certFile,
                                                const std::string& keyFile, bool trustAll) {
    ApplicationDescriptionStruct description;
    StructHelpers::CopyString(description.m_applicationUri, uri.c_str());
    StructHelpers::CopyString(description.m_productUri, "urn:ostrik");
    description.m_applicationName = LocalizedTextStruct(name, "en");
    description.m_applicationType = 1;  // Client
    PkiStoreConfigurationStruct store;
    StructHelpers::CopyString(store.m_certificateTrustListLocation, (pki + "/trusted").c_str());
    StructHelpers::CopyString(store.m_rejectedCertificateLocation, (pki + "/rejected").c_str());
    tagEnumStatusCode status = application.setPkiStoreConfiguration_API(&store);
    if (!QxStatusIsBad(status)) status = application.loadCertificate_API(certFile.c_str());
    if (!QxStatusIsBad(status)) status = application.loadPrivateKey_API(keyFile.c_str(), "");
    if (!QxStatusIsBad(status)) status = application.initialize_API(&description);
    if (!QxStatusIsBad(status) && trustAll) status = FoundationStack::instance()->initializeTrustAllPKI();
    if (!QxStatusIsBad(status)) status = application.start_API();
    return status;
}

}  // namespace example_core

#endif
