/* An OPC UA DateTime: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC,
 * kept as two 32-bit halves, the low half first. 0 is the null time. */
#ifndef DATETIMESTRUCT_H_
#define DATETIMESTRUCT_H_

class DateTimeStruct {
public:
    DateTimeStruct() : dwLowDateTime(0), dwHighDateTime(0) {}

    void clear() {
        dwLowDateTime = 0;
        dwHighDateTime = 0;
    }
    bool isNull() const { return dwLowDateTime == 0 && dwHighDateTime == 0; }

    unsigned int dwLowDateTime;
    unsigned int dwHighDateTime;
};

#endif
