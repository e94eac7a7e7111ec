// SPDX-License-Identifier: MIT
// A coordinate frame of three vectorf axes with a record of whether they
// were orthogonal, of unit length and right-handed when last evaluated,
// and the conversions of vectors between a frame and world coordinates.
//
// Every test compares exactly with 0 or 1; a NaN never equals either, so it
// triggers no repair and makes the flags it enters false. The constructor
// from three vectors and the editing operations write tempf (and unitize
// also fptemp) through the vector operations; the conversions write tempf2.
#ifndef SKORREL_BASISPP_H
#define SKORREL_BASISPP_H

#include "Skorrel++.h"

class SKORREL_EXPORT basisf {
  public:
    vectorf e, f, g;
    bool    isorthogonal;   ///< e.f, e.g and f.g were all exactly 0
    bool    isunitary;      ///< each axis had squared length exactly 1
    bool    isrighthanded;  ///< (e & f).g was strictly positive

    /// The identity frame, all three flags true; tempf untouched.
    basisf();
    /// Copies all six fields, stale flags included; b must not be null.
    basisf(basisf *b);
    /// An integer or nullptr (basisf b = 0;, p->transform(0);), which would be taken as a null
    /// basisf *: refused when compiled.
    template <class T, std::enable_if_t<
                           std::is_integral<T>::value || std::is_null_pointer<T>::value, int> = 0>
    basisf(T) = delete;
    /// Repairs a zero a to (1,0,0), a parallel or zero b to (0,1,0) or (0,0,1), a c in the
    /// plane of e and f to e & f; then evaluates the flags. Leaves e & f in tempf.
    basisf(vectorf a, vectorf b, vectorf c);

    // The stored flags; never re-evaluated.
    bool orthogonal();
    bool unitary();
    bool righthanded();

    /// Stores v as the axis, then replaces at most one other axis parallel to v (or zero) by
    /// the cross product of the two other axes, and evaluates all three flags (replacee tests
    /// unit length with norm, the others with snorm). A zero v stays. Returns isrighthanded;
    /// leaves e & f in tempf.
    bool replacee(vectorf v);
    bool replacef(vectorf v);  ///< as replacee, unit length tested with snorm
    bool replaceg(vectorf v);  ///< as replacee, unit length tested with snorm

    /// f loses its component along e (skipped when e.f == 0, a zero e included), then g is
    /// replaced by its component along e & f (skipped when (e & f).g == 0). e never changes.
    /// Sets isorthogonal to true, whatever ran.
    void orthogonalize();
    /// Each axis becomes unit() of itself (a zero axis stays). No flag changes.
    void unitize();
    /// Negates g when (e & f).g < 0; a zero triple product changes nothing. No flag changes.
    void dextrize();
};

// Scratch variables of the conversions; (0, 0, 0) and 0 when the library is loaded.
extern SKORREL_EXPORT vectorf tempf2;   ///< last conversion result
extern SKORREL_EXPORT float   fptemp2;  ///< determinant of the frame of the last >>

// Frame conversions; the frame arrives as a copy and its flags are not read.
/// Frame to world: v.x e + v.y f + v.z g. Does not touch tempf.
SKORREL_EXPORT vectorf operator<<(vectorf v, basisf b);  // tempf2
/// v becomes v << b, computed from the old v. Always true; does not touch tempf.
SKORREL_EXPORT bool operator<=(vectorf &v, basisf b);  // tempf2
/// World to frame (inverse of <<), by Cramer's rule over det = e.(f & g), stored in fptemp2.
/// A zero determinant is not refused: the components become +-inf or NaN. Leaves e & f in tempf.
SKORREL_EXPORT vectorf operator>>(vectorf v, basisf b);  // tempf2, fptemp2, tempf

#endif
