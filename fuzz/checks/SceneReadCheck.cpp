// SPDX-License-Identifier: MIT
#include "Checks.h"
#include "Tree.h"

#include <Aggregate++.h>
#include <Basis++.h>
#include <Message.h>

#include <limits>
#include <string>

namespace {

// No repair has run on this frame: a zero axis, an infinite one, a NaN one.
basisf DegenerateFrame() {
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    basisf      frame;
    frame.e = vectorf(0, 0, 0);
    frame.f = vectorf(infinity, 0, -0.0f);
    frame.g = vectorf(nan, 1, 1);
    return frame;
}

// The list side of an aggregate: walked member by member into a message,
// and added to itself.
const char *CheckList(aggregatef *group) {
    BMessage walked;
    group->DoForEach(extractmessage, &walked);
    type_code type = 0;
    int32     count = 0;
    if (group->CountItems() > 0 &&
        (walked.GetInfo("Subelements", &type, &count) != B_OK || count != group->CountItems() ||
         walked.CountNames(B_ANY_TYPE) != 1))
        return "walking an aggregate with extractmessage gave other entries";
    if (group->CountItems() == 0 && !walked.IsEmpty())
        return "walking an empty aggregate with extractmessage added entries";

    aggregatef *twice = *group + *group;
    const bool  doubled = twice->CountItems() == 2 * group->CountItems();
    delete twice;
    return doubled ? nullptr : "an aggregate added to itself does not list its members twice";
}

// Works a rebuilt tree over the way an application would, then archives it
// and checks that the archive reads back to the same tree.
const char *Exercise(aggregatef *tree) {
    if (const char *fault = CheckList(tree)) return fault;
    tree->translate(vectorf(0.5f, -0.0f, 1e30f));
    tree->transform(DegenerateFrame());
    tree->draw();
    const Shape before = Describe(tree);

    BMessage archive;
    if (tree->Archive(&archive, false) != B_OK) return "archiving a rebuilt tree failed";
    // The archive nests no deeper than the message the tree came from.
    std::string bytes;
    if (archive.Flatten(&bytes) != B_OK) return "the archive of a rebuilt tree does not flatten";

    BMessage copy;
    if (copy.Unflatten(bytes) != B_OK) return "the archive of a rebuilt tree does not unflatten";
    primitivef *reread = new aggregatef(&copy, RebuildCallerKinds);
    const bool  same = Describe(reread) == before;
    freetree(reread);
    return same ? nullptr : "a rebuilt tree archived and read again is another tree";
}

}  // namespace

const char *CheckSceneRead(const uint8_t *data, size_t size) {
    BMessage archive;
    if (archive.Unflatten(reinterpret_cast<const char *>(data), ssize_t(size)) != B_OK)
        return nullptr;

    auto       *plain = static_cast<aggregatef *>(aggregatef::Instantiate(&archive));
    auto       *mixed = new aggregatef(&archive, RebuildCallerKinds);
    const char *fault = Exercise(plain);
    if (fault == nullptr) fault = Exercise(mixed);
    freetree(plain);
    freetree(mixed);
    return fault;
}
