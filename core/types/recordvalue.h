/* The value and order rules shared by the service and history records:
 * copies go through set(), destruction through clear(), and the comparison
 * operators through compare(). Used inside the class bodies. */
#ifndef RECORDVALUE_H_
#define RECORDVALUE_H_

#define SERVICE_RECORD_ORDER(T)                                              \
    bool operator==(const T& other) const { return compare(&other) == 0; } \
    bool operator!=(const T& other) const { return compare(&other) != 0; } \
    bool operator<(const T& other) const { return compare(&other) < 0; }   \
    bool operator>(const T& other) const { return compare(&other) > 0; }   \
    int compare(const T* other) const;
/* Construction empty, copy through set. */
#define SERVICE_RECORD_VALUE_COPIES(T)      \
    T(const T& other) : T() { set(other); } \
    T& operator=(const T& other) {          \
        set(other);                         \
        return *this;                       \
    }                                       \
    void clear();                           \
    tagEnumStatusCode set(const T& other);  \
    tagEnumStatusCode get(T& other) const { return other.set(*this); }
/* The copies, and destruction through clear. */
#define SERVICE_RECORD_VALUE(T)   \
    SERVICE_RECORD_VALUE_COPIES(T) \
    ~T() { clear(); }
/* The copies, for a record whose members all release what they hold: its
 * destruction leaves that to them instead of clearing each one twice. */
#define SERVICE_RECORD_VALUE_OF_RECORDS(T) \
    SERVICE_RECORD_VALUE_COPIES(T)         \
    ~T() {}

#endif
