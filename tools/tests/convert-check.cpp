// SPDX-License-Identifier: MIT
// Checks an archive skorrel-convert wrote against the importer's own reading:
//   convert-check [--mesh-space] MODEL ARCHIVE [OBJ]
// - The rebuilt scene's points, triangles and quads are the model's faces
//   in the order of its node tree, one aggregate for each node and each
//   mesh it uses, named as they are; each vertex placed by its node's
//   transforms, computed here from the matrices, bit for bit (or as the
//   model gives it, with --mesh-space). A polygon of more than four
//   corners is triangles of its own corners that cover its area once.
// - The vertices lie where the importer's own pre-transformed vertices do:
//   the same bounding box and centroid, within rounding.
// - The archive is the library's own archive of the rebuilt scene, but for
//   the names; its size and depth are those measured before converting.
// - The faces the importer reads from OBJ (skorrel-inspect's export of
//   ARCHIVE) are the same faces.
// With --export, the model skorrel-convert wrote from an archive instead:
//   convert-check --export [--split-quads] [--names] [--ulp] ARCHIVE MODEL
// The importer reads from MODEL the archive's faces and points bit for bit
// (each quad as two triangles with --split-quads; each coordinate within a
// unit in the last place with --ulp, for a text format the importer's
// parser reads so), and with --names every name of the archive's
// aggregates is a node's or a mesh's.
#include "SceneTree.h"
#include "convert.h"

#include <Message.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const std::string &what, const char *path) {
    std::fprintf(stderr, "FAIL: %s: %s\n", path, what.c_str());
    return 1;
}

uint32 bitsof(float f) {
    uint32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

bool samebits(const vectorf &a, const vectorf &b) {
    return bitsof(a.x) == bitsof(b.x) && bitsof(a.y) == bitsof(b.y) && bitsof(a.z) == bitsof(b.z);
}

// The node's transform from the root down, as the converter must apply it:
// axes and translation from the product in double, each rounded once; then
// each vertex mapped by one rounded sum of three products and moved by one
// rounded sum, each step skipped where it is the identity.
struct place {
    double m[4][4];
};

place transformof(const aiNode *node) {
    place t{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (; node != nullptr; node = node->mParent) {
        place p;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                p.m[i][j] = 0;
                for (int k = 0; k < 4; ++k)
                    p.m[i][j] += double(node->mTransformation[i][k]) * t.m[k][j];
            }
        t = p;
    }
    for (auto &row : t.m)
        for (double &x : row) x = float(x);
    return t;
}

vectorf placevertex(const place &t, const aiVector3D &v, bool meshspace) {
    float out[3] = {v.x, v.y, v.z};
    if (meshspace) return vectorf(out[0], out[1], out[2]);
    bool identity = true, still = true;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) identity = identity && t.m[i][j] == (i == j ? 1 : 0);
        still = still && t.m[i][3] == 0;
    }
    if (!identity)
        for (int i = 0; i < 3; ++i)
            out[i] =
                float(double(v.x) * t.m[i][0] + double(v.y) * t.m[i][1] + double(v.z) * t.m[i][2]);
    if (!still)
        for (int i = 0; i < 3; ++i) out[i] = float(double(out[i]) + t.m[i][3]);
    return vectorf(out[0], out[1], out[2]);
}

// The rebuilt scene, flattened to its leaves and aggregates in order, each
// aggregate with the "Name" of its message.
struct rebuilt {
    std::vector<std::vector<vectorf>> faces;
    std::vector<std::string>          names;  // of the aggregates, depth first
};

void collect(primitivef *p, BMessage *archive, rebuilt *r) {
    const shape s = shapeof(p);
    if (const aggregatef *a = s.aggregate) {
        const char *name = "";
        archive->FindString("Name", &name);
        r->names.push_back(name);
        for (int32 i = 0; i < a->CountItems(); ++i) {
            BMessage sub;
            archive->FindMessage("Subelements", i, &sub);
            collect(memberat(a, i), &sub, r);
        }
        return;
    }
    r->faces.emplace_back(s.coords, s.coords + s.count);
}

// What the model's node tree says the archive holds, checked face by face.
class expectation {
  public:
    expectation(const aiScene *scene, const rebuilt &got, bool meshspace)
        : scene(scene), got(got), meshspace(meshspace) {}

