#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

// A small binding of ONNX Runtime's C interface. The library is opened on demand
// (dlopen) and called through its function table, so the program starts and runs
// without it; only the slots the face detector needs are bound.
namespace veilmark::ort {

// An error reported by the runtime (its status code and message).
class Error : public std::runtime_error
{
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The library could not be opened or offers no usable function table.
class LoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Api;

// The loaded library: its function table and the process-wide environment.
class Runtime
{
public:
    // Tries each candidate (a path, or a bare file name looked up on the system's
    // library path) in order and returns the first that loads. Throws LoadError with
    // the failed loads' texts when none does. The files the runtime writes into the
    // temporary folder while it creates its environment are removed again.
    static std::shared_ptr<Runtime> load(const QStringList& candidates);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const Api& api() const { return *api_; }
    void* env() const { return env_; }
    // Where the library was loaded from, and its version string ("1.30.0").
    const QString& origin() const { return origin_; }
    QString version() const;
    // The execution providers this build of the runtime offers.
    QStringList available_providers() const;
    // Switches the runtime's telemetry events off.
    void disable_telemetry() const;

    // Throws Error for a failed status (and frees it); does nothing for success.
    void check(void* status) const;

private:
    Runtime() = default;
    const Api* api_ = nullptr;
    void* env_ = nullptr;
    QString origin_;
    const char* (*version_string_)() = nullptr;
};

// How a session is built.
struct SessionOptions
{
    // Free dimensions pinned to a value, in the order given.
    std::vector<std::pair<std::string, int64_t>> free_dimensions;
    // Execution providers in order of preference, each with its options.
    struct Provider
    {
        std::string name; // as SessionOptionsAppendExecutionProvider knows it: "CPU", "DML"
        std::vector<std::pair<std::string, std::string>> options;
    };
    std::vector<Provider> providers;
    bool disable_memory_pattern = false;
    int execution_mode = -1; // -1: the runtime's default; 0 sequential, 1 parallel
    int intra_op_threads = 0; // 0: the runtime's default
    // Session configuration entries, as AddSessionConfigEntry takes them
    // ("session.intra_op.allow_spinning" = "0" lets idle pool threads sleep).
    std::vector<std::pair<std::string, std::string>> config_entries;
};

// One input of a run: a tensor wrapping the caller's buffer (not copied).
struct Input
{
    std::string name;
    int element_type; // ONNX element type: 1 float, 2 uint8, 7 int64
    const void* data;
    size_t bytes;
    std::vector<int64_t> shape;
};

enum ElementType { FLOAT = 1, UINT8 = 2, INT64 = 7 };

// An inference session on one model file.
class Session
{
public:
    Session(std::shared_ptr<const Runtime> runtime, const QString& model_path, const SessionOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::vector<std::string>& input_names() const { return input_names_; }
    const std::vector<std::string>& output_names() const { return output_names_; }
    // Shape of an input as the session sees it (a free dimension reads -1).
    std::vector<int64_t> input_shape(size_t index) const;
    // Runs the session for every output, in output_names() order; each output a
    // float tensor copied into an n-dimensional CV_32F matrix of its shape.
    std::vector<cv::Mat> run(const std::vector<Input>& inputs) const;

private:
    std::shared_ptr<const Runtime> runtime_;
    void* session_ = nullptr;
    void* memory_info_ = nullptr;
    std::vector<std::string> input_names_;
    std::vector<std::string> output_names_;
};

} // namespace veilmark::ort
