/* Sample values of every data type the variant holds, as Scalar, Array and
 * Matrix, for the tables of the variant's tests. Matrices of types without
 * a matrix setter are made by turning an array into a one-row matrix on the
 * stack's side and taking it back. */
#ifndef CORE_TYPES_VARIANT_SAMPLES_H_
#define CORE_TYPES_VARIANT_SAMPLES_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types/applicationdescriptionstruct.h"
#include "core/types/argumentstruct.h"
#include "core/types/datavaluestruct.h"
#include "core/types/diagnosticsdatatypestructs.h"
#include "core/types/enumvaluetypestruct.h"
#include "core/types/euinformationstruct.h"
#include "core/types/localizedtextstruct.h"
#include "core/types/nodeidstruct.h"
#include "core/types/qxextensionobject.h"
#include "core/types/rangestruct.h"
#include "core/types/signaturedatastruct.h"
#include "core/types/timezonestruct.h"
#include "core/types/valuestruct.h"
#include "opcua_memory.h"
#include "test_status.h"

namespace VariantSamples {

// Every data type the variant holds, with the kinds a value of it can take.
const unsigned short kTypes[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,   16,
                                 17,  18,  19,  21,  22,  23,  24,  290, 294, 296, 308, 338, 344, 859, 862, 865,
                                 868, 871, 874, 884, 887, 7594, 8912};

/* Element n of a data type, written into one record of an array built by
 * the typed setters. seed varies the contents. */
inline tagEnumStatusCode MakeArray(ValueStruct& v, unsigned short type, int seed, int count) {
    // The contents follow from seed and position alone, so two calls with the same arguments build
    // equal arrays. Seed 1 with count 3 gives 4, 5, 6, and seed 0 gives -3, -2, -1, which brings
    // negative numbers into the signed types and wrapped ones into the unsigned. Neighbouring
    // seeds are 7 apart, so arrays of three from different seeds share no number here.
    std::vector<int> n(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) n[static_cast<size_t>(i)] = seed * 7 + i - 3;
    switch (type) {
    case 1: {
        // A plain array is used because std::vector<bool> packs its bits and has no bool pointer
        // to pass on. It sets the limit for this type: count must not exceed 8. Make asks for
        // three elements.
        bool e[8];
        for (int i = 0; i < count; ++i) e[i] = (n[i] & 1) != 0;
        return v.setBooleanArray(e, count);
    }
// One case per numeric type: the numbers are tripled, cast to T and passed to that type's setter.
// With seed 1 the elements are 12, 15, 18; with seed 0 they are -9, -6, -3, which an unsigned char
// holds as 247, 250, 253. Type 290 goes through the Double setter, so the array is still a Double
// when it leaves here, and Make gives it its own type afterwards.
#define NUMERIC(id, T, setter)                                                  \
    case id: {                                                                  \
        std::vector<T> e;                                                       \
        for (int i = 0; i < count; ++i) e.push_back(static_cast<T>(n[i] * 3)); \
        return v.setter(e.data(), count);                                       \
    }
        NUMERIC(2, signed char, setInt8Array)
        NUMERIC(3, unsigned char, setUInt8Array)
        NUMERIC(4, short, setInt16Array)
        NUMERIC(5, unsigned short, setUInt16Array)
        NUMERIC(6, int, setInt32Array)
        NUMERIC(7, unsigned int, setUInt32Array)
        NUMERIC(8, long long, setInt64Array)
        NUMERIC(9, unsigned long long, setUInt64Array)
        NUMERIC(10, float, setFloatArray)
        NUMERIC(11, double, setDoubleArray)
        NUMERIC(290, double, setDoubleArray)
        NUMERIC(19, tagEnumStatusCode, setStatusCodeArray)
#undef NUMERIC
    case 12: {
        // The setter takes the vector itself, so no separate count is passed. Seed 1 gives text4,
        // text5 and text6.
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) texts.push_back("text" + std::to_string(n[i]));
        return v.setStringArray(texts);
    }
    case 13:
    case 294: {
        std::vector<DateTimeStruct> e;
        // The factor spreads the small numbers over a wider range: 4 becomes 4000012. A negative
        // number is first converted to unsigned and wraps, so seed 0 gives very large raw times.
        // Type 294 shares this path and is still a DateTime array on return.
        for (int i = 0; i < count; ++i) e.push_back(DateTimeStruct(static_cast<unsigned long long>(n[i]) * 1000003ULL));
        return v.setDateTimeArray(e.data(), count);
    }
    case 14: {
        std::vector<GuidStruct> e(static_cast<size_t>(count));
        // Data1 is the one field that differs between elements; a comparison that skipped it would
        // take them all for equal.
        for (int i = 0; i < count; ++i) e[i].Data1 = static_cast<unsigned int>(n[i]);
        return v.setGuidArray(e.data(), count);
    }
    case 15:
    case 16: {
        std::vector<ByteStringStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const unsigned char bytes[] = {static_cast<unsigned char>(n[i]), 0xFF, 0x00};
            // The length runs 1, 2, 3 with the position, so element 0 holds the varying byte,
            // element 1 adds 0xFF and element 2 also ends in a zero byte. Code that treated the
            // bytes as zero-terminated text would lose that last one, and 0xFF cannot occur in
            // valid UTF-8.
            e[i].init(static_cast<unsigned int>(i % 3 + 1), bytes);
        }
        // Both types are built from the same byte strings; the setter alone decides which data
        // type the array gets.
        return type == 15 ? v.setByteStringArray(e.data(), count) : v.setXmlElementArray(e.data(), count);
    }
    case 17:
    case 18: {
        std::vector<NodeIdStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Numeric and string identifiers alternate, so one array holds both forms. Seed 1
            // gives numeric 4 in namespace 0, the string Node5 in namespace 2 and numeric 6 in
            // namespace 2.
            if (i % 2 == 0)
                e[i].setNumeric_API(static_cast<unsigned short>(i), static_cast<unsigned int>(n[i]));
            else
                e[i].setString_API(2, ("Node" + std::to_string(n[i])).c_str());
        }
        if (type == 17) return v.setNodeIdArray(e.data(), count);
        std::vector<ExpandedNodeIdStruct> x(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // The expanded ids wrap the plain ones just built. The server index equals the
            // position, so the first has 0, and the second alone carries a namespace URI, which
            // puts elements with and without one side by side.
            x[i].set(e[i]);
            x[i].m_serverIndex = static_cast<unsigned int>(i);
            if (i == 1) x[i].setNamespaceUri("urn:x");
        }
        return v.setExpandedNodeIdArray(x.data(), count);
    }
    case 21: {
        std::vector<LocalizedTextStruct> e;
        // The locale alternates between en and de, so elements differ in language as well as in
        // text.
        for (int i = 0; i < count; ++i) e.emplace_back("Text " + std::to_string(n[i]), i % 2 ? "de" : "en");
        return v.setLocalizedTextArray(e.data(), count, false);
    }
    case 22: {
        std::vector<QxExtensionObject> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            NodeIdStruct id;
            // The unsigned sum also works for negative numbers: -3 wraps, and adding 5000 wraps
            // back to 4997.
            id.setNumeric_API(2, 5000 + static_cast<unsigned int>(n[i]));
            const unsigned char bytes[] = {1, 2, static_cast<unsigned char>(n[i])};
            // EXPECT is needed here because a failing ASSERT returns without a value, and this
            // function has to return a status.
            EXPECT_EQ(code(e[i].setRawData(id, ByteStringStruct(3, bytes))), OpcUa_Good);
        }
        ValueStruct scratch;
        // No array setter for Structure yet: build element by element as values, then take them from the stack.
        std::vector<ValueStruct> values(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) values[i].setExtensionObject(e[i]);
        OpcUa_Variant stack;
        // The variant is filled by hand in the stack's own layout. Initialize comes first, so the
        // fields not set below have defined contents when the variant is read and cleared.
        OpcUa_Variant_Initialize(&stack);
        stack.Datatype = OpcUaType_ExtensionObject;
        stack.ArrayType = OpcUa_VariantArrayType_Array;
        stack.Value.Array.Length = count;
        // The block comes from the stack's allocator because OpcUa_Variant_Clear below gives it
        // back there; memory from new or a vector would be freed by the wrong owner.
        stack.Value.Array.Value.ExtensionObjectArray = static_cast<OpcUa_ExtensionObject*>(
            OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_ExtensionObject) * count)));
        for (int i = 0; i < count; ++i) {
            // The allocated memory has no defined contents, so each record is initialized before
            // get writes into it.
            OpcUa_ExtensionObject_Initialize(&stack.Value.Array.Value.ExtensionObjectArray[i]);
            e[i].get(stack.Value.Array.Value.ExtensionObjectArray[i], {});
        }
        // The status is kept in a variable so that the stack variant is cleared whether or not the
        // import succeeded.
        const tagEnumStatusCode status = v.set(stack, 0);
        OpcUa_Variant_Clear(&stack);
        return status;
    }
    case 23: {
        std::vector<DataValueStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Element 1 alone carries a bad status, yet it still has a value, so a conversion that
            // dropped the value of a bad element would show. The value types alternate between
            // Int32 and String.
            e[i].m_statusCode = static_cast<tagEnumStatusCode>(i == 1 ? OpcUa_BadNodeIdUnknown : OpcUa_Good);
            e[i].m_sourceTimestamp.setValue(static_cast<unsigned long long>(n[i]));
            e[i].m_serverPicoseconds = static_cast<unsigned short>(i);
            if (i % 2 == 0)
                e[i].m_value.setInt32(n[i]);
            else
                e[i].m_value.setString(("dv" + std::to_string(n[i])).c_str());
        }
        return v.setDataValueArray(e.data(), count);
    }
    case 24: {
        std::vector<ValueStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Even positions hold a Double, odd ones a whole String array, so arrays nest inside
            // the array. With seed 1 the elements are 2.0, then text32 and text33 (seed 5 gives 5
            // * 7 - 3 = 32), then 3.0. The recursion is one level deep, since type 12 builds no
            // values.
            if (i % 2 == 0)
                e[i].setDouble(n[i] * 0.5);
            else
                MakeArray(e[i], 12, n[i], 2);
        }
        return v.setValueArray(e.data(), count);
    }
    case 296: {
        std::vector<ArgumentStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].setName(("Arg" + std::to_string(n[i])).c_str());
            // Namespace 0 with id 6 is the number that this switch builds with the Int32 setter.
            // The value rank is the position, so it runs 0, 1, 2.
            e[i].m_dataType.setNumeric_API(0, 6);
            e[i].setValueRank(i);
            e[i].m_description = LocalizedTextStruct("Argument", "en");
        }
        return v.setArgumentArray(e.data(), count, false);
    }
    case 884: {
        std::vector<RangeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_low = n[i];
            // Halves are exact in binary floating point, so the bounds can be compared for
            // equality: seed 1 starts with 4 to 14.5.
            e[i].m_high = n[i] + 10.5;
        }
        return v.setRangeArray(e.data(), count);
    }
    case 887: {
        std::vector<EUInformationStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_unitId = n[i];
            e[i].setNamespaceUri("urn:units");
            e[i].m_displayName = LocalizedTextStruct("m", "en");
        }
        return v.setEUInformationArray(e.data(), count, false);
    }
    case 7594: {
        std::vector<EnumValueTypeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_value = n[i];
            e[i].m_displayName = LocalizedTextStruct("Open", "en");
        }
        return v.setEnumValueTypeArray(e.data(), count, false);
    }
    case 8912: {
        std::vector<TimeZoneStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Seed 1 gives 120, 150, 180 and seed 0 gives -90, -60, -30. The product fits a short
            // up to n = 1092, which bounds the useful seeds.
            e[i].setOffset(static_cast<short>(n[i] * 30));
            e[i].setDaylightSavingInOffset(i % 2 ? 1 : 0);
        }
        return v.setTimeZoneArray(e.data(), count);
    }
    case 308: {
        std::vector<ApplicationDescriptionStruct> e(static_cast<size_t>(count));
        const char* urls[] = {"opc.tcp://host:4840", ""};
        for (int i = 0; i < count; ++i) {
            e[i].setApplicationUri(("urn:app:" + std::to_string(n[i])).c_str());
            e[i].m_applicationName = LocalizedTextStruct("App", "en");
            // The number of URLs is 0, 1, 2 by position. The modulus keeps it within the two
            // entries of urls, and the third element includes the empty URL.
            e[i].setDiscoveryUrls(static_cast<unsigned int>(i % 3), urls);
        }
        return v.setApplicationDescriptionArray(e.data(), count);
    }
    case 338: {
        std::vector<BuildInfoStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].setProductName(("Product " + std::to_string(n[i])).c_str());
            e[i].setBuildNumber("");
            DateTimeStruct date;
            // The dates differ by one raw unit. At this size a double can no longer tell such
            // neighbours apart, so a detour through floating point would make them equal.
            date.setValue(131000000000000000ull + static_cast<unsigned long long>(i));
            e[i].setBuildDate(date);
        }
        return v.setBuildInfoArray(e.data(), count);
    }
    case 344: {
        std::vector<SignedSoftwareCertificateStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const unsigned char bytes[] = {static_cast<unsigned char>(n[i]), 0xAB};
            e[i].m_certificateData = ByteStringStruct(2, bytes);
            // The signature length alternates between 0 and 1, so empty and filled byte strings
            // occur in the same field.
            e[i].m_signature = ByteStringStruct(static_cast<unsigned int>(i % 2), bytes);
        }
        return v.setSignedSoftwareCertificateArray(e.data(), count);
    }
    case 859: {
        std::vector<ServerDiagnosticsSummaryDataTypeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_serverViewCount = static_cast<unsigned int>(n[i]);
            e[i].m_currentSessionCount = static_cast<unsigned int>(i + 1);
        }
        return v.setServerDiagnosticsSummaryDataTypeArray(e.data(), count);
    }
    case 862: {
        std::vector<ServerStatusDataTypeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_state = i % 3;
            // The nested build info and the localized reason own texts of their own, so copying
            // this type has to reach into its members.
            e[i].m_buildInfo.setProductName(("Server " + std::to_string(n[i])).c_str());
            e[i].m_startTime.setValue(131000000000000000ull + static_cast<unsigned long long>(i));
            e[i].m_shutdownReason = LocalizedTextStruct("Maintenance", "en");
        }
        return v.setServerStatusDataTypeArray(e.data(), count);
    }
    case 865: {
        std::vector<SessionDiagnosticsDataTypeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // Adding 100 keeps the id positive for small seeds: seed 0 gives 97, 98, 99 and seed 1
            // gives 104, 105, 106.
            e[i].m_sessionId.setNumeric_API(1, static_cast<unsigned int>(n[i] + 100));
            e[i].m_actualSessionTimeout = n[i] * 1.5;
            e[i].m_clientDescription.setApplicationUri("urn:client");
        }
        return v.setSessionDiagnosticsDataTypeArray(e.data(), count);
    }
    case 868: {
        std::vector<SessionSecurityDiagnosticsDataTypeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_sessionId.setNumeric_API(1, static_cast<unsigned int>(n[i] + 100));
            // The mode runs 1, 2, 3 by position and does not take the value 0.
            e[i].m_securityMode = 1 + i % 3;
        }
        return v.setSessionSecurityDiagnosticsDataTypeArray(e.data(), count);
    }
    case 871: {
        std::vector<ServiceCounterDataTypeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_totalCount = static_cast<unsigned int>(n[i] + 10);
            e[i].m_errorCount = static_cast<unsigned int>(i);
        }
        return v.setServiceCounterDataTypeArray(e.data(), count);
    }
    case 874: {
        std::vector<SubscriptionDiagnosticsDataTypeStruct> e(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            e[i].m_sessionId.setNumeric_API(1, static_cast<unsigned int>(n[i] + 100));
            e[i].m_publishingInterval = n[i] * 10.0;
        }
        return v.setSubscriptionDiagnosticsDataTypeArray(e.data(), count);
    }
    default:
        // A type added to kTypes needs a case above; without one it ends here, and the first
        // assertion in Make fails with the type's number.
        return QxStatus(OpcUa_BadNotSupported);
    }
}

