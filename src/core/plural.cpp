/*
 * Compiles the plural expression of a catalogue header into a small tree and evaluates it for a
 * count; a separate part disguises messages for pseudo-localisation. plural_rule() cuts the
 * expression out, tokenize() splits it, Parser builds the nodes, and the finished tree is shared
 * read-only by the copies of a PluralRule. Failure travels as false, a negative node index or an
 * empty optional, not as an exception. The parser relies on the closing End token, and the
 * recursion in eval() relies on the limits applied while parsing.
 */
#include "core/plural.h"

#include <QRegularExpression>
#include <limits>
#include <string>
#include <vector>

namespace veilmark::i18n {

// One node of the parsed expression; children index into the owning vector.
struct PluralRule::Expr
{
    enum class Op { N, Num, Not, Or, And, Eq, Ne, Lt, Gt, Le, Ge, Mod, Cond };
    struct Node
    {
        Op op;
        long long value = 0;
        // Child indices, -1 where unused: a is the left or only operand, or the condition; b is
        // the right operand or the "yes" branch; c is the "no" branch.
        int a = -1, b = -1, c = -1;
    };
    std::vector<Node> nodes;
    int root = -1;
};

namespace {

using Expr = PluralRule::Expr;
using Op = Expr::Op;

enum class Tok { N, Num, Not, Or, And, Eq, Ne, Lt, Gt, Le, Ge, Mod, Question, Colon, LParen, RParen, End };

struct Token
{
    Tok kind;
    long long value = 0;
};

// Splits the expression into tokens; false on a stray character or a number
// that does not fit 64 bits.
bool tokenize(const QString& text, std::vector<Token>& out)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    // Reads past the end give 0, so looking one character ahead needs no bounds check.
    auto at = [&](qsizetype k) { return k < size ? text[k].unicode() : char16_t(0); };
    while (i < size) {
        const char16_t c = text[i].unicode();
        if (text[i].isSpace()) { ++i; continue; }
        if (c >= u'0' && c <= u'9') {
            long long v = 0;
            while (i < size && at(i) >= u'0' && at(i) <= u'9') {
                const int d = at(i) - u'0';
                // Tests before multiplying, as signed overflow is undefined: 9223372036854775807
                // still passes, while a last digit of 8 is refused.
                if (v > (std::numeric_limits<long long>::max() - d) / 10) return false;
                v = v * 10 + d;
                ++i;
            }
            out.push_back({Tok::Num, v});
            continue;
        }
        const char16_t next = at(i + 1);
        switch (c) {
        case u'n': out.push_back({Tok::N}); ++i; break;
        case u'%': out.push_back({Tok::Mod}); ++i; break;
        case u'?': out.push_back({Tok::Question}); ++i; break;
        case u':': out.push_back({Tok::Colon}); ++i; break;
        case u'(': out.push_back({Tok::LParen}); ++i; break;
        case u')': out.push_back({Tok::RParen}); ++i; break;
        case u'!':
            if (next == u'=') { out.push_back({Tok::Ne}); i += 2; }
            else { out.push_back({Tok::Not}); ++i; }
            break;
        case u'=':
            if (next != u'=') return false;
            out.push_back({Tok::Eq}); i += 2;
            break;
        case u'<':
            if (next == u'=') { out.push_back({Tok::Le}); i += 2; }
            else { out.push_back({Tok::Lt}); ++i; }
            break;
        case u'>':
            if (next == u'=') { out.push_back({Tok::Ge}); i += 2; }
            else { out.push_back({Tok::Gt}); ++i; }
            break;
        case u'&':
            if (next != u'&') return false;
            out.push_back({Tok::And}); i += 2;
            break;
        case u'|':
            if (next != u'|') return false;
            out.push_back({Tok::Or}); i += 2;
            break;
        default: return false;
        }
    }
    // The parser reads tokens without a bounds check; it never steps over End, so its position
    // stays valid.
    out.push_back({Tok::End});
    return true;
}

// Recursive descent over the C grammar, loosest binding first. Every descent
// into a nested conditional, parenthesis or "!" counts against the depth bound.
class Parser
{
public:
    explicit Parser(const std::vector<Token>& tokens) : t_(tokens) {}

    bool parse(Expr& expr)
    {
        expr_ = &expr;
        const int root = conditional();
        // Leftover tokens mean failure, so "n 1" is refused even though "n" alone parses.
        if (root < 0 || peek() != Tok::End) return false;
        expr.root = root;
        return true;
    }

private:
    Tok peek() const { return t_[pos_].kind; }
    bool accept(Tok k)
    {
        if (peek() != k) return false;
        ++pos_;
        return true;
    }
    int add(Op op, int a = -1, int b = -1, int c = -1, long long value = 0)
    {
        // Children are added before their parent, so their indices are already final; indices,
        // unlike pointers, survive the growth of the vector.
        expr_->nodes.push_back({op, value, a, b, c});
        return static_cast<int>(expr_->nodes.size()) - 1;
    }