    bool check(const aiNode *node) {
        name(node->mName);
        place t = transformof(node);
        for (unsigned m = 0; m < node->mNumMeshes && ok; ++m) {
            const aiMesh *mesh = scene->mMeshes[node->mMeshes[m]];
            name(mesh->mName);
            placed.clear();
            for (unsigned v = 0; v < mesh->mNumVertices; ++v)
                placed.push_back(placevertex(t, mesh->mVertices[v], meshspace));
            if (mesh->mNumFaces == 0)
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) face({v});
            for (unsigned f = 0; f < mesh->mNumFaces && ok; ++f) {
                const aiFace         &fc = mesh->mFaces[f];
                std::vector<unsigned> corners(fc.mIndices, fc.mIndices + fc.mNumIndices);
                if (corners.size() == 2) continue;
                if (corners.size() <= 4)
                    face(corners);
                else
                    polygon(corners);
            }
        }
        for (unsigned c = 0; c < node->mNumChildren && ok; ++c) check(node->mChildren[c]);
        return ok;
    }

    bool complete() const {
        return ok && nextface == got.faces.size() && nextname == got.names.size();
    }
    std::string why;

  private:
    void name(const aiString &want) {
        if (!ok) return;
        if (nextname >= got.names.size() || got.names[nextname] != want.C_Str())
            bad("aggregate " + std::to_string(nextname) + " is not named '" + want.C_Str() + "'");
        nextname += 1;
    }

    void face(const std::vector<unsigned> &corners) {
        if (nextface >= got.faces.size() || got.faces[nextface].size() != corners.size())
            return bad("face " + std::to_string(nextface) + " is not a face of " +
                       std::to_string(corners.size()) + " corners");
        for (size_t k = 0; k < corners.size(); ++k)
            if (!samebits(got.faces[nextface][k], placed[corners[k]]))
                return bad("face " + std::to_string(nextface) + " is not placed bit for bit");
        nextface += 1;
    }

    // k - 2 triangles of the polygon's own corners whose areas, seen along
    // the polygon's normal, add up to its own: a fan over a concave outline
    // covers some of it twice (a polygon need not be planar, so the areas
    // are those of the shadows on the plane across its normal).
    void polygon(const std::vector<unsigned> &corners) {
        double normal[3] = {0, 0, 0}, sum = 0;
        for (size_t k = 0; k < corners.size(); ++k) {
            const vectorf &a = placed[corners[k]], &b = placed[corners[(k + 1) % corners.size()]];
            addcross(normal, a, b);
        }
        double whole = std::hypot(normal[0], normal[1], normal[2]);
        for (size_t t = 0; t + 2 < corners.size(); ++t, ++nextface) {
            if (nextface >= got.faces.size() || got.faces[nextface].size() != 3)
                return bad("polygon is not cut into triangles at face " + std::to_string(nextface));
            const std::vector<vectorf> &tri = got.faces[nextface];
            for (const vectorf &v : tri)
                if (std::none_of(corners.begin(), corners.end(),
                                 [&](unsigned c) { return samebits(v, placed[c]); }))
                    return bad("a triangle of face " + std::to_string(nextface) +
                               " has a corner not of its polygon");
            double area[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) addcross(area, tri[k], tri[(k + 1) % 3]);
            sum +=
                std::fabs(area[0] * normal[0] + area[1] * normal[1] + area[2] * normal[2]) / whole;
        }
        if (std::fabs(sum - whole) > 1e-5 * whole)
            bad("the triangles of a polygon cover " + std::to_string(sum / 2) + " of its area " +
                std::to_string(whole / 2));
    }

    // Twice the vector area of a polygon is the sum of its edges' a x b.
    static void addcross(double *to, const vectorf &a, const vectorf &b) {
        to[0] += double(a.y) * b.z - double(a.z) * b.y;
        to[1] += double(a.z) * b.x - double(a.x) * b.z;
        to[2] += double(a.x) * b.y - double(a.y) * b.x;
    }

    void bad(const std::string &text) {
        if (ok) why = text;
        ok = false;
    }

    const aiScene       *scene;
    const rebuilt       &got;
    bool                 meshspace;
    bool                 ok = true;
    size_t               nextface = 0, nextname = 0;
    std::vector<vectorf> placed;
};

// The bounding box and centroid of a set of points.
struct spread {
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    double sum[3] = {0, 0, 0};
    long   count = 0;

