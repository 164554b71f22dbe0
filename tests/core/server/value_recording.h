#pragma once

/* Short texts of node values and a data-change item that records them, for
 * tests that check which writes a node's variables see and in which order.
 * The names live in a namespace of their own: a test file takes them with
 * `using namespace ValueRecording;` inside its own namespace. */
#include <string>
#include <vector>

#include "core/server/qxservermonitoreditem.h"
#include "core/types/datavaluestruct.h"
#include "core/types/datetimestruct.h"
#include "core/types/structhelpers.h"
#include "opcua_statuscodes.h"
#include "qx_statics.h"

namespace ValueRecording {

inline NodeIdStruct Ns0(unsigned int number) {
    NodeIdStruct id;
    id.setNumeric_API(0, number);
    return id;
}

inline std::string TextOf(const LocalizedTextStruct& text) {
    std::string value, locale;
    text.getTranslation(value, locale);
    return value;
}

// A short text of a value: "true", "7", "'Unshelved'", "null id", "zero time", "empty", ...
inline std::string Describe(const ValueStruct& value) {
    if (value.getArrayType() != ValueStruct::ArrayTypeScalar) return "array";
    switch (value.getDataType()) {
    case ValueStruct::DataTypeNull: return "empty";
    case ValueStruct::DataTypeBoolean: return value.getBoolean() ? "true" : "false";
    case ValueStruct::DataTypeUInt32: return std::to_string(value.getUInt32());
    case ValueStruct::DataTypeLocalizedText:
        return "'" + TextOf(*static_cast<const LocalizedTextStruct*>(value.getScalarRecord())) + "'";
    case ValueStruct::DataTypeQualifiedName: {
        const QualifiedNameStruct* name = static_cast<const QualifiedNameStruct*>(value.getScalarRecord());
        return "'" + std::string(name->m_name != nullptr ? name->m_name : "") + "'";
    }
    case ValueStruct::DataTypeNodeId: {
        const NodeIdStruct* id = static_cast<const NodeIdStruct*>(value.getScalarRecord());
        return id->isNull_API() ? "null id" : "id";
    }
    case ValueStruct::DataTypeDateTime:
        return static_cast<const DateTimeStruct*>(value.getScalarRecord())->isNull() ? "zero time" : "time";
    default: return "type " + std::to_string(value.getDataType());
    }
}

/* A data-change item on a node's Value that records each change it hears as
 * "label=value", with " (not active)" for the status BadStateNotActive. */
class RecordingValueItem : public QxServerDataChangeMonitoredItem {
public:
    RecordingValueItem(std::vector<std::string>* log, const std::string& label)
        : QxServerDataChangeMonitoredItem(static_cast<tagEnumAttributeId>(13),
                                          static_cast<tagEnumMonitoringMode>(cModeReporting), 0, 0),
          m_log(log),
          m_label(label) {}
    tagEnumStatusCode dataChanged(tagEnumAttributeId id, const DataValueStruct& value, bool) override {
        if (static_cast<unsigned int>(id) != 13) return QxStatus(OpcUa_Good);
        std::string entry = m_label + "=" + Describe(value.m_value);
        if (static_cast<unsigned int>(value.m_statusCode) == OpcUa_BadStateNotActive) entry += " (not active)";
        m_log->push_back(entry);
        return QxStatus(OpcUa_Good);
    }

private:
    std::vector<std::string>* m_log;
    std::string m_label;
};

}  // namespace ValueRecording
