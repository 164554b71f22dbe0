/* The pattern language of the Like content filter operator: '%' any run of
 * characters, '_' one character, '[list]' and '[^list]' one character in or
 * not in a list (ranges 'a-z' allowed), '\' takes the next byte literally.
 * Matching is on bytes, case-sensitive, and the whole text must match.
 *
 * A pattern is compiled once into tokens; a list token's byte set is made
 * then, in one pass over the list. Matching never backtracks: the
 * runs of one-byte tokens between '%' are found in order, each at its
 * leftmost place, by a bit-parallel search (one bit per token), so a text
 * costs at most its length times the longest run divided by 64 word steps. */
#ifndef LIKEEXPRESSION_H_
#define LIKEEXPRESSION_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "ostrik_export.h"

struct TokenOfLikeExpression {
    enum : int { Literal = 0, AnyRun = 1, AnyCharacter = 2, InList = 3, NotInList = 4 };
    int m_kind;
    std::string m_list;  // the characters of a list token
    char m_character;    // the character of a literal token
    // The bytes a list token holds, one bit per byte value, made in one pass over the list.
    uint64_t m_set[4];
};

class OSTRIK_EXPORT LikeExpression {
public:
    /* Patterns beyond this many tokens are refused like malformed ones: the
     * search keeps one bit set of a run's length per byte value seen in the
     * text, and a client must not make that grow without bound. */
    static constexpr size_t MaxTokenCount = 1u << 16;

    LikeExpression() : m_initialized(false) {}

    /* False when already initialized (nothing changes), or when the pattern
     * is malformed or too long (the expression stays uninitialized). The
     * empty pattern is valid and has no tokens. */
    bool init(const std::string& pattern);
    // False when not initialized; else whether the whole text matches.
    bool match(const std::string& text) const;
    bool isInitialized() const { return m_initialized; }
    void clear();

    /* How many patterns init has compiled in this process: filters compile
     * a literal pattern once, not per evaluation, and tests count on it. */
    static unsigned long long compilations();
    // How many texts match has been asked about in this process.
    static unsigned long long matches();

    static bool tokenizeLikeExpression(const std::string& pattern, std::vector<TokenOfLikeExpression>& tokens);
    static bool matchLikeExpression(const std::vector<TokenOfLikeExpression>& tokens, const std::string& text);
    // Every '-' stands between two bytes, neither a '-', the second not below the first.
    static bool goodInsideList(const std::string& list);
    static bool insideList(const std::string& list, char character);
    // The byte set of a list that goodInsideList accepts, in one pass over it.
    static void listSet(const std::string& list, uint64_t set[4]);

private:
    bool m_initialized;
    std::vector<TokenOfLikeExpression> m_tokens;
};

#endif
