// SPDX-License-Identifier: MIT
// Coordinate frames. The constructor and the editing operations work through
// the library's vector operators, so they leave tempf (and fptemp) as those
// operators do; the conversions to world coordinates work on components and
// leave tempf alone.
#include "Basis++.h"

#include "Arithmetic.h"

vectorf tempf2;
float   fptemp2 = 0;

namespace {

// Records what the axes are now. replacee tests unit length with norm, every
// other caller with snorm; the handedness test leaves e & f in tempf.
void evaluate(basisf &b, bool lengthbynorm) {
    b.isorthogonal = b.e * b.f == 0 && b.e * b.g == 0 && b.f * b.g == 0;
    if (lengthbynorm)
        b.isunitary = norm(b.e) == 1 && norm(b.f) == 1 && norm(b.g) == 1;
    else
        b.isunitary = snorm(b.e) == 1 && snorm(b.f) == 1 && snorm(b.g) == 1;
    b.isrighthanded = (b.e & b.f) * b.g > 0;
}

inline bool parallel(vectorf p, vectorf q) { return snorm(p & q) == 0; }

// Built in a local copy and returned from registers, as settempf does.
inline vectorf toworld(vectorf v, const basisf &b) {
    vectorf w = v;
    arithmetic::puttoworld(w, v, b.e, b.f, b.g);
    tempf2 = w;
    return w;
}

}  // namespace

basisf::basisf()
    : e(1, 0, 0),
      f(0, 1, 0),
      g(0, 0, 1),
      isorthogonal(true),
      isunitary(true),
      isrighthanded(true) {}

basisf::basisf(basisf *b)
    : e(b->e),
      f(b->f),
      g(b->g),
      isorthogonal(b->isorthogonal),
      isunitary(b->isunitary),
      isrighthanded(b->isrighthanded) {}

basisf::basisf(vectorf a, vectorf b, vectorf c) : e(a), f(b), g(c) {
    if (snorm(a) == 0)
        e = vectorf(1, 0, 0);
    else if (parallel(a, b))
        f = vectorf(0, 1, 0);
    if (parallel(e, f)) f = vectorf(0, 0, 1);
    vectorf normal = e & f;
    if (normal * c == 0) g = normal;
    evaluate(*this, false);
}

bool basisf::orthogonal() { return isorthogonal; }
bool basisf::unitary() { return isunitary; }
bool basisf::righthanded() { return isrighthanded; }

bool basisf::replacee(vectorf v) {
    e = v;
    if (parallel(v, f))
        f = e & g;
    else if (parallel(v, g))
        g = e & f;
    evaluate(*this, true);
    return isrighthanded;
}

bool basisf::replacef(vectorf v) {
    f = v;
    if (parallel(v, e))
        e = f & g;
    else if (parallel(v, g))
        g = e & f;
    evaluate(*this, false);
    return isrighthanded;
}

bool basisf::replaceg(vectorf v) {
    g = v;
    if (parallel(v, e))
        e = f & g;
    else if (parallel(v, f))
        f = e & g;
    evaluate(*this, false);
    return isrighthanded;
}

void basisf::orthogonalize() {
    // A NaN dot product is not zero, so the step runs and spreads the NaN.
    if (e * f != 0) f = f - (e << f);
    vectorf normal = e & f;
    if (normal * g != 0) g = normal << g;
    isorthogonal = true;
}

void basisf::unitize() {
    e = unit(e);
    f = unit(f);
    g = unit(g);
}

void basisf::dextrize() {
    if ((e & f) * g < 0) g = -g;
}

vectorf operator<<(vectorf v, basisf b) { return toworld(v, b); }

bool operator<=(vectorf &v, basisf b) {
    v = toworld(v, b);
    return true;
}

// Cramer's rule: component i is v.(c_i) / det, with c1 = f & g, c2 = g & e,
// c3 = e & f and det = e.c1 rounded to float, as recorded in fptemp2.
vectorf operator>>(vectorf v, basisf b) {
    vectorf c1 = b.f & b.g;
    fptemp2 = float(b.e * c1);
    vectorf c2 = b.g & b.e;
    vectorf c3 = b.e & b.f;
    double  det = fptemp2;
    tempf2.x = arithmetic::stored(arithmetic::div(v * c1, det));
    tempf2.y = arithmetic::stored(arithmetic::div(v * c2, det));
    tempf2.z = arithmetic::stored(arithmetic::div(v * c3, det));
    return tempf2;
}
