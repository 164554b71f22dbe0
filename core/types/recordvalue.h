/* The value and order rules shared by the service, history and filter
 * records: copies go through set(), destruction through clear() (or the
 * members' own), and the comparison operators through compare(). Used
 * inside the class bodies. */
#ifndef RECORDVALUE_H_
#define RECORDVALUE_H_

#define SERVICE_RECORD_ORDER(T)                                              \
    bool operator==(const T& other) const { return compare(&other) == 0; } \
    bool operator!=(const T& other) const { return compare(&other) != 0; } \
    bool operator<(const T& other) const { return compare(&other) < 0; }   \
    bool operator>(const T& other) const { return compare(&other) > 0; }   \
    int compare(const T* other) const;
/* Copies made empty, then through set(); get through the other's set(). */
#define RECORD_COPIES_THROUGH_SET(T)        \
    T(const T& other) : T() { set(other); } \
    T& operator=(const T& other) {          \
        set(other);                         \
        return *this;                       \
    }                                       \
    tagEnumStatusCode get(T& other) const { return other.set(*this); }
/* The copies, with clear() and set() defined by the record. */
#define SERVICE_RECORD_VALUE_COPIES(T) \
    RECORD_COPIES_THROUGH_SET(T)       \
    void clear();                      \
    tagEnumStatusCode set(const T& other);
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
