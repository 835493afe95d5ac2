#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "core/event.h"

namespace veilmark::review::test {

// A capture of 320 x 240 frames, each a flat grey of level 2 x its frame number, that notes what
// the loader asks of it: "S<n>" a seek, "G<k>" k grabs in a row, "R" a read, "X" its release.
class CountingCapture : public cv::VideoCapture
{
public:
    std::set<long> failing_grabs; // positions at which a grab fails
    std::set<long> failing_reads;
    std::function<void(long)> on_read; // called as frame n is decoded
    std::vector<std::string>* events;
    EventPtr released; // set once released

    explicit CountingCapture(std::vector<std::string>* log) : events(log) {}
    bool isOpened() const override { return true; }
    bool set(int prop, double value) override
    {
        if (prop != cv::CAP_PROP_POS_FRAMES) return false;
        pos_ = long(value);
        events->push_back("S" + std::to_string(pos_));
        return true;
    }
    double get(int prop) const override { return prop == cv::CAP_PROP_POS_FRAMES ? double(pos_) : 0.0; }
    bool grab() override
    {
        if (!events->empty() && events->back()[0] == 'G')
            events->back() = "G" + std::to_string(std::stoi(events->back().substr(1)) + 1);
        else
            events->push_back("G1");
        if (failing_grabs.count(pos_)) return false;
        ++pos_;
        return true;
    }
    bool read(cv::OutputArray out) override
    {
        events->push_back("R");
        if (on_read) on_read(pos_);
        if (failing_reads.count(pos_)) {
            ++pos_;
            return false;
        }
        cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(double(2 * pos_))).copyTo(out);
        ++pos_;
        return true;
    }
    void release() override
    {
        events->push_back("X");
        if (released) released->set();
    }

private:
    long pos_ = 0;
};

} // namespace veilmark::review::test