    void add(double x, double y, double z) {
        double p[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
            sum[i] += p[i];
        }
        count += 1;
    }
    // Within a millionth of the box's size, for the importer's float sums.
    bool near(const spread &o) const {
        double size = 0;
        for (int i = 0; i < 3; ++i) size = std::max(size, hi[i] - lo[i]);
        double tolerance = 1e-6 * std::max(size, 1.0);
        for (int i = 0; i < 3; ++i)
            if (std::fabs(lo[i] - o.lo[i]) > tolerance || std::fabs(hi[i] - o.hi[i]) > tolerance ||
                std::fabs(sum[i] / count - o.sum[i] / o.count) > tolerance)
                return false;
        return count == o.count;
    }
};

// The importer's own pre-transformed vertices, of the faces the archive
// takes (lines left out, a polygon's corners counted for its triangles).
bool pretransformed(const char *path, spread *s) {
    Assimp::Importer importer;
    const aiScene   *scene = importer.ReadFile(path, aiProcess_PreTransformVertices);
    if (scene == nullptr) return false;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh *mesh = scene->mMeshes[m];
        for (unsigned v = 0; mesh->mNumFaces == 0 && v < mesh->mNumVertices; ++v)
            s->add(mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace &face = mesh->mFaces[f];
            if (face.mNumIndices > 4) return false;  // no corner count to compare
            for (unsigned k = 0; k < face.mNumIndices && face.mNumIndices != 2; ++k) {
                const aiVector3D &v = mesh->mVertices[face.mIndices[k]];
                s->add(v.x, v.y, v.z);
            }
        }
    }
    return true;
}

// Two messages alike field by field, in order, each item's bytes the same
// and nested messages alike in turn; the fields named "Name" of mine aside.
bool samelayout(const BMessage &mine, const BMessage &library) {
    const char *name = nullptr;
    type_code   type = 0, othertype = 0;
    int32       count = 0, othercount = 0, at = 0;
    for (int32 i = 0; mine.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; ++i) {
        if (std::strcmp(name, "Name") == 0) continue;
        const char *othername = nullptr;
        if (library.GetInfo(B_ANY_TYPE, at++, &othername, &othertype, &othercount) != B_OK ||
            std::strcmp(name, othername) != 0 || type != othertype || count != othercount)
            return false;
        for (int32 k = 0; k < count; ++k) {
            if (type == B_MESSAGE_TYPE) {
                BMessage a, b;
                mine.FindMessage(name, k, &a);
                library.FindMessage(name, k, &b);
                if (a.what != b.what || !samelayout(a, b)) return false;
                continue;
            }
            const void *x = nullptr, *y = nullptr;
            int32       xn = 0, yn = 0;
            mine.FindData(name, type, k, &x, &xn);
            library.FindData(name, type, k, &y, &yn);
            if (xn != yn || std::memcmp(x, y, static_cast<size_t>(xn)) != 0) return false;
        }
    }
    return library.GetInfo(B_ANY_TYPE, at, &name, &type, &count) != B_OK;
}

int32 levelsof(primitivef *p) {
    const aggregatef *a = shapeof(p).aggregate;
    int32             deepest = 0;
    for (int32 i = 0; a != nullptr && i < a->CountItems(); ++i)
        deepest = std::max(deepest, levelsof(memberat(a, i)));
    return 1 + deepest;
}

// The vertices of the OBJ file's faces and points in order, each "v" line
// read with a correctly rounded parser and found again by its number.
std::vector<uint32> objvertices(const char *path) {
    std::ifstream                      in(path);
    std::string                        line;
    std::vector<std::array<uint32, 3>> v;
    std::vector<uint32>                bits;
    while (std::getline(in, line)) {
        const char *p = line.c_str() + 2;
        if (line.compare(0, 2, "v ") == 0) {
            std::array<uint32, 3> xyz;
            for (uint32 &b : xyz) {
                char *end = nullptr;
                b = bitsof(std::strtof(p, &end));
                p = end;
            }
            v.push_back(xyz);
        } else if (line.compare(0, 2, "f ") == 0 || line.compare(0, 2, "p ") == 0) {
            char *end = nullptr;
            for (unsigned long n; (n = std::strtoul(p, &end, 10)) != 0; p = end)
                if (n <= v.size()) bits.insert(bits.end(), v[n - 1].begin(), v[n - 1].end());
        }
    }
    return bits;
}

// The importer's own number parser is not correctly rounded: it may read a
// shortest round-trip number one unit in the last place away. So the text
// is checked to be exact with strtof, and the importer's faces to be the
// same faces, in order, with every coordinate within that unit.
bool within1ulp(uint32 a, uint32 b) {
    if ((a ^ b) >> 31 != 0) return a == b || ((a | b) & 0x7FFFFFFF) == 0;
    return (a > b ? a - b : b - a) <= 1;
}

