/* The variant of the object interface, as far as the value classes use it
 * so far: the interface IValue, the owning Value and the scalar conversions
 * of ValueHelper over a ValueStruct. IValue's slots follow its type order
 * (the common operations, then per value type its getters and setter, then
 * text, clear, set, compare and the record); this first form carries the
 * groups of UInt32, String, Guid and ByteString, the types a NodeId's
 * identifier takes, and grows to every value type in place. */
#ifndef VELQUIN_VALUE_H_
#define VELQUIN_VALUE_H_

#include <string>

#include "api/values/bytestring.h"
#include "api/values/guid.h"
#include "core/types/valuestruct.h"
#include "ostrik_export.h"
#include "qx_enumerations.h"
#include "qx_types.h"

namespace Velquin {

class OSTRIK_EXPORT IValue {
public:
    virtual ~IValue();
    virtual tagEnumDataTypeId getDataType() const = 0;
    virtual unsigned char getArrayType() const = 0;
    virtual unsigned int getUInt32() const = 0;
    virtual tagEnumStatusCode getUInt32(unsigned int* value) const = 0;
    virtual tagEnumStatusCode setUInt32(unsigned int value) = 0;
    virtual std::string getString() const = 0;
    virtual tagEnumStatusCode getString(std::string* value) const = 0;
    virtual tagEnumStatusCode setString(const std::string& value) = 0;
    virtual Guid getGuid() const = 0;
    virtual tagEnumStatusCode getGuid(IGuid* value) const = 0;
    virtual tagEnumStatusCode setGuid(const IGuid* value) = 0;
    virtual ByteString getByteString() const = 0;
    virtual tagEnumStatusCode getByteString(IByteString* value) const = 0;
    virtual tagEnumStatusCode setByteString(const IByteString* value) = 0;
    virtual std::string toString() const = 0;
    virtual void clear() = 0;
    virtual tagEnumStatusCode set(const IValue* other) = 0;
    virtual int compare(const IValue* other) const = 0;
    virtual void* getInternHandle() const = 0;
};

class OSTRIK_EXPORT Value : public IValue {
public:
    Value();
    explicit Value(const IValue* other);
    Value(const Value& other);
    ~Value() override;
    Value& operator=(const Value& other);

    tagEnumDataTypeId getDataType() const override;
    unsigned char getArrayType() const override;
    unsigned int getUInt32() const override;
    tagEnumStatusCode getUInt32(unsigned int* value) const override;
    tagEnumStatusCode setUInt32(unsigned int value) override;
    std::string getString() const override;
    tagEnumStatusCode getString(std::string* value) const override;
    tagEnumStatusCode setString(const std::string& value) override;
    Guid getGuid() const override;
    tagEnumStatusCode getGuid(IGuid* value) const override;
    tagEnumStatusCode setGuid(const IGuid* value) override;
    ByteString getByteString() const override;
    tagEnumStatusCode getByteString(IByteString* value) const override;
    tagEnumStatusCode setByteString(const IByteString* value) override;
    std::string toString() const override;
    void clear() override;
    tagEnumStatusCode set(const IValue* other) override;
    int compare(const IValue* other) const override;
    void* getInternHandle() const override;

private:
    ValueStruct* record() const { return const_cast<ValueStruct*>(&m_record); }
    ValueStruct m_record;
};

/* Conversions over a variant record. The out-parameter getters take the
 * struct-access lock and answer 0x80AB0000 for a null record or a value of
 * another type or array kind, leaving the output; the value-returning
 * getters then write "Conversion to <T> failed" (Error, Api) and answer a
 * default. Setters store a copy through the flat setters. */
class OSTRIK_EXPORT ValueHelper {
public:
    static tagEnumStatusCode getUInt32(const ValueStruct* value, unsigned int* out);
    static unsigned int getUInt32(const ValueStruct* value);
    static tagEnumStatusCode setUInt32(ValueStruct* value, unsigned int element);
    static tagEnumStatusCode getString(const ValueStruct* value, std::string* out);
    static std::string getString(const ValueStruct* value);
    static tagEnumStatusCode setString(ValueStruct* value, const std::string& element);
    static tagEnumStatusCode getGuid(const ValueStruct* value, IGuid* out);
    static Guid getGuid(const ValueStruct* value);
    static tagEnumStatusCode setGuid(ValueStruct* value, const IGuid* element);
    static tagEnumStatusCode getByteString(const ValueStruct* value, IByteString* out);
    static ByteString getByteString(const ValueStruct* value);
    static tagEnumStatusCode setByteString(ValueStruct* value, const IByteString* element);
    static std::string toString(const ValueStruct* value);
};

}  // namespace Velquin

#endif
