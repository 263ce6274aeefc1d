// Image and video decoding through OpenCV's codecs, so that Python callers
// need no other image library: imread, imwrite, VideoReader.
#include <mutex>
#include <optional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <pybind11/stl.h>

#include "bindings.h"
#include "errors.h"
#include "io/regularfile.h"
#include "image_guard.h"

namespace velmo_py {

namespace {

// Turns Python paths and arrays into OpenCV decoding and encoding calls, and the results into
// numpy arrays and tuples. The wrappers that read or write files convert their Python arguments
// first, release the GIL for the file work and hold it again before they build a Python object.
// Still images pass guardReason before cv::imread, while VideoReader makes its own checks on
// opening and then keeps a capture and the index of the next frame behind one mutex. Failures
// detected here leave through fail as a cv::Exception that names the Python function.
[[noreturn]] void fail(const std::string& message, const char* function) {
    throw cv::Exception(cv::Error::StsError, message, function, __FILE__, __LINE__);
}

// Why a file is not handed to the decoders: not a regular file (a FIFO would
// block), or a header announcing more pixels than VELMO_MAX_IMAGE_PIXELS
// (default 2^27) allows, or a JPEG cut short; "" when it may be decoded.
std::string guardReason(const std::string& file) {
    // The first reason found wins. The test for a regular file has to stay in front, because
    // opening a FIFO to look at its header could block. Nothing here may touch a Python object, as
    // readImage calls this without the GIL.
    const std::string problem = velmo::detail::regularFileProblem(file);
    if (!problem.empty()) return problem;
    const std::string oversize = velmo_app::oversizeReason(file, velmo_app::maxImagePixelsFromEnvironment());
    if (!oversize.empty()) return oversize + " (set VELMO_MAX_IMAGE_PIXELS to raise the limit)";
    return velmo_app::cutShortReason(file);
}

// A refusal is carried out of the unlocked block as text and raised afterwards, so a guard's
// reason and a plain decoding failure give messages that start alike, the first with the reason
// appended.
py::array readImage(const py::handle& path, bool grey) {
    const std::string file = pathFrom(path);
    requireExisting(file, "cannot read an image from " + file, cv::Error::StsError, "velmo.imread");
    cv::Mat image;
    std::string refusal;
    {
        py::gil_scoped_release nogil;
        refusal = guardReason(file);
        // Both modes give 8-bit pixels whatever the file holds: a 16-bit image is reduced and an
        // alpha channel dropped. cv::imread reports failure by an empty Mat, which is why
        // emptiness is tested after the block.
        if (refusal.empty()) image = cv::imread(file, grey ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    }
    if (!refusal.empty()) fail("cannot read an image from " + file + ": " + refusal, "velmo.imread");
    if (image.empty()) fail("cannot read an image from " + file, "velmo.imread");
    return arrayFromMat(image);
}

void writeImage(const py::handle& path, const py::handle& image) {
    const std::string file = pathFrom(path);
    // `arg` is a local that lives until the function returns, so the pixels behind arg.mat stay
    // available while the encoder runs without the GIL.
    ImageArg arg = imageFromArray(image);
    if (arg.mat.empty()) fail("cannot write an empty image to " + file, "velmo.imwrite");
    bool written = false;
    {
        py::gil_scoped_release nogil;
        written = cv::imwrite(file, arg.mat);
    }
    // Covers an encoder that returns false, for example when the file cannot be created. An
    // extension OpenCV has no encoder for makes cv::imwrite throw by itself.
    if (!written) fail("cannot write an image to " + file, "velmo.imwrite");
}

/// One frame of a video: its index from 0, its position in seconds (None when
/// the video gives no frame rate) and its pixels.
struct Frame {
    long long index;
    std::optional<double> time;
    cv::Mat image;
};

/// A video file opened with cv::VideoCapture. Calls from several threads on
/// one reader wait for each other.
class VideoReader {
public:
    explicit VideoReader(std::string path) : path_(std::move(path)) {
        const std::string problem = velmo::detail::regularFileProblem(path_);
        if (!problem.empty()) fail("cannot open a video from " + path_ + ": " + problem, "velmo.VideoReader");
        if (!open()) fail("cannot open a video from " + path_, "velmo.VideoReader");
        fps_ = capture_.get(cv::CAP_PROP_FPS);
        frameCount_ = static_cast<long long>(capture_.get(cv::CAP_PROP_FRAME_COUNT));
        width_ = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
        height_ = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
        // Negative sizes become 0, since converted to unsigned they would turn into huge numbers.
        // Both factors are widened before the product: 65536 x 65536 is 2^32, too large for a
        // 32-bit int. A frame of exactly the limit passes: with 2^27, 16384 x 8192 is accepted and
        // 16384 x 8193 refused.
        const uint64_t pixels = uint64_t(std::max(width_, 0)) * uint64_t(std::max(height_, 0));
        if (pixels > velmo_app::maxImagePixelsFromEnvironment()) {
            capture_.release();
            fail("cannot open a video from " + path_ + ": its frames of " + std::to_string(width_) + " x " +
                     std::to_string(height_) +
                     " pixels are more than the limit (set VELMO_MAX_IMAGE_PIXELS to "
                     "raise it)",
                 "velmo.VideoReader");
        }
    }

    /// The next frame, or nothing at the end of the video.
    std::optional<Frame> read() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!capture_.isOpened()) return std::nullopt;
        // Every call decodes into a new, empty Mat, so a frame handed out earlier is not the
        // target of the next decode.
        Frame f{next_, std::nullopt, cv::Mat()};
        if (!capture_.read(f.image) || f.image.empty()) return std::nullopt;
        // The time is computed from the index and the stated rate, not read from the container:
        // frame 50 at 25 frames per second is at 2.0 seconds. A rate of 0 leaves it unset and
        // avoids the division.
        if (fps_ > 0) f.time = static_cast<double>(next_) / fps_;
        // Advanced only after a successful decode, so position() stays put when the end is
        // reached.
        ++next_;
        return f;
    }

