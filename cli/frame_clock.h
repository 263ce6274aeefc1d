// The time of each frame of a video file, from the container's timestamps.
#ifndef VELMO_CLI_FRAME_CLOCK_H
#define VELMO_CLI_FRAME_CLOCK_H

namespace velmo_cli {

// FFmpeg gives no timestamp (0 ms) for the frames a decoder hands out only
// once the stream has ended, such as the last reordered frames of H.264;
// their times continue from the last timestamp at the container's frame rate.
class FrameClock {
public:
    explicit FrameClock(double framesPerSecond) : framesPerSecond_(framesPerSecond) {}

    /// Seconds of frame `index` (increasing from call to call), whose
    /// position the container gives as `containerMs`.
    double secondsOf(long long index, double containerMs) {
        const double seconds = containerMs / 1000.0;
        if (lastIndex_ < 0 || seconds > lastSeconds_ || !(framesPerSecond_ > 0)) {
            lastIndex_ = index;
            lastSeconds_ = seconds;
            return seconds;
        }
        return lastSeconds_ + static_cast<double>(index - lastIndex_) / framesPerSecond_;
    }

private:
    double framesPerSecond_;
    long long lastIndex_ = -1;  // the last frame with a timestamp of its own
    double lastSeconds_ = 0;
};

}  // namespace velmo_cli

#endif
