/*
 * Converts Json values to text and back, with the number spelling and the NaN and Infinity words
 * of Python's json module. For output, a Writer walks the value recursively, collects text in a
 * buffer and passes it to the sink in large pieces; `dump` is the same path with a string as its
 * sink. For input, a Parser descends recursively with one shared cursor, `i_`, which each step
 * leaves just behind what it has read. Both sides use `decode_utf8`, but the writer replaces bad
 * bytes while the parser refuses them.
 */
#include "project/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace veilmark::json_text {

// Takes the shortest digits that read back to the same double and lays them out as Python does:
// plain notation for decimal exponents from -4 to 15, otherwise scientific. A plain result always
// has a fraction, so 5.0 gives "5.0" and reads back as a double, not an integer.
std::string python_repr(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // The shortest round-trip digits and their decimal exponent.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, std::size_t(res.ptr - buf));
    const std::size_t e_at = sci.find('e');
    // Collects the digits without sign and point: -1.2345e+02 gives "12345", `negative` set and
    // exponent 2.
    std::string digits;
    bool negative = false;
    for (std::size_t i = 0; i < e_at; ++i) {
        const char c = sci[i];
        if (c == '-') negative = true;
        else if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // `from_chars` accepts no leading plus sign, so it is stepped over.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    const int n = int(digits.size());
    // The exponent gets a sign and at least two digits: 1e16 becomes "1e+16" and 0.00001 becomes
    // "1e-05".
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        char exp_text[16];
        std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp_text;
    } else if (exponent >= 0) {
        // All digits lie before the point, so zeros fill the gap: digits "12" with exponent 3 give
        // "1200.0".
        if (n <= exponent + 1) {
            out += digits;
            out.append(std::size_t(exponent + 1 - n), '0');
            out += ".0";
        } else {
            // The point falls inside the digits: "12345" with exponent 2 gives "123.45".
            out.append(digits, 0, std::size_t(exponent + 1));
            out += '.';
            out.append(digits, std::size_t(exponent + 1), std::string::npos);
        }
    } else {
        out += "0.";
        // Exponent -4 with digits "12" needs three zeros after the point: "0.00012".
        out.append(std::size_t(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or returns
// -1 (and advances one byte) for a byte that starts no valid sequence.
long decode_utf8(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    long cp = 0;
    long min = 0;
    // `min` is the smallest code point that needs this length; it serves to refuse overlong forms
    // below.
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else { ++i; return -1; }
    if (i + std::size_t(len) > s.size()) { ++i; return -1; }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((b & 0xC0) != 0x80) { ++i; return -1; }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 would decode to 0, below 0x80), values beyond Unicode's last
    // code point, and surrogates, which UTF-8 may not carry.
    if (cp < min || cp > 0x10FFFF || (0xD800 <= cp && cp <= 0xDFFF)) { ++i; return -1; }
    i += std::size_t(len);
    return cp;
}

void append_u(std::string& out, unsigned unit)
{
    char tmp[8];
    std::snprintf(tmp, sizeof tmp, "\\u%04x", unit);
    out += tmp;
}

// Appends `s` in quotes as pure ASCII: everything outside the printable ASCII range becomes an
// escape, including 0x7F.
void escape_string(const std::string& s, std::string& out)
{
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (0x20 <= c && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
            ++i;
            continue;
        }
        long cp = decode_utf8(s, i);
        // A bad byte becomes U+FFFD instead of an error. Since the decoder moves on by one byte, a
        // cut-off sequence E2 82 yields two of them.
        if (cp < 0) cp = 0xFFFD;
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (cp >= 0x10000) {
                const long v = cp - 0x10000;
                append_u(out, unsigned(0xD800 + (v >> 10)));
                append_u(out, unsigned(0xDC00 + (v & 0x3FF)));
            } else {
                append_u(out, unsigned(cp));
            }
        }
    }
    out += '"';
}

// Holds the output buffer for one `write` call. The destructor doesn't flush, so the last piece
// reaches the sink only through an explicit `flush`.
class Writer
{
public:
    Writer(const Sink& sink, Layout layout)
        : sink_(sink), item_sep_(layout == Layout::spaced ? ", " : ","), key_sep_(layout == Layout::spaced ? ": " : ":")
    {
        buf_.reserve(CHUNK + 256);
    }
    ~Writer() = default;

    // Appends one value and calls itself for items and members, so the call depth follows the
    // nesting of the value.
    void value(const Json& v)
    {
        switch (v.type()) {
        case Json::value_t::null: buf_ += "null"; break;
        case Json::value_t::boolean: buf_ += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: integer(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: integer(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: buf_ += python_repr(v.get<double>()); break;
        case Json::value_t::string: escape_string(v.get_ref<const std::string&>(), buf_); break;
        case Json::value_t::array: {
            buf_ += '[';
            bool first = true;
            for (const Json& item : v) {
                if (!first) buf_ += item_sep_;
                first = false;
                value(item);
            }
            buf_ += ']';
            break;
        }
        case Json::value_t::object: {
            buf_ += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) buf_ += item_sep_;
                first = false;
                escape_string(it.key(), buf_);
                buf_ += key_sep_;
                value(it.value());
            }
            buf_ += '}';
            break;
        }
        // JSON has no form for these two kinds, so they are written as null.
        case Json::value_t::binary:
        case Json::value_t::discarded: buf_ += "null"; break;
        }
        // Tested after nested values too, so a large array goes out in pieces while it is being
        // walked. One long string can still make a piece larger than CHUNK.
        if (buf_.size() >= CHUNK) flush();
    }

    // The sink is never called with an empty piece; clearing the buffer lets the next piece reuse
    // it.
    void flush()
    {
        if (!buf_.empty()) sink_(buf_.data(), buf_.size());
        buf_.clear();
    }

private:
    static constexpr std::size_t CHUNK = 64 * 1024;

    template <class T> void integer(T n)
    {
        char tmp[32];
        const auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
        buf_.append(tmp, r.ptr);
    }

    // Only a reference, so the sink must outlive the writer.
    const Sink& sink_;
    const char* item_sep_;
    const char* key_sep_;
    std::string buf_;
};

// Reads one JSON text within two limits: the nesting depth and the number of values. The text is
// only viewed, so it must stay alive while parsing runs.
class Parser
{
public:
    Parser(std::string_view text, int max_depth, std::size_t max_values)
        : s_(text), max_depth_(max_depth), values_left_(max_values)
    {
    }

    // Takes exactly one value with optional white space around it; anything after that is an
    // error.
    Json document()
    {
        skip_ws();
        Json v = value(0);
        skip_ws();
        if (i_ != s_.size()) fail("extra data after the value");
        return v;
    }

private:
    // Reports the cursor's place, which is a byte offset from 0 and may lie just past the
    // offending character.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw ParseError(what + " at character " + std::to_string(i_));
    }

    void skip_ws()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    // Moves the cursor only on a full match, so a failed try leaves it in place for the error
    // position.
    bool take(std::string_view word)
    {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // Picks the reader from the first character. A word that doesn't match breaks out of the
    // switch to the common failure below. `depth` counts the containers around this value, so the
    // outermost array or object gets depth 1.
    Json value(int depth)
    {
        if (i_ >= s_.size()) fail("expected a value");
        // Each value uses up one unit before it is built, containers included but keys not: [1,2]
        // costs three. The separate exception type lets a caller tell this limit from malformed
        // text.
        if (values_left_ == 0)
            throw TooManyValues("more values than the reader may build at character " + std::to_string(i_));
        --values_left_;
        const char c = s_[i_];
        switch (c) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return Json(string());
        case 't': if (take("true")) return Json(true); break;
        case 'f': if (take("false")) return Json(false); break;
        case 'n': if (take("null")) return Json(nullptr); break;
        case 'N': if (take("NaN")) return Json(std::numeric_limits<double>::quiet_NaN()); break;
        case 'I': if (take("Infinity")) return Json(std::numeric_limits<double>::infinity()); break;
        case '-':
            if (take("-Infinity")) return Json(-std::numeric_limits<double>::infinity());
            return number();
        default:
            if ('0' <= c && c <= '9') return number();
        }
        fail("expected a value");
    }

    // Bounds the recursion, and with it the stack that nested input can use. With a limit of 0
    // only plain values pass.
    void enter(int depth) const
    {
        if (depth > max_depth_) fail("nesting too deep");
    }

    // Reads an object from its opening brace. When a key is repeated the last value wins but the
    // first place is kept: {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
    Json object(int depth)
    {
        enter(depth);
        ++i_;
        Json out = Json::object();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return out;
        }
        // The members in file order; a repeated key is found through an index once the
        // object is large, so an object of many keys is read in linear time.
        auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        // Maps each key to its position in `members`; it stays empty, and costs nothing, while the
        // object is small.
        std::unordered_map<std::string, std::size_t> index;
        for (;;) {
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != '"') fail("expected a key in double quotes");
            std::string key = string();
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != ':') fail("expected ':'");
            ++i_;
            skip_ws();
            Json item = value(depth);
            // Built once, when a key arrives after 16 distinct ones. From then on `index` is never
            // empty, so its emptiness also tells which search to use.
            if (index.empty() && members.size() >= 16)
                for (std::size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
            // The member count stands for "not found", as no member has that position.
            std::size_t found = members.size();
            if (index.empty()) {
                for (std::size_t k = 0; k < members.size(); ++k)
                    if (members[k].first == key) found = k;
            } else if (const auto it = index.find(key); it != index.end()) {
                found = it->second;
            }
            if (found < members.size()) {
                members[found].second = std::move(item);
            } else {
                // The index must take its copy of the key before the next line moves the key away,
                // and it notes the position the new member is about to get.
                if (!index.empty()) index.emplace(key, members.size());
                members.emplace_back(std::move(key), std::move(item));
            }
            skip_ws();
            if (i_ >= s_.size()) fail("unterminated object");
            // After a comma the loop demands another key, so a trailing comma is refused.
            if (s_[i_] == ',') { ++i_; continue; }
            if (s_[i_] == '}') { ++i_; return out; }
            fail("expected ',' or '}'");
        }
    }

    // Works like `object`, without keys. After a comma `value` must find an item, so [1,] fails at
    // the closing bracket.
    Json array(int depth)
    {
        enter(depth);
        ++i_;
        Json out = Json::array();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return out;
        }
        for (;;) {
            skip_ws();
            out.push_back(value(depth));
            skip_ws();
            if (i_ >= s_.size()) fail("unterminated array");
            if (s_[i_] == ',') { ++i_; continue; }
            if (s_[i_] == ']') { ++i_; return out; }
            fail("expected ',' or ']'");
        }
    }

    // Reads exactly four hex digits, in either case, and leaves the cursor behind them.
    unsigned hex4()
    {
        if (i_ + 4 > s_.size()) fail("short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if ('0' <= c && c <= '9') v |= unsigned(c - '0');
            else if ('a' <= c && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if ('A' <= c && c <= 'F') v |= unsigned(c - 'A' + 10);
            else fail("bad \\u escape");
        }
        return v;
    }

    // Encodes a code point in one to four bytes: U+20AC becomes E2 82 AC. The caller has already
    // joined or refused surrogates.
    static void put_utf8(std::string& out, unsigned long cp)
    {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Reads a string from its opening quote and returns it unescaped as valid UTF-8. It serves
    // keys and values alike.
    std::string string()
    {
        ++i_;
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("unterminated string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return out;
            }
            // Raw control characters, line breaks and tabs among them, are accepted only as
            // escapes.
            if (c < 0x20) fail("control character in a string");
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) fail("unterminated string");
                const char e = s_[i_++];
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned long cp = hex4();
                    if (0xD800 <= cp && cp <= 0xDBFF) {
                        if (!take("\\u")) fail("lone surrogate in a \\u escape");
                        const unsigned low = hex4();
                        if (!(0xDC00 <= low && low <= 0xDFFF)) fail("lone surrogate in a \\u escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (0xDC00 <= cp && cp <= 0xDFFF) {
                        fail("lone surrogate in a \\u escape");
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: fail("bad escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += char(c);
                ++i_;
                continue;
            }
            // The bytes are copied as they stand once the decoder has accepted them; it is called
            // only for its check and to move the cursor.
            const std::size_t start = i_;
            if (decode_utf8(s_, i_) < 0) fail("text that is not UTF-8");
            out.append(s_.substr(start, i_ - start));
        }
    }

    // The power of ten of the first significant digit of a well-formed number text, its
    // exponent bounded far beyond any double's.
    static long long decimal_exponent(const char* p, const char* last)
    {
        // Used only to tell overflow from underflow. The result is the place of the first nonzero
        // digit plus the written exponent: 123.4 gives 2, and 0.001e2 gives -3 + 2 = -1.
        if (*p == '-') ++p;
        const char* int_start = p;
        while (p < last && '0' <= *p && *p <= '9') ++p;
        const char* int_end = p;
        long long lead = 0;
        bool seen = false;
        for (const char* q = int_start; q < int_end && !seen; ++q)
            if (*q != '0') {
                lead = (int_end - q) - 1;
                seen = true;
            }
        if (p < last && *p == '.') {
            ++p;
            for (long long k = 0; p < last && '0' <= *p && *p <= '9'; ++p, ++k)
                if (!seen && *p != '0') {
                    lead = -(k + 1);
                    seen = true;
                }
        }
        long long exponent = 0;
        if (p < last) {
            ++p; // e or E
            const bool negative = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            // The cap keeps an exponent of any length from overflowing the long long.
            for (; p < last; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000'000LL);
            if (negative) exponent = -exponent;
        }
        return lead + exponent;
    }

    // Checks the text against JSON's number grammar first and converts it afterwards, so
    // `from_chars` sees only well-formed text.
    Json number()
    {
        const std::size_t start = i_;
        if (s_[i_] == '-') ++i_;
        auto digits = [&] {
            const std::size_t from = i_;
            while (i_ < s_.size() && '0' <= s_[i_] && s_[i_] <= '9') ++i_;
            return i_ - from;
        };
        if (i_ >= s_.size() || !('0' <= s_[i_] && s_[i_] <= '9')) fail("expected a value");
        // A leading zero stands alone: for 01 the number ends after the 0, and the 1 makes the
        // caller fail.
        if (s_[i_] == '0') ++i_;
        else digits();
        bool whole = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (digits() == 0) fail("expected digits after '.'");
            whole = false;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (digits() == 0) fail("expected digits in the exponent");
            whole = false;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + i_;
        if (whole) {
            // Whole numbers take the first type that fits: int64, then uint64, then double. So
            // 9223372036854775808 becomes unsigned, and 18446744073709551616 falls through to the
            // double below.
            std::int64_t n = 0;
            auto r = std::from_chars(first, last, n);
            if (r.ec == std::errc() && r.ptr == last) return Json(n);
            std::uint64_t u = 0;
            r = std::from_chars(first, last, u);
            if (r.ec == std::errc() && r.ptr == last) return Json(u);
        }
        double d = 0.0;
        const auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Python reads such a number as infinity, or as zero when it is tiny.
            const bool neg = *first == '-';
            // The double can't tell which way the range was left, so the text decides: 1e-400
            // gives zero and 1e400 infinity, each with its sign kept.
            if (decimal_exponent(first, last) < 0) return Json(neg ? -0.0 : 0.0);
            return Json(neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        }
        if (r.ec != std::errc() || r.ptr != last) fail("unreadable number");
        return Json(d);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int max_depth_;
    std::size_t values_left_;
};

} // namespace

// The final flush hands over what is left in the buffer; without it, output shorter than one chunk
// would never reach the sink.
void write(const Json& value, const Sink& sink, Layout layout)
{
    Writer w(sink, layout);
    w.value(value);
    w.flush();
}

std::string dump(const Json& value, Layout layout)
{
    std::string out;
    write(value, [&](const char* data, std::size_t size) { out.append(data, size); }, layout);
    return out;
}

Json parse(std::string_view text, int max_depth, std::size_t max_values)
{
    return Parser(text, max_depth, max_values).document();
}

} // namespace veilmark::json_text