    /// Moves to frame `index`. Where the container's seek lands elsewhere, the
    /// video is reopened and decoded up to the frame, so that a segment always
    /// starts at the frame asked for.
    void seek(long long index) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < 0) fail("frame index must not be negative", "velmo.VideoReader.seek");
        // The set call alone proves nothing, as a back end may land on a nearby key frame. The
        // position is read back, and the quick path is taken only when it equals `index`.
        if (capture_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(index)) &&
            static_cast<long long>(capture_.get(cv::CAP_PROP_POS_FRAMES)) == index) {
            next_ = index;
            return;
        }
        capture_.release();
        if (!open()) fail("cannot reopen the video " + path_, "velmo.VideoReader.seek");
        // grab() moves on without converting the frame to an image, which makes the skipping
        // cheaper than read(). When the video ends before `index`, the loop stops and next_ holds
        // the number of frames passed.
        for (next_ = 0; next_ < index && capture_.grab(); ++next_) {
        }
    }

    // After this read() finds the capture closed and returns nothing, which ends an iteration
    // quietly. The size, rate and path stay readable, since they were stored on opening.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        capture_.release();
    }

    // Holds the raw bytes of the path. The Python property decodes them with surrogateescape, so a
    // name that is not valid UTF-8 still yields a str: byte 0xFF becomes U+DCFF.
    const std::string& path() const { return path_; }
    double fps() const { return fps_; }
    long long frameCount() const { return frameCount_; }
    int width() const { return width_; }
    int height() const { return height_; }
    long long position() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_;
    }

private:
    // FFmpeg reads the common containers and codecs, OpenCV's own reader
    // Motion-JPEG files. Other back ends (GStreamer, image sequences, cameras)
    // are not tried: they claim or complain about any file they cannot read.
    bool open() {
        // Takes no lock of its own: seek() calls this with mutex_ already held, and a std::mutex
        // must not be locked twice by one thread.
        for (int api : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG})
            if (capture_.open(path_, api) && capture_.isOpened()) return true;
        return false;
    }

    std::string path_;
    cv::VideoCapture capture_;
    // Guards capture_ and next_, and is mutable so that the const position() can lock it. Nothing
    // done under it needs the GIL, which is what lets close() and position() wait for it while
    // holding the GIL; keep it so, or two threads could block each other.
    mutable std::mutex mutex_;
    double fps_ = 0;
    long long frameCount_ = 0;
    int width_ = 0, height_ = 0;
    long long next_ = 0;
};

