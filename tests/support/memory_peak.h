#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

// How far a stretch of a test raises the process's resident memory, read from /proc. Where the
// peak cannot be reset (another system, a locked-down /proc) available() is false.
namespace veilmark::test {

class MemoryPeak
{
public:
    // Starts the peak afresh from what is resident now.
    MemoryPeak()
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        available_ = refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
        refs.close();
        start_ = read("VmRSS:");
        available_ = available_ && start_ > 0;
    }

    bool available() const { return available_; }
    // The highest resident memory since construction less what was resident then, in bytes.
    long long growth() const { return read("VmHWM:") - start_; }

private:
    static long long read(const QByteArray& field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words[0] == field) return words[1].toLongLong() * 1024;
        }
        return 0;
    }

    bool available_ = false;
    long long start_ = 0;
};

} // namespace veilmark::test
