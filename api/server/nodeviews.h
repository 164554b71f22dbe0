/* The views a node's handle keeps on the core's records of its text
 * attributes (BrowseName, DisplayName, Description, a reference type's
 * InverseName) and of its NodeId.
 *
 * The core replaces these records under its lifetime lock, whoever writes
 * them: the application's setters, a client's Write, the model designer's
 * methods, an import. A replacement frees the text the record held, so each
 * call of these views takes that lock (recursively: cheap when the caller
 * holds it) around its read or change of the record: what a getter answers
 * is a copy made under it. getInternHandle() gives the raw record, which is
 * safe to read only while the caller holds the lifetime lock
 * (QxLockLifetimeSemaphore) or no other thread may rename the node. */
#ifndef VELQUIN_SERVER_NODEVIEWS_H_
#define VELQUIN_SERVER_NODEVIEWS_H_

#include <string>
#include <vector>

#include "../values/localizedtext.h"
#include "../values/nodeid.h"
#include "../values/qualifiedname.h"
#include "../common.h"

namespace Velquin {
namespace Server {

// The core's lifetime lock for one call of a view.
class OSTRIK_EXPORT ViewHold {
public:
    ViewHold();
    ~ViewHold();
    ViewHold(const ViewHold&) = delete;
    ViewHold& operator=(const ViewHold&) = delete;
};

class NodeQualifiedNameView : public InnerQualifiedName {
public:
    using InnerQualifiedName::operator=;
    void setNameAndIndex(const std::string& name, unsigned short namespaceIndex) override {
        ViewHold hold;
        InnerQualifiedName::setNameAndIndex(name, namespaceIndex);
    }
    std::string getName() const override {
        ViewHold hold;
        return InnerQualifiedName::getName();
    }
    void setName(const std::string& value) override {
        ViewHold hold;
        InnerQualifiedName::setName(value);
    }
    unsigned short getNamespaceIndex() const override {
        ViewHold hold;
        return InnerQualifiedName::getNamespaceIndex();
    }
    void setNamespaceIndex(unsigned short value) override {
        ViewHold hold;
        InnerQualifiedName::setNamespaceIndex(value);
    }
    tagEnumStatusCode set(const IQualifiedName* other) override {
        ViewHold hold;
        return InnerQualifiedName::set(other);
    }
    tagEnumStatusCode set(const IQualifiedName& other) override { return set(&other); }
    int compare(const IQualifiedName* other) const override {
        ViewHold hold;
        return InnerQualifiedName::compare(other);
    }
    int compare(const IQualifiedName& other) const override { return compare(&other); }
    bool operator==(const IQualifiedName& other) override { return compare(&other) == 0; }
    bool operator!=(const IQualifiedName& other) override { return compare(&other) != 0; }
};

class NodeLocalizedTextView : public InnerLocalizedText {
public:
    using InnerLocalizedText::operator=;
    std::string getLocale() const override {
        ViewHold hold;
        return InnerLocalizedText::getLocale();
    }
    void setLocale(const std::string& locale) override {
        ViewHold hold;
        InnerLocalizedText::setLocale(locale);
    }
    std::string getText() const override {
        ViewHold hold;
        return InnerLocalizedText::getText();
    }
    void setText(const std::string& text) override {
        ViewHold hold;
        InnerLocalizedText::setText(text);
    }
    tagEnumStatusCode defineTranslation(const std::string& text, const std::string& locale) override {
        ViewHold hold;
        return InnerLocalizedText::defineTranslation(text, locale);
    }
    tagEnumStatusCode getTranslation(const std::vector<std::string>& preferredLocales, std::string& text,
                                     std::string& locale) const override {
        ViewHold hold;
        return InnerLocalizedText::getTranslation(preferredLocales, text, locale);
    }
    tagEnumStatusCode getAllTranslations(std::vector<std::string>& texts,
                                         std::vector<std::string>& locales) const override {
        ViewHold hold;
        return InnerLocalizedText::getAllTranslations(texts, locales);
    }
    tagEnumStatusCode removeTranslation(const std::string& locale) override {
        ViewHold hold;
        return InnerLocalizedText::removeTranslation(locale);
    }
    tagEnumStatusCode set(const ILocalizedText* other) override {
        ViewHold hold;
        return InnerLocalizedText::set(other);
    }
    tagEnumStatusCode set(const ILocalizedText& other) override { return set(&other); }
    int compare(const ILocalizedText* other) const override {
        ViewHold hold;
        return InnerLocalizedText::compare(other);
    }
    int compare(const ILocalizedText& other) const override { return compare(&other); }
    bool operator==(const ILocalizedText& other) override { return compare(&other) == 0; }
    bool operator!=(const ILocalizedText& other) override { return compare(&other) != 0; }
};

}  // namespace Server
}  // namespace Velquin

#endif
