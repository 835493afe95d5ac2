/*
 * Loads ONNX Runtime at run time and wraps its C interface, so that models can be run with cv::Mat
 * results. Runtime::load opens the first usable library, binds the functions it needs into an Api
 * table and creates the environment. A Session is then built on that Runtime and shares ownership
 * of it, which keeps the table and the environment alive until the session's handles are released.
 * Failed calls come back as status handles, which check turns into exceptions; small owner types
 * release the other handles when one is thrown.
 */
#include "detection/onnx_runtime.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstring>
#include <optional>
#include <fmt/format.h>

#include "platform/borrowed_files.h"

namespace veilmark::ort {

// The runtime's C interface is a table of plain C function pointers; each slot's
// position and signature is part of its stable ABI (entries are only appended).
// Handles are opaque, written here as void*; a status is null on success.
using St = void*;

// The order of these members has no meaning, since make_api fills each one by slot number. What
// matters is that each signature matches the function in its slot. A non-null St belongs to the
// caller and has to be released, which check does.
struct Api
{
    int (*GetErrorCode)(const void* status);
    // The text belongs to the status, so it must be copied before ReleaseStatus.
    const char* (*GetErrorMessage)(const void* status);
    St (*CreateEnv)(int log_level, const char* log_id, void** out);
    St (*DisableTelemetryEvents)(const void* env);
    St (*CreateSession)(const void* env, const char* model_path, const void* options, void** out);
    St (*Run)(void* session, const void* run_options, const char* const* input_names,
              const void* const* inputs, size_t input_count, const char* const* output_names,
              size_t output_count, void** outputs);
    St (*CreateSessionOptions)(void** out);
    St (*SetSessionExecutionMode)(void* options, int mode);
    St (*DisableMemPattern)(void* options);
    St (*SetIntraOpNumThreads)(void* options, int n);
    St (*SessionGetInputCount)(const void* session, size_t* out);
    St (*SessionGetOutputCount)(const void* session, size_t* out);
    St (*SessionGetInputTypeInfo)(const void* session, size_t index, void** out);
    // The name is allocated with `allocator` and has to be given back through AllocatorFree; the
    // same holds for output names.
    St (*SessionGetInputName)(const void* session, size_t index, void* allocator, char** out);
    St (*SessionGetOutputName)(const void* session, size_t index, void* allocator, char** out);
    // The tensor refers to `data` without copying it, so the buffer must outlive the value.
    St (*CreateTensorWithDataAsOrtValue)(const void* memory_info, void* data, size_t bytes,
                                         const int64_t* shape, size_t rank, int element_type, void** out);
    St (*GetTensorMutableData)(void* value, void** out);
    // The result is a view into `type_info`: it is not released on its own and ends with it.
    St (*CastTypeInfoToTensorInfo)(const void* type_info, const void** out);
    St (*GetTensorElementType)(const void* info, int* out);
    St (*GetDimensionsCount)(const void* info, size_t* out);
    St (*GetDimensions)(const void* info, int64_t* dims, size_t n);
    St (*GetTensorShapeElementCount)(const void* info, size_t* out);
    St (*GetTensorTypeAndShape)(const void* value, void** out);
    St (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, void** out);
    St (*AllocatorFree)(void* allocator, void* p);
    St (*GetAllocatorWithDefaultOptions)(void** out);
    void (*ReleaseEnv)(void*);
    void (*ReleaseStatus)(void*);
    void (*ReleaseMemoryInfo)(void*);
    void (*ReleaseSession)(void*);
    void (*ReleaseValue)(void*);
    void (*ReleaseTypeInfo)(void*);
    void (*ReleaseTensorTypeAndShapeInfo)(void*);
    void (*ReleaseSessionOptions)(void*);
    St (*AddFreeDimensionOverrideByName)(void* options, const char* name, int64_t value);
    St (*GetAvailableProviders)(char*** list, int* count);
    St (*ReleaseAvailableProviders)(char** list, int count);
    St (*AddSessionConfigEntry)(void* options, const char* key, const char* value);
    St (*SessionOptionsAppendExecutionProvider)(void* options, const char* provider, const char* const* keys,
                                                const char* const* values, size_t n);
};

namespace {

// The table version asked for; every slot bound here exists since 1.12.
constexpr uint32_t API_VERSION = 12;

// Mirrors the start of the struct that OrtGetApiBase returns, so the order of these two members
// must stay as it is. GetApi gives null when the library does not offer the version asked for.
struct ApiBase
{
    const void* const* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)();
};

// F is deduced from the member, so each slot takes on the signature declared in Api. The compiler
// cannot check the number: a wrong slot still compiles and calls another function with the wrong
// arguments.
template <class F> void bind(F& field, const void* const* table, int slot)
{
    field = reinterpret_cast<F>(const_cast<void*>(table[slot]));
}

// The numbers are positions in the runtime's own table, counted from 0. To add a function, declare
// it in Api and bind it here; its slot must exist in the table of API_VERSION, or the read goes
// past the end.
Api make_api(const void* const* t)
{
    Api a{};
    bind(a.GetErrorCode, t, 1);
    bind(a.GetErrorMessage, t, 2);
    bind(a.CreateEnv, t, 3);
    bind(a.DisableTelemetryEvents, t, 6);
    bind(a.CreateSession, t, 7);
    bind(a.Run, t, 9);
    bind(a.CreateSessionOptions, t, 10);
    bind(a.SetSessionExecutionMode, t, 13);
    bind(a.DisableMemPattern, t, 17);
    bind(a.SetIntraOpNumThreads, t, 24);
    bind(a.SessionGetInputCount, t, 30);
    bind(a.SessionGetOutputCount, t, 31);
    bind(a.SessionGetInputTypeInfo, t, 33);
    bind(a.SessionGetInputName, t, 36);
    bind(a.SessionGetOutputName, t, 37);
    bind(a.CreateTensorWithDataAsOrtValue, t, 49);
    bind(a.GetTensorMutableData, t, 51);
    bind(a.CastTypeInfoToTensorInfo, t, 55);
    bind(a.GetTensorElementType, t, 60);
    bind(a.GetDimensionsCount, t, 61);
    bind(a.GetDimensions, t, 62);
    bind(a.GetTensorShapeElementCount, t, 64);
    bind(a.GetTensorTypeAndShape, t, 65);
    bind(a.CreateCpuMemoryInfo, t, 69);
    bind(a.AllocatorFree, t, 76);
    bind(a.GetAllocatorWithDefaultOptions, t, 78);
    bind(a.ReleaseEnv, t, 92);
    bind(a.ReleaseStatus, t, 93);
    bind(a.ReleaseMemoryInfo, t, 94);
    bind(a.ReleaseSession, t, 95);
    bind(a.ReleaseValue, t, 96);
    bind(a.ReleaseTypeInfo, t, 98);
    bind(a.ReleaseTensorTypeAndShapeInfo, t, 99);
    bind(a.ReleaseSessionOptions, t, 100);
    bind(a.AddFreeDimensionOverrideByName, t, 124);
    bind(a.GetAvailableProviders, t, 125);
    bind(a.ReleaseAvailableProviders, t, 126);
    bind(a.AddSessionConfigEntry, t, 130);
    bind(a.SessionOptionsAppendExecutionProvider, t, 216);
    return a;
}

// Owns one runtime handle and releases it through the matching function.
template <void (*Api::*Release)(void*)> struct Owned
{
    const Api* api;
    // Passed by address to the runtime's create functions, which fill it in. It stays null when
    // creation fails, and the destructor then has nothing to release.
    void* p = nullptr;
    explicit Owned(const Api& a) : api(&a) {}
    ~Owned()
    {
        if (p) (api->*Release)(p);
    }
    // A copy would release the same handle a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// The files the runtime leaves in the temporary folder when it creates its environment: a
// session file shared by every process (".ses") and an empty debug log named by this
// process's id, which the runtime keeps open for as long as the process runs. Neither is of use
// to anyone, so they are removed again at once: the log always, and let go of, so that no removed
// file stays held open in the temporary folder; the session file when this creation wrote it.
class EnvLeftovers
{
public:
    // Must be constructed before CreateEnv, because `before_` records the session file as it was
    // until then.
    EnvLeftovers()
        : session_(QDir(QDir::tempPath()).filePath(QStringLiteral(".ses"))),
          log_(QDir(QDir::tempPath()).filePath(QStringLiteral("mat-debug-%1.log").arg(QCoreApplication::applicationPid()))),
          before_(contents(session_))
    {
    }
    void remove() const
    {
        platform::remove_and_let_go(log_);
        // No file before and one now counts as a change, so the file is removed. Equal contents
        // mean that it was there already, and it is left for the processes that share it.
        if (contents(session_) != before_) QFile::remove(session_);
    }

private:
    // The first bytes of a file, or none when there is no file.
    static std::optional<QByteArray> contents(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.read(4096);
    }

    QString session_;
    QString log_;
    // Declared after `session_` because its initialiser reads that path, and members are
    // initialised in the order of declaration.
    std::optional<QByteArray> before_;
};

} // namespace

// Tries the candidates in order and returns the first that loads, offers the interface and creates
// an environment. Each failure adds its reason to a list, which becomes the message of the
// LoadError if no candidate works.
std::shared_ptr<Runtime> Runtime::load(const QStringList& candidates)
{
    QStringList failures;
    for (const QString& candidate : candidates) {
        const QByteArray name = QFile::encodeName(candidate);
        // Clears any older error, so that the text read after a failed dlopen belongs to this
        // candidate.
        dlerror();
        // RTLD_NOW resolves the library's functions at once, so a missing symbol fails here, where
        // the next candidate can still be tried, and not in the middle of a later call. RTLD_LOCAL
        // keeps its symbols from serving libraries loaded afterwards.
        void* handle = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            failures << (why ? QString::fromLocal8Bit(why) : candidate + QStringLiteral(": cannot be loaded"));
            continue;
        }
        auto* get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
        const ApiBase* base = get_base ? get_base() : nullptr;
        const void* const* table = base ? base->GetApi(API_VERSION) : nullptr;
        if (!table) {
            failures << candidate + QStringLiteral(": no ONNX Runtime interface of version %1").arg(API_VERSION);
            // The library stays mapped: unloading a half-initialised runtime is not worth the risk.
            continue;
        }
        std::shared_ptr<Runtime> rt(new Runtime);
        // The Runtime owns this table from here on. If the environment cannot be created,
        // `continue` drops the last reference to `rt`, and its destructor frees the table.
        rt->api_ = new Api(make_api(table));
        rt->version_string_ = base->GetVersionString;
        rt->origin_ = candidate;
        void* env = nullptr;
        const EnvLeftovers leftovers;
        St status = rt->api_->CreateEnv(3, "veilmark", &env);
        // Comes before the status check, so that the files are also removed when the creation
        // failed.
        leftovers.remove();
        if (status) {
            const QString message = QString::fromUtf8(rt->api_->GetErrorMessage(status));
            rt->api_->ReleaseStatus(status);
            failures << candidate + QStringLiteral(": ") + message;
            continue;
        }
        rt->env_ = env;
        return rt;
    }
    // With an empty candidate list the loop leaves no reason behind, and the error would have no
    // text.
    if (failures.isEmpty()) failures << QStringLiteral("no library to load");
    throw LoadError(failures.join(QStringLiteral("; ")).toStdString());
}

