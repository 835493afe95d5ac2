#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

// A fact about a file that takes a child process to learn (a tag in its listing, the sizes of its
// pictures), learnt once for each state of the file: its size and the time it last changed.
// Safe from any thread; two threads asking at once may both do the work.
namespace veilmark::media {

template <class T> class FileFacts
{
public:
    template <class Work> T get(const QString& path, Work&& work)
    {
        const QFileInfo info(path);
        const Stamp stamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
        {
            std::lock_guard lock(mutex_);
            const auto at = known_.find(path);
            if (at != known_.end() && at->second.first == stamp) return at->second.second;
        }
        T fact = work();
        std::lock_guard lock(mutex_);
        if (known_.size() >= MOST_KNOWN) known_.clear();
        known_[path] = {stamp, fact};
        return fact;
    }

private:
    using Stamp = std::pair<qint64, qint64>;
    static constexpr std::size_t MOST_KNOWN = 64;
    std::mutex mutex_;
    std::map<QString, std::pair<Stamp, T>> known_;
};

} // namespace veilmark::media
