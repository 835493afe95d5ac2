#pragma once

#include <QString>
#include <memory>
#include <optional>

// Plural rules of translation catalogues and pseudo-localisation of messages.
namespace veilmark::i18n {

// A count -> form index function parsed from a catalogue header's "plural="
// expression. Copies share the parsed expression; evaluation is thread-safe.
class PluralRule
{
public:
    struct Expr;
    explicit PluralRule(std::shared_ptr<const Expr> expr) : expr_(std::move(expr)) {}

    // The form index for n, or nothing when the expression divides by zero.
    std::optional<long long> operator()(long long n) const;

private:
    std::shared_ptr<const Expr> expr_;
};

namespace detail {

// Bounds that keep a hostile header from costing more than a glance.
inline constexpr int MAX_EXPRESSION_LENGTH = 1000;
inline constexpr int MAX_NESTING = 64;
inline constexpr int MAX_CONDITIONALS = 10;

// The rule of a header's first usable "plural=" expression, or nothing when the
// header has none, or it holds a character outside the C subset, does not parse,
// nests too deep, is too long or holds a number too large.
std::optional<PluralRule> plural_rule(const QString& header);

// The message with its letters accented, lengthened by about two fifths and put
// in brackets; placeholders, markup, entities and printf fields stay intact.
QString pseudo(const QString& message);

} // namespace detail
} // namespace veilmark::i18n
