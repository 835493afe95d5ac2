#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

// The JSON text of project files: compact, ASCII only, keys in insertion order, numbers
// written the way Python's json module writes them (25.0, 1e-05, NaN, Infinity), so that
// files stay readable by other tools and byte-identical across a read and a write-back.
namespace veilmark::json_text {

using Json = nlohmann::ordered_json;

// Nesting deeper than this is refused by the reader.
inline constexpr int MAX_DEPTH = 512;

// The text is not one valid JSON value (or is not UTF-8); what() says where and why.
class ParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The text holds more values than the reader was allowed to build.
class TooManyValues : public ParseError
{
public:
    using ParseError::ParseError;
};

// The shortest text that reads back as the same double, in Python's repr form: exponent
// form when the decimal exponent is below -4 or at least 16, a whole number keeps ".0",
// and the tokens NaN, Infinity and -Infinity for values that are not finite.
std::string python_repr(double value);

// Receives the text piece by piece.
using Sink = std::function<void(const char* data, std::size_t size)>;

// How items are separated: compactly ("," and ":"), as project files are written, or with a
// space after each (", " and ": "), as Python's json module writes by default.
enum class Layout { compact, spaced };

// Writes value (compactly unless asked otherwise), every character outside ASCII as a \u
// escape. The pieces go to sink as they are produced.
void write(const Json& value, const Sink& sink, Layout layout = Layout::compact);
std::string dump(const Json& value, Layout layout = Layout::compact);

// Reads one JSON value that fills the whole text (whitespace around it allowed). Besides
// standard JSON it accepts NaN, Infinity and -Infinity as numbers. A key that occurs
// twice keeps its last value in its first place. Integers that fit 64 bits stay integers.
// Building more than max_values values (every number, string, literal, list and object
// counts one; keys do not) stops the read with TooManyValues, so what a text can make the
// reader hold is bounded.
Json parse(std::string_view text, int max_depth = MAX_DEPTH,
           std::size_t max_values = std::numeric_limits<std::size_t>::max());

} // namespace veilmark::json_text
