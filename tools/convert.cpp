// SPDX-License-Identifier: MIT
// The model's node tree as nested aggregates of points, triangles and quads,
// archived as it is walked.
#include "convert.h"

#include <assimp/ProgressHandler.hpp>
#include <assimp/postprocess.h>

#include "SceneTree.h"

// How a message keeps a nested message: the header of an item written in place.
#include <StoredItems.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

namespace {

// The row of kinds::all of the leaf with that many vertices; -1 for none.
int leafrow(unsigned corners) {
    for (size_t row = 0; row < kinds::count; ++row)
        if (kinds::all[row].vertices > 0 &&
            static_cast<unsigned>(kinds::all[row].vertices) == corners)
            return static_cast<int>(row);
    return -1;
}

// A face of more corners than a triangle that no leaf holds whole (a quad
// does), which the importer's triangulation must cut.
bool mustcut(unsigned corners) { return corners > 3 && leafrow(corners) < 0; }

// A face of more corners than a triangle that a leaf holds whole, which the
// triangulation cuts all the same and the walk takes from before it.
bool keptwhole(unsigned corners) { return corners > 3 && leafrow(corners) >= 0; }

// The importer's reading, as a fraction done.
class importprogress : public Assimp::ProgressHandler {
  public:
    explicit importprogress(const std::function<void(double)> &done) : done(done) {}
    bool Update(float percentage) override {
        if (percentage >= 0) done(percentage);
        return true;
    }

  private:
    std::function<void(double)> done;
};

// A point for each vertex of a mesh that has no faces, so that a point
// cloud is read as points and passes the importer's check of its meshes.
void pointsforvertices(aiMesh *mesh) {
    if (mesh->mNumFaces != 0 || mesh->mNumVertices == 0) return;
    mesh->mFaces = new aiFace[mesh->mNumVertices];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        mesh->mFaces[i].mNumIndices = 1;
        mesh->mFaces[i].mIndices = new unsigned[1]{i};
    }
    mesh->mNumFaces = mesh->mNumVertices;
    mesh->mPrimitiveTypes |= aiPrimitiveType_POINT;
}

bool haspolygons(const aiMesh *mesh) {
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        if (mustcut(mesh->mFaces[f].mNumIndices)) return true;
    return false;
}

std::vector<unsigned> facesbefore(const aiMesh *mesh) {
    std::vector<unsigned> record;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace &face = mesh->mFaces[f];
        record.push_back(face.mNumIndices);
        if (keptwhole(face.mNumIndices))
            record.insert(record.end(), face.mIndices, face.mIndices + face.mNumIndices);
    }
    return record;
}

// Whether the triangulated faces are the faces from before, each polygon
// or quad of k corners as k - 2 triangles in its place; eachface relies on it.
bool triangulatedasbefore(const std::vector<unsigned> &record, const aiMesh *mesh) {
    unsigned next = 0;
    for (size_t at = 0; at < record.size(); ++at) {
        unsigned corners = record[at], faces = corners < 4 ? 1 : corners - 2;
        if (keptwhole(corners)) at += corners;
        for (unsigned k = 0; k < faces; ++k, ++next)
            if (next >= mesh->mNumFaces ||
                mesh->mFaces[next].mNumIndices != (corners < 4 ? corners : 3))
                return false;
    }
    return next == mesh->mNumFaces;
}

// The triangulation, only where a polygon that no leaf holds whole needs it.
bool triangulate(importedmodel *model, std::string *problem) {
    const aiScene *scene = model->scene;
    model->before.assign(scene->mNumMeshes, {});
    std::vector<unsigned> vertices;
    bool                  needed = false;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        vertices.push_back(scene->mMeshes[m]->mNumVertices);
        if (haspolygons(scene->mMeshes[m])) {
            model->before[m] = facesbefore(scene->mMeshes[m]);
            needed = true;
        }
    }
    if (!needed) return true;
    model->scene = model->importer.ApplyPostProcessing(aiProcess_Triangulate);
    if (model->scene == nullptr) return *problem = model->importer.GetErrorString(), false;
    for (unsigned m = 0; m < model->scene->mNumMeshes; ++m)
        if (!model->before[m].empty() &&
            (model->scene->mMeshes[m]->mNumVertices != vertices[m] ||
             !triangulatedasbefore(model->before[m], model->scene->mMeshes[m])))
            return *problem = "the importer's triangulation of mesh " + std::to_string(m) +
                              " does not keep its faces in order",
                   false;
    return true;
}

}  // namespace

