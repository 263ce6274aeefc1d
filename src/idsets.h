#ifndef VELMO_IDSETS_H
#define VELMO_IDSETS_H

/// \file
/// Sets of marker ids whose codes lie far apart.

#include <vector>

namespace velmo {

/// What a separated id set keeps its distance from (see separatedIds).
enum class IdSeparation {
    /// From the other ids of the set and the id's own turns, and also from
    /// every turn of the mirror image of every id of the set, its own
    /// included: a marker of the set seen in a mirror, through a selfie
    /// camera or in a transposed image is no id of the set. The default.
    MirrorSafe,
    /// From the other ids of the set and the id's own turns only: larger
    /// sets, but a mirrored marker may read as another id of the set.
    TurnsOnly,
};

/**
 * Ids whose codes lie far apart: any two ids of the set differ in at least
 * `distance` of the 25 data cells in every relative rotation, and every id
 * differs in at least `distance` cells from its own quarter and half turns.
 * A reader may then correct up to (distance - 1) / 2 misread cells of an id
 * of the set without ever mistaking it for another id or another rotation.
 *
 * With IdSeparation::MirrorSafe (the default) every id of the set also
 * differs in at least `distance` cells from every turn of the mirror image
 * of every id of the set, its own included (idSetMirrorDistance keeps
 * `distance`): 480 ids at distance 1, 436 at 3 (one misread cell
 * corrected), 93 at 5 (two cells). With IdSeparation::TurnsOnly the set
 * keeps its distance under turns only: 1023 ids at distance 1 (every id but
 * 1023, the same code after a half turn, whose orientation can never be
 * told), 951 at 3, 206 at 5, but a mirrored marker may read as another id
 * of the set. From 15 on no id keeps the distance from its own turns and
 * the list is empty. Each set is found once per distance, kind and process
 * (a few milliseconds), by a greedy search that takes the ids with the
 * fewest conflicts first and then grows the set by exchanges (one id out,
 * two in); the list is sorted by id and the same in every run.
 *
 * Throws cv::Exception (cv::Error::StsOutOfRange) for a distance outside 1 to 25.
 * Safe to call from several threads at once.
 */
const std::vector<int>& separatedIds(int distance, IdSeparation separation = IdSeparation::MirrorSafe);

/**
 * The smallest number of differing data cells among the ids (any two of
 * them in any relative rotation, and each id against its own turns): the
 * distance the list actually keeps. 26 for an empty list. Throws
 * cv::Exception for an id outside 0 to 1023 or an id listed twice.
 */
int idSetDistance(const std::vector<int>& ids);

/**
 * The mirror-safe separated ids: the same set as separatedIds(distance)
 * (IdSeparation::MirrorSafe), under the name that says so. A marker of the
 * set seen in a mirror, through a selfie camera or in a transposed image is
 * no id of the set, and a reader told of mirrors (DetectorOptions::readMirrored
 * off) refuses it instead of reading another id; with readMirrored on it is
 * read as itself. Throws cv::Exception (cv::Error::StsOutOfRange) for a
 * distance outside 1 to 25. Safe to call from several threads at once.
 */
const std::vector<int>& mirrorSafeIds(int distance);

/**
 * The smallest number of differing data cells between any id of the list
 * and any turn of the mirror image of any id of the list, its own included:
 * the distance the list keeps from mirrored markers. 26 for an empty list.
 * Throws as idSetDistance does.
 */
int idSetMirrorDistance(const std::vector<int>& ids);

/**
 * The fewest clockwise quarter turns after which the code of `id` reads the
 * same: 4 (a whole turn) for every id but 1023, whose code is the same after
 * a half turn (2). An id that repeats before a whole turn cannot show which
 * of its corners is the reference corner, so neither its orientation nor a
 * pose from it can be told. Throws cv::Exception (cv::Error::StsOutOfRange)
 * for an id outside 0 to 1023.
 */
int turnsToRepeat(int id);

/// The ids whose code repeats under a turn (turnsToRepeat below 4), sorted:
/// id 1023. The ids that DetectorOptions::reportTurnAmbiguousIds is about,
/// and that the printing tools refuse unless asked.
const std::vector<int>& turnAmbiguousIds();

/**
 * True when the code of `id` is its own mirror image in some turn (64 ids:
 * 0, 204, 252, 341, 509, ... and 1023). A view of such a marker in a mirror,
 * through a selfie camera or in a transposed image reads as the id itself,
 * but with its corners in the mirrored order: whether it was mirrored cannot
 * be told, and a pose from it may be a reflection. Throws cv::Exception
 * (cv::Error::StsOutOfRange) for an id outside 0 to 1023.
 */
bool isMirrorAmbiguous(int id);

/// The ids for which isMirrorAmbiguous holds, sorted. The ids that
/// DetectorOptions::reportMirrorAmbiguousIds is about, and that the printing
/// tools refuse unless asked.
const std::vector<int>& mirrorAmbiguousIds();

}  // namespace velmo

#endif
