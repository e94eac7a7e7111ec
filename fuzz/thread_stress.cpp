// SPDX-License-Identifier: MIT
// A stress of messages deleted on threads other than their own and of the
// bytes messages share, for ThreadSanitizer: several threads make messages
// and scenes, hand them to one another through a mailbox, and change or
// delete what they receive; found messages travel to other threads while the
// parent they were found in goes on changing on its own thread. Every
// handed-over message carries the bytes it must still flatten to, so a lost
// or torn byte fails the run too.
//
// Scenes are only archived and rebuilt here: the vector arithmetic keeps its
// last result in process-wide variables, which threads do not share safely.
//
//   thread_stress [rounds]       default 30000 rounds a thread, 4 threads
#include "SceneTree.h"

#include <Aggregate++.h>
#include <Message.h>
#include <Primitive++.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int    kThreads = 4;
constexpr size_t kMailboxLimit = 64;
constexpr auto   kTimeLimit = std::chrono::seconds(20);

std::string Flat(const BMessage &m) {
    std::string bytes;
    if (m.Flatten(&bytes) != B_OK) bytes = "(does not flatten)";
    return bytes;
}

// A message handed over, with the bytes it must flatten to.
struct Parcel {
    std::unique_ptr<BMessage> message;
    std::string               expected;
    bool                      archive;  // of a scene, to be rebuilt
};

class Mailbox {
  public:
    void Put(Parcel parcel) {
        std::lock_guard<std::mutex> lock(fMutex);
        fParcels.push_back(std::move(parcel));
    }
    bool Take(Parcel *parcel) {
        std::lock_guard<std::mutex> lock(fMutex);
        if (fParcels.empty()) return false;
        *parcel = std::move(fParcels.front());
        fParcels.pop_front();
        return true;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fParcels.size();
    }

  private:
    std::mutex         fMutex;
    std::deque<Parcel> fParcels;
};

Mailbox           gMailbox;
std::mutex        gFaultMutex;
std::string       gFault;
std::atomic<bool> gFailed{false};
const auto        gStart = std::chrono::steady_clock::now();

void Fail(const std::string &fault) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    if (gFault.empty()) gFault = fault;
    gFailed = true;
}

BMessage Parent(int thread, int round) {
    BMessage child(2);
    child.AddString("text", std::string(150 + round % 50, 'c'));
    child.AddInt32("round", round);
    BMessage parent(1);
    parent.AddString("text", std::string(200, 'p'));
    parent.AddMessage("child", &child);
    parent.AddInt32("thread", thread);
    return parent;
}

std::unique_ptr<BMessage> SceneArchive(int round) {
    std::vector<pointf *> points;
    aggregatef            scene;
    for (int i = 0; i < 3 + round % 5; ++i) {
        points.push_back(new pointf(vectorf(static_cast<float>(i), 1.0f, -0.0f)));
        scene << points.back();
    }
    std::unique_ptr<BMessage> archive(new BMessage);
    if (scene.Archive(archive.get()) != B_OK) Fail("a scene does not archive");
    for (pointf *p : points) delete p;
    return archive;
}

// What a thread does with a parcel from another: checks it, rebuilds the
// scene it holds, changes it, and deletes it here.
void Receive(Parcel parcel) {
    if (Flat(*parcel.message) != parcel.expected) Fail("a handed-over message changed");
    if (parcel.archive) {
        primitivef *scene = aggregatef::Instantiate(parcel.message.get());
        if (scene == nullptr) Fail("a handed-over archive does not rebuild");
        BMessage again;
        if (scene != nullptr && scene->Archive(&again) != B_OK)
            Fail("a rebuilt scene does not archive");
        freetree(scene);
    }
    BMessage found;
    parcel.message->FindMessage("child", &found);
    parcel.message->AddString("received", std::string(300, 'r'));
    found.AddInt32("changed", 1);
}

void Work(int thread, int rounds) {
    for (int round = 0; round < rounds && !gFailed; ++round) {
        if (std::chrono::steady_clock::now() - gStart > kTimeLimit) return;
        // A parent changed here while what was found in it travels.
        std::unique_ptr<BMessage> parent(new BMessage(Parent(thread, round)));
        std::unique_ptr<BMessage> found(new BMessage);
        if (parent->FindMessage("child", found.get()) != B_OK) Fail("a child is not found");
        std::string expected = Flat(*found);
        gMailbox.Put({std::move(found), expected, false});
        BMessage copy(*parent);
        gMailbox.Put({std::unique_ptr<BMessage>(new BMessage(copy)), Flat(copy), false});
        for (int i = 0; i < 4; ++i) parent->AddString("grow", std::string(400, 'g'));
        if (round % 3 == 0) parent->MakeEmpty();
        if (round % 3 == 1) *parent = copy;
        if (round % 4 == 0) {
            std::unique_ptr<BMessage> archive = SceneArchive(round);
            expected = Flat(*archive);
            gMailbox.Put({std::move(archive), expected, true});
        }
        parent.reset();
        // Take in what others sent, and keep the mailbox bounded.
        Parcel parcel;
        for (int taken = 0; taken < 3 || gMailbox.Size() > kMailboxLimit; ++taken) {
            if (!gMailbox.Take(&parcel)) break;
            Receive(std::move(parcel));
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int                rounds = argc > 1 ? std::atoi(argv[1]) : 30000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(Work, t, rounds);
    for (std::thread &t : threads) t.join();
    Parcel parcel;
    while (gMailbox.Take(&parcel)) Receive(std::move(parcel));
    if (!gFault.empty()) {
        std::fprintf(stderr, "thread stress: %s\n", gFault.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
    std::printf("thread stress: %d threads, up to %d rounds each, %.1f s\n", kThreads, rounds,
                seconds);
    return 0;
}
