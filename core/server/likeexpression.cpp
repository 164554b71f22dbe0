#include "core/server/likeexpression.h"

#include <stdint.h>

#include <atomic>

namespace {

std::atomic<unsigned long long> g_compilations{0};
std::atomic<unsigned long long> g_matches{0};

typedef std::vector<uint64_t> Bits;

inline void SetBit(uint64_t* bits, size_t i) { bits[i >> 6] |= uint64_t(1) << (i & 63); }
inline bool TestBit(const uint64_t* bits, size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }

bool Accepts(const TokenOfLikeExpression& token, const uint64_t* listSet, unsigned char c) {
    switch (token.m_kind) {
        case TokenOfLikeExpression::Literal:
            return static_cast<unsigned char>(token.m_character) == c;
        case TokenOfLikeExpression::AnyRun:
        case TokenOfLikeExpression::AnyCharacter:
            return true;
        case TokenOfLikeExpression::InList:
            return TestBit(listSet, c);
        case TokenOfLikeExpression::NotInList:
            return !TestBit(listSet, c);
        default:
            return false;
    }
}

/* A run of tokens between two any-runs: each token matches exactly one
 * byte. Its bit masks (bit i: token i accepts the byte) are made per byte
 * value the first time the text shows it, so the search for the run costs
 * one step of ceil(length / 64) words per byte and never backtracks. */
class Segment {
public:
    Segment(const std::vector<TokenOfLikeExpression>& tokens, size_t first, size_t last)
        : m_tokens(tokens), m_first(first), m_length(last - first), m_words((m_length + 63) / 64) {}

    size_t length() const { return m_length; }

    // Whether the run matches the text from pos on (the caller makes sure the bytes are there).
    bool matchesAt(const std::string& text, size_t pos) const {
        for (size_t i = 0; i < m_length; ++i)
            if (!accepts(i, static_cast<unsigned char>(text[pos + i]))) return false;
        return true;
    }

    // The end of the leftmost match that starts at or after from and ends at or before to, or npos.
    size_t findFirst(const std::string& text, size_t from, size_t to) {
        if (m_length == 0) return from;
        if (to < from || to - from < m_length) return std::string::npos;
        Bits active(m_words, 0);
        const size_t top = m_length - 1;
        for (size_t p = from; p < to; ++p) {
            const uint64_t* mask = maskOf(static_cast<unsigned char>(text[p]));
            uint64_t carry = 1;  // a match may start at every byte
            for (size_t w = 0; w < m_words; ++w) {
                const uint64_t word = active[w];
                active[w] = ((word << 1) | carry) & mask[w];
                carry = word >> 63;
            }
            if (TestBit(active.data(), top)) return p + 1;
        }
        return std::string::npos;
    }

private:
    bool accepts(size_t i, unsigned char c) const {
        const TokenOfLikeExpression& token = m_tokens[m_first + i];
        return Accepts(token, token.m_set, c);
    }

    const uint64_t* maskOf(unsigned char c) {
        if (m_maskSlot.empty()) m_maskSlot.assign(256, -1);
        if (m_maskSlot[c] < 0) {
            m_maskSlot[c] = static_cast<int>(m_masks.size() / m_words);
            m_masks.resize(m_masks.size() + m_words, 0);
            uint64_t* mask = &m_masks[m_masks.size() - m_words];
            for (size_t i = 0; i < m_length; ++i)
                if (accepts(i, c)) SetBit(mask, i);
        }
        return &m_masks[static_cast<size_t>(m_maskSlot[c]) * m_words];
    }

    const std::vector<TokenOfLikeExpression>& m_tokens;
    const size_t m_first;
    const size_t m_length;
    const size_t m_words;
    std::vector<int> m_maskSlot;
    Bits m_masks;
};

}  // namespace

bool LikeExpression::init(const std::string& pattern) {
    if (m_initialized) return false;
    g_compilations.fetch_add(1, std::memory_order_relaxed);
    std::vector<TokenOfLikeExpression> tokens;
    if (!tokenizeLikeExpression(pattern, tokens)) return false;
    m_tokens.swap(tokens);
    m_initialized = true;
    return true;
}

unsigned long long LikeExpression::compilations() { return g_compilations.load(std::memory_order_relaxed); }

unsigned long long LikeExpression::matches() { return g_matches.load(std::memory_order_relaxed); }

bool LikeExpression::match(const std::string& text) const {
    g_matches.fetch_add(1, std::memory_order_relaxed);
    return m_initialized && matchLikeExpression(m_tokens, text);
}

void LikeExpression::clear() {
    if (!m_initialized) return;
    m_tokens.clear();
    m_initialized = false;
}

