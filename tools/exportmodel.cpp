// SPDX-License-Identifier: MIT
// The rebuilt scene as the importer library's scene, and its export through
// files kept in memory until the exporter is done.
#include "exportmodel.h"

#include "SceneTree.h"
#include "output.h"

#include <assimp/Exporter.hpp>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/material.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A mesh in the making: its vertices, each once, and its faces.
class meshbuilder {
  public:
    void add(const vectorf *coords, int count) {
        for (int k = 0; k < count; ++k) indices.push_back(indexof(coords[k]));
        corners.push_back(static_cast<unsigned char>(count));
    }
    bool empty() const { return corners.empty(); }

    aiMesh *make(const char *name, bool points) const {
        auto *mesh = new aiMesh;
        mesh->mName = name;
        mesh->mPrimitiveTypes = points ? aiPrimitiveType_POINT : 0;
        mesh->mNumVertices = static_cast<unsigned>(vertices.size());
        mesh->mVertices = new aiVector3D[vertices.size()];
        for (size_t v = 0; v < vertices.size(); ++v)
            mesh->mVertices[v] = aiVector3D(vertices[v].x, vertices[v].y, vertices[v].z);
        mesh->mNumFaces = static_cast<unsigned>(corners.size());
        mesh->mFaces = new aiFace[corners.size()];
        for (size_t f = 0, at = 0; f < corners.size(); at += corners[f++]) {
            aiFace &face = mesh->mFaces[f];
            face.mNumIndices = corners[f];
            face.mIndices = new unsigned[corners[f]];
            std::copy(&indices[at], &indices[at] + corners[f], face.mIndices);
            if (!points)
                mesh->mPrimitiveTypes |= face.mNumIndices == 2   ? aiPrimitiveType_LINE
                                         : face.mNumIndices == 3 ? aiPrimitiveType_TRIANGLE
                                                                 : aiPrimitiveType_POLYGON;
        }
        return mesh;
    }

  private:
    static uint64 bitsof(const vectorf &v) {
        uint32 b[3];
        std::memcpy(b, &v, sizeof b);
        uint64 h = b[0] * 0x9E3779B97F4A7C15u;
        h ^= (h >> 29) ^ b[1] * 0xC2B2AE3D27D4EB4Fu;
        h ^= (h >> 32) ^ b[2] * 0x165667B19E3779F9u;
        return h ^ (h >> 31);
    }

    // Vertices are shared by their bits (-0 and 0, or two NaNs of other
    // payloads, stay apart), found in a table of open slots kept at most
    // half full, so that each look-up costs a few probes.
    // A vertex met lately is first looked for among the last ones found,
    // by the same hash: faces that share a vertex mostly come close in an
    // archive, and the small list is in cache where the table is not.
    unsigned indexof(const vectorf &v) {
        uint64    hash = bitsof(v);
        unsigned &recent = lately[hash & (lately.size() - 1)];
        if (recent != 0 && std::memcmp(&vertices[recent - 1], &v, sizeof v) == 0) return recent - 1;
        if (2 * (vertices.size() + 1) > slots.size()) grow();
        size_t mask = slots.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0) {
                vertices.push_back(v);
                slots[at] = static_cast<unsigned>(vertices.size());
            }
            if (std::memcmp(&vertices[slots[at] - 1], &v, sizeof v) == 0) {
                recent = slots[at];
                return slots[at] - 1;
            }
        }
    }

    void grow() {
        std::vector<unsigned> old(slots.size() < 16 ? 32 : 2 * slots.size(), 0);
        old.swap(slots);
        size_t mask = slots.size() - 1;
        for (unsigned entry : old) {
            if (entry == 0) continue;
            size_t at = bitsof(vertices[entry - 1]) & mask;
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = entry;
        }
    }

    std::vector<vectorf>       vertices;
    std::vector<unsigned>      slots;  // 1 + a vertex's index; 0 for an open slot
    std::vector<unsigned>      lately = std::vector<unsigned>(size_t(1) << 14, 0);  // as slots
    std::vector<unsigned>      indices;  // of every face, one after the other
    std::vector<unsigned char> corners;  // of each face
};