Runtime::~Runtime()
{
    // The library itself stays loaded for the rest of the process: the runtime
    // keeps threads and static state that do not survive being unmapped.
    if (env_) api_->ReleaseEnv(env_);
    // Last, because ReleaseEnv is called through this table.
    delete api_;
}

QString Runtime::version() const
{
    return version_string_ ? QString::fromUtf8(version_string_()) : QString();
}

// Takes over the status: after this call it is released, whether or not anything is thrown. The
// message is copied into a std::string first because its text goes away with the status.
void Runtime::check(void* status) const
{
    if (!status) return;
    const int code = api_->GetErrorCode(status);
    const std::string message = api_->GetErrorMessage(status);
    api_->ReleaseStatus(status);
    throw Error(code, message);
}

QStringList Runtime::available_providers() const
{
    char** list = nullptr;
    int count = 0;
    check(api_->GetAvailableProviders(&list, &count));
    QStringList names;
    for (int i = 0; i < count; ++i) names << QString::fromUtf8(list[i]);
    // The names are copied by now, so a failure to free the list is dropped instead of costing the
    // caller the result.
    St status = api_->ReleaseAvailableProviders(list, count);
    if (status) api_->ReleaseStatus(status);
    return names;
}

void Runtime::disable_telemetry() const
{
    check(api_->DisableTelemetryEvents(env_));
}

