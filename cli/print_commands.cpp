/*
 * Binds the command-line options of two print commands to their settings and turns the parsed
 * settings into jobs for velmo_tools. The add functions tie options directly to fields, so the
 * same settings object must stay alive through parsing and then go to the matching run function.
 * Each run function translates texts and inverted flags into job fields and refuses combinations
 * that do not fit, and only then makes files. Boards need one step more, chooseIds, which settles
 * whether ids are listed outright or drawn from a pool.
 */
#include "print_commands.h"

#include <iostream>

#include "id_sets.h"
#include "option_checks.h"
#include "printing.h"

namespace velmo_cli {

namespace {

const char* const kTool = "velmo";
const char* const kTurnHelp =
    "print an id whose code repeats under a turn (1023), whose orientation and pose cannot be told "
    "(default: refused; ids drawn at random never include it)";
const char* const kMirrorHelp =
    "print an id whose code is its own mirror image (64 ids, e.g. 0 and 341), whose mirrored views and poses "
    "cannot be told (default: refused; ids drawn at random never include it)";
const char* const kPageHelp =
    "SVG outputs on a page (A4 or letter), centred, with the printed size noted (default: the drawing's own size)";

}  // namespace

// Ranges and fixed word lists are checked while parsing; rules that join several options wait for
// runMarker. capture_default_str copies the value a field holds at this call, so a default changed
// later would not show in the help.
void addMarkerOptions(CLI::App& cmd, MarkerSettings& s) {
    velmo_tools::MarkerJob& j = s.job;
    cmd.add_option("ID", j.id, "marker id")->required()->check(wholeNumber(0, 1023));
    cmd.add_option("OUTPUT", j.outputs, "image files (format by extension: .png, .pgm, .bmp, .tif, .jpg) or .svg")
        ->required();
    // With 70 pixels the seven cells across are 10 pixels each; 72 is accepted too, but cannot be
    // split into seven equal whole cells.
    cmd.add_option("-s,--size", j.size, "side of the black square in pixels (a multiple of 7 gives equal cells)")
        ->check(wholeNumber(7, 1 << 15))
        ->capture_default_str();
    cmd.add_option("-m,--mm", j.mm, "printed side of the black square in millimetres; needed for .svg (default: none)")
        ->check(positiveNumber());
    cmd.add_option("--quiet-zone", j.quietCells, "white margin around the marker, in cells")
        ->check(wholeNumber(0, 100))
        ->capture_default_str();
    cmd.add_flag("--no-label", s.noLabel, "no \"#ID\" label below the marker (default: labelled)");
    cmd.add_flag("--allow-turn-ambiguous", s.allowTurnAmbiguous, kTurnHelp);
    cmd.add_flag("--allow-mirror-ambiguous", s.allowMirrorAmbiguous, kMirrorHelp);
    // The comparison is case-sensitive, so exactly these four spellings pass and "LETTER" is
    // refused.
    cmd.add_option("--page", s.page, kPageHelp)->check(CLI::IsMember({"A4", "a4", "letter", "Letter"}));
}

// Settings errors end in reportUsageError's status before any file is made. Only UsageError is
// caught here; another exception goes on to the caller.
int runMarker(MarkerSettings& s) {
    velmo_tools::MarkerJob& j = s.job;
    j.printed = true;
    j.label = !s.noLabel;
    try {
        if (!s.page.empty()) {
            j.page = velmo_tools::parsePage(s.page);
            // A size of exactly 0 means that --mm was not given, and a page needs the printed
            // size.
            if (j.mm == 0) throw velmo_tools::UsageError("--page needs --mm, the printed size");
        }
        // The id is tested before the rest of the job, so an ambiguous id is what gets reported
        // when other job settings are wrong as well.
        if (!s.allowTurnAmbiguous) refuseTurnAmbiguous({j.id}, "");
        if (!s.allowMirrorAmbiguous) refuseMirrorAmbiguous({j.id}, "");
        velmo_tools::checkMarkerJob(j);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(kTool, e);
    }
    velmo_tools::noteCellSize(kTool, j.size, "the bottom and right border");
    return velmo_tools::makeMarkerFiles(j, kTool, std::cout);
}

void addBoardOptions(CLI::App& cmd, BoardSettings& s) {
    velmo_tools::BoardJob& j = s.job;
    cmd.add_option("OUTPUT", j.outputs, "image files (format by extension) or .svg; the layout goes beside the first")
        ->required();
    cmd.add_option("-t,--type", s.type, "grid, chessboard (markers where x + y is even) or frame (the outer ring)")
        ->check(CLI::IsMember({"grid", "chessboard", "frame"}))
        ->capture_default_str();
    // Taken as plain text here; parseGrid reads it in runBoard, so a malformed grid is reported
    // there and not by the option parser.
    cmd.add_option("-g,--grid", s.grid, "marker positions across and down, WxH")->capture_default_str();
    cmd.add_option("-s,--size", j.size, "marker side in pixels")->check(wholeNumber(7, 1 << 15))->capture_default_str();
    cmd.add_option("-d,--gap", j.gap, "gap between markers in pixels, grid and frame (default: size / 5)")
        ->check(wholeNumber(0, 1 << 15));
    // No check is attached because the text may be a keyword or a list; chooseIds tells them apart
    // and refuses the rest.
    cmd.add_option("--ids", s.ids,
                   "the board's ids: drawn from separated3 or separated5 (mirror-safe ids whose codes differ in at "
                   "least 3 or 5 cells in every turn and from every mirror image, so that neither a misread cell nor "
                   "a mirror gives another id of the set) or all, or a list like 3,7,100-199 naming one id per "
                   "position")
        ->capture_default_str();
    // The upper limit is the largest 32-bit unsigned value, which chooseIds relies on when it
    // narrows the seed. The field itself is wider and signed so that its initial -1 can mean "no
    // seed given".
    cmd.add_option("--seed", s.seed, "seed of the id draw: the same seed gives the same board (default: random)")
        ->check(wholeNumber(0LL, 4294967295LL));
    cmd.add_option("-e,--exclude", s.exclude, "ids not to draw, as a list like 3,7,100-199 (default: none)");
    cmd.add_option("-o,--origin", s.origin,
                   "corner origin of a chessboard or frame: centre or top-left of the marker area (default: centre)");
    cmd.add_option("-m,--mm", j.mm,
                   "printed marker side in millimetres; needed for .svg; the layout is then in metres (default: none)")
        ->check(positiveNumber());
    cmd.add_option("-L,--layout", j.layout, "layout file, .yml, .yaml or .xml (default: the first OUTPUT as .yml)");
    cmd.add_option("--quiet-zone", j.quietCells, "white margin around the board, in cells")
        ->check(wholeNumber(0, 100))
        ->capture_default_str();
    cmd.add_flag("--no-labels", s.noLabels, "no \"#ID\" label below each marker (default: labelled)");
    cmd.add_flag("--allow-turn-ambiguous", s.allowTurnAmbiguous, kTurnHelp);
    cmd.add_flag("--allow-mirror-ambiguous", s.allowMirrorAmbiguous, kMirrorHelp);
    cmd.add_option("--page", s.page, kPageHelp)->check(CLI::IsMember({"A4", "a4", "letter", "Letter"}));
}

namespace {

// The ids the board draws from, or lists outright.
void chooseIds(BoardSettings& s) {
    velmo_tools::BoardJob& j = s.job;
    // A prefix test, so a mistyped "separated7" counts as a keyword and gets the message listing
    // the choices below, instead of being parsed as an id list.
    const bool named = s.ids == "all" || s.ids.rfind("separated", 0) == 0;
    if (!named) {
        j.ids = parseIdSelection(s.ids);
        // A listed id is refused unless its flag allows it. The drawn pools below leave such ids
        // out whatever the flags say.
        if (!s.allowTurnAmbiguous) refuseTurnAmbiguous(j.ids, "--ids: ");
        if (!s.allowMirrorAmbiguous) refuseMirrorAmbiguous(j.ids, "--ids: ");
        if (s.seed >= 0) throw velmo_tools::UsageError("--seed draws ids; it does not go with an --ids list");
        return;
    }
    // Drawn at random, an id whose orientation or mirroring cannot be told
    // is never taken.
    j.idPool = unambiguousIds();
    if (s.ids != "all") {
        // 0 marks an unknown keyword: "separated5" gives 5, "separated3" gives 3, and "separated4"
        // gives 0 and is refused.
        const int distance = s.ids == "separated5" ? 5 : s.ids == "separated3" ? 3 : 0;
        if (distance == 0)
            throw velmo_tools::UsageError("--ids must be separated3, separated5, all or a list, got '" + s.ids + "'");
        j.idPool = unambiguousIds(separatedIdSet(distance));
    }
    // The cast loses nothing, since the option accepts only 0 to 4294967295. Without a seed the
    // job's own seed field stays untouched.
    if (s.seed >= 0) j.seed = static_cast<uint32_t>(s.seed);
}

}  // namespace

// Text settings are parsed first, then the ids are chosen, and finishBoardJob gets the job last,
// when its ids or its pool are in place.
int runBoard(BoardSettings& s) {
    velmo_tools::BoardJob& j = s.job;
    j.printed = true;
    j.labels = !s.noLabels;
    try {
        j.type = velmo_tools::parseBoardType(s.type);
        j.grid = velmo_tools::parseGrid(s.grid);
        if (!s.exclude.empty()) j.excluded = velmo_tools::parseIdList(s.exclude);
        // The comma keeps both assignments under the if. originGiven records that the user chose
        // an origin, which the value of centred alone could not show.
        if (!s.origin.empty()) j.centred = velmo_tools::parseOrigin(s.origin), j.originGiven = true;
        if (!s.page.empty()) {
            j.page = velmo_tools::parsePage(s.page);
            if (j.mm == 0) throw velmo_tools::UsageError("--page needs --mm, the printed marker size");
        }
        chooseIds(s);
        velmo_tools::finishBoardJob(j);
    } catch (const velmo_tools::UsageError& e) {
        return velmo_tools::reportUsageError(kTool, e);
    } catch (const std::exception& e) {
        // Handlers are tried in order, so a UsageError has already taken the branch above; other
        // standard exceptions become a one-line message and status 1.
        std::cerr << kTool << ": " << e.what() << '\n';
        return 1;
    }
    velmo_tools::noteCellSize(kTool, j.size, "each marker's bottom and right border");
    return velmo_tools::makeBoardFiles(j, kTool, std::cout);
}

}  // namespace velmo_cli
