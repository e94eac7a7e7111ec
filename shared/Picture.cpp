// SPDX-License-Identifier: MIT
#include "Picture.h"

#include "SceneTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// A face or point to draw, and how far it lies from the eye.
// Its corners are kept as drawn, in scene units, and its colour with it,
// so that drawing it after the sort reads nothing but the list.
struct mark {
    // Only the first count entries hold a vertex; markof leaves the rest zero.
    float  across[mostvertices()], up[mostvertices()];
    float  depth;
    uint32 colour;  // 0xrrggbb
    uint32 order;   // its place in the tree, which settles equal depths
    int    count;
};

// Declared ahead because marksof calls it, while its body needs shade, which comes later.
mark markof(const shape &s, uint32 order);

// One NaN or infinite coordinate drops the whole leaf in marksof. A NaN depth would compare false
// with everything and break the ordering that std::sort relies on.
bool finite(const vectorf &v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// While empty is true, lo and hi are zeros that stand for no vertex, so code that reads the box
// tests empty first.
struct box {
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool   empty = true;
    void   add(const vectorf &v) {
          const double c[3] = {v.x, v.y, v.z};
          for (int k = 0; k < 3; ++k) {
              // The first vertex replaces the zeros instead of being compared with them; otherwise
              // a box around (5, 5, 5) alone would stretch to the origin.
              lo[k] = empty ? c[k] : std::min(lo[k], c[k]);
              hi[k] = empty ? c[k] : std::max(hi[k], c[k]);
        }
          // Cleared after the loop, since all three axes of the first vertex must take the empty
          // case.
          empty = false;
    }
    // Bits 0, 1 and 2 choose the high side of x, y and z: corner(5) is high x, low y, high z. Bits
    // runs from 0 to 7.
    vectorf corner(int bits) const {
        return vectorf(static_cast<float>(bits & 1 ? hi[0] : lo[0]),
                       static_cast<float>(bits & 2 ? hi[1] : lo[1]),
                       static_cast<float>(bits & 4 ? hi[2] : lo[2]));
    }
};

// Isometric: x, y and z each drawn at true length, z straight up.
double across(const vectorf &p) { return 0.8660254037844386 * (double(p.x) - p.y); }
// A unit step along x goes 0.866 across and 0.5 up, and 0.75 + 0.25 = 1 keeps its length; a unit
// step along z goes 1 straight up.
double upward(const vectorf &p) { return 0.5 * (double(p.x) + p.y) + p.z; }

// The eye looks along (1, 1, -1): farther is larger x + y - z.
double depthof(const vectorf *v, int count) {
    // The mean over the vertices, so count must not be zero, which marksof checks first. For
    // (0,0,0), (3,0,0) and (0,3,0) it is (0 + 3 + 3) / 3 = 2.
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += double(v[i].x) + v[i].y - v[i].z;
    return sum / count;
}

// Every point, triangle and quad with finite vertices, far to near, and
// the box around them. Walks with a list of its own, not the stack.
std::vector<mark> marksof(const primitivef *scene, box *b) {
    std::vector<mark>                                 marks;
    std::vector<std::pair<const aggregatef *, int32>> path;
    const primitivef                                 *p = scene;
    // Each pass handles one node, climbs out of the aggregates that are finished, then steps to
    // the next member. Each path entry pairs an open aggregate with the index of its next member.
    while (true) {
        const shape s = shapeof(p);
        if (s.aggregate != nullptr) {
            path.emplace_back(s.aggregate, 0);
        } else if (s.count > 0 && std::all_of(s.coords, s.coords + s.count, finite)) {
            // The size before the push is the mark's order, so leaves that are skipped use up no
            // number.
            marks.push_back(markof(s, static_cast<uint32>(marks.size())));
            for (int i = 0; i < s.count; ++i) b->add(s.coords[i]);
        }
        // Drops each aggregate whose members have all been taken, an empty one at once, so that
        // the index given to memberat below is always in range.
        while (!path.empty() && path.back().second == path.back().first->CountItems())
            path.pop_back();
        // Reached when the root is itself a leaf or when the outermost aggregate is finished.
        if (path.empty()) break;
        // The index moves on before the member is visited, so the walk resumes at its sibling
        // after coming back up.
        p = memberat(path.back().first, path.back().second++);
    }
    // SVG paints later elements over earlier ones, so the farthest go first. std::sort is not
    // stable; the tie on order makes the result the same on every run.
    std::sort(marks.begin(), marks.end(), [](const mark &a, const mark &c) {
        return a.depth > c.depth || (a.depth == c.depth && a.order < c.order);
    });
    return marks;
}

// A round length, 1, 2 or 5 times a power of ten, near a quarter of size.
double roundlength(double size) {
    // Written as !(size > 0) so that NaN is caught along with zero and negatives. An empty box
    // arrives here as 0 and gets length 1.
    if (!(size > 0) || !std::isfinite(size)) return 1;
    // Takes the first step that is not below the quarter: size 100 gives quarter 25 and power 10,
    // then 10 and 20 fall short and 50 is returned.
    const double quarter = size / 4, power = std::pow(10.0, std::floor(std::log10(quarter)));
    const double steps[] = {1, 2, 5, 10};
    for (double s : steps)
        if (s * power >= quarter) return s * power;
    // Reached only if rounding in log10 or pow leaves the power a hair too small for even the step
    // of 10.
    return 10 * power;
}

// Without a precision, to_chars writes the shortest text that reads back as the same value of type
// T, so the type passed in decides how many digits appear.
template <typename T>
std::string number(T value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Text as SVG character data.
std::string escaped(const std::string &text) {
    std::string out;
    // Control characters other than tab are dropped, line breaks included. The unsigned cast keeps
    // bytes of 0x80 and above, and so UTF-8 text, where char is signed.
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\'')
            out += "&apos;";
        else if (static_cast<unsigned char>(c) >= ' ' || c == '\t')
            out += c;
    }
    return out;
}

