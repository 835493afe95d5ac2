/*
 * Writes a crash report to a descriptor when a fatal signal arrives, and gives ordinary code
 * readable exception types and stack traces. Enabling warms up the unwinder, sets an alternate
 * stack, stores the descriptor and then installs one handler for the listed signals. That handler
 * writes the report, puts the earlier handlers back and raises the signal again for them.
 * Enabling, disabling and the handler share the descriptor, the saved handlers and the installed
 * flag.
 */
#include "platform/crash_handler.h"

#include <csignal>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace veilmark::platform {
namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t ALT_STACK_SIZE = 256 * 1024;
constexpr int MAX_FRAMES = 128;

// -1 means no report is written; the handler still passes the signal on.
volatile sig_atomic_t g_fd = -1;
struct sigaction g_previous[std::size(FATAL_SIGNALS)];
bool g_installed = false;

void restore_previous()
{
    if (!g_installed) return;
    for (std::size_t k = 0; k < std::size(FATAL_SIGNALS); ++k) ::sigaction(FATAL_SIGNALS[k], &g_previous[k], nullptr);
    g_installed = false;
}
// Never cleared: a different fatal signal raised during the dump finds it set and goes straight to
// the earlier handlers.
volatile sig_atomic_t g_dumping = 0;

// Async-signal-safe output helpers: no allocation, no stdio.
void put(int fd, const char* text) { ssize_t r = ::write(fd, text, std::strlen(text)); (void)r; }

void put_number(int fd, long long value)
{
    char buf[24];
    int i = sizeof(buf);
    const bool negative = value < 0;
    // Negated as unsigned, since the lowest long long has no positive counterpart. Digits fill the
    // buffer from its end: -42 stores 2, then 4, then the sign, and three bytes are written.
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && i > 1);
    if (negative) buf[--i] = '-';
    ssize_t r = ::write(fd, buf + i, sizeof(buf) - i);
    (void)r;
}

const char* signal_name(int sig)
{
    switch (sig) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating-point exception";
    case SIGABRT: return "Aborted";
    default: return "Fatal signal";
    }
}

void on_fatal_signal(int sig)
{
    const int fd = g_fd;
    if (fd >= 0 && !g_dumping) {
        g_dumping = 1;
        put(fd, "Fatal signal ");
        put_number(fd, sig);
        put(fd, " (");
        put(fd, signal_name(sig));
        put(fd, ")\n\nCurrent thread ");
        put_number(fd, static_cast<long long>(::syscall(SYS_gettid)));
        put(fd, " (most recent call first):\n");
        void* frames[MAX_FRAMES];
        const int count = ::backtrace(frames, MAX_FRAMES);
        ::backtrace_symbols_fd(frames, count, fd);
        put(fd, "\n");
        ::fsync(fd);
    }
    // Hand the signal to whatever was installed before (normally the default
    // action, which ends the process with the same signal).
    restore_previous();
    ::raise(sig);
}

} // namespace

bool enable_crash_dump(int fd)
{
    if (fd < 0) return false;
    // The first backtrace() loads the unwinder; do it now, not inside the handler.
    void* warm[4];
    ::backtrace(warm, 4);

    // Static because the registered stack must outlive this call.
    static std::unique_ptr<char[]> alt_stack;
    if (!alt_stack) {
        alt_stack.reset(new char[ALT_STACK_SIZE]);
        stack_t ss{};
        ss.ss_sp = alt_stack.get();
        ss.ss_size = ALT_STACK_SIZE;
        ss.ss_flags = 0;
        if (::sigaltstack(&ss, nullptr) != 0) return false;
    }
    g_fd = fd;
    struct sigaction sa{};
    sa.sa_handler = on_fatal_signal;
    // The signal being handled is still blocked by default, so the one raised at the handler's end
    // waits until it returns and then meets the restored action.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    // A second call only switches the descriptor; installing again would save on_fatal_signal as
    // its own predecessor.
    if (!g_installed) {
        for (std::size_t k = 0; k < std::size(FATAL_SIGNALS); ++k) {
            if (::sigaction(FATAL_SIGNALS[k], &sa, &g_previous[k]) != 0) {
                // Undoes a partial installation: if the third signal fails, the first two get
                // their handlers back.
                for (std::size_t j = 0; j < k; ++j) ::sigaction(FATAL_SIGNALS[j], &g_previous[j], nullptr);
                g_fd = -1;
                return false;
            }
        }
        g_installed = true;
    }
    return true;
}

void disable_crash_dump()
{
    // Cleared first, so a signal arriving before the handlers are restored writes nothing.
    g_fd = -1;
    restore_previous();
}

std::string current_exception_type()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                std::free);
    // Falls back to the mangled name when demangling fails.
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

std::string stack_trace(int skip)
{
    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    std::string out;
    // The extra one drops this function's own frame, so skip 0 starts at the caller.
    for (int i = skip + 1; i < count; ++i) {
        if (!out.empty()) out += '\n';
        out += "  ";
        out += symbols ? symbols.get()[i] : "?";
    }
    return out;
}

} // namespace veilmark::platform