bool leafonly(const aggregatef *a) {
    if (a == nullptr || a->CountItems() == 0) return false;
    for (int32 i = 0; i < a->CountItems(); ++i) {
        if (shapeof(memberat(a, i)).count == 0) return false;
    }
    return true;
}

void readnames(primitivef *p, BMessage *archive, archivenames *names) {
    const char *name = nullptr;
    if (archive->FindString("Name", &name) == B_OK && *name != '\0') names->of[p] = name;
    const aggregatef *a = shapeof(p).aggregate;
    if (a == nullptr) return void(names->leaves += 1);
    // The library's reader stops a nested aggregate at a kind it does not
    // know: what "Number" counts beyond what was rebuilt is left out.
    int32 number = 0;
    if (archive->FindInt32("Number", &number) == B_OK && number > a->CountItems())
        names->skipped += static_cast<uint64>(number - a->CountItems());
    // Names go with aggregates: the leaves' messages are not looked at.
    for (int32 i = 0; i < a->CountItems(); ++i) {
        if (shapeof(memberat(a, i)).aggregate == nullptr) {
            names->leaves += 1;
            continue;
        }
        BMessage sub;
        archive->FindMessage("Subelements", i, &sub);
        readnames(memberat(a, i), &sub, names);
    }
}

class scenebuilder {
  public:
    scenebuilder(const archivenames &names, const exportform &form, exportcounts *counts,
                 const std::function<void(double)> &done)
        : names(names), form(form), counts(counts), done(done) {}

    aiNode *node(primitivef *p) {
        auto                 *n = new aiNode(nameof(p));
        const aggregatef     *a = shapeof(p).aggregate;
        std::vector<aiNode *> children;
        meshbuilder           points, faces;
        for (int32 i = 0; a != nullptr && i < a->CountItems(); ++i) {
            primitivef       *member = memberat(a, i);
            const aggregatef *nested = shapeof(member).aggregate;
            if (leafonly(nested)) {
                meshbuilder nestedpoints, nestedfaces;
                for (int32 k = 0; k < nested->CountItems(); ++k)
                    leaf(memberat(nested, k), &nestedpoints, &nestedfaces);
                addmeshes(n, nestedpoints, nestedfaces, nameof(member), &children);
            } else if (nested != nullptr) {
                children.push_back(node(member));
                children.back()->mParent = n;
            } else {
                leaf(member, &points, &faces);
            }
        }
        if (a == nullptr) leaf(p, &points, &faces);
        addmeshes(n, points, faces, n->mName.C_Str(), &children);
        return adopt(n, children);
    }

    std::vector<aiMesh *> meshes;

  private:
    void leaf(primitivef *p, meshbuilder *points, meshbuilder *faces) {
        if (++seen % progressstep == 0 && names.leaves > 0)
            done(static_cast<double>(seen) / static_cast<double>(names.leaves));
        const shape s = shapeof(p);
        if (s.count == 0) {
            counts->unknown += 1;
        } else if (s.count == 1 && !form.points) {
            counts->pointsleftout += 1;
        } else {
            addleaf(s, s.count == 1 ? points : faces);
            counts->leaves += 1;
        }
    }

    // A face of more than three corners in a format of triangles only is
    // the fan from its first corner: a quad (a, b, c, d) is (a, b, c) and (a, c, d).
    void addleaf(const shape &s, meshbuilder *to) {
        if (s.count <= 3 || !form.splitquads) {
            to->add(s.coords, s.count);
            return;
        }
        for (int k = 1; k + 1 < s.count; ++k) {
            const vectorf triangle[3] = {s.coords[0], s.coords[k], s.coords[k + 1]};
            to->add(triangle, 3);
        }
    }

