// Printed text in the outline fonts the set-up installs (DejaVu, Liberation,
// Lato, FreeFont, Carlito, Caladea), rendered with FreeType: the glyph
// shapes that real labels and pages show, for the false-marker tables.
#ifndef VELMO_ACCURACY_FONTPAGES_H
#define VELMO_ACCURACY_FONTPAGES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmo_accuracy {

/// The font files looked for, one per face; those not installed are left out.
const std::vector<std::string>& fontPaths();

/// What a view of a page adds to the printed page.
enum class PageLook {
    Upright,      ///< level, a little blur and noise
    Turned,       ///< turned by any angle
    Perspective,  ///< seen at a slant, up to 60 degrees
    Blurred,      ///< blur of 1 to 3 px
    Noisy         ///< sensor noise and JPEG
};

/// The faces of the installed fonts, loaded once. Not to be shared between
/// threads (a FreeType library and its faces are not).
class FontSet {
public:
    FontSet();
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    /// Number of faces loaded, and the file of face k.
    int size() const;
    const std::string& path(int k) const;

    /// Draws `text` dark (`ink`) on the 8-bit grey `img`, its baseline
    /// starting at `origin`, in face `face` at `pixels` per em; returns its
    /// box (the ink's extent) in `img`.
    cv::Rect draw(cv::Mat& img, const std::string& text, cv::Point origin, int face, int pixels, uchar ink) const;

    /// A 1280 x 720 view of a page of labels and text in these faces, 10 to
    /// 150 px per em: lines of glyphs ("0OD[]" and the like), boxed labels,
    /// dark plates with light text, a page deterministic for a seed.
    cv::Mat page(uint32_t seed, PageLook look) const;

    /// A 1280 x 720 sheet of single glyphs "0", "O", "D", "[ ]", "#0", boxed
    /// and bare, each in a random face and size, turned a little.
    cv::Mat glyphSheet(uint32_t seed) const;

private:
    struct Faces;
    std::unique_ptr<Faces> faces_;
};

/// A sheet of the same single glyphs in the Hershey fonts.
cv::Mat hersheyGlyphSheet(uint32_t seed);

/// The view of a 1400 x 900 page as the look describes, 1280 x 720.
cv::Mat viewOfPage(const cv::Mat& page, uint32_t seed, PageLook look);

}  // namespace velmo_accuracy

#endif
