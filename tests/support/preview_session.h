#pragma once

#include <QProcess>
#include <QStringList>

// Another session of the program that holds preview copies, in a process of its own (the probe
// program preview_session_probe): started with its files made and held, then ended as a user
// ends it or killed as a crash ends it.
namespace veilmark::test {

class PreviewSession
{
public:
    // Starts the probe with the given arguments ("copy:<source>" makes a copy in this process's
    // cache folder, "hold:<path>" makes and holds that file) and waits until it holds them all;
    // the test fails when it does not get there.
    explicit PreviewSession(const QStringList& args);
    ~PreviewSession();
    PreviewSession(const PreviewSession&) = delete;
    PreviewSession& operator=(const PreviewSession&) = delete;

    // The files it made, in the order of the arguments.
    const QStringList& files() const { return files_; }
    // Ends it at once, as kill -9 does, and waits until it is gone.
    void kill();
    // Lets it end by itself and waits until it is gone.
    void end();

private:
    QProcess process_;
    QStringList files_;
};

} // namespace veilmark::test
