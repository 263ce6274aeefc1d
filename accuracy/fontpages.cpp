/*
 * Sets random text and glyphs on a 1400 x 900 grey page and turns that page into a 1280 x 720 test
 * view. FontSet opens the installed font files once, and its draw method blends FreeType glyphs
 * into the page and returns the box they cover, which the callers use to place frames and plates.
 * Pages, glyph sheets and the Hershey sheet all end in viewOfPage, which warps, blurs and adds
 * noise. The seed drives the random draws, so adding, removing or reordering a draw changes the
 * images that follow from it.
 */
#include "fontpages.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "scene.h"
#include "textpage.h"

namespace velmo_accuracy {

// The list is built on the first call and kept, so a font installed while the program runs is not
// picked up.
const std::vector<std::string>& fontPaths() {
    static const std::vector<std::string> paths = [] {
        const char* candidates[] = {
            "dejavu/DejaVuSans.ttf",
            "dejavu/DejaVuSans-Bold.ttf",
            "dejavu/DejaVuSansMono.ttf",
            "dejavu/DejaVuSansMono-Bold.ttf",
            "dejavu/DejaVuSerif.ttf",
            "dejavu/DejaVuSerif-Bold.ttf",
            "dejavu/DejaVuSansCondensed-Bold.ttf",
            "dejavu/DejaVuSans-ExtraLight.ttf",
            "liberation2/LiberationSans-Regular.ttf",
            "liberation2/LiberationSans-Bold.ttf",
            "liberation2/LiberationSerif-Regular.ttf",
            "liberation2/LiberationSerif-Bold.ttf",
            "liberation2/LiberationMono-Regular.ttf",
            "liberation2/LiberationMono-Bold.ttf",
            "liberation/LiberationSansNarrow-Bold.ttf",
            "lato/Lato-Regular.ttf",
            "lato/Lato-Black.ttf",
            "lato/Lato-Hairline.ttf",
            "lato/Lato-BoldItalic.ttf",
            "freefont/FreeSans.ttf",
            "freefont/FreeSansBold.ttf",
            "freefont/FreeSerif.ttf",
            "freefont/FreeSerifBold.ttf",
            "freefont/FreeMono.ttf",
            "freefont/FreeMonoBold.ttf",
            "crosextra/Carlito-Regular.ttf",
            "crosextra/Carlito-Bold.ttf",
            "crosextra/Caladea-Regular.ttf",
            "crosextra/Caladea-Bold.ttf",
        };
        std::vector<std::string> found;
        for (const char* name : candidates) {
            const std::string path = std::string("/usr/share/fonts/truetype/") + name;
            // This shows that the file can be opened for reading; whether it is a usable font is
            // settled by FT_New_Face in the constructor.
            if (std::ifstream(path).good()) found.push_back(path);
        }
        return found;
    }();
    return paths;
}

// Entry k of faces and entry k of paths belong together, so both must be added to in the same
// step.
struct FontSet::Faces {
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
    std::vector<std::string> paths;
};

FontSet::FontSet() : faces_(new Faces) {
    if (FT_Init_FreeType(&faces_->library) != 0) return;
    for (const std::string& path : fontPaths()) {
        FT_Face face = nullptr;
        // A file that FreeType refuses is left out, so a face index can differ from the index in
        // fontPaths(); path(k) gives the matching file.
        if (FT_New_Face(faces_->library, path.c_str(), 0, &face) == 0) {
            faces_->faces.push_back(face);
            faces_->paths.push_back(path);
        }
    }
}

FontSet::~FontSet() {
    // Faces go before the library: FT_Done_FreeType also destroys the faces still open, and
    // releasing them afterwards would touch freed memory.
    for (FT_Face face : faces_->faces) FT_Done_Face(face);
    if (faces_->library) FT_Done_FreeType(faces_->library);
}

int FontSet::size() const { return static_cast<int>(faces_->faces.size()); }

const std::string& FontSet::path(int k) const { return faces_->paths.at(k); }

// Pixels outside the image are skipped but still count in the returned box, which can therefore
// reach past the borders. Text without ink, such as spaces, returns an empty box. Each byte is
// taken as one character code, so UTF-8 sequences are not decoded.
cv::Rect FontSet::draw(cv::Mat& img, const std::string& text, cv::Point origin, int face, int pixels, uchar ink) const {
    FT_Face f = faces_->faces.at(face);
    // Width 0 means the same as the height. The size stays set in the face, so it is set anew on
    // each call.
    FT_Set_Pixel_Sizes(f, 0, pixels);
    int x = origin.x;
    cv::Rect box;
    for (unsigned char c : text) {
        // The rendered glyph lives in the face's single slot and is overwritten by the next load,
        // so it must be used up within this pass. A character that fails to load takes no space.
        if (FT_Load_Char(f, c, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = f->glyph;
        const FT_Bitmap& b = g->bitmap;
        // bitmap_top counts upwards from the baseline while image rows count downwards: a baseline
        // at 100 and a top of 30 start the glyph at row 70.
        const int left = x + g->bitmap_left, top = origin.y - g->bitmap_top;
        for (int r = 0; r < static_cast<int>(b.rows); ++r) {
            const int y = top + r;
            if (y < 0 || y >= img.rows) continue;
            uchar* row = img.ptr<uchar>(y);
            // Rows are pitch bytes apart, which can be more than the width because of padding.
            const unsigned char* cover = b.buffer + r * b.pitch;
            for (int col = 0; col < static_cast<int>(b.width); ++col) {
                const int px = left + col;
                if (px < 0 || px >= img.cols || cover[col] == 0) continue;
                const int a = cover[col];
                // Coverage mixes ink into what is there, and 127 rounds to nearest: paper 200, ink
                // 20 and coverage 128 give (25400 + 2560 + 127) / 255 = 110.
                row[px] = static_cast<uchar>((row[px] * (255 - a) + ink * a + 127) / 255);
            }
        }
        if (b.rows > 0 && b.width > 0) {
            const cv::Rect glyph(left, top, static_cast<int>(b.width), static_cast<int>(b.rows));
            box = box.area() == 0 ? glyph : (box | glyph);
        }
        // The advance is in 1/64 px; the shift keeps whole pixels, so 650 moves on by 10.
        x += static_cast<int>(g->advance.x >> 6);
    }
    return box;
}

namespace {

// Repeated characters are drawn more often: D occurs three times and A once, so D is three times
// as likely.
const std::string kLineGlyphs = "0OD[]()#@%&BQU8oadgpqbe ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#ID:-=";
const char* const kSingleGlyphs[] = {"0", "O", "D", "[ ]", "[]", "#0", "00", "0D", "Q", "B", "8", "[0]", "O0"};
constexpr int kSingleGlyphCount = sizeof(kSingleGlyphs) / sizeof(kSingleGlyphs[0]);

std::string randomLine(cv::RNG& rng) {
    std::string text;
    // The upper bound is exclusive, giving 1 to 10 glyphs; they may all be spaces.
    const int n = rng.uniform(1, 11);
    for (int i = 0; i < n; ++i) text += kLineGlyphs[rng.uniform(0, static_cast<int>(kLineGlyphs.size()))];
    return text;
}

// A box drawn `margin` round `box`, `thickness` wide.
void boxAround(cv::Mat& img, const cv::Rect& box, int margin, int thickness, uchar ink) {
    cv::rectangle(img, box.tl() - cv::Point(margin, margin), box.br() + cv::Point(margin, margin), cv::Scalar(ink),
                  thickness, cv::LINE_AA);
}

// The 1400 x 900 page turned by `turn` and scaled about its centre, which
// lands `shift` from the centre of the 1280 x 720 view.
cv::Matx33d pageTurn(double turn, double scale, cv::Point2d shift) {
    const double c = std::cos(turn) * scale, s = std::sin(turn) * scale;
    const cv::Matx33d toCentre(1, 0, -700, 0, 1, -450, 0, 0, 1);
    const cv::Matx33d turnScale(c, -s, 0, s, c, 0, 0, 0, 1);
    const cv::Matx33d toView(1, 0, 640 + shift.x, 0, 1, 360 + shift.y, 0, 0, 1);
    // The product applies from right to left: the page centre (700, 450) goes to (0, 0), is turned
    // and scaled there, and lands at (640, 360) plus the shift.
    return toView * turnScale * toCentre;
}

// The page seen by a pinhole camera (f = 1000 px) tilted by `tilt` about an
// axis in the page at angle `axis`, the page's centre at the view's.
cv::Matx33d pageSlant(double tilt, double axis, double turn, double scale) {
    const cv::Vec3d rvec(std::cos(axis) * tilt, std::sin(axis) * tilt, 0);
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    // This depth makes an untilted page appear at `scale`: at 0.5 the depth is 2000, and a point
    // 100 from the centre lands 50 px out. A corner lies 832 from the centre, so a tilt of 1.05
    // brings it at most 722 nearer, less than the smallest depth used, 909. A larger tilt or scale
    // could put a corner behind the camera.
    const double f = 1000, depth = f / scale;
    const cv::Point2f from[4] = {{0, 0}, {1400, 0}, {1400, 900}, {0, 900}};
    cv::Point2f to[4];
    for (int k = 0; k < 4; ++k) {
        const double x = from[k].x - 700, y = from[k].y - 450;
        const double xt = x * std::cos(turn) - y * std::sin(turn), yt = x * std::sin(turn) + y * std::cos(turn);
        const cv::Vec3d p = R * cv::Vec3d(xt, yt, 0) + cv::Vec3d(0, 0, depth);
        to[k] = cv::Point2f(static_cast<float>(640 + f * p[0] / p[2]), static_cast<float>(360 + f * p[1] / p[2]));
    }
    return cv::Matx33d(cv::getPerspectiveTransform(from, to));
}

}  // namespace

cv::Mat viewOfPage(const cv::Mat& page, uint32_t seed, PageLook look) {
    // A seed scrambled this way keeps these draws from repeating the sequence that laid out the
    // page from the plain seed.
    cv::RNG rng(seed * 7919u + 13u);
    const cv::Point2d shift(rng.uniform(-100.0, 100.0), rng.uniform(-60.0, 60.0));
    const double scale = rng.uniform(0.5, 1.1);
    double blur = rng.uniform(0.0, 0.8), noise = rng.uniform(0.0, 3.0);
    int jpeg = 0;
    // Everything up to here is drawn for every look, so one seed keeps its shift and scale across
    // looks. Blurred and Noisy keep this turn of up to about 29 degrees.
    cv::Matx33d H = pageTurn(rng.uniform(-0.5, 0.5), scale, shift);
    switch (look) {
        case PageLook::Upright:
            H = pageTurn(rng.uniform(-0.03, 0.03), scale, shift);
            break;
        case PageLook::Turned:
            H = pageTurn(rng.uniform(-CV_PI, CV_PI), scale, shift);
            break;
        case PageLook::Perspective:
            H = pageSlant(rng.uniform(0.35, 1.05), rng.uniform(0.0, CV_PI), rng.uniform(-0.5, 0.5), scale);
            break;
        case PageLook::Blurred:
            blur = rng.uniform(1.0, 3.0);
            break;
        case PageLook::Noisy:
            noise = rng.uniform(6.0, 15.0);
            jpeg = rng.uniform(40, 86);
            break;
    }
    cv::Mat view;
    // H leads from page to view, and warpPerspective inverts it itself. What lies beyond the page
    // gets one random grey.
    cv::warpPerspective(page, view, H, {1280, 720}, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(rng.uniform(60, 200)));
    // Blur comes first, since blurring later would smooth the noise away; JPEG comes last so that
    // it compresses the noise too.
    velmo_test::blurImage(view, blur);
    velmo_test::addNoise(view, noise, seed);
    if (jpeg > 0) velmo_test::jpegRoundTrip(view, jpeg);
    return view;
}

cv::Mat FontSet::page(uint32_t seed, PageLook look) const {
    cv::RNG rng(seed);
    const uchar paper = static_cast<uchar>(rng.uniform(180, 250));
    cv::Mat page(900, 1400, CV_8UC1, cv::Scalar(paper));
    // Without faces the view shows blank paper; going on would make draw throw on face 0.
    if (size() == 0) return viewOfPage(page, seed, look);
    for (int line = 0; line < 40; ++line) {
        const std::string text = randomLine(rng);
        const int face = rng.uniform(0, size());
        const int pixels = rng.uniform(10, 151);
        const cv::Point at(rng.uniform(-50, 1300), rng.uniform(20, 900));
        const uchar ink = static_cast<uchar>(rng.uniform(0, 80));
        const int style = rng.uniform(0, 8);
        if (style == 0) {  // a dark plate with light text on it
            // The plate must lie beneath the text, yet its size is known only once the text is
            // drawn, so a scratch page measures it first.
            cv::Mat probe(page.size(), CV_8UC1, cv::Scalar(255));
            const cv::Rect box = draw(probe, text, at, face, pixels, 0);
            const int margin = static_cast<int>(pixels * rng.uniform(0.05, 0.4));
            cv::rectangle(page, box.tl() - cv::Point(margin, margin), box.br() + cv::Point(margin, margin),
                          cv::Scalar(ink), cv::FILLED, cv::LINE_AA);
            draw(page, text, at, face, pixels, paper);
            continue;
        }
        const cv::Rect box = draw(page, text, at, face, pixels, ink);
        // Of the eight styles, 0 is a plate, 1 and 2 are boxed, and the other five stay bare.
        if (style <= 2 && box.area() > 0)  // a boxed label
            boxAround(page, box, static_cast<int>(pixels * rng.uniform(0.05, 0.5)),
                      std::max(1, static_cast<int>(pixels * rng.uniform(0.02, 0.2))), ink);
    }
    return viewOfPage(page, seed, look);
}

namespace {

// The cells of a sheet: 8 x 5 of 175 x 180 px on a 1400 x 900 page.
template <typename Draw>
cv::Mat sheet(uint32_t seed, Draw drawGlyph) {
    cv::RNG rng(seed);
    const uchar paper = static_cast<uchar>(rng.uniform(170, 250));
    cv::Mat page(900, 1400, CV_8UC1, cv::Scalar(paper));
    for (int cell = 0; cell < 40; ++cell) {
        // Cells fill row by row: cell 13 is column 5 of row 1, at (875, 180).
        const cv::Point corner(cell % 8 * 175, cell / 8 * 180);
        const std::string text = kSingleGlyphs[rng.uniform(0, kSingleGlyphCount)];
        // Sizes are even on a log scale, so about half lie below 39 px and small glyphs are not
        // crowded out.
        const int pixels = static_cast<int>(std::exp(rng.uniform(std::log(10.0), std::log(150.0))));
        const uchar ink = static_cast<uchar>(rng.uniform(0, 90));
        const cv::Point at = corner + cv::Point(rng.uniform(5, 40), 175 - rng.uniform(10, 40));
        const cv::Rect box = drawGlyph(page, text, at, pixels, ink, rng);
        if (rng.uniform(0, 3) == 0 && box.area() > 0)
            boxAround(page, box, std::max(1, static_cast<int>(pixels * rng.uniform(0.05, 0.4))),
                      std::max(1, static_cast<int>(pixels * rng.uniform(0.03, 0.2))), ink);
    }
    return viewOfPage(page, seed, rng.uniform(0, 2) ? PageLook::Upright : PageLook::Blurred);
}

}  // namespace

cv::Mat FontSet::glyphSheet(uint32_t seed) const {
    return sheet(
        seed,
        [this](cv::Mat& page, const std::string& text, cv::Point at, int pixels, uchar ink, cv::RNG& rng) -> cv::Rect {
            // With no faces the empty box also suppresses the frame, leaving a blank sheet.
            if (size() == 0) return {};
            return draw(page, text, at, rng.uniform(0, size()), pixels, ink);
        });
}

cv::Mat hersheyGlyphSheet(uint32_t seed) {
    return sheet(
        seed,
        [](cv::Mat& page, const std::string& text, cv::Point at, int pixels, uchar ink, cv::RNG& rng) -> cv::Rect {
            const int font = velmo_test::kHersheyFonts[rng.uniform(0, velmo_test::kHersheyFontCount)];
            const int height = std::max(6, pixels * 7 / 10);  // capitals about 0.7 em
            const int thickness = std::max(1, static_cast<int>(height * rng.uniform(0.05, 0.3)));
            velmo_test::drawText(page, text, at, font, height, thickness, ink);
            int baseline = 0;
            const cv::Size size =
                cv::getTextSize(text, font, cv::getFontScaleFromHeight(font, height, thickness), thickness, &baseline);
            // This box comes from text metrics, not from the ink: it stands on the baseline and
            // leaves out the depth below it.
            return cv::Rect(at.x, at.y - size.height, size.width, size.height);
        });
}

}  // namespace velmo_accuracy