// Needs the GIL, as it builds Python objects. The test is for the presence of a time, not its
// value, so frame 0 gives 0.0 and not None.
py::object frameTuple(std::optional<Frame> f) {
    if (!f) return py::none();
    return py::make_tuple(f->index, f->time ? py::cast(*f->time) : py::none(), arrayFromMat(f->image));
}

}  // namespace

void bindIo(py::module_& m) {
    m.def("imread", &readImage, py::arg("path"), py::arg("grey") = false,
          "Reads an image file: a uint8 array (H, W, 3) BGR, or (H, W) with grey=True. Raises velmo.Error when "
          "the file cannot be read as an image.");
    m.def(
        "_have_image_reader",
        [](const py::handle& path) {
            // The path is taken from the Python object before the GIL is released; the bool
            // returned is no Python object and needs no lock.
            const std::string file = pathFrom(path);
            py::gil_scoped_release nogil;
            return cv::haveImageReader(file);
        },
        py::arg("path"), "True when an image decoder recognises the file's content.");
    m.def("imwrite", &writeImage, py::arg("path"), py::arg("image"),
          "Writes a uint8 grey or BGR image; the format follows the file name's extension. Raises velmo.Error "
          "when it cannot be written.");

    py::class_<VideoReader>(m, "VideoReader",
                            "A video file decoded frame by frame (cv::VideoCapture). Iterating yields (index, time, "
                            "image): index from 0, time in seconds (None without a frame rate), image (H, W, 3) BGR.")
        .def(py::init([](const py::handle& path) {
                 std::string file = pathFrom(path);
                 requireExisting(file, "cannot open a video from " + file, cv::Error::StsError, "velmo.VideoReader");
                 py::gil_scoped_release nogil;
                 // The mutex makes VideoReader neither copyable nor movable, so the factory
                 // returns a pointer, which pybind11 then owns. If the constructor throws,
                 // unwinding takes the GIL back before the error reaches Python.
                 return new VideoReader(file);
             }),
             py::arg("path"),
             "Opens a video; raises velmo.MissingFile (a FileNotFoundError) when there is no such file, "
             "velmo.Error when it cannot be opened.")
        .def(
            "read",
            [](VideoReader& r) {
                std::optional<Frame> f;
                {
                    py::gil_scoped_release nogil;
                    f = r.read();
                }
                return frameTuple(std::move(f));
            },
            "The next frame as (index, time, image), or None at the end.")
        .def(
            "seek",
            [](VideoReader& r, long long index) {
                py::gil_scoped_release nogil;
                r.seek(index);
            },
            py::arg("index"), "Moves to frame `index` (from 0): the next read returns it.")
        .def("close", &VideoReader::close)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__",
             [](VideoReader& r) {
                 // Shares next_ with read() and seek(), because __iter__ returns the reader
                 // itself: a loop continues wherever the last read or seek left off. The end is
                 // signalled by StopIteration, raised once the GIL is held again.
                 std::optional<Frame> f;
                 {
                     py::gil_scoped_release nogil;
                     f = r.read();
                 }
                 if (!f) throw py::stop_iteration();
                 return frameTuple(std::move(f));
             })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](VideoReader& r, const py::args&) { r.close(); })
        .def_property_readonly(
            "path", [](const VideoReader& r) { return py::bytes(r.path()).attr("decode")("utf-8", "surrogateescape"); })
        .def_property_readonly("fps", &VideoReader::fps, "Frames per second the container states (0 when unknown).")
        .def_property_readonly("frame_count", &VideoReader::frameCount,
                               "Frames the container states (an estimate for some formats; 0 when unknown).")
        .def_property_readonly("width", &VideoReader::width)
        .def_property_readonly("height", &VideoReader::height)
        .def_property_readonly("position", &VideoReader::position, "Index of the frame the next read returns.");
}

}  // namespace velmo_py