/* A sample of a type and kind: Scalar (the first element of the array),
 * Array of three, or Matrix 1 x 3. Duration and UtcTime are retyped from
 * Double and DateTime. */
inline void Make(ValueStruct& v, unsigned short type, unsigned char kind, int seed) {
    // Each kind is derived from this array of three, so the scalar equals its first element and
    // the matrix has the same elements in the same order. A failing ASSERT leaves Make but not the
    // calling test, which has to check for a fatal failure itself if it must stop.
    ValueStruct array;
    ASSERT_EQ(code(MakeArray(array, type, seed, 3)), OpcUa_Good) << "type " << type;
    if (kind == ValueStruct::ArrayTypeArray) {
        ASSERT_EQ(code(v.set(array, false)), OpcUa_Good);
    } else if (kind == ValueStruct::ArrayTypeScalar) {
        ASSERT_NE(type, 24) << "values of values are arrays and matrices only";
        // The first element as a scalar, through the stack's variant.
        OpcUa_Variant stack;
        OpcUa_Variant_Initialize(&stack);
        ASSERT_EQ(code(array.get(stack, {})), OpcUa_Good);
        OpcUa_Variant scalar;
        OpcUa_Variant_Initialize(&scalar);
        scalar.Datatype = stack.Datatype;
        // Bytes per element, indexed by the stack's type number from 0 to 11: for example 2 for
        // Int16 at index 4 and 8 for Double at index 11. Larger type numbers must not index it,
        // hence the checks below.
        const size_t sizes[] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
        // Three layouts are told apart. Numbers, status codes and times lie in the variant's union
        // and are copied by size. Strings and byte strings also lie there, as small records. The
        // remaining types are held by pointer, and since the union's pointers share one place,
        // assigning the ExtensionObject member serves for them all.
        if (stack.Datatype <= 11 || stack.Datatype == OpcUaType_StatusCode || stack.Datatype == OpcUaType_DateTime) {
            memcpy(&scalar.Value, stack.Value.Array.Value.Array,
                   stack.Datatype <= 11 ? sizes[stack.Datatype] : (stack.Datatype == OpcUaType_DateTime ? 8 : 4));
            ASSERT_EQ(code(v.set(scalar, 0)), OpcUa_Good);
        } else {
            // Pointer and string scalars borrow the first element; the array keeps it.
            if (stack.Datatype == OpcUaType_String || stack.Datatype == OpcUaType_ByteString ||
                stack.Datatype == OpcUaType_XmlElement)
                memcpy(&scalar.Value, stack.Value.Array.Value.Array,
                       stack.Datatype == OpcUaType_String ? sizeof(OpcUa_String) : sizeof(OpcUa_ByteString));
            else
                scalar.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(stack.Value.Array.Value.Array);
            ASSERT_EQ(code(v.set(scalar, 0)), OpcUa_Good) << "type " << type;
        }
        // The array is freed here, once. The scalar is deliberately not cleared, because for
        // borrowed elements that would free the same memory a second time.
        OpcUa_Variant_Clear(&stack);
    } else {
        OpcUa_Variant stack;
        OpcUa_Variant_Initialize(&stack);
        ASSERT_EQ(code(array.get(stack, {})), OpcUa_Good);
        // The element pointer is saved before the matrix fields are written: Array and Matrix
        // share a union, so setting the dimensions may overwrite it.
        void* elements = stack.Value.Array.Value.Array;
        // The dimensions come from the stack's allocator because the variant owns them from here
        // on, and the Clear below frees them together with the elements. Their product, 1 * 3, has
        // to equal the number of elements.
        OpcUa_Int32* dimensions = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Int32)));
        dimensions[0] = 1;
        dimensions[1] = 3;
        stack.ArrayType = OpcUa_VariantArrayType_Matrix;
        stack.Value.Matrix.NoOfDimensions = 2;
        stack.Value.Matrix.Dimensions = dimensions;
        stack.Value.Matrix.Value.Array = elements;
        ASSERT_EQ(code(v.set(stack, 0)), OpcUa_Good) << "type " << type;
        OpcUa_Variant_Clear(&stack);
    }
    // The retyping comes last because the array, scalar and matrix above were all built as Double
    // or DateTime, and setting v again would bring that type back.
    if (type == 290 || type == 294) {
        ASSERT_EQ(code(v.setDataTypeOfSameStorage(type)), OpcUa_Good);
    }
}

}  // namespace VariantSamples

#endif