// Points red, triangles blue, quads green, by row of kinds::all; the
// aggregate's is never drawn.
constexpr uint32 kindcolours[] = {0xd62728, 0x1f77b4, 0x2ca02c, 0};
static_assert(sizeof kindcolours / sizeof kindcolours[0] == kinds::count,
              "a colour in kindcolours for each row of kinds::rows, in order");

// Shared by shade and drawlegend, so the legend's squares show the base colour of the faces. The
// row must be below kinds::count.
uint32 kindcolour(size_t row) { return kindcolours[row]; }

// The kind's colour, darker as the face turns from the light.
uint32 shade(const vectorf *v, int count, size_t row) {
    const uint32 rgb = kindcolour(row);
    // A point has no face to turn, and the lines below read three vertices.
    if (count < 3) return rgb;
    const vectorf &a = v[0], &b = v[1], &c = v[2];
    const double   e[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double   f[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    // The cross product of two edges from the first vertex is normal to the face; a quad is judged
    // by its first three corners.
    const double   n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2],
                           e[0] * f[1] - e[1] * f[0]};
    const double   length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double   light[3] = {-0.267, -0.535, 0.802};  // from the eye's side, above, left
    // Kept when the three corners lie on one line, which leaves a normal of length zero and no
    // direction.
    double         lit = 0.6;
    // The absolute value makes the order of the vertices irrelevant. Light runs from 0.35 edge-on
    // to about 1 face-on: a triangle in the xy plane gets 0.35 + 0.65 * 0.802 = 0.871, which turns
    // 0x1f77b4 into 0x1b679c.
    if (length > 0 && std::isfinite(length))
        lit =
            0.35 + 0.65 * std::fabs((n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / length);
    // Each channel is scaled and truncated by itself, then put back in its place, so none spills
    // into its neighbour.
    uint32 shaded = 0;
    for (int shift = 16; shift >= 0; shift -= 8)
        shaded |= static_cast<uint32>(((rgb >> shift) & 255) * lit) << shift;
    return shaded;
}

void appendcolour(std::string *text, uint32 rgb) {
    static const char digits[] = "0123456789abcdef";
    *text += '#';
    // Takes four bits at a time from the top, which keeps leading zeros: the text always has six
    // digits.
    for (int shift = 20; shift >= 0; shift -= 4) *text += digits[(rgb >> shift) & 15];
}

// Projects and shades a leaf once, before the sort. The result stays in scene units because the
// scale is known only after every panel has been planned; drawmarks applies it.
mark markof(const shape &s, uint32 order) {
    const vectorf *v = s.coords;
    const int      count = s.count;
    mark           m{};
    for (int i = 0; i < count; ++i) {
        m.across[i] = static_cast<float>(across(v[i]));
        m.up[i] = static_cast<float>(upward(v[i]));
    }
    m.depth = static_cast<float>(depthof(v, count));
    m.colour = shade(v, count, static_cast<size_t>(s.row));
    m.order = order;
    m.count = count;
    return m;
}

// A coordinate to two decimals, as printf's "%.2f" gives it but without
// its cost, which a picture of millions of faces would feel.
void appendfixed(std::string *text, double value) {
    // Below 1e15 the value times 100 fits a long long with room to spare; larger and non-finite
    // values cannot take the integer route.
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", value);
        *text += buffer;
        return;
    }
    const long long hundredths = std::llround(value * 100);
    // The sign is written by itself because the whole part may be zero: for -0.50, 50 / 100 gives
    // 0 and would lose it. For -3.07 the magnitude 307 gives 3, then 0, then 7.
    if (hundredths < 0) *text += '-';
    const unsigned long long magnitude = static_cast<unsigned long long>(std::llabs(hundredths));
    char                     buffer[24];
    *text +=
        std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, magnitude / 100).ptr);
    *text += '.';
    *text += static_cast<char>('0' + magnitude % 100 / 10);
    *text += static_cast<char>('0' + magnitude % 10);
}

