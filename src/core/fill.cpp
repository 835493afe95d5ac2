/*
 * Replaces named placeholders in a text with values formatted after the rules of Python's
 * format(). fill() scans the text once from left to right and hands each matched value and its
 * spec text to format_value(), which parses the spec, sends numbers through format_number() and
 * pads strings directly. An empty optional from these steps means the spec does not fit the value;
 * fill() then copies the opening brace and scans on. Nothing is kept between calls.
 */
#include "core/fill.h"

#include <cctype>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <string>

namespace veilmark {
namespace {

// The first argument with the name wins. The pointer leads into the caller's list, so it holds
// only while that list lives.
const FillArg* find_arg(std::initializer_list<FillArg> args, const QString& name)
{
    for (const FillArg& a : args)
        if (name == QLatin1String(a.name)) return &a;
    return nullptr;
}

// A format spec of Python's mini-language:
// [[fill]align][sign][z][#][0][width][grouping][.precision][type]
struct Spec
{
    char32_t fill = U' ';
    char align = 0;
    char sign = 0;
    bool alternate = false;
    // -1 means not given, as 0 does for the character fields. pad() then adds nothing, and
    // format_number() falls back to its default precision.
    int width = -1;
    char grouping = 0;
    int precision = -1;
    char type = 0;
};

bool is_align(char32_t c) { return c == U'<' || c == U'>' || c == U'^' || c == U'='; }

std::optional<Spec> parse_spec(const QString& text)
{
    const std::u32string s = text.toStdU32String();
    Spec spec;
    std::size_t i = 0;
    // The second character is tested first so that an alignment sign can itself be the fill: "<>5"
    // fills with "<" and aligns right.
    if (s.size() >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.align = static_cast<char>(s[1]);
        i = 2;
    } else if (!s.empty() && is_align(s[0])) {
        spec.align = static_cast<char>(s[0]);
        i = 1;
    }
    if (i < s.size() && (s[i] == U'+' || s[i] == U'-' || s[i] == U' ')) spec.sign = static_cast<char>(s[i++]);
    if (i < s.size() && s[i] == U'z') ++i;
    if (i < s.size() && s[i] == U'#') { spec.alternate = true; ++i; }
    if (i < s.size() && s[i] == U'0') {
        // Zeros go between sign and digits unless an alignment was given: "05" turns -42 into
        // "-0042".
        if (!spec.align) { spec.fill = U'0'; spec.align = '='; }
        ++i;
    }
    auto number = [&](int& out) {
        // At least one digit is required, and a value above 10000 is refused long before v could
        // overflow. `out` is written only on success.
        if (i >= s.size() || s[i] < U'0' || s[i] > U'9') return false;
        long long v = 0;
        while (i < s.size() && s[i] >= U'0' && s[i] <= U'9') {
            v = v * 10 + (s[i++] - U'0');
            if (v > 10000) return false;
        }
        out = static_cast<int>(v);
        return true;
    };
    // The width is optional, so having no digits here is no error and leaves it at -1.
    number(spec.width);
    if (i < s.size() && (s[i] == U',' || s[i] == U'_')) spec.grouping = static_cast<char>(s[i++]);
    if (i < s.size() && s[i] == U'.') {
        ++i;
        // A point needs digits after it: ".2f" passes, ".f" does not.
        if (!number(spec.precision)) return std::nullopt;
    }
    if (i < s.size()) {
        // Only ASCII survives the narrowing to char below unchanged.
        if (s[i] > 0x7f) return std::nullopt;
        spec.type = static_cast<char>(s[i++]);
    }
    // Leftover characters reject the whole spec, as in "5dd".
    if (i != s.size()) return std::nullopt;
    return spec;
}

// Inserts the grouping character every `every` digits of the leading digit run
// (hexadecimal, octal and binary digits group by 4, decimal ones by 3).
std::string group(const std::string& digits, char sep, int every)
{
    // Hexadecimal letters count as digits only in groups of 4. In decimal text the run ends at the
    // point, the exponent or the first letter of "inf".
    const auto is_digit = [every](char c) {
        const auto u = static_cast<unsigned char>(c);
        return every == 4 ? std::isxdigit(u) != 0 : std::isdigit(u) != 0;
    };
    std::size_t end = 0;
    while (end < digits.size() && is_digit(digits[end])) ++end;
    std::string head = digits.substr(0, end);
    std::string out;
    for (std::size_t k = 0; k < head.size(); ++k) {
        // Counts the digits still to come, so groups are complete from the right: 1234567 gets
        // separators at k = 1 and k = 4, giving "1,234,567".
        if (k > 0 && (head.size() - k) % every == 0) out += sep;
        out += head[k];
    }
    return out + digits.substr(end);
}

// Python's repr of a float: the shortest round-trip text, with ".0" on whole numbers.
std::string float_repr(double v)
{
    std::string r = fmt::format("{}", v);
    // A bare "3" becomes "3.0". The "e" spares exponents, and the "n" spares "inf" and "nan".
    if (r.find_first_of(".en") == std::string::npos) r += ".0";
    return r;
}

// Widens `body` to the spec's width, using `default_align` when the spec names none. `sign_length`
// covers the sign and any base prefix, which the "=" alignment keeps in front of the fill.
QString pad(const QString& body, const Spec& spec, char default_align, qsizetype sign_length)
{
    // Counted in code points, so a character stored as a surrogate pair takes one column of the
    // width.
    const qsizetype length = static_cast<qsizetype>(body.toStdU32String().size());
    if (spec.width <= length) return body;
    const qsizetype missing = spec.width - length;
    const QString fill = QString::fromUcs4(&spec.fill, 1);
    auto repeat = [&](qsizetype n) { return fill.repeated(n); };
    switch (spec.align ? spec.align : default_align) {
    case '<': return body + repeat(missing);
    // An odd remainder goes to the right: 3 missing become 1 before and 2 after.
    case '^': return repeat(missing / 2) + body + repeat(missing - missing / 2);
    // With "#08x", -31 has the body "-0x1f" and a sign_length of 3, so it becomes "-0x0001f".
    case '=': return body.left(sign_length) + repeat(missing) + body.mid(sign_length);
    default: return repeat(missing) + body;
    }
}

// Builds the digits from the magnitude, then puts sign and prefix in front. `ivalue` counts when
// `integral` is true, else `value`; a type or precision that does not fit gives nothing.
std::optional<QString> format_number(double value, bool integral, long long ivalue, const Spec& spec)
{
    // The sign bit lets -0.0 keep its minus, which a comparison with 0 would lose; NaN gets none.
    const bool negative = integral ? ivalue < 0 : std::signbit(value) && !std::isnan(value);
    std::string digits;
    std::string prefix;
    char type = spec.type;
    if (integral && (type == 'e' || type == 'E' || type == 'f' || type == 'F' || type == 'g' || type == 'G' ||
                     type == '%')) {
        // A floating-point type on an integer takes the other branch: 5 with ".1f" gives "5.0".
        integral = false;
        value = static_cast<double>(ivalue);
    }
    if (integral) {
        if (spec.precision >= 0) return std::nullopt;
        // Negating in unsigned arithmetic also works for the smallest long long, whose magnitude
        // does not fit the signed type.
        const unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(ivalue) : ivalue;
        switch (type) {
        case 0: case 'd': case 'n': digits = fmt::format("{}", mag); break;
        case 'x': digits = fmt::format("{:x}", mag); prefix = spec.alternate ? "0x" : ""; break;
        case 'X': digits = fmt::format("{:X}", mag); prefix = spec.alternate ? "0X" : ""; break;
        case 'o': digits = fmt::format("{:o}", mag); prefix = spec.alternate ? "0o" : ""; break;
        case 'b': digits = fmt::format("{:b}", mag); prefix = spec.alternate ? "0b" : ""; break;
        default: return std::nullopt;
        }
        if (spec.grouping) digits = group(digits, spec.grouping, (type == 'x' || type == 'X' || type == 'o' || type == 'b') ? 4 : 3);
    } else {
        const double mag = std::fabs(value);
        const int p = spec.precision;
        const std::string alt = spec.alternate ? "#" : "";
        switch (type) {
        case 'f': case 'F': case 'e': case 'E':
            // The format string is put together at run time, for example "{:#.{}f}"; its inner
            // braces take the precision, 6 by default.
            digits = fmt::format(fmt::runtime("{:" + alt + ".{}" + type + "}"), mag, p < 0 ? 6 : p);
            break;
        case 'g': case 'G': case 'n':
            // A precision of 0 counts as 1 here, since general format needs a significant digit.
            digits = fmt::format(fmt::runtime("{:" + alt + ".{}" + (type == 'G' ? 'G' : 'g') + "}"), mag,
                                 p < 0 ? 6 : std::max(p, 1));
            break;
        // 0.256 with ".1%" gives "25.6%".
        case '%': digits = fmt::format("{:.{}f}", mag * 100, p < 0 ? 6 : p) + "%"; break;
        case 0:
            if (p < 0) {
                digits = float_repr(mag);
            } else {
                digits = fmt::format("{:.{}g}", mag, std::max(p, 1));
                // General format drops a trailing ".0", so 3.0 with ".3" comes out as "3" and gets
                // it back; infinity and NaN stay bare.
                if (std::isfinite(mag) && digits.find_first_of(".e") == std::string::npos) digits += ".0";
            }
            break;
        default: return std::nullopt;
        }
        if (spec.grouping) digits = group(digits, spec.grouping, 3);
    }
    std::string sign;
    if (negative) sign = "-";
    else if (spec.sign == '+') sign = "+";
    else if (spec.sign == ' ') sign = " ";
    const QString body = QString::fromStdString(sign + prefix + digits);
    return pad(body, spec, '>', static_cast<qsizetype>(sign.size() + prefix.size()));
}

// Formats one value the way Python's format() does for the common specs.
std::optional<QString> format_value(const FillArg::Value& value, const QString& spec_text)
{
    const std::optional<Spec> spec = parse_spec(spec_text);
    if (!spec) return std::nullopt;
    if (const auto* i = std::get_if<long long>(&value)) {
        if (spec->type == 'c') {
            // Beyond this range there is no Unicode code point to show.
            if (*i < 0 || *i > 0x10FFFF) return std::nullopt;
            const char32_t c = static_cast<char32_t>(*i);
            return pad(QString::fromUcs4(&c, 1), *spec, '<', 0);
        }
        return format_number(0, true, *i, *spec);
    }
    if (const auto* d = std::get_if<double>(&value)) return format_number(*d, false, 0, *spec);
    const QString& s = std::get<QString>(value);
    // Text takes only fill, alignment, width and precision; number options make the spec unfit.
    if ((spec->type && spec->type != 's') || spec->sign || spec->alternate || spec->grouping || spec->align == '=')
        return std::nullopt;
    QString body = s;
    if (spec->precision >= 0) {
        // Precision cuts text by code points, so no surrogate pair is split: "Hello" with ".3"
        // gives "Hel".
        const std::u32string cps = s.toStdU32String();
        if (cps.size() > static_cast<std::size_t>(spec->precision))
            body = QString::fromStdU32String(cps.substr(0, static_cast<std::size_t>(spec->precision)));
    }
    return pad(body, *spec, '<', 0);
}

QString repr(const FillArg::Value& value)
{
    if (const auto* s = std::get_if<QString>(&value)) {
        QString escaped = *s;
        // Backslashes must be doubled first, or those added before the quotes would be doubled
        // too.
        escaped.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("\\'"));
        return QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }
    if (const auto* d = std::get_if<double>(&value)) return QString::fromStdString(float_repr(*d));
    return QString::number(std::get<long long>(value));
}

} // namespace