bool LikeExpression::tokenizeLikeExpression(const std::string& pattern, std::vector<TokenOfLikeExpression>& tokens) {
    tokens.clear();
    const size_t n = pattern.size();
    size_t i = 0;
    while (i < n) {
        TokenOfLikeExpression token{TokenOfLikeExpression::Literal, std::string(), pattern[i], {0, 0, 0, 0}};
        const char c = pattern[i];
        if (c == '%') {
            ++i;
            if (!tokens.empty() && tokens.back().m_kind == TokenOfLikeExpression::AnyRun) continue;
            token.m_kind = TokenOfLikeExpression::AnyRun;
        } else if (c == '_') {
            ++i;
            token.m_kind = TokenOfLikeExpression::AnyCharacter;
        } else if (c == '\\') {
            if (i + 1 >= n) return false;
            token.m_character = pattern[i + 1];
            i += 2;
        } else if (c == '[') {
            // The list ends at the first ']' from the second byte after '[' on.
            if (i + 1 >= n || pattern[i + 1] == ']') return false;
            const size_t close = pattern.find(']', i + 2);
            if (close == std::string::npos) return false;
            const bool negated = pattern[i + 1] == '^';
            const size_t first = negated ? i + 2 : i + 1;
            if (close <= first) return false;  // '[^]'
            token.m_kind = negated ? TokenOfLikeExpression::NotInList : TokenOfLikeExpression::InList;
            token.m_list = pattern.substr(first, close - first);
            if (!goodInsideList(token.m_list)) return false;
            listSet(token.m_list, token.m_set);
            i = close + 1;
        } else {
            ++i;
        }
        tokens.push_back(token);
        if (tokens.size() > MaxTokenCount) return false;
    }
    return true;
}

/* The pattern is a series of runs of one-byte tokens separated by any-runs:
 * R0 % R1 % ... % Rk. Without any-run the text must have the run's length
 * and match it. Otherwise R0 must match at the start and Rk at the end, and
 * the runs between are searched in order, each at its leftmost place after
 * the one before: a leftmost place never leaves less room for the rest, so
 * this finds a match whenever there is one, in one pass over the text. */
bool LikeExpression::matchLikeExpression(const std::vector<TokenOfLikeExpression>& tokens, const std::string& text) {
    if (tokens.empty()) return text.empty();
    std::vector<std::pair<size_t, size_t>> runs;  // token ranges between any-runs
    size_t start = 0;
    for (size_t i = 0; i <= tokens.size(); ++i) {
        if (i == tokens.size() || tokens[i].m_kind == TokenOfLikeExpression::AnyRun) {
            runs.emplace_back(start, i);
            start = i + 1;
        }
    }
    const size_t n = text.size();
    if (runs.size() == 1) {
        Segment only(tokens, runs[0].first, runs[0].second);
        return only.length() == n && only.matchesAt(text, 0);
    }
    Segment head(tokens, runs.front().first, runs.front().second);
    Segment tail(tokens, runs.back().first, runs.back().second);
    if (head.length() + tail.length() > n) return false;
    if (!head.matchesAt(text, 0) || !tail.matchesAt(text, n - tail.length())) return false;
    size_t pos = head.length();
    const size_t end = n - tail.length();
    for (size_t r = 1; r + 1 < runs.size(); ++r) {
        Segment middle(tokens, runs[r].first, runs[r].second);
        pos = middle.findFirst(text, pos, end);
        if (pos == std::string::npos) return false;
    }
    return true;
}

bool LikeExpression::goodInsideList(const std::string& list) {
    size_t i = 0;
    while (i < list.size()) {
        if (list[i] != '-') {
            ++i;
            continue;
        }
        if (i == 0 || i + 1 >= list.size()) return false;
        const signed char before = static_cast<signed char>(list[i - 1]);
        const signed char after = static_cast<signed char>(list[i + 1]);
        if (before == '-' || after == '-' || after < before) return false;
        i += 2;  // the range as a whole
    }
    return true;
}

namespace {

// Sets the bits from low to high (byte values, low <= high) a word at a time.
void SetRange(uint64_t set[4], unsigned int low, unsigned int high) {
    for (unsigned int w = low >> 6; w <= (high >> 6); ++w) {
        const unsigned int from = w == (low >> 6) ? (low & 63) : 0;
        const unsigned int to = w == (high >> 6) ? (high & 63) : 63;
        const uint64_t upTo = to == 63 ? ~uint64_t(0) : ((uint64_t(1) << (to + 1)) - 1);
        set[w] |= upTo & ~((uint64_t(1) << from) - 1);
    }
}

}  // namespace

/* The same reading of the list as insideList: a byte followed by '-' and a
 * third byte is a range, compared as signed numbers, so a range from a byte
 * above 0x7F up to an ASCII byte wraps around in unsigned terms. */
void LikeExpression::listSet(const std::string& list, uint64_t set[4]) {
    set[0] = set[1] = set[2] = set[3] = 0;
    size_t i = 0;
    while (i < list.size()) {
        if (i + 2 < list.size() && list[i + 1] == '-') {
            const int low = static_cast<signed char>(list[i]);
            const int high = static_cast<signed char>(list[i + 2]);
            if (low <= high) {
                if (low >= 0 || high < 0) {
                    SetRange(set, static_cast<unsigned char>(low), static_cast<unsigned char>(high));
                } else {
                    SetRange(set, static_cast<unsigned char>(low), 255);
                    SetRange(set, 0, static_cast<unsigned int>(high));
                }
            }
            i += 3;
        } else {
            const unsigned char c = static_cast<unsigned char>(list[i]);
            set[c >> 6] |= uint64_t(1) << (c & 63);
            ++i;
        }
    }
}

bool LikeExpression::insideList(const std::string& list, char character) {
    const signed char c = static_cast<signed char>(character);
    size_t i = 0;
    while (i < list.size()) {
        if (i + 2 < list.size() && list[i + 1] == '-') {
            const signed char low = static_cast<signed char>(list[i]);
            const signed char high = static_cast<signed char>(list[i + 2]);
            if (c >= low && c <= high) return true;
            i += 3;
        } else {
            if (static_cast<signed char>(list[i]) == c) return true;
            ++i;
        }
    }
    return false;
}