// planpanel fills everything except x0 and y0, which drawpicture sets once it has the scale shared
// by all panels.
struct panelplan {
    // Borrowed from the caller's vector, which has to outlive the plan.
    const picturepanel      *panel;
    std::vector<mark>        marks;
    box                      bounds;
    std::vector<pictureaxes> axes;
    double                   left = 0, right = 0, low = 0, high = 0;  // in scene units
    double                   x0 = 0, y0 = 0;                          // where the origin is drawn
};

void extend(panelplan *p, const vectorf &v, bool *first) {
    const double u = across(v), w = upward(v);
    // The first point sets all four limits; starting from their zeros would pull the scene's
    // origin into every panel. The caller passes the same flag through all its calls.
    if (*first) {
        p->left = p->right = u;
        p->low = p->high = w;
        *first = false;
    }
    p->left = std::min(p->left, u);
    p->right = std::max(p->right, u);
    p->low = std::min(p->low, w);
    p->high = std::max(p->high, w);
}

// The layout, in SVG units.
constexpr double panelwidth = 450, maxheight = 560, titleline = 30, headroom = 34, margin = 40;

// Turns scene positions into SVG ones for the plan last given to at(), which must come before any
// x, y or point. The overloads on vectorf project first; those on double take values already
// projected, as a mark holds them.
class svgpen {
  public:
    svgpen(std::FILE *out, double scale) : out(out), scale(scale) {}
    void   at(const panelplan &p) { plan = &p; }
    double x(const vectorf &v) const { return x(across(v)); }
    double y(const vectorf &v) const { return y(upward(v)); }
    double x(double across) const { return plan->x0 + scale * across; }
    // Subtracted because y grows downward in SVG.
    double y(double up) const { return plan->y0 - scale * up; }
    void   point(const vectorf &v) { std::fprintf(out, "%.2f,%.2f ", x(v), y(v)); }

    std::FILE       *out;
    double           scale;
    const panelplan *plan = nullptr;
};