std::vector<uint32> facebits(const std::vector<vectorf> &face) {
    std::vector<uint32> bits;
    for (const vectorf &v : face) bits.insert(bits.end(), {bitsof(v.x), bitsof(v.y), bitsof(v.z)});
    return bits;
}

bool finite(const std::vector<vectorf> &face) {
    return std::all_of(face.begin(), face.end(), [](const vectorf &v) {
        return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    });
}

// OBJ has no text for a non-finite number: such faces are left out of it.
bool sameexport(const char *obj, const rebuilt &all) {
    rebuilt scene;
    std::copy_if(all.faces.begin(), all.faces.end(), std::back_inserter(scene.faces), finite);
    std::vector<uint32> exact;
    for (const auto &f : scene.faces) {
        std::vector<uint32> bits = facebits(f);
        exact.insert(exact.end(), bits.begin(), bits.end());
    }
    bool same = true;
    if (objvertices(obj) != exact)
        same = fail("the OBJ text does not read back bit for bit", obj) == 0;
    Assimp::Importer importer;
    const aiScene   *read = importer.ReadFile(obj, 0);
    if (read == nullptr) return fail("the importer cannot read the OBJ export", obj) == 0;
    std::vector<std::vector<uint32>> back;
    for (unsigned m = 0; m < read->mNumMeshes; ++m)
        for (unsigned k = 0; k < read->mMeshes[m]->mNumFaces; ++k) {
            std::vector<uint32> f;
            const aiFace       &face = read->mMeshes[m]->mFaces[k];
            for (unsigned j = 0; j < face.mNumIndices; ++j) {
                const aiVector3D &v = read->mMeshes[m]->mVertices[face.mIndices[j]];
                f.insert(f.end(), {bitsof(v.x), bitsof(v.y), bitsof(v.z)});
            }
            back.push_back(f);
        }
    bool faces = back.size() == scene.faces.size();
    for (size_t i = 0; faces && i < back.size(); ++i) {
        std::vector<uint32> want = facebits(scene.faces[i]);
        faces = back[i].size() == want.size();
        for (size_t k = 0; faces && k < want.size(); ++k) faces = within1ulp(back[i][k], want[k]);
    }
    if (!faces) same = fail("the importer reads other faces from the export", obj) == 0;
    return same;
}

// Every face of the archive, as bits, in a sorted list: an export's meshes
// need not come in the archive's order.
std::vector<std::vector<uint32>> sortedfaces(const rebuilt &scene, bool splitquads) {
    std::vector<std::vector<uint32>> faces;
    for (const auto &f : scene.faces) {
        if (f.size() == 4 && splitquads) {
            faces.push_back(facebits({f[0], f[1], f[2]}));
            faces.push_back(facebits({f[0], f[2], f[3]}));
        } else {
            faces.push_back(facebits(f));
        }
    }
    std::sort(faces.begin(), faces.end());
    return faces;
}

void importednames(const aiScene *scene, const aiNode *node, std::vector<std::string> *names) {
    names->push_back(node->mName.C_Str());
    for (unsigned m = 0; m < node->mNumMeshes; ++m)
        names->push_back(scene->mMeshes[node->mMeshes[m]]->mName.C_Str());
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        importednames(scene, node->mChildren[c], names);
}

struct exportchecks {
    bool splitquads = false, names = false, ulp = false;
};

bool samefaces(const std::vector<std::vector<uint32>> &a, const std::vector<std::vector<uint32>> &b,
               bool ulp) {
    if (!ulp) return a == b;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t k = 0; k < a[i].size(); ++k)
            if (!within1ulp(a[i][k], b[i][k])) return false;
    }
    return true;
}