    // The meshes of a node, or with meshnodes each in a node of its own,
    // named as the mesh, among the node's children.
    void addmeshes(aiNode *n, const meshbuilder &points, const meshbuilder &faces, const char *name,
                   std::vector<aiNode *> *children) {
        for (const meshbuilder *m : {&faces, &points}) {
            if (m->empty()) continue;
            unsigned mesh = add(m->make(name, m == &points));
            aiNode  *holder = n;
            if (form.meshnodes) {
                holder = new aiNode(name);
                holder->mParent = n;
                children->push_back(holder);
            }
            givemesh(holder, mesh);
        }
    }

    static void givemesh(aiNode *n, unsigned mesh) {
        auto *meshes = new unsigned[n->mNumMeshes + 1];
        std::copy(n->mMeshes, n->mMeshes + n->mNumMeshes, meshes);
        meshes[n->mNumMeshes++] = mesh;
        delete[] n->mMeshes;
        n->mMeshes = meshes;
    }

    static aiNode *adopt(aiNode *n, const std::vector<aiNode *> &children) {
        n->mNumChildren = static_cast<unsigned>(children.size());
        n->mChildren = new aiNode *[children.size()];
        std::copy(children.begin(), children.end(), n->mChildren);
        return n;
    }

    unsigned add(aiMesh *mesh) {
        meshes.push_back(mesh);
        return static_cast<unsigned>(meshes.size() - 1);
    }

    const char *nameof(const primitivef *p) const {
        auto found = names.of.find(p);
        return found == names.of.end() ? "" : found->second.c_str();
    }

    // How many leaves are added between two calls of done.
    static constexpr uint64 progressstep = 1 << 16;

    const archivenames                &names;
    exportform                         form;
    exportcounts                      *counts;
    const std::function<void(double)> &done;
    uint64                             seen = 0;
};

}  // namespace

archivenames namesof(primitivef *root, BMessage *archive) {
    archivenames names;
    readnames(root, archive, &names);
    return names;
}

std::unique_ptr<aiScene> scenefromarchive(primitivef *root, const archivenames &names,
                                          const exportform &form, exportcounts *counts,
                                          const std::function<void(double)> &done) {
    auto         scene = std::make_unique<aiScene>();
    scenebuilder build(names, form, counts, done);
    scene->mRootNode = build.node(root);
    scene->mNumMeshes = static_cast<unsigned>(build.meshes.size());
    scene->mMeshes = new aiMesh *[build.meshes.size()];
    std::copy(build.meshes.begin(), build.meshes.end(), scene->mMeshes);
    // Exporters take every scene to have a material.
    scene->mNumMaterials = 1;
    scene->mMaterials = new aiMaterial *[1] { new aiMaterial };
    return scene;
}

namespace {

// A file the exporter writes, kept in memory.
class memoryfile : public Assimp::IOStream {
  public:
    explicit memoryfile(std::string *bytes) : bytes(bytes) {}
    size_t Read(void *, size_t, size_t) override { return 0; }
    size_t Write(const void *data, size_t size, size_t count) override {
        if (size == 0 || count == 0 || count > (SIZE_MAX - at) / size) return 0;
        size_t n = size * count;
        if (at + n > bytes->size()) bytes->resize(at + n);
        std::memcpy(&(*bytes)[at], data, n);
        at += n;
        return count;
    }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        size_t base = origin == aiOrigin_SET ? 0 : origin == aiOrigin_CUR ? at : bytes->size();
        if (offset > SIZE_MAX - base) return aiReturn_FAILURE;
        at = base + offset;
        if (at > bytes->size()) bytes->resize(at);
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return at; }
    size_t FileSize() const override { return bytes->size(); }
    void   Flush() override {}

  private:
    std::string *bytes;
    size_t       at = 0;
};

