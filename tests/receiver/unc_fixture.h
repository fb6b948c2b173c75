// cramfs images for unc's tests: a fixture tree with every kind of entry, images of it made by
// util-linux's mkfs.cramfs, a reader of their layout (to damage them on purpose), the trees
// extracted by fsck.cramfs, and ways to run unc (host build, or the carried PowerPC binary under
// qemu in a chroot).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rx_support.h"

namespace rxtest {

// One entry of an image, as the test reads its layout.
struct CramEntry {
    std::string path; // relative, "/" between folders
    uint32_t inodeAt; // byte offset of its inode
    uint32_t mode;
    uint32_t size;
    uint32_t offset;  // bytes
    uint32_t nameLen; // bytes
};

struct CramImage {
    std::string bytes;
    bool big = false;
    uint32_t base = 0; // superblock offset
    std::vector<CramEntry> entries;
    const CramEntry& entry(const std::string& path) const;
    uint32_t u32(uint32_t at) const;
    void setU32(uint32_t at, uint32_t v);
    // The inode's third word (name length and offset) rewritten.
    void setOffset(const CramEntry& e, uint32_t offsetBytes);
    void rename(const CramEntry& e, const std::string& name); // same name length
    // The checksum in the superblock made right again after a change.
    void fixCrc();
};

// Reads the layout of a cramfs image (both byte orders, superblock at 0 or 512).
CramImage readCram(const std::string& bytes);

// Builds the fixture tree at dir (needs root: device nodes, owners).
void makeFixtureTree(const std::string& dir);

// mkfs.cramfs of dir with the given extra options; returns the image.
std::string mkfsCramfs(const std::string& dir, const std::string& out, const std::vector<std::string>& opts);

// One node of an extracted tree, everything but times.
struct TreeNode {
    char type; // d f l c b p s
    unsigned mode, uid, gid;
    uint64_t size;
    std::string data; // content of a regular file, target of a link
    unsigned long rdev;
    bool operator==(const TreeNode& o) const {
        return type == o.type && mode == o.mode && uid == o.uid && gid == o.gid && size == o.size &&
               data == o.data && rdev == o.rdev;
    }
};
// Every node below root ("" for root itself).
std::map<std::string, TreeNode> scanTree(const std::string& root);
// Empty when equal, else the first difference in words.
std::string diffTrees(const std::map<std::string, TreeNode>& want,
                      const std::map<std::string, TreeNode>& got);

struct UncRun {
    int status;
    std::string out;
    std::string err;
};

std::string uncHostPath();
// qb_unc_host DIR IMAGE in cwd (both relative to it).
UncRun runHostUnc(const std::string& cwd, const std::string& dir, const std::string& image,
                  const std::vector<std::string>& env = {});
// The carried PowerPC unc and /dev/null in root.
void stagePpc(const std::string& root);
// The carried PowerPC unc at /unc in a chroot of root, run as "/unc DIR IMAGE" from "/"
// (QEMU_CPU=405). Copies the binary and /dev/null into root.
UncRun runPpcUnc(const std::string& root, const std::string& dir, const std::string& image,
                 const std::vector<std::string>& env = {});

} // namespace rxtest
