#pragma once

#include <QString>
#include <cstddef>
#include <initializer_list>
#include <variant>

namespace veilmark {

// One named value for a placeholder "{name}" or "{name:spec}" (Python-style spec).
struct FillArg
{
    using Value = std::variant<long long, double, QString>;
    FillArg(const char* n, int v) : name(n), value(static_cast<long long>(v)) {}
    FillArg(const char* n, long v) : name(n), value(static_cast<long long>(v)) {}
    FillArg(const char* n, long long v) : name(n), value(v) {}
    FillArg(const char* n, unsigned v) : name(n), value(static_cast<long long>(v)) {}
    FillArg(const char* n, unsigned long v) : name(n), value(static_cast<long long>(v)) {}
    FillArg(const char* n, unsigned long long v) : name(n), value(static_cast<long long>(v)) {}
    FillArg(const char* n, double v) : name(n), value(v) {}
    FillArg(const char* n, const QString& v) : name(n), value(v) {}
    FillArg(const char* n, const char* v) : name(n), value(QString::fromUtf8(v)) {}
    const char* name;
    Value value;
};

// Fills the named placeholders of an already translated text. A placeholder
// without a value, or a spec that does not fit its value, is left as written.
QString fill(const QString& text, std::initializer_list<FillArg> args);

} // namespace veilmark
