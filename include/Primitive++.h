// SPDX-License-Identifier: MIT
// Geometric primitives: the abstract primitivef, and the point, triangle
// and quadrilateral that hold their vertices in a public array `coords`.
//
// Every primitive archives itself into a BMessage and is rebuilt from one
// by its kind's static Instantiate. A point, triangle or quadrilateral
// archives four entries, in this order:
//
//   "class"  string  "primitivef"
//   "GType"  string  "POINT", "TRIANGLE" or "QUAD"
//   "Coords" raw     12 bytes per vertex: x, y, z of vertex 0 first, each an
//                    IEEE-754 single, little-endian, copied bit for bit
//   "class"  string  "pointf", "trianglef" or "quadf"
//
// Entries are appended to whatever the message holds already; readers use
// the first "Coords" entry and read nothing else.
//
// Archive returns B_OK when it added every entry. When the message refuses
// one (a field of that name with another type: B_BAD_TYPE; a fixed-size
// "Coords" of another size, as a triangle's before a point's: B_BAD_VALUE;
// the size limit: B_NO_MEMORY) it stops and returns that status: the
// message keeps the entries added before it and gets none after.
//
// Ownership: Instantiate returns a new object on the heap that belongs to
// the caller, who deletes it.
#ifndef SKORREL_PRIMITIVEPP_H
#define SKORREL_PRIMITIVEPP_H

#include "Skorrel++.h"
#include "Basis++.h"

#include "Archivable.h"
#include "Message.h"

/// Abstract base of every primitive; an archivable object of the platform layer.
class SKORREL_EXPORT primitivef : public BArchivable {
  public:
    /// Adds the one entry "class" = "primitivef"; deep is not read. The add's status; into
    /// must not be null.
    status_t Archive(BMessage *into, bool deep = true) const override;

    /// Maps the primitive through the frame.
    virtual void transform(basisf frame) = 0;
    /// Moves the primitive by the vector.
    virtual void translate(vectorf offset) = 0;
    virtual void draw() = 0;
};

// The three kinds below behave alike:
// - every constructor starts from (0, 0, 0) vertices, then sets those it is given;
// - the constructor from a message takes the first 12 bytes per vertex of the first raw
//   "Coords" entry and reads nothing else, "GType" included: any kind's archive gives its
//   leading vertices;
// - translate adds the vector to every vertex, transform maps every vertex with
//   operator<=(vectorf&, basisf), and draw does nothing.
// NaN payloads, infinities and negative zeros pass through construction and archiving
// unchanged; translate and transform treat them by ordinary float arithmetic. Where two NaNs
// meet in one sum or product the result carries the left one's payload (in translate the
// vertex's; in transform the vertex component's, then the partial sum's), in every build.

class SKORREL_EXPORT pointf : public primitivef {
  public:
    vectorf coords[1];

    pointf();  ///< (0, 0, 0)
    pointf(vectorf v0);
    /// Copies the vertex bit for bit; source must not be null.
    pointf(pointf *source);
    /// An integer or nullptr, which would be taken as a null pointf *: refused when compiled.
    template <class T, std::enable_if_t<
                           std::is_integral<T>::value || std::is_null_pointer<T>::value, int> = 0>
    pointf(T) = delete;
    /// No "Coords", one of another type, or one shorter than 12 bytes: (0, 0, 0). The message
    /// must not be null.
    explicit pointf(BMessage *archive);

    /// A new point built from the message; the caller owns it.
    static primitivef *Instantiate(BMessage *archive);

    /// Writes the four entries above; deep is not read. B_OK, or the first failure (see
    /// above); into must not be null.
    status_t Archive(BMessage *into, bool deep = true) const override;
    /// Leaves the last vertex in tempf2.
    void transform(basisf frame) override;
    void translate(vectorf offset) override;
    void draw() override;
};

class SKORREL_EXPORT trianglef : public primitivef {
  public:
    vectorf coords[3];

    trianglef();  ///< (0, 0, 0), (1, 0, 0), (1, 1, 0)
    trianglef(vectorf v0, vectorf v1, vectorf v2);
    /// Copies the vertices bit for bit; source must not be null.
    trianglef(trianglef *source);
    /// An integer or nullptr, which would be taken as a null trianglef *: refused when compiled.
    template <class T, std::enable_if_t<
                           std::is_integral<T>::value || std::is_null_pointer<T>::value, int> = 0>
    trianglef(T) = delete;
    /// No "Coords", one of another type, or one shorter than 36 bytes: every vertex (0, 0, 0),
    /// not the defaults. The message must not be null.
    explicit trianglef(BMessage *archive);

    /// A new triangle built from the message; the caller owns it.
    static primitivef *Instantiate(BMessage *archive);

    /// Writes the four entries above; deep is not read. B_OK, or the first failure (see
    /// above); into must not be null.
    status_t Archive(BMessage *into, bool deep = true) const override;
    /// Leaves the last vertex in tempf2.
    void transform(basisf frame) override;
    void translate(vectorf offset) override;
    void draw() override;
};

class SKORREL_EXPORT quadf : public primitivef {
  public:
    vectorf coords[4];

    quadf();  ///< (0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0): the unit square
    quadf(vectorf v0, vectorf v1, vectorf v2, vectorf v3);
    /// Copies the vertices bit for bit; source must not be null.
    quadf(quadf *source);
    /// An integer or nullptr, which would be taken as a null quadf *: refused when compiled.
    template <class T, std::enable_if_t<
                           std::is_integral<T>::value || std::is_null_pointer<T>::value, int> = 0>
    quadf(T) = delete;
    /// No "Coords", one of another type, or one shorter than 48 bytes: every vertex (0, 0, 0),
    /// not the defaults. The message must not be null.
    explicit quadf(BMessage *archive);

    /// A new quadrilateral built from the message; the caller owns it.
    static primitivef *Instantiate(BMessage *archive);

    /// Writes the four entries above; deep is not read. B_OK, or the first failure (see
    /// above); into must not be null.
    status_t Archive(BMessage *into, bool deep = true) const override;
    /// Leaves the last vertex in tempf2.
    void transform(basisf frame) override;
    void translate(vectorf offset) override;
    void draw() override;
};

#endif
