#include "core/fill.h"

#include <fmt/format.h>

namespace veilmark {
namespace {

const FillArg* find_arg(std::initializer_list<FillArg> args, const QString& name)
{
    for (const FillArg& a : args)
        if (name == QLatin1String(a.name)) return &a;
    return nullptr;
}

// Formats one value with a Python-style spec (fmt follows the same mini-language).
bool format_value(const FillArg::Value& value, const std::string& spec, std::string& out)
{
    const std::string pattern = spec.empty() ? "{}" : "{:" + spec + "}";
    try {
        if (const auto* i = std::get_if<long long>(&value))
            out = fmt::format(fmt::runtime(pattern), *i);
        else if (const auto* d = std::get_if<double>(&value))
            out = fmt::format(fmt::runtime(pattern), *d);
        else
            out = fmt::format(fmt::runtime(pattern), std::get<QString>(value).toStdString());
        return true;
    } catch (const fmt::format_error&) {
        return false;
    }
}

} // namespace

QString fill(const QString& text, std::initializer_list<FillArg> args)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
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
            if (close > i) {
                const QString field = text.mid(i + 1, close - i - 1);
                const qsizetype colon = field.indexOf(QLatin1Char(':'));
                const QString name = colon < 0 ? field : field.left(colon);
                const std::string spec = colon < 0 ? std::string() : field.mid(colon + 1).toStdString();
                std::string formatted;
                if (const FillArg* arg = find_arg(args, name); arg && format_value(arg->value, spec, formatted)) {
                    result += QString::fromStdString(formatted);
                    i = close + 1;
                    continue;
                }
            }
        }
        result += c;
        ++i;
    }
    return result;
}

} // namespace veilmark
