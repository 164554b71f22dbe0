/* The entries of one peer's answer for one log record: how many, and the
 * first few named. A peer chooses how many entries it sends; a record per
 * entry would let it write millions of lines for one answer. The text of an
 * entry is made only for the first few. */
#ifndef NALTO_FIRSTFEW_H_
#define NALTO_FIRSTFEW_H_

#include <stddef.h>

#include <string>

namespace NaltoUtil {

class FirstFew {
public:
    static constexpr size_t cNamed = 3;
    explicit FirstFew(const char* separator = "; ") : m_separator(separator) {}
    // Counts one entry; make() (its text) is called only for the first cNamed.
    template <typename Make>
    void add(Make make) {
        if (m_count++ >= cNamed) return;
        if (!m_named.empty()) m_named += m_separator;
        m_named += make();
    }
    unsigned long long count() const { return m_count; }
    // The entries named, then "..." when more were counted.
    std::string named() const { return m_count > cNamed ? m_named + m_separator + "..." : m_named; }

private:
    const char* m_separator;
    unsigned long long m_count = 0;
    std::string m_named;
};

}  // namespace NaltoUtil

#endif