// Read without the importer's check first: it refuses a mesh without faces,
// which a point cloud is until it has its points.
bool importmodel(const std::string &path, importedmodel *model, std::string *problem,
                 const std::function<void(double)> &done) {
    // The importer deletes its progress handler.
    model->importer.SetProgressHandler(new importprogress(done));
    const aiScene *read = model->importer.ReadFile(path, 0);
    if (read == nullptr || read->mRootNode == nullptr)
        return *problem = model->importer.GetErrorString(), false;
    for (unsigned m = 0; m < read->mNumMeshes; ++m)
        if (read->mMeshes[m] != nullptr) pointsforvertices(const_cast<aiMesh *>(read->mMeshes[m]));
    model->scene = model->importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
    if (model->scene == nullptr) return *problem = model->importer.GetErrorString(), false;
    return triangulate(model, problem);
}

void eachface(const importedmodel &model, unsigned m,
              const std::function<void(unsigned, const unsigned *)> &face) {
    const aiMesh                *mesh = model.scene->mMeshes[m];
    const std::vector<unsigned> &record = model.before[m];
    if (record.empty()) {
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            face(mesh->mFaces[f].mNumIndices, mesh->mFaces[f].mIndices);
        return;
    }
    unsigned next = 0;
    for (size_t at = 0; at < record.size(); ++at) {
        unsigned corners = record[at];
        if (keptwhole(corners)) {
            face(corners, &record[at + 1]);
            at += corners;
            next += corners - 2;
        } else {
            unsigned faces = corners < 4 ? 1 : corners - 2;
            for (unsigned k = 0; k < faces; ++k, ++next)
                face(mesh->mFaces[next].mNumIndices, mesh->mFaces[next].mIndices);
        }
    }
}

namespace {

// A transform in double, the importer's layout: m[row][column], a column
// vector multiplied on the right.
struct matrix {
    double m[4][4];
};

matrix times(const aiMatrix4x4 &a, const matrix &b) {
    matrix p;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += double(a[i][k]) * b.m[k][j];
            p.m[i][j] = sum;
        }
    return p;
}

vectorf column(const matrix &t, int j) {
    return vectorf(float(t.m[0][j]), float(t.m[1][j]), float(t.m[2][j]));
}

bool same(const vectorf &a, float x, float y, float z) { return a.x == x && a.y == y && a.z == z; }

}  // namespace

