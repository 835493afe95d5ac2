#pragma once

#include <QEventLoop>
#include <functional>

namespace veilmark {

// The GUI thread waiting for a worker's report with its event loop running: the window goes on
// painting and answering while the report is on its way, and nothing sleeps. The report, which
// runs on the GUI thread, sets what `done` reads and calls wake().
class ReportWait
{
public:
    // Returns once `done()` holds; events are handled meanwhile.
    void until(const std::function<bool()>& done)
    {
        while (!done()) loop_.exec();
    }
    // Called by the report once `done()` holds.
    void wake() { loop_.quit(); }

private:
    QEventLoop loop_;
};

} // namespace veilmark