QString fill(const QString& text, std::initializer_list<FillArg> args)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        // Doubled braces are tested before placeholders, so "{{name}}" comes out as the literal
        // "{name}".
        if (c == QLatin1Char('{') && i + 1 < text.size() && text[i + 1] == QLatin1Char('{')) {
            result += QLatin1Char('{');
            i += 2;
            continue;
        }
        if (c == QLatin1Char('}') && i + 1 < text.size() && text[i + 1] == QLatin1Char('}')) {
            result += QLatin1Char('}');
            i += 2;
            continue;
        }
        if (c == QLatin1Char('{')) {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            const qsizetype inner_open = text.indexOf(QLatin1Char('{'), i + 1);
            // Another "{" before the closing brace rules this one out: in "{a {b}" the first brace
            // is copied and {b} is still filled.
            if (close > i && (inner_open < 0 || inner_open > close)) {
                const QString field = text.mid(i + 1, close - i - 1);
                // The first colon ends the name, so a spec may itself contain colons.
                const qsizetype colon = field.indexOf(QLatin1Char(':'));
                QString name = colon < 0 ? field : field.left(colon);
                const QString spec = colon < 0 ? QString() : field.mid(colon + 1);
                QChar conversion;
                if (const qsizetype bang = name.indexOf(QLatin1Char('!')); bang >= 0) {
                    if (bang + 2 == name.size()) conversion = name[bang + 1];
                    name = name.left(bang);
                }
                const FillArg* arg = find_arg(args, name);
                std::optional<QString> formatted;
                if (arg && conversion.isNull()) {
                    formatted = format_value(arg->value, spec);
                } else if (arg && (conversion == u's' || conversion == u'r' || conversion == u'a')) {
                    // An empty spec fits all three value types, so the dereference always has a
                    // value. The spec then applies to the text: 7 with "{n!s:4}" is aligned left,
                    // not right as a number.
                    const QString as_text = conversion == u's' ? *format_value(arg->value, QString()) : repr(arg->value);
                    formatted = format_value(FillArg::Value(as_text), spec);
                }
                if (formatted) {
                    result += *formatted;
                    // Skips past the placeholder; the inserted value is not scanned, so braces in
                    // it stay as they are.
                    i = close + 1;
                    continue;
                }
            }
        }
        // Ordinary characters, lone braces and the opening brace of an unfilled placeholder end up
        // here.
        result += c;
        ++i;
    }
    return result;
}

} // namespace veilmark