// The files of one export, by the names the exporter gave them; opened for
// writing only, as exporters do.
class memoryfiles : public Assimp::IOSystem {
  public:
    bool              Exists(const char *name) const override { return files.count(name) != 0; }
    char              getOsSeparator() const override { return '/'; }
    Assimp::IOStream *Open(const char *name, const char *mode) override {
        if (mode == nullptr || std::strchr(mode, 'w') == nullptr) return nullptr;
        order.push_back(name);
        std::string &bytes = files[name];
        bytes.clear();
        return new memoryfile(&bytes);
    }
    void Close(Assimp::IOStream *stream) override { delete stream; }

    std::map<std::string, std::string> files;
    std::vector<std::string>           order;
};

std::string extensionof(const std::string &path) {
    size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

}  // namespace

// Where an extension has a text and a binary form (PLY, STL, FBX), the
// binary one, which keeps every bit of a float.
bool findexporter(const std::string &path, const std::string &formatid, std::string *id,
                  std::string *problem) {
    id->clear();
    Assimp::Exporter exporter;
    std::string      extension = extensionof(path), known, ids;
    bool             chosebinary = false;
    for (size_t i = 0; i < exporter.GetExportFormatCount(); ++i) {
        const aiExportFormatDesc *d = exporter.GetExportFormatDescription(i);
        bool match = formatid.empty() ? extension == d->fileExtension : formatid == d->id;
        bool binary = std::strstr(d->description, "(binary)") != nullptr;
        if (match && (id->empty() || (formatid.empty() && binary && !chosebinary))) {
            *id = d->id;
            chosebinary = binary;
        }
        if (known.find(std::string(" .") + d->fileExtension + ",") == std::string::npos)
            known += std::string(" .") + d->fileExtension + ",";
        ids += std::string(" ") + d->id + ",";
    }
    if (!id->empty()) return true;
    if (!formatid.empty()) {
        ids.pop_back();
        return *problem = "no export format '" + formatid + "'; there are" + ids, false;
    }
    known.pop_back();
    *problem = (extension.empty() ? std::string("no extension to tell the format by")
                                  : "no export format for the extension ." + extension) +
               "; there are" + known;
    return false;
}

exportform formof(const std::string &id) {
    exportform form;
    for (const char *format : {"gltf2", "glb2", "gltf", "glb", "stl", "stlb", "3mf"})
        if (id == format) form.splitquads = true;
    form.points = id != "stl" && id != "stlb";
    for (const char *format : {"gltf2", "glb2", "gltf", "glb"})
        if (id == format) form.meshnodes = true;
    return form;
}

bool exportmodel(const aiScene &scene, const std::string &id, const std::string &path,
                 modelfiles *out, std::string *problem) {
    Assimp::Exporter exporter;
    auto            *files = new memoryfiles;
    exporter.SetIOHandler(files);  // the exporter deletes it, and the files with it
    if (exporter.Export(&scene, id, path) != aiReturn_SUCCESS)
        return *problem = std::string("cannot export: ") + exporter.GetErrorString(), false;
    if (files->files.count(path) == 0)
        return *problem = "cannot export: the exporter wrote no file of that name", false;
    for (const std::string &name : files->order)
        if (name != path && files->files.count(name) != 0) {
            out->emplace_back(name, std::move(files->files[name]));
            files->files.erase(name);
        }
    out->emplace_back(path, std::move(files->files[path]));
    return true;
}

bool writefiles(const modelfiles &files, std::string *problem,
                const std::function<void(double)> &done) {
    uint64 total = 0, written = 0;
    for (const auto &file : files) total += file.second.size();
    for (const auto &file : files) {
        auto part = [&](double fraction) {
            if (total > 0) done((written + fraction * file.second.size()) / total);
        };
        if (!replacefile(file.first, file.second, problem, part))
            return *problem = file.first + ": " + *problem, false;
        written += file.second.size();
    }
    return true;
}