    // Restores the depth on every return path, including the early failures.
    struct Deeper
    {
        explicit Deeper(int& d) : d_(d) { ++d_; }
        ~Deeper() { --d_; }
        int& d_;
    };

    int conditional()
    {
        Deeper guard(depth_);
        // The outermost call already counts as one level, so with a bound of 64, 63 nested
        // parentheses pass and the next one fails.
        if (depth_ > detail::MAX_NESTING) return -1;
        const int cond = binary(0);
        if (cond < 0 || !accept(Tok::Question)) return cond;
        // Counts conditionals over the whole expression, side by side or nested, and is never
        // lowered.
        if (++conditionals_ > detail::MAX_CONDITIONALS) return -1;
        const int yes = conditional();
        if (yes < 0 || !accept(Tok::Colon)) return -1;
        // Recursing for the "no" branch makes chains group to the right: a ? b : c ? d : e reads
        // as a ? b : (c ? d : e).
        const int no = conditional();
        if (no < 0) return -1;
        return add(Op::Cond, cond, yes, no);
    }

    // Binary levels from loosest to tightest: ||, &&, == !=, < > <= >=, %.
    int binary(int level)
    {
        if (level == 5) return unary();
        int left = binary(level + 1);
        while (left >= 0) {
            const Tok k = peek();
            Op op;
            if (level == 0 && k == Tok::Or) op = Op::Or;
            else if (level == 1 && k == Tok::And) op = Op::And;
            else if (level == 2 && k == Tok::Eq) op = Op::Eq;
            else if (level == 2 && k == Tok::Ne) op = Op::Ne;
            else if (level == 3 && k == Tok::Lt) op = Op::Lt;
            else if (level == 3 && k == Tok::Gt) op = Op::Gt;
            else if (level == 3 && k == Tok::Le) op = Op::Le;
            else if (level == 3 && k == Tok::Ge) op = Op::Ge;
            else if (level == 4 && k == Tok::Mod) op = Op::Mod;
            else break;
            ++pos_;
            const int right = binary(level + 1);
            if (right < 0) return -1;
            left = add(op, left, right);
        }
        return left;
    }

    int unary()
    {
        if (accept(Tok::Not)) {
            Deeper guard(depth_);
            if (depth_ > detail::MAX_NESTING) return -1;
            // Calls itself rather than binary(), so "!" binds tighter than any binary operator: !n
            // % 2 is (!n) % 2.
            const int operand = unary();
            return operand < 0 ? -1 : add(Op::Not, operand);
        }
        return primary();
    }

    int primary()
    {
        // Copied before accept() moves the position, because the number's value is needed
        // afterwards.
        const Token tok = t_[pos_];
        if (accept(Tok::N)) return add(Op::N);
        if (accept(Tok::Num)) return add(Op::Num, -1, -1, -1, tok.value);
        if (accept(Tok::LParen)) {
            const int inner = conditional();
            if (inner < 0 || !accept(Tok::RParen)) return -1;
            // Parentheses leave no node of their own; the order they force is already in the tree.
            return inner;
        }
        return -1;
    }

    const std::vector<Token>& t_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    int conditionals_ = 0;
    Expr* expr_ = nullptr;
};

// Evaluates one node; false when a remainder by zero makes the value undefined.
bool eval(const Expr& e, int node, long long n, long long& out)
{
    const Expr::Node& x = e.nodes[static_cast<std::size_t>(node)];
    long long a = 0, b = 0;
    switch (x.op) {
    case Op::N: out = n; return true;
    case Op::Num: out = x.value; return true;
    case Op::Not:
        if (!eval(e, x.a, n, a)) return false;
        out = a == 0;
        return true;
    case Op::Or:
        if (!eval(e, x.a, n, a)) return false;
        // The right side is skipped once the left decides, so n == 0 || 5 % n gives 1 for n = 0
        // instead of an undefined value.
        if (a != 0) { out = 1; return true; }
        if (!eval(e, x.b, n, b)) return false;
        out = b != 0;
        return true;
    case Op::And:
        if (!eval(e, x.a, n, a)) return false;
        if (a == 0) { out = 0; return true; }
        if (!eval(e, x.b, n, b)) return false;
        out = b != 0;
        return true;
    case Op::Cond:
        if (!eval(e, x.a, n, a)) return false;
        // Only the chosen branch is evaluated, so a remainder by zero in the other one does no
        // harm. For n % 10 == 1 && n % 100 != 11 ? 0 : 1, a count of 21 gives 0 and 11 gives 1.
        return eval(e, a != 0 ? x.b : x.c, n, out);
    default: break;
    }
    if (!eval(e, x.a, n, a) || !eval(e, x.b, n, b)) return false;
    switch (x.op) {
    case Op::Eq: out = a == b; return true;
    case Op::Ne: out = a != b; return true;
    case Op::Lt: out = a < b; return true;
    case Op::Gt: out = a > b; return true;
    case Op::Le: out = a <= b; return true;
    case Op::Ge: out = a >= b; return true;
    case Op::Mod:
        if (b == 0) return false;
        // The remainder by -1 is 0 for every a, and computing it for the smallest long long would
        // overflow.
        out = b == -1 ? 0 : a % b;
        return true;
    default: return false;
    }
}

} // namespace

