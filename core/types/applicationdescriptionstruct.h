/* OPC UA ApplicationDescription, EndpointDescription and BuildInfo: how an
 * application, one of its endpoints and its software describe themselves. */
#ifndef APPLICATIONDESCRIPTIONSTRUCT_H_
#define APPLICATIONDESCRIPTIONSTRUCT_H_

#include <string>
#include <vector>

#include "bytestringstruct.h"
#include "datetimestruct.h"
#include "localizedtextstruct.h"
#include "opcua_types.h"
#include "usertokenpolicystruct.h"

// Keeps its texts as raw char* members and the discovery URLs as a counted array of such pointers,
// so copying and release are the class's own work: a memberwise copy would leave two objects
// pointing at the same memory. Content enters from another instance, from the stack's
// OpcUa_ApplicationDescription or through the setters, and leaves as a copy, as a stack record or
// wrapped in an extension object.
class OSTRIK_EXPORT ApplicationDescriptionStruct {
public:
    static constexpr unsigned int EncodingId = 310;

    // The raw pointers start as null and the count as 0, so that clear() meets a defined state
    // even in an object that was never filled. m_applicationName is not listed because its own
    // constructor sets it up.
    ApplicationDescriptionStruct()
        : m_applicationUri(nullptr),
          m_productUri(nullptr),
          m_applicationType(0),
          m_gatewayServerUri(nullptr),
          m_discoveryProfileUri(nullptr),
          m_noOfDiscoveryUrls(0),
          m_discoveryUrls(nullptr) {}
    // Neither this constructor nor the assignment can return a status; a caller that must learn of
    // a failed copy calls set() on an existing object.
    ApplicationDescriptionStruct(const ApplicationDescriptionStruct& other);
    // A caller may have run the public clear() before, so clear() has to leave null pointers and a
    // zero count behind and not merely free the memory.
    ~ApplicationDescriptionStruct() { clear(); }
    ApplicationDescriptionStruct& operator=(const ApplicationDescriptionStruct& other);

    void clear();
    // A failing step is answered with the fields copied before it kept.
    tagEnumStatusCode set(const ApplicationDescriptionStruct& other);
    // Runs in the opposite direction to set(): this object is the source and other is overwritten,
    // so after a failure it is other that holds the partial copy.
    tagEnumStatusCode get(ApplicationDescriptionStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_ApplicationDescription& source);
    // The preferred locales concern m_applicationName, the one localized member of this record.
    tagEnumStatusCode get(OpcUa_ApplicationDescription& target, const std::vector<std::string>& preferredLocales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                              const std::vector<std::string>& preferredLocales) const;

    int compare(const ApplicationDescriptionStruct* other) const;
    // The comparison operators rest on the sign of compare() alone: 0 is equal, negative is less,
    // positive is greater. Equality and order therefore cannot disagree, and a field added to
    // compare() reaches them without further change.
    bool operator==(const ApplicationDescriptionStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const ApplicationDescriptionStruct& other) const { return compare(&other) != 0; }
    bool operator<(const ApplicationDescriptionStruct& other) const { return compare(&other) < 0; }
    bool operator>(const ApplicationDescriptionStruct& other) const { return compare(&other) > 0; }

    tagEnumStatusCode setApplicationUri(const char* text);
    tagEnumStatusCode setProductUri(const char* text);
    tagEnumStatusCode setGatewayServerUri(const char* text);
    tagEnumStatusCode setDiscoveryProfileUri(const char* text);
    // Replaces the whole list with copies; a null entry stays null.
    tagEnumStatusCode setDiscoveryUrls(unsigned int count, const char* const* urls);
    // New copies (array and texts) that the receiver frees; 0 and null when there are none.
    tagEnumStatusCode getDiscoveryUrls(unsigned int& count, char**& urls) const;
    /* 'ApplicationUri: urn:a, ProductUri: ..., DiscoveryUrls: (opc.tcp://h:4840 /)';
     * each text cut at 128 characters, an absent one "(null)". */
    std::string toString() const;

    char* m_applicationUri;
    char* m_productUri;
    LocalizedTextStruct m_applicationName;
    // Stored as a plain int, so the type itself does not keep out numbers beyond the enumeration.
    int m_applicationType;  // tagEnumApplicationType
    char* m_gatewayServerUri;
    char* m_discoveryProfileUri;
    // Length of m_discoveryUrls. The two must change together, since a count larger than the array
    // sends a reader past its end; an entry within the count can still be null.
    unsigned int m_noOfDiscoveryUrls;
    char** m_discoveryUrls;
};

// Follows the same ownership pattern for five texts and a date. None of them is localized, which
// is why get() and getOpcUaExtensionObject() take no preferred locales here.
class OSTRIK_EXPORT BuildInfoStruct {
public:
    static constexpr unsigned int EncodingId = 340;

    BuildInfoStruct()
        : m_productUri(nullptr),
          m_manufacturerName(nullptr),
          m_productName(nullptr),
          m_softwareVersion(nullptr),
          m_buildNumber(nullptr) {}
    BuildInfoStruct(const BuildInfoStruct& other);
    ~BuildInfoStruct() { clear(); }
    BuildInfoStruct& operator=(const BuildInfoStruct& other);

