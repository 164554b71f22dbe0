#ifndef OSTRIK_NODESET2_XMLFRAGMENTROOT_H
#define OSTRIK_NODESET2_XMLFRAGMENTROOT_H

/* The start tag of the first element of an XML fragment (an extension's
 * content, an XmlElement value), as far as its default namespace goes. A
 * fragment whose root element declares no default namespace would take the
 * document's once written into a NodeSet2 file: an unprefixed root itself,
 * the unprefixed descendants of a prefixed one; the writer declares xmlns=""
 * on it and the reader takes that declaration off again, so the fragment
 * comes back as it was given. */

#include <cstddef>
#include <cstring>

namespace Velquin {
namespace NodeSet2Fragment {

struct RootTag {
    bool found = false;         // a well-formed start tag was scanned
    bool prefixed = false;      // the element name carries a prefix
    size_t nameEnd = 0;         // offset just past the element name
    bool hasDefault = false;    // the tag declares xmlns="..." itself
    bool defaultEmpty = false;  // ... and declares it empty
    size_t defaultBegin = 0;    // the declaration with the blank before it
    size_t defaultEnd = 0;
};

inline bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* Skips blanks and comments before the root; anything unexpected leaves
 * found false, and the caller then passes the fragment on untouched. */
inline RootTag scanRootTag(const char* data, size_t size) {
    RootTag tag;
    size_t i = 0;
    for (;;) {
        while (i < size && isXmlBlank(data[i])) ++i;
        if (i + 4 <= size && data[i] == '<' && data[i + 1] == '!' && data[i + 2] == '-' && data[i + 3] == '-') {
            size_t end = i + 4;
            while (end + 3 <= size && !(data[end] == '-' && data[end + 1] == '-' && data[end + 2] == '>')) ++end;
            if (end + 3 > size) return tag;
            i = end + 3;
            continue;
        }
        break;
    }
    if (i + 1 >= size || data[i] != '<') return tag;
    const char first = data[i + 1];
    if (first == '!' || first == '?' || first == '/' || isXmlBlank(first) || first == '>') return tag;
    size_t p = i + 1;
    while (p < size && !isXmlBlank(data[p]) && data[p] != '/' && data[p] != '>') {
        if (data[p] == ':') tag.prefixed = true;
        ++p;
    }
    tag.nameEnd = p;
    for (;;) {
        const size_t blank = p;
        while (p < size && isXmlBlank(data[p])) ++p;
        if (p >= size) return tag;
        if (data[p] == '>' || (data[p] == '/' && p + 1 < size && data[p + 1] == '>')) break;
        if (p == blank) return tag;  // attributes are separated by blanks
        const size_t name = p;
        while (p < size && !isXmlBlank(data[p]) && data[p] != '=' && data[p] != '/' && data[p] != '>') ++p;
        const size_t nameLength = p - name;
        while (p < size && isXmlBlank(data[p])) ++p;
        if (p >= size || data[p] != '=') return tag;
        ++p;
        while (p < size && isXmlBlank(data[p])) ++p;
        if (p >= size || (data[p] != '"' && data[p] != '\'')) return tag;
        const char quote = data[p];
        const size_t value = ++p;
        while (p < size && data[p] != quote) ++p;
        if (p >= size) return tag;
        ++p;
        if (nameLength == 5 && data[name] == 'x' && data[name + 1] == 'm' && data[name + 2] == 'l' &&
            data[name + 3] == 'n' && data[name + 4] == 's') {
            tag.hasDefault = true;
            tag.defaultEmpty = p - 1 == value;
            tag.defaultBegin = blank;
            tag.defaultEnd = p;
        }
    }
    tag.found = true;
    return tag;
}

/* Takes the xmlns="" the writer declared off an unprefixed root element, in
 * place, the terminating NUL included; a default namespace the root only
 * inherited from the document stays declared. Returns the new length.
 * Extensions and XmlElement values are written with xmlns="" on a prefixed
 * root too (its unprefixed descendants would fall into the NodeSet's or the
 * Types namespace otherwise): prefixedToo takes it off such a root as well. */
inline size_t dropWrittenEmptyDefault(char* data, size_t length, bool prefixedToo = false) {
    const RootTag root = scanRootTag(data, length);
    if (!root.found || (root.prefixed && !prefixedToo) || !root.hasDefault || !root.defaultEmpty) return length;
    std::memmove(data + root.defaultBegin, data + root.defaultEnd, length - root.defaultEnd + 1);
    return length - (root.defaultEnd - root.defaultBegin);
}

}  // namespace NodeSet2Fragment
}  // namespace Velquin

#endif