void drawaxes(svgpen *pen, const pictureaxes &a) {
    for (int i = 0; i < 3; ++i) {
        // The axes are offsets from the origin, not end points. The colour must begin with '#':
        // skipping that character gives the marker id that arrowheads defines.
        const vectorf tip = a.origin + a.axis[i];
        std::fprintf(pen->out,
                     "<polyline fill='none' stroke='%s' stroke-width='2.5' "
                     "marker-end='url(#arrow%s)' points='",
                     a.colour.c_str(), a.colour.c_str() + 1);
        pen->point(a.origin);
        pen->point(tip);
        std::fprintf(pen->out, "'/>\n");
        // names may hold fewer than three letters; the remaining axes are drawn without a label.
        if (static_cast<size_t>(i) < a.names.size())
            std::fprintf(pen->out, "<text x='%.2f' y='%.2f' font-size='14' fill='%s'>%c</text>\n",
                         pen->x(tip) + 6, pen->y(tip) - 6, a.colour.c_str(), a.names[size_t(i)]);
    }
}

void drawmarks(svgpen *pen, const std::vector<mark> &marks) {
    std::string text;
    for (const mark &m : marks) {
        // A single vertex becomes a circle of fixed radius, whatever the scale; anything else
        // becomes a polygon, which takes its outline from the group drawpanel opens.
        if (m.count == 1) {
            text += "<circle cx='";
            appendfixed(&text, pen->x(m.across[0]));
            text += "' cy='";
            appendfixed(&text, pen->y(m.up[0]));
            text += "' r='4' fill='";
            appendcolour(&text, m.colour);
            text += "'/>\n";
        } else {
            text += "<polygon fill='";
            appendcolour(&text, m.colour);
            text += "' points='";
            for (int i = 0; i < m.count; ++i) {
                appendfixed(&text, pen->x(m.across[i]));
                text += ',';
                appendfixed(&text, pen->y(m.up[i]));
                text += ' ';
            }
            text += "'/>\n";
        }
        // Written out in pieces of about 64 KiB, so the text held in memory does not grow with the
        // number of marks.
        if (text.size() >= 1 << 16) {
            std::fwrite(text.data(), 1, text.size(), pen->out);
            text.clear();
        }
    }
    // Writes what is left since the last full piece.
    std::fwrite(text.data(), 1, text.size(), pen->out);
}

// The twelve edges of the box, dashed.
void drawbox(svgpen *pen, const box &b) {
    if (b.empty) return;
    // An edge joins two corners whose numbers differ in one bit. Starting only where that bit is
    // clear draws each edge once: 8 corners times 3 bits, halved, is 12.
    for (int from = 0; from < 8; ++from)
        for (int k = 1; k < 8; k <<= 1) {
            if (from & k) continue;
            std::fprintf(pen->out,
                         "<line class='edge' x1='%.2f' y1='%.2f' x2='%.2f' y2='%.2f' "
                         "stroke='#7f7f7f' stroke-dasharray='4 3'/>\n",
                         pen->x(b.corner(from)), pen->y(b.corner(from)), pen->x(b.corner(from | k)),
                         pen->y(b.corner(from | k)));
        }
}

std::string boxtext(const box &b) {
    if (b.empty) return "no finite vertex";
    // The limits came from float vertices, so the cast back loses nothing and lets number print
    // 0.1 rather than 0.10000000149011612.
    return "(" + number(float(b.lo[0])) + ", " + number(float(b.lo[1])) + ", " +
           number(float(b.lo[2])) + ") .. (" + number(float(b.hi[0])) + ", " +
           number(float(b.hi[1])) + ", " + number(float(b.hi[2])) + ")";
}