// From the node up, each parent's transform on the left of the product so far.
placement placementof(const aiNode *node) {
    matrix t{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (const aiNode *n = node; n != nullptr; n = n->mParent) t = times(n->mTransformation, t);
    placement p;
    p.axes.e = column(t, 0);
    p.axes.f = column(t, 1);
    p.axes.g = column(t, 2);
    p.offset = column(t, 3);
    p.maps = !same(p.axes.e, 1, 0, 0) || !same(p.axes.f, 0, 1, 0) || !same(p.axes.g, 0, 0, 1);
    p.moves = !same(p.offset, 0, 0, 0);
    p.projective = !(t.m[3][0] == 0 && t.m[3][1] == 0 && t.m[3][2] == 0 && t.m[3][3] == 1);
    return p;
}

vectorf placed(const placement &p, const aiVector3D &v) {
    vectorf at(v.x, v.y, v.z);
    if (p.maps) at = at << p.axes;
    if (p.moves) at = at + p.offset;
    return at;
}

namespace {

// The name a node or mesh gives its aggregate, up to any zero byte in it;
// empty for none.
const char *nameof(const aiString &name) { return name.C_Str(); }

// The file header (magic and version) before the outermost body.
constexpr uint64 fileheader = kit::kHeaderSize;

uint64 bodyof(const BMessage &m) { return static_cast<uint64>(m.FlattenedSize(1)) - fileheader; }

uint64 compactof(const BMessage &m) {
    return static_cast<uint64>(m.FlattenedSize(kit::kWideVersion)) - fileheader;
}

BMessage archiveof(const primitivef &p) {
    BMessage m;
    p.Archive(&m, true);
    return m;
}

// The bytes of the fixed-size items of a body the library wrote: what a
// message keeps of a leaf that repeats a layout, beside the layout's number.
uint64 fixedbytes(const BMessage &m) {
    std::string bytes;
    m.Flatten(kit::kVersion, &bytes);
    const uint32    size = static_cast<uint32>(bytes.size() - fileheader);
    kit::BodyReader r(bytes.data() + fileheader, size);
    uint32          what, fields = 0, depth, offset, itemsize;
    uint64          fixed = 0;
    if (!r.Header(&what, &fields, &depth)) return 0;
    kit::BodyReader::FieldInfo info;
    for (uint32 f = 0; f < fields && r.Field(&info); ++f) {
        if (info.itemSize > 0) {
            fixed += uint64{info.count} * info.itemSize;
            r.SkipFixed(info);
            continue;
        }
        for (uint32 k = 0; k < info.count; ++k) r.Item(&offset, &itemsize);
    }
    return fixed;
}

// What one leaf of a kind takes, as an aggregate's member.
struct leafsizes {
    uint64 body = 0;    // its version-1 body
    uint64 stored = 0;  // in the message, in its short form
    // As a member of the compact form: written in full, and written like
    // the member before it, of the same kind.
    uint64 compactfull = 0, compactrepeat = 0;
};

// The sizes of the library's own archives, measured from the library and
// the platform layer rather than restated here, so that the figures follow
// their layout. An aggregate's body is that of an empty one, plus the
// list's field header once it has a member, plus each member's body and
// its 4-byte size, plus a name's field and its bytes when it has one.
struct bodysizes {
    std::array<leafsizes, kinds::count> leaf{};  // by row of kinds::all; 0 for the aggregate
    uint64                              aggregate = 0, list = 0, name = 0;
    const leafsizes &triangle() const { return leaf[kinds::indexof<trianglef>()]; }
};

// A leaf's bodies do not depend on its vertices, so blank ones serve.
// Compact sizes are measured in an aggregate of one member and of two.
void measureleaves(bodysizes *b) {
    kinds::anyleaf([b](auto row) {
        kinds::classat<decltype(row)::value> leaf;
        const BMessage                       archive = archiveof(leaf);
        aggregatef                           empty, one, two;
        one << &leaf;
        two << &leaf;
        two << &leaf;
        const uint64 none = compactof(archiveof(empty));
        const uint64 single = compactof(archiveof(one));
        leafsizes   &l = b->leaf[decltype(row)::value];
        l.body = bodyof(archive);
        l.stored = kit::kSizePrefix + fixedbytes(archive);
        l.compactfull = single - none - b->list;
        l.compactrepeat = compactof(archiveof(two)) - single;
        return false;
    });
}

const bodysizes &sizes() {
    static const bodysizes s = [] {
        vectorf    o(0, 0, 0);
        trianglef  t(o, o, o);
        aggregatef empty, one;
        one << &t;
        bodysizes b;
        b.aggregate = bodyof(archiveof(empty));
        b.list = bodyof(archiveof(one)) - b.aggregate - kit::kSizePrefix - bodyof(archiveof(t));
        measureleaves(&b);
        BMessage named = archiveof(empty);
        named.AddString("Name", "");
        b.name = bodyof(named) - b.aggregate;
        return b;
    }();
    return s;
}

uint64 namebytes(const aiString &name) {
    size_t length = std::strlen(nameof(name));
    return length == 0 ? 0 : sizes().name + length;
}

// An aggregate's body and the levels it nests, faces included, and what it
// holds. own is the bytes of its own fields, the members left out; the
// members' sizes are as members: stored, and in the compact form at most
// and at least.
struct extent {
    uint64      body = 0;
    int32       levels = 1;
    uint64      own = 0;
    uint64      stored = 0, compactmost = 0, compactleast = 0;
    uint64      leaves = 0, lines = 0;
    uint64      nested = 0;  // the largest nested aggregate's body, and whose
    std::string nestedof;
    unsigned    rows = 0;  // the rows of kinds::all of the leaves it holds, as bits
};

extent emptyextent(const aiString &name) {
    const uint64 own = sizes().aggregate + namebytes(name);
    extent       e;
    e.body = e.own = own;
    return e;
}

// The first leaf of a kind is kept in full, as its layout's first body.
uint64 firstleaves(unsigned rows) {
    uint64 full = 0;
    for (size_t row = 0; row < kinds::count; ++row)
        if (rows & 1u << row)
            full += sizes().leaf[row].body + kit::kSizePrefix - sizes().leaf[row].stored;
    return full;
}

// A member is written like the one before it when both are leaves of one kind.
extent meshextent(const importedmodel &model, unsigned m) {
    const bodysizes &s = sizes();
    extent           e = emptyextent(model.scene->mMeshes[m]->mName);
    int              previous = -1;
    eachface(model, m, [&](unsigned corners, const unsigned *) {
        const int row = leafrow(corners);
        if (corners == 2 && row < 0) e.lines += 1;
        if (row < 0) return;
        const leafsizes &l = s.leaf[static_cast<size_t>(row)];
        const uint64     compact = row == previous ? l.compactrepeat : l.compactfull;
        e.leaves += 1;
        e.body += kit::kSizePrefix + l.body;
        e.stored += l.stored;
        e.compactmost += compact;
        e.compactleast += compact;
        e.rows |= 1u << row;
        previous = row;
    });
    if (e.leaves > 0) e.body += s.list, e.own += s.list, e.levels = 2;
    e.nestedof = "mesh '" + std::string(nameof(model.scene->mMeshes[m]->mName)) + "'";
    return e;
}

// A nested aggregate is kept with a header of its sizes, and in the compact
// form is at least a mode byte, at most one and its own fields.
void addmember(extent *to, const extent &member) {
    to->body += kit::kSizePrefix + member.body;
    to->levels = std::max(to->levels, 1 + member.levels);
    to->stored += kit::kBuiltHeader + member.own + member.stored;
    to->compactmost += 1 + member.own + member.compactmost;
    to->compactleast += 1 + member.compactleast;
    to->leaves += member.leaves;
    to->lines += member.lines;
    to->rows |= member.rows;
    // Whatever a member nests is smaller than the member.
    if (member.body > to->nested) to->nested = member.body, to->nestedof = member.nestedof;
}

// A node's aggregate before its children: its meshes' aggregates.
extent nodeextent(const aiNode *node, const std::vector<extent> &meshes) {
    extent e = emptyextent(node->mName);
    if (node->mNumMeshes + node->mNumChildren > 0) e.body += sizes().list, e.own += sizes().list;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) addmember(&e, meshes[node->mMeshes[m]]);
    e.nestedof = "node '" + std::string(nameof(node->mName)) + "'";
    return e;
}

// How many triangles one mesh of the root may have within each limit.
void trianglesperlimit(archiveextent *a) {
    const bodysizes &s = sizes();
    const leafsizes &t = s.triangle();
    const uint64     aggregate = s.aggregate + s.list;
    const uint64     stored =
        aggregate + kit::kBuiltHeader + aggregate + firstleaves(1u << kinds::indexof<trianglef>());
    a->storedtriangles = (archivestoredlimit - stored) / t.stored;
    a->nestedtriangles = (archivenestedlimit - aggregate) / (kit::kSizePrefix + t.body);
    const uint64 wide = fileheader + aggregate + 1 + aggregate + t.compactfull;
    a->widetriangles = (archivewidelimit - wide) / t.compactrepeat + 1;
}

}  // namespace

