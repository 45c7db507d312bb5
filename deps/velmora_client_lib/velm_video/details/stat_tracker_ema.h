// An exponential moving average of frame timings and rates. No lock: its owner serialises its use.
#pragma once

namespace com::velmora::video::util {

template <class T>
class StatTracker {
public:
    virtual ~StatTracker() = default;
    // Takes a sample; returns the new value.
    virtual T Update(T sample) = 0;
    virtual T Get() const = 0;
    virtual void Reset() = 0;
};

class StatTrackerEMA : public StatTracker<double> {
public:
    explicit StatTrackerEMA(double alpha) : alpha_(alpha) {}
    // The first sample (after construction or Reset) becomes the value; later ones move it by alpha.
    double Update(double sample) override;
    double Get() const override { return value_; }
    void Reset() override;

private:
    double alpha_;
    bool has_value_ = false;
    double value_ = 0;
};

}  // namespace com::velmora::video::util