std::optional<long long> PluralRule::operator()(long long n) const
{
    long long out = 0;
    if (!expr_ || !eval(*expr_, expr_->root, n, out)) return std::nullopt;
    return out;
}

namespace detail {

std::optional<PluralRule> plural_rule(const QString& header)
{
    // The "s" in "nplurals=2" keeps that field from matching; the capture stops at a semicolon or
    // line break.
    static const QRegularExpression pattern(QStringLiteral("plural=([^;\\n]+)"));
    const QRegularExpressionMatch m = pattern.match(header);
    if (!m.hasMatch()) return std::nullopt;
    const QString text = m.captured(1).trimmed();
    // The length limit also bounds the tree depth of long operator chains such as n % n % n, which
    // the nesting count does not cover.
    if (text.isEmpty() || text.size() > MAX_EXPRESSION_LENGTH) return std::nullopt;
    std::vector<Token> tokens;
    if (!tokenize(text, tokens)) return std::nullopt;
    auto expr = std::make_shared<Expr>();
    if (!Parser(tokens).parse(*expr)) return std::nullopt;
    return PluralRule(std::move(expr));
}

namespace {

bool is_word(char32_t c)
{
    return c == U'_' || QChar::isLetterOrNumber(c);
}

// Length of the protected piece starting at s[i], or 0 when s[i] is plain text.
std::size_t protected_length(const std::u32string& s, std::size_t i)
{
    const std::size_t size = s.size();
    const char32_t c = s[i];
    if (c == U'{') {
        for (std::size_t k = i + 1; k < size; ++k) {
            if (s[k] == U'}') return k - i + 1;
            if (s[k] == U'{') break;
        }
    }
    if (c == U'<') {
        for (std::size_t k = i + 1; k < size; ++k) {
            if (s[k] == U'>') return k - i + 1;
            if (s[k] == U'<') break;
        }
    }
    if (c == U'&') {
        std::size_t k = i + 1;
        while (k < size && s[k] >= U'a' && s[k] <= U'z') ++k;
        // A lowercase entity such as "&amp;" counts with its semicolon, giving 5. A lone "&"
        // before a letter is plain, so the letter after it can be accented.
        if (k > i + 1 && k < size && s[k] == U';') return k - i + 1;
        if (i + 1 < size && s[i + 1] == U'&') return 2;
    }
    if (c == U'%') {
        if (i + 1 < size && s[i + 1] == U'(') {
            std::size_t k = i + 2;
            while (k < size && is_word(s[k])) ++k;
            // The closing parenthesis must be followed by a conversion letter, which is included:
            // "%(count)d" has k - i = 7 and gives 9.
            if (k > i + 2 && k + 1 < size && s[k] == U')' && is_word(s[k + 1])) return k - i + 2;
        }
        if (i + 1 < size && is_word(s[i + 1])) return 2;
    }
    return 0;
}

// Maps one character to one character and returns those not listed unchanged, so stray punctuation
// passes through as it is.
char32_t accented(char32_t c)
{
    switch (c) {
    case U'a': return U'\u00E0';
    case U'c': return U'\u00E7';
    case U'e': return U'\u00E9';
    case U'i': return U'\u00EE';
    case U'n': return U'\u00F1';
    case U'o': return U'\u00F6';
    case U's': return U'\u0161';
    case U'u': return U'\u00FB';
    case U'y': return U'\u00FD';
    case U'A': return U'\u00C0';
    case U'C': return U'\u00C7';
    case U'E': return U'\u00C9';
    case U'I': return U'\u00CE';
    case U'N': return U'\u00D1';
    case U'O': return U'\u00D6';
    case U'S': return U'\u0160';
    case U'U': return U'\u00DB';
    case U'Y': return U'\u00DD';
    default: return c;
    }
}

} // namespace

QString pseudo(const QString& message)
{
    if (message.isEmpty()) return message;
    // UTF-32 gives one element per code point, so no surrogate pair is split and the lengths count
    // characters beyond the basic plane once.
    const std::u32string s = message.toStdU32String();
    std::u32string out;
    out.reserve(s.size() * 2 + 2);
    out += U'[';
    std::size_t i = 0;
    while (i < s.size()) {
        if (const std::size_t len = protected_length(s, i)) {
            out.append(s, i, len);
            i += len;
        } else {
            out += accented(s[i]);
            ++i;
        }
    }
    // Integer division rounds down, and the minimum of 1 covers short texts: "OK" becomes "[ÖK~]",
    // while the 8 characters of "Save {n}" give "[Šàvé {n}~~~]".
    const std::size_t tail = std::max<std::size_t>(1, 2 * s.size() / 5);
    out.append(tail, U'~');
    out += U']';
    return QString::fromStdU32String(out);
}

} // namespace detail
} // namespace veilmark::i18n