// Walks the nodes with a stack of its own: a model may be nested deeper
// than the call stack would take, and is refused for it afterwards.
archiveextent measurearchive(const importedmodel &model) {
    const aiScene      *scene = model.scene;
    std::vector<extent> meshes;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) meshes.push_back(meshextent(model, m));
    struct open {
        const aiNode *node;
        unsigned      next;
        extent        e;
    };
    archiveextent     a;
    std::vector<open> stack{{scene->mRootNode, 0, nodeextent(scene->mRootNode, meshes)}};
    while (true) {
        a.nodelevels = std::max(a.nodelevels, static_cast<int32>(stack.size()));
        open &top = stack.back();
        if (top.next < top.node->mNumChildren) {
            const aiNode *child = top.node->mChildren[top.next++];
            stack.push_back({child, 0, nodeextent(child, meshes)});
            continue;
        }
        extent done = std::move(top.e);
        stack.pop_back();
        if (stack.empty()) {
            a.bytes = fileheader + done.body;
            a.stored = done.own + done.stored + firstleaves(done.rows);
            a.compactmost = done.own + done.compactmost;
            a.compactleast = done.own + done.compactleast;
            a.nested = done.nested;
            a.nestedof = done.nestedof;
            a.levels = done.levels;
            a.leaves = done.leaves;
            a.lines = done.lines;
            break;
        }
        addmember(&stack.back().e, done);
    }
    trianglesperlimit(&a);
    return a;
}

namespace {

// One object of each kind, which each leaf of the model is copied into
// and archived from.
template <size_t... row>
std::tuple<kinds::classat<row>...> onekindeach(std::index_sequence<row...>);
using kindobjects = decltype(onekindeach(std::make_index_sequence<kinds::count>()));

const kinds::description &aggregatekind = kinds::of<aggregatef>();

// Writes the archive in place, as the library's aggregates write theirs:
// each nested aggregate straight into its parent's bytes, each point,
// triangle and quad through the library's own step for one member. The
// entries of an aggregate are the library's, in its order ("class" twice,
// "GType", the members, "Number"), then the name.
class writer {
    // How many leaves are written between two calls of done.
    static constexpr int32 progressstep = 1 << 16;

