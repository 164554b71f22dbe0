/* The fragments of XML text from which the binary type dictionary
 * documents are built: escaping, indentation, attribute lists and
 * documentation elements, and the five texts that fix the layout.
 *
 * Texts are byte strings taken to be UTF-8. The escaping leaves every byte
 * but the five markup characters, tab, line feed and carriage return as it
 * is; whether a text can stand in an XML 1.0 document at all (no control
 * byte but tab, line feed and carriage return, well-formed UTF-8) is asked
 * separately through isXmlText, because
 * no reference can carry such a byte. */
#ifndef XMLHELPER_H_
#define XMLHELPER_H_

#include <string>
#include <utility>
#include <vector>

#include "ostrik_export.h"

class OSTRIK_EXPORT XmlHelper {
public:
    typedef std::vector<std::pair<std::string, std::string>> AttributeList;

    XmlHelper() {}
    ~XmlHelper() {}

    // One blank, before an attribute on its element's line.
    static const char* const defaultAttributeSeparator;
    // One line feed.
    static const char* const defaultLineEnd;
    // One line feed, after a field, an enumerated value and a documentation element.
    static const char* const defaultSubElementEnd;
    // Two line feeds, after an import and a type: a blank line follows.
    static const char* const defaultMainElementEnd;
    // Two blanks per indentation level.
    static const char* const defaultDepthCharacters;

    /* The text escaped for an attribute value or element content: quote,
     * apostrophe, less-than, greater-than and every ampersand become
     * references, and so do tab, line feed and carriage return, so that a
     * parser gives back exactly the text in either place. */
    static std::string toQuotedString(const std::string& text);
    // defaultDepthCharacters depth times.
    static std::string getDepthString(unsigned int depth);
    /* Each pair as name="value", both escaped: in line after a separator
     * each, or one per line at the depth's indentation. */
    static std::string generateAttributes(const AttributeList& attributes, bool inLine, unsigned int depth);
    /* An opc:Documentation element with the attributes in line, at the
     * depth's indentation and ended by defaultSubElementEnd; empty when the
     * text and the attributes are both empty. */
    static std::string generateDocumentation(const std::string& documentation, const AttributeList& attributes,
                                             unsigned int depth);

    /* Whether the bytes are well-formed UTF-8 of characters that XML 1.0
     * allows: no control character but tab, line feed and carriage return,
     * no surrogate, no U+FFFE or U+FFFF, no overlong form. */
    static bool isXmlText(const std::string& text);
    /* Whether the text is an XML name without a colon (as a prefix or a
     * local name must be); non-ASCII characters are taken as name
     * characters when they are valid text. */
    static bool isNcName(const std::string& text);
    /* Whether a prefix may be bound to the text as its namespace name: a
     * URI reference (as libxml2 reads one; relative ones pass) that is not
     * empty and not the namespace name of xml or xmlns; with absolute set,
     * only one with a scheme (readers warn about a relative default
     * namespace). */
    static bool isNamespaceName(const std::string& text, bool absolute = false);
};

#endif