// Collects the settings in a temporary options handle, creates the session from it, then reads the
// input and output names once so that run need not ask for them again. The runtime copies the
// options into the session, so the handle can go when the constructor ends.
Session::Session(std::shared_ptr<const Runtime> runtime, const QString& model_path, const SessionOptions& options)
    : runtime_(std::move(runtime))
{
    const Api& api = runtime_->api();
    Owned<&Api::ReleaseSessionOptions> so(api);
    runtime_->check(api.CreateSessionOptions(&so.p));
    // Sessions log at the environment's severity, set to errors only when it was created.
    for (const auto& [name, value] : options.free_dimensions)
        runtime_->check(api.AddFreeDimensionOverrideByName(so.p, name.c_str(), value));
    if (options.disable_memory_pattern) runtime_->check(api.DisableMemPattern(so.p));
    // A negative mode, like a thread count of 0 or less below, leaves the runtime's own default in
    // place.
    if (options.execution_mode >= 0) runtime_->check(api.SetSessionExecutionMode(so.p, options.execution_mode));
    if (options.intra_op_threads > 0) runtime_->check(api.SetIntraOpNumThreads(so.p, options.intra_op_threads));
    for (const auto& [key, value] : options.config_entries)
        runtime_->check(api.AddSessionConfigEntry(so.p, key.c_str(), value.c_str()));
    // The order counts: the runtime prefers providers in the order in which they were appended.
    for (const auto& provider : options.providers) {
        // Parallel arrays: keys[i] goes with values[i]. They point into the strings of `options`,
        // which stay alive during the call.
        std::vector<const char*> keys, values;
        for (const auto& [k, v] : provider.options) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        runtime_->check(api.SessionOptionsAppendExecutionProvider(so.p, provider.name.c_str(), keys.data(),
                                                                  values.data(), keys.size()));
    }
    const QByteArray path = QFile::encodeName(model_path);
    runtime_->check(api.CreateSession(runtime_->env(), path.constData(), so.p, &session_));

    // A constructor that throws does not get its destructor run, so from here on the session has
    // to be released by hand on failure.
    try {
        // This allocator belongs to the runtime and is not released here; it is needed to give the
        // names back.
        void* allocator = nullptr;
        runtime_->check(api.GetAllocatorWithDefaultOptions(&allocator));
        // Serves inputs and outputs alike, which differ in just the two functions passed in. Names
        // keep the model's index order, and run relies on that to match results to names.
        auto read_names = [&](St (*count_fn)(const void*, size_t*),
                              St (*name_fn)(const void*, size_t, void*, char**)) {
            size_t n = 0;
            runtime_->check(count_fn(session_, &n));
            std::vector<std::string> names;
            for (size_t i = 0; i < n; ++i) {
                char* name = nullptr;
                runtime_->check(name_fn(session_, i, allocator, &name));
                names.emplace_back(name);
                // The name has been copied, so a failed free is dropped and the session stays
                // usable.
                St status = api.AllocatorFree(allocator, name);
                if (status) api.ReleaseStatus(status);
            }
            return names;
        };
        input_names_ = read_names(api.SessionGetInputCount, api.SessionGetInputName);
        output_names_ = read_names(api.SessionGetOutputCount, api.SessionGetOutputName);
        // Describes plain processor memory; run uses it to wrap each input buffer.
        runtime_->check(api.CreateCpuMemoryInfo(1, 0, &memory_info_));
    } catch (...) {
        api.ReleaseMemoryInfo(memory_info_);
        api.ReleaseSession(session_);
        throw;
    }
}