  public:
    writer(const importedmodel &model, const convertoptions &options, BMessage *into,
           const std::function<void(uint64)> &done)
        : model(model), options(options), into(into), done(done) {}

    bool node(const aiNode *n, bool nested) {
        placement where;
        if (!options.meshspace && n->mNumMeshes > 0) {
            where = placementof(n);
            if (where.projective) return projective(n);
        }
        if (!begin(nested)) return false;
        for (unsigned m = 0; m < n->mNumMeshes; ++m)
            if (!mesh(n->mMeshes[m], where)) return false;
        for (unsigned c = 0; c < n->mNumChildren; ++c)
            if (!node(n->mChildren[c], true)) return false;
        return end(n->mNumMeshes + n->mNumChildren, n->mName, nested);
    }

    std::string problem;

  private:
    bool mesh(unsigned m, const placement &where) {
        const aiMesh *source = model.scene->mMeshes[m];
        vertices.resize(source->mNumVertices);
        for (unsigned v = 0; v < source->mNumVertices; ++v)
            vertices[v] = placed(where, source->mVertices[v]);
        if (!begin(true)) return false;
        int32 members = 0;
        bool  written = true;
        eachface(model, m, [&](unsigned corners, const unsigned *i) {
            primitivef *leaf = leafof(corners, i);
            if (leaf == nullptr || !written) return;
            written = !extractmessage(leaf, into);
            members += 1;
            if (members % progressstep == 0) done(progressstep);
        });
        if (!written) return failed("cannot add a face");
        done(static_cast<uint64>(members % progressstep));
        return end(members, source->mName, true);
    }

    // The face as a point, triangle or quad, in one of the writer's own:
    // each is archived at once, so one of each kind serves every face.
    primitivef *leafof(unsigned corners, const unsigned *i) {
        primitivef *found = nullptr;
        kinds::anyleaf([this, corners, i, &found](auto row) {
            constexpr size_t index = decltype(row)::value;
            if (static_cast<unsigned>(kinds::all[index].vertices) != corners) return false;
            auto &leaf = std::get<index>(leaves);
            for (unsigned k = 0; k < corners; ++k) leaf.coords[k] = vertices[i[k]];
            found = &leaf;
            return true;
        });
        return found;
    }

    bool begin(bool nested) {
        status_t s = nested ? into->BeginMessage("Subelements", kinds::kSubelementWhat) : B_OK;
        if (s == B_OK) s = into->AddString("class", "primitivef");
        if (s == B_OK) s = into->AddString("class", aggregatekind.classname);
        if (s == B_OK) s = into->AddString("GType", aggregatekind.tag);
        return s == B_OK || failed("cannot add an aggregate");
    }

    bool end(unsigned members, const aiString &name, bool nested) {
        status_t s = into->AddInt32("Number", static_cast<int32>(members));
        if (s == B_OK && *nameof(name) != '\0') s = into->AddString("Name", nameof(name));
        if (s == B_OK && nested) s = into->EndMessage();
        return s == B_OK || failed("cannot end an aggregate");
    }

    // The limits were checked before, so what is left to fail is memory.
    bool failed(const char *what) {
        problem = std::string(what) + ": out of memory";
        return false;
    }

    bool projective(const aiNode *n) {
        problem = "node '" + std::string(nameof(n->mName)) +
                  "' has a projective transform, which a frame cannot carry: convert with "
                  "--mesh-space to keep its vertices in mesh space";
        return false;
    }

    const importedmodel               &model;
    const convertoptions              &options;
    BMessage                          *into;
    const std::function<void(uint64)> &done;
    std::vector<vectorf>               vertices;
    kindobjects                        leaves;
};

}  // namespace

// Its room is reserved at once, since its size is known within a few
// hundred bytes. A
// failure leaves items open in place, which emptying the message drops.
bool archivemodel(const importedmodel &model, const convertoptions &options,
                  const archiveextent &extent, BMessage *into, std::string *problem,
                  const std::function<void(uint64)> &done) {
    into->Reserve(static_cast<int64>(extent.stored));
    writer w(model, options, into, done);
    if (w.node(model.scene->mRootNode, false)) return true;
    *problem = w.problem;
    into->MakeEmpty();
    return false;
}