void drawpanel(svgpen *pen, const panelplan &p) {
    // Must come first: all positions below are worked out from this plan.
    pen->at(p);
    std::fprintf(pen->out, "<g class='panel'>\n");
    // x0 plus the scaled middle of the extent is the middle of the panel's column, so the title is
    // centred there however lopsided the scene is.
    std::fprintf(pen->out,
                 "<text class='title' x='%.0f' y='%.0f' font-size='16' "
                 "text-anchor='middle'>%s</text>\n",
                 p.x0 + pen->scale * (p.left + p.right) / 2, titleline,
                 escaped(p.panel->title).c_str());
    std::fprintf(pen->out, "<g class='axes'>\n");
    // Axes go first, then faces, then the box, so faces can cover the axes while the dashed edges
    // stay visible on top.
    for (const pictureaxes &a : p.axes) drawaxes(pen, a);
    // The faces' outline, given once for all of them.
    std::fprintf(pen->out, "</g>\n<g class='faces' stroke='#333333' stroke-width='0.5'>\n");
    drawmarks(pen, p.marks);
    std::fprintf(pen->out, "</g>\n<g class='box'>\n");
    drawbox(pen, p.bounds);
    std::fprintf(pen->out,
                 "<text x='%.0f' y='%.0f' font-size='12' fill='#7f7f7f' "
                 "text-anchor='middle'>box %s</text>\n",
                 p.x0 + pen->scale * (p.left + p.right) / 2, p.y0 - pen->scale * p.low + 24,
                 escaped(boxtext(p.bounds)).c_str());
    std::fprintf(pen->out, "</g>\n</g>\n");
}

// A vertical bar of the round length, which the view draws true.
void drawscale(std::FILE *out, double x, double y, double length, double scale) {
    // The bar rises from y by length times scale, the same scale the panels use, so it can be
    // measured against them.
    std::fprintf(out,
                 "<g class='scale'><line x1='%.2f' y1='%.2f' x2='%.2f' y2='%.2f' stroke='black' "
                 "stroke-width='2'/><text x='%.2f' y='%.2f' font-size='13'>%s (along x, y or "
                 "z)</text></g>\n",
                 x, y, x, y - length * scale, x + 8, y - length * scale / 2,
                 escaped(number(length)).c_str());
}

void drawlegend(std::FILE *out, double y, const std::vector<panelplan> &plans) {
    std::vector<std::pair<std::string, std::string>> entries;
    // The leaves last row first: quads, triangles, points.
    for (size_t row = kinds::count; row-- > 0;) {
        // A row without vertices is the aggregate's, which has no mark of its own to explain.
        if (kinds::all[row].vertices == 0) continue;
        std::string colour;
        appendcolour(&colour, kindcolour(row));
        entries.emplace_back(colour, kindname(row));
    }
    // Entries are compared by legend text alone, so axes that share a text across panels appear
    // once, in the colour met first.
    for (const panelplan &p : plans)
        for (const pictureaxes &a : p.axes)
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const auto &e) { return e.second == a.legend; }))
                entries.emplace_back(a.colour, a.legend);
    std::fprintf(out, "<g class='legend'>\n");
    for (size_t i = 0; i < entries.size(); ++i) {
        // Five entries to a line: entry 7 stands at x = 60 + 150 * 2 = 360, one line of 22 down.
        const double x = 60 + 150 * double(i % 5), row = y + 22 * double(i / 5);
        std::fprintf(out, "<rect x='%.0f' y='%.0f' width='14' height='14' fill='%s'/>", x, row - 12,
                     entries[i].first.c_str());
        std::fprintf(out, "<text x='%.0f' y='%.0f' font-size='13'>%s</text>\n", x + 20, row,
                     escaped(entries[i].second).c_str());
    }
    std::fprintf(out, "</g>\n");
}

// A marker carries its own fill, so each distinct axis colour needs one, and listing a colour once
// keeps the ids unique.
void arrowheads(std::FILE *out, const std::vector<panelplan> &plans) {
    std::vector<std::string> colours;
    for (const panelplan &p : plans)
        for (const pictureaxes &a : p.axes)
            if (std::find(colours.begin(), colours.end(), a.colour) == colours.end())
                colours.push_back(a.colour);
    std::fprintf(out, "<defs>\n");
    for (const std::string &colour : colours)
        std::fprintf(out,
                     "<marker id='arrow%s' viewBox='0 0 10 10' refX='7' refY='5' "
                     "markerWidth='4' markerHeight='4' orient='auto'>"
                     "<path d='M0,0 L10,5 L0,10 z' fill='%s'/></marker>\n",
                     colour.c_str() + 1, colour.c_str());
    std::fprintf(out, "</defs>\n");
}