// `runtime_` is a member and so is destroyed after this body, which means the environment is still
// there while the session is released.
Session::~Session()
{
    const Api& api = runtime_->api();
    api.ReleaseMemoryInfo(memory_info_);
    api.ReleaseSession(session_);
}

// Asks for the rank first to size the buffer, then for the dimensions. A dimension the model
// leaves open comes back as -1, so check for that before multiplying the sizes.
std::vector<int64_t> Session::input_shape(size_t index) const
{
    const Api& api = runtime_->api();
    Owned<&Api::ReleaseTypeInfo> type_info(api);
    runtime_->check(api.SessionGetInputTypeInfo(session_, index, &type_info.p));
    const void* info = nullptr;
    runtime_->check(api.CastTypeInfoToTensorInfo(type_info.p, &info));
    size_t rank = 0;
    runtime_->check(api.GetDimensionsCount(info, &rank));
    std::vector<int64_t> dims(rank);
    runtime_->check(api.GetDimensions(info, dims.data(), rank));
    return dims;
}

// Wraps the inputs without copying, runs the model for all its outputs and copies each one into
// its own matrix, in the order of output_names_. The callers' input buffers must stay valid and
// unchanged until this returns.
std::vector<cv::Mat> Session::run(const std::vector<Input>& inputs) const
{
    const Api& api = runtime_->api();
    // Releases a whole list of tensors at scope end, so that an exception at any later step does
    // not leak those already made.
    struct Values
    {
        const Api& api;
        std::vector<void*> v;
        ~Values()
        {
            for (void* p : v) api.ReleaseValue(p);
        }
    };
    Values in{api, {}};
    std::vector<const char*> in_names;
    for (const Input& input : inputs) {
        void* value = nullptr;
        runtime_->check(api.CreateTensorWithDataAsOrtValue(memory_info_, const_cast<void*>(input.data), input.bytes,
                                                           input.shape.data(), input.shape.size(),
                                                           input.element_type, &value));
        in.v.push_back(value);
        in_names.push_back(input.name.c_str());
    }
    std::vector<const char*> out_names;
    for (const auto& n : output_names_) out_names.push_back(n.c_str());
    // Null entries tell the runtime to allocate the outputs itself. They belong to this function
    // afterwards and are released with `out`.
    Values out{api, std::vector<void*>(output_names_.size(), nullptr)};
    runtime_->check(api.Run(session_, nullptr, in_names.data(), const_cast<const void* const*>(in.v.data()),
                            in.v.size(), out_names.data(), out_names.size(), out.v.data()));

    std::vector<cv::Mat> results;
    results.reserve(out.v.size());
    for (size_t i = 0; i < out.v.size(); ++i) {
        Owned<&Api::ReleaseTensorTypeAndShapeInfo> info(api);
        runtime_->check(api.GetTensorTypeAndShape(out.v[i], &info.p));
        int type = 0;
        runtime_->check(api.GetTensorElementType(info.p, &type));
        // The copy below takes each element as a four-byte float, so another type would be
        // misread.
        if (type != FLOAT)
            throw Error(2, fmt::format("output {} has element type {}, not float", output_names_[i], type));
        size_t rank = 0;
        runtime_->check(api.GetDimensionsCount(info.p, &rank));
        std::vector<int64_t> dims(rank);
        runtime_->check(api.GetDimensions(info.p, dims.data(), rank));
        size_t count = 0;
        runtime_->check(api.GetTensorShapeElementCount(info.p, &count));
        void* data = nullptr;
        runtime_->check(api.GetTensorMutableData(out.v[i], &data));
        std::vector<int> sizes;
        for (int64_t d : dims) sizes.push_back(static_cast<int>(d));
        // A scalar has no dimensions and becomes 1x1 through this line and the next; a list of 5
        // values becomes 5x1.
        if (sizes.empty()) sizes.push_back(1);
        if (sizes.size() == 1) sizes.push_back(1); // cv::Mat has at least two dimensions
        cv::Mat m(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
        // The matrix is sized from the dimensions and the copy from the runtime's count. If the
        // two differed, memcpy could run past the end of the matrix.
        if (m.total() != count)
            throw Error(2, fmt::format("output {} holds {} values for its shape", output_names_[i], count));
        // The copy is needed because the runtime's buffer goes away with `out` on return. An empty
        // output skips it, as there may be no buffer to point to.
        if (count) std::memcpy(m.data, data, count * sizeof(float));
        results.push_back(std::move(m));
    }
    return results;
}

} // namespace veilmark::ort