int checkexport(const char *archivepath, const char *modelpath, const exportchecks &checks) {
    std::ifstream in(archivepath, std::ios::binary);
    std::string   bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BMessage      message;
    if (message.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size())) != B_OK)
        return fail("not a flattened message", archivepath);
    primitivef *root = aggregatef::Instantiate(&message);
    rebuilt     want;
    collect(root, &message, &want);
    freetree(root);

    Assimp::Importer importer;
    const aiScene   *model = importer.ReadFile(modelpath, 0);
    if (model == nullptr) return fail("the importer cannot read it", modelpath);
    rebuilt got;
    for (unsigned m = 0; m < model->mNumMeshes; ++m) {
        const aiMesh *mesh = model->mMeshes[m];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            std::vector<vectorf> face;
            for (unsigned k = 0; k < mesh->mFaces[f].mNumIndices; ++k) {
                const aiVector3D &v = mesh->mVertices[mesh->mFaces[f].mIndices[k]];
                face.emplace_back(v.x, v.y, v.z);
            }
            got.faces.push_back(face);
        }
    }
    int status = 0;
    if (!samefaces(sortedfaces(got, false), sortedfaces(want, checks.splitquads), checks.ulp))
        status = fail("the importer reads other faces from it than the archive's", modelpath);
    std::vector<std::string> names;
    importednames(model, model->mRootNode, &names);
    for (const std::string &name : want.names)
        if (checks.names && !name.empty() &&
            std::find(names.begin(), names.end(), name) == names.end())
            status = fail("no node or mesh is named '" + name + "'", modelpath);
    if (status == 0)
        std::printf("%s: %zu faces of %s, the same bits\n", modelpath, got.faces.size(),
                    archivepath);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--export") == 0) {
        exportchecks checks;
        int          at = 2;
        for (; at < argc && argv[at][0] == '-'; ++at) {
            std::string option = argv[at];
            if (option == "--split-quads") checks.splitquads = true;
            if (option == "--names") checks.names = true;
            if (option == "--ulp") checks.ulp = true;
        }
        if (argc != at + 2) {
            std::fprintf(stderr,
                         "usage: convert-check --export [--split-quads] [--names] [--ulp] "
                         "ARCHIVE MODEL\n");
            return 2;
        }
        return checkexport(argv[at], argv[at + 1], checks);
    }
    bool meshspace = argc > 1 && std::strcmp(argv[1], "--mesh-space") == 0;
    argv += meshspace;
    argc -= meshspace;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: convert-check [--mesh-space] MODEL ARCHIVE [OBJ]\n");
        return 2;
    }
    Assimp::Importer importer;
    const aiScene   *model = importer.ReadFile(argv[1], 0);
    if (model == nullptr) return fail("the importer cannot read the model", argv[1]);

    std::ifstream in(argv[2], std::ios::binary);
    std::string   bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BMessage      message;
    if (message.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size())) != B_OK)
        return fail("not a flattened message", argv[2]);
    primitivef *scene = aggregatef::Instantiate(&message);
    rebuilt     got;
    collect(scene, &message, &got);
    BMessage library;
    scene->Archive(&library, true);
    int32 levels = levelsof(scene);
    freetree(scene);

    int         status = 0;
    expectation want(model, got, meshspace);
    if (!want.check(model->mRootNode) || !want.complete())
        status = fail(want.why.empty() ? "more faces or aggregates than the model's" : want.why,
                      argv[2]);
    if (!samelayout(message, library))
        status = fail("not laid out as the library archives the same scene", argv[2]);

    importedmodel imported;
    std::string   problem;
    if (!importmodel(argv[1], &imported, &problem, [](double) {}))
        return fail("the converter's import fails: " + problem, argv[1]);
    archiveextent extent = measurearchive(imported);
    if (extent.bytes != static_cast<uint64>(message.FlattenedSize(1)) || extent.levels != levels)
        status = fail("its size or depth is not the one measured before converting", argv[2]);
    // The compact form lies within the bounds measured, or, where the least
    // of them would expand too far, may be refused for it (and is version 1).
    const uint64 body = extent.bytes - 8,
                 compact = static_cast<uint64>(message.FlattenedSize(3)) - 8;
    const bool refusable = body > extent.compactleast * 8 + 256;
    if (compact == body ? !refusable
                        : compact < extent.compactleast || compact > extent.compactmost)
        status = fail("its compact size " + std::to_string(compact) + " is not within the " +
                          std::to_string(extent.compactleast) + " to " +
                          std::to_string(extent.compactmost) + " measured",
                      argv[2]);

    spread importer_s, ours;
    for (const auto &f : got.faces)
        for (const vectorf &v : f) ours.add(v.x, v.y, v.z);
    if (!meshspace && pretransformed(argv[1], &importer_s) && !ours.near(importer_s))
        status =
            fail("the vertices do not lie where the importer's pre-transformed ones do", argv[2]);
    if (argc == 4 && !sameexport(argv[3], got)) status = 1;
    if (status == 0)
        std::printf("%s: %zu faces, %zu aggregates, the same bits\n", argv[1], got.faces.size(),
                    got.names.size());
    return status;
}