panelplan planpanel(const picturepanel &panel) {
    panelplan p;
    p.panel = &panel;
    // Comes before the axes and extents, since it also fills the bounds they are worked out from.
    p.marks = marksof(panel.scene, &p.bounds);
    p.axes = panel.axes;
    // A panel without axes gets world axes at the origin, sized from the longest side of its box.
    if (p.axes.empty()) {
        double size = 0;
        for (int k = 0; k < 3 && !p.bounds.empty; ++k)
            size = std::max(size, p.bounds.hi[k] - p.bounds.lo[k]);
        const float l = static_cast<float>(roundlength(size));
        p.axes.push_back({vectorf(),
                          {vectorf(l, 0, 0), vectorf(0, l, 0), vectorf(0, 0, l)},
                          "#999999",
                          "xyz",
                          "world axes x y z"});
    }
    bool first = true;
    // The projection is linear, so the eight projected corners enclose every vertex of the scene.
    for (int c = 0; c < 8 && !p.bounds.empty; ++c) extend(&p, p.bounds.corner(c), &first);
    // Axes may reach outside the box. There is at least one set by now, so the extents are set
    // even for a scene with nothing to draw.
    for (const pictureaxes &a : p.axes) {
        extend(&p, a.origin, &first);
        for (const vectorf &axis : a.axis) extend(&p, a.origin + axis, &first);
    }
    return p;
}

}  // namespace

// Plans every panel first, because the scale depends on the widest and the tallest of them; then
// places them and writes the SVG from top to bottom.
void drawpicture(std::FILE *out, const std::vector<picturepanel> &panels) {
    std::vector<panelplan> plans;
    double                 wide = 0, tall = 0, size = 0;
    for (const picturepanel &panel : panels) {
        plans.push_back(planpanel(panel));
        const panelplan &p = plans.back();
        wide = std::max(wide, p.right - p.left);
        tall = std::max(tall, p.high - p.low);
        for (int k = 0; k < 3 && !p.bounds.empty; ++k)
            size = std::max(size, p.bounds.hi[k] - p.bounds.lo[k]);
    }
    // At least two panels' room, for the legend; one panel takes all of it.
    const double width = panelwidth * double(std::max<size_t>(plans.size(), 2));
    // One panel gets 900 units, two get 450 each; the lower bound of 1 avoids dividing by zero
    // when there are no panels.
    const double each = width / double(std::max<size_t>(plans.size(), 1));
    // One scale for all panels keeps their sizes comparable. Two panels with wide 10 and tall 8
    // give min(370 / 10, 560 / 8) = 37.
    double       scale = std::min(wide > 0 ? (each - 2 * margin) / wide : 1e300,
                            tall > 0 ? maxheight / tall : 1e300);
    // Neither direction had any extent to fit, as when there are no panels.
    if (!(scale < 1e300)) scale = 1;
    double bottom = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        panelplan &p = plans[i];
        // Shifts the origin so that the middle of the extent falls in the middle of column i.
        p.x0 = each * (double(i) + 0.5) - scale * (p.left + p.right) / 2;
        // Puts the panel's highest point at y = 64, just below the title and its headroom.
        p.y0 = titleline + headroom + scale * p.high;
        bottom = std::max(bottom, p.y0 - scale * p.low);
    }
    // Leaves room for the scale bar: it stands on legend - 30, so its top is 30 below the lowest
    // point of any panel.
    const double length = roundlength(size), legend = bottom + 60 + length * scale;
    const double height = legend + 60;
    std::fprintf(out,
                 "<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' "
                 "viewBox='0 0 %.0f %.0f' font-family='sans-serif'>\n"
                 "<rect width='%.0f' height='%.0f' fill='white'/>\n",
                 width, height, width, height, width, height);
    arrowheads(out, plans);
    // The pen keeps a pointer to the current plan, so plans must not grow from here on.
    svgpen pen(out, scale);
    for (const panelplan &p : plans) drawpanel(&pen, p);
    drawscale(out, 60, legend - 30, length, scale);
    drawlegend(out, legend + 10, plans);
    std::fprintf(out, "</svg>\n");
}