    void clear();
    tagEnumStatusCode set(const BuildInfoStruct& other);
    tagEnumStatusCode get(BuildInfoStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_BuildInfo& source);
    tagEnumStatusCode get(OpcUa_BuildInfo& target) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target) const;

    int compare(const BuildInfoStruct* other) const;
    bool operator==(const BuildInfoStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const BuildInfoStruct& other) const { return compare(&other) != 0; }
    bool operator<(const BuildInfoStruct& other) const { return compare(&other) < 0; }
    bool operator>(const BuildInfoStruct& other) const { return compare(&other) > 0; }

    tagEnumStatusCode setProductUri(const char* text);
    tagEnumStatusCode setManufacturerName(const char* text);
    tagEnumStatusCode setProductName(const char* text);
    tagEnumStatusCode setSoftwareVersion(const char* text);
    tagEnumStatusCode setBuildNumber(const char* text);
    // Copies; "" for an absent text.
    std::string getProductUri() const;
    std::string getManufacturerName() const;
    std::string getProductName() const;
    std::string getSoftwareVersion() const;
    std::string getBuildNumber() const;
    // Carries the date over as its raw number, and getBuildDate() returns that same number, not a
    // DateTimeStruct.
    void setBuildDate(const DateTimeStruct& date) { m_buildDate.setValue(date.getValue()); }
    unsigned long long getBuildDate() const { return m_buildDate.getValue(); }
    // 'Product Uri: ..., Manufacturer Name: ..., ..., Build Date: ...'; the texts whole.
    std::string toString() const;

    // An absent text is null here, whereas getProductUri() answers "" for it; code that must tell
    // absent from empty has to look at the member. The same holds for the four texts below.
    char* m_productUri;
    char* m_manufacturerName;
    char* m_productName;
    char* m_softwareVersion;
    char* m_buildNumber;
    DateTimeStruct m_buildDate;
};

// Embeds the describing application and the server certificate by value and owns a counted array
// of token policies beside its raw texts. The embedded members look after their own memory; the
// char* members and the policy array depend on this class.
class OSTRIK_EXPORT EndpointDescriptionStruct {
public:
    static constexpr unsigned int EncodingId = 314;

    EndpointDescriptionStruct()
        : m_endpointUrl(nullptr),
          m_securityMode(0),
          m_securityPolicyUri(nullptr),
          m_noOfUserIdentityTokens(0),
          m_userIdentityTokens(nullptr),
          m_transportProfileUri(nullptr),
          m_securityLevel(0) {}
    EndpointDescriptionStruct(const EndpointDescriptionStruct& other);
    // Once this body is done the member destructors run, and the one of m_server calls its own
    // clear(). Clearing a record that is already empty must therefore stay harmless.
    ~EndpointDescriptionStruct() { clear(); }
    EndpointDescriptionStruct& operator=(const EndpointDescriptionStruct& other);

    void clear();
    /* A failing text or Server copy is answered with the fields before it
     * kept; a failing user token policy copy clears the record. */
    tagEnumStatusCode set(const EndpointDescriptionStruct& other);
    tagEnumStatusCode get(EndpointDescriptionStruct& other) const { return other.set(*this); }
    tagEnumStatusCode set(const OpcUa_EndpointDescription& source);
    // The locales are needed for the application name inside m_server; the endpoint has no
    // LocalizedTextStruct of its own.
    tagEnumStatusCode get(OpcUa_EndpointDescription& target, const std::vector<std::string>& preferredLocales) const;
    tagEnumStatusCode getOpcUaExtensionObject(OpcUa_ExtensionObject& target,
                                              const std::vector<std::string>& preferredLocales) const;

    int compare(const EndpointDescriptionStruct* other) const;
    bool operator==(const EndpointDescriptionStruct& other) const { return compare(&other) == 0; }
    bool operator!=(const EndpointDescriptionStruct& other) const { return compare(&other) != 0; }
    bool operator<(const EndpointDescriptionStruct& other) const { return compare(&other) < 0; }
    bool operator>(const EndpointDescriptionStruct& other) const { return compare(&other) > 0; }

    tagEnumStatusCode setEndpointUrl(const char* text);
    tagEnumStatusCode setSecurityPolicy(const char* text);
    tagEnumStatusCode setTransportProfile(const char* text);
    // The bytes go to ByteStringStruct::init() as they are, without being parsed as a certificate
    // here, and its status is handed back unchanged.
    tagEnumStatusCode setServerCertificate(unsigned int length, const unsigned char* bytes) {
        return m_serverCertificate.init(length, bytes);
    }
    tagEnumStatusCode getServerCertificate(unsigned int& length, unsigned char*& bytes) const {
        return m_serverCertificate.get(length, bytes);
    }
    // Appends a copy of the policy; BadOutOfMemory keeps the list as it was.
    tagEnumStatusCode addUserIdentityToken(const UserTokenPolicyStruct& policy);

    char* m_endpointUrl;
    ApplicationDescriptionStruct m_server;
    ByteStringStruct m_serverCertificate;
    // There is no setter for this member or for m_securityLevel: callers assign them directly, and
    // no range check takes place.
    int m_securityMode;  // tagEnumMessageSecurityMode
    char* m_securityPolicyUri;
    // Length of m_userIdentityTokens, which is an array of objects and not of pointers. Appending
    // can move the elements, so do not hold a pointer to a policy across addUserIdentityToken().
    unsigned int m_noOfUserIdentityTokens;
    UserTokenPolicyStruct* m_userIdentityTokens;
    char* m_transportProfileUri;
    unsigned char m_securityLevel;

private:
    void releasePolicies();
};

#endif
