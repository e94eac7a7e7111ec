// SPDX-License-Identifier: MIT
// Whether two rebuilt trees are the same scene, bit for bit, and if not the
// first member, in the order a depth-first walk meets them, where they part.
#include "inspect.h"

#include <cstring>

namespace {

std::string vertextext(const vectorf &v) {
    return "(" + formatfloat(v.x) + ", " + formatfloat(v.y) + ", " + formatfloat(v.z) + ")";
}

// Comparing bytes rather than values makes 0.0 and -0.0 differ, while two NaNs with the same bits
// match.
bool samebits(const vectorf &a, const vectorf &b) {
    return std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0 &&
           std::memcmp(&a.z, &b.z, sizeof a.z) == 0;
}

// What a primitive is, in the words of the difference.
std::string kindtext(const primitivef *p) {
    const shape        l = shapeof(p);
    const std::string *kind = nullptr;
    if (l.gtype != nullptr) return l.gtype;
    // The kind stays null when the primitive has no tag to quote, which picks the last wording
    // below.
    if (!unknownkindof(p, &kind)) return "a primitive of another class";
    return kind != nullptr ? "unknown kind " + quote(kind->data(), kind->size())
                           : "a member without a \"GType\"";
}

std::string where(const std::string &path) { return path.empty() ? "the root" : "member " + path; }

// Settles kind first, then vertices, then members, and stops at the first mismatch, so the
// difference is written at most once.
bool comparemembers(const primitivef *a, const primitivef *b, const std::string &path,
                    std::string *difference) {
    const shape       la = shapeof(a), lb = shapeof(b);
    const std::string ka = kindtext(a), kb = kindtext(b);
    // This must come first: the code below uses the first shape's vertex count and aggregate test
    // for both, so equal kind texts have to mean equal shapes.
    if (ka != kb) {
        *difference = where(path) + ": " + ka + " and " + kb;
        return false;
    }
    for (int i = 0; i < la.count; ++i)
        if (!samebits(la.coords[i], lb.coords[i])) {
            *difference = where(path) + " (" + ka + "), vertex " + std::to_string(i) + ": " +
                          vertextext(la.coords[i]) + " and " + vertextext(lb.coords[i]);
            return false;
        }
    if (la.aggregate == nullptr) return true;
    const int32 na = la.aggregate->CountItems(), nb = lb.aggregate->CountItems();
    // Each level appends its index, so the first member of the root's third member is "[2][0]".
    for (int32 i = 0; i < na && i < nb; ++i)
        if (!comparemembers(memberat(la.aggregate, i), memberat(lb.aggregate, i),
                            path + "[" + std::to_string(i) + "]", difference))
            return false;
    if (na == nb) return true;
    // The shared members all matched, so the shorter count is the index of the first extra one:
    // with 3 and 5 members, [3], only in the second.
    const int32 i = na < nb ? na : nb;
    *difference = where(path + "[" + std::to_string(i) + "]") + ": only in the " +
                  (na > nb ? "first" : "second") + " (" + plural(na, "member", "members") +
                  " and " + std::to_string(nb) + ")";
    return false;
}

}  // namespace

// The empty path stands for the root; the difference is left untouched when the scenes match.
bool samescene(const primitivef *a, const primitivef *b, std::string *difference) {
    return comparemembers(a, b, "", difference);
}
