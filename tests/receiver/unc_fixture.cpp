#include "unc_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rxtest {

uint32_t CramImage::u32(uint32_t at) const {
    const auto* p = (const uint8_t*)bytes.data() + at;
    return big ? (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]
               : (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

void CramImage::setU32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t)i] = (char)(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

const CramEntry& CramImage::entry(const std::string& path) const {
    for (const CramEntry& e : entries)
        if (e.path == path) return e;
    throw std::runtime_error("no entry " + path + " in the image");
}

void CramImage::setOffset(const CramEntry& e, uint32_t offsetBytes) {
    uint32_t w2 = u32(e.inodeAt + 8);
    if (big)
        w2 = (w2 & 0xFC000000u) | (offsetBytes / 4);
    else
        w2 = (w2 & 0x3Fu) | (offsetBytes / 4) << 6;
    setU32(e.inodeAt + 8, w2);
}

void CramImage::rename(const CramEntry& e, const std::string& name) {
    if (name.size() > e.nameLen) throw std::runtime_error("longer name than the entry holds");
    std::string padded = name + std::string(e.nameLen - name.size(), '\0');
    bytes.replace(e.inodeAt + 12, e.nameLen, padded);
}

void CramImage::fixCrc() {
    uint32_t size = u32(base + 4);
    setU32(base + 32, 0);
    uint32_t crc = (uint32_t)crc32(0, (const Bytef*)bytes.data() + base, size - base);
    setU32(base + 32, crc);
}

CramImage readCram(const std::string& bytes) {
    CramImage img;
    img.bytes = bytes;
    for (uint32_t base : {0u, 512u}) {
        if (bytes.size() < base + 76) break;
        if (bytes.compare(base + 16, 16, "Compressed ROMFS") != 0) continue;
        img.base = base;
        img.big = (uint8_t)bytes[base] == 0x28;
        break;
    }
    auto inodeAt = [&](uint32_t at, const std::string& path) {
        uint32_t w0 = img.u32(at), w1 = img.u32(at + 4), w2 = img.u32(at + 8);
        CramEntry e;
        e.path = path;
        e.inodeAt = at;
        if (img.big) {
            e.mode = w0 >> 16;
            e.size = w1 >> 8;
            e.nameLen = (w2 >> 26) * 4;
            e.offset = (w2 & 0x3FFFFFF) * 4;
        } else {
            e.mode = w0 & 0xFFFF;
            e.size = w1 & 0xFFFFFF;
            e.nameLen = (w2 & 0x3F) * 4;
            e.offset = (w2 >> 6) * 4;
        }
        return e;
    };
    std::function<void(const CramEntry&)> walk = [&](const CramEntry& dir) {
        for (uint32_t at = dir.offset; at < dir.offset + dir.size;) {
            CramEntry e = inodeAt(at, "");
            std::string name = bytes.substr(at + 12, e.nameLen);
            name.resize(std::strlen(name.c_str()));
            e.path = dir.path.empty() ? name : dir.path + "/" + name;
            img.entries.push_back(e);
            if (S_ISDIR(e.mode)) walk(e);
            at += 12 + e.nameLen;
        }
    };
    CramEntry root = inodeAt(img.base + 64, "");
    img.entries.push_back(root);
    walk(root);
    return img;
}

namespace {

void mknodOrThrow(const std::string& path, mode_t mode, dev_t dev) {
    if (::mknod(path.c_str(), mode, dev) != 0) throw std::runtime_error("mknod " + path);
}

void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode, bool link = false) {
    if (::lchown(path.c_str(), uid, gid) != 0) throw std::runtime_error("lchown " + path);
    if (!link && ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

} // namespace

void makeFixtureTree(const std::string& d) {
    std::string text;
    for (int i = 0; text.size() < 12000; ++i)
        text += "line " + std::to_string(i) + " of the fixture text, a little repetitive\n";
    fs::create_directories(d);
    writeFile(d + "/bin/tool", "#!/bin/sh\necho tool\n", 0755);
    ::link((d + "/bin/tool").c_str(), (d + "/bin/tool-hard").c_str());
    writeFile(d + "/bin/setuid", text.substr(0, 300));
    own(d + "/bin/setuid", 0, 0, 04755);
    writeFile(d + "/bin/setgid", text.substr(0, 200));
    own(d + "/bin/setgid", 0, 50, 02711);
    fs::create_directories(d + "/tmp");
    own(d + "/tmp", 0, 0, 01777);
    writeFile(d + "/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    own(d + "/etc/passwd", 1234, 200, 0640);
    writeFile(d + "/etc/truncated-ids", "ids wider than cramfs keeps\n");
    own(d + "/etc/truncated-ids", 70000, 300, 0644);
    writeFile(d + "/" + std::string(200, 'n'), "long name\n");
    std::string deep = d + "/deep";
    for (int i = 1; i <= 30; ++i)
        deep += "/level" + std::to_string(i);
    writeFile(deep + "/leaf", "at the bottom\n");
    writeFile(d + "/empty", "");
    fs::create_directories(d + "/emptydir");
    own(d + "/emptydir", 0, 0, 0750);
    writeFile(d + "/holes", text.substr(0, 4096) + std::string(8192, '\0') + text.substr(0, 100));
    writeFile(d + "/zeros", std::string(10000, '\0'));
    writeFile(d + "/b4096", text.substr(0, 4096));
    writeFile(d + "/b4097", text.substr(0, 4097));
    writeFile(d + "/b8192", text.substr(0, 8192));
    writeFile(d + "/random", pattern(2 * 1024 * 1024, 13));
    fs::create_directories(d + "/lib");
    fs::create_symlink("../bin/tool", d + "/lib/rel");
    fs::create_symlink("/etc/passwd", d + "/abs");
    fs::create_symlink("nowhere/at/all", d + "/dangling");
    own(d + "/dangling", 12, 34, 0, true);
    fs::create_directories(d + "/dev");
    mknodOrThrow(d + "/dev/console", S_IFCHR | 0600, makedev(5, 1));
    mknodOrThrow(d + "/dev/sda", S_IFBLK | 0660, makedev(8, 0));
    own(d + "/dev/sda", 0, 6, 0660);
    mknodOrThrow(d + "/dev/big", S_IFCHR | 0644, makedev(200, 3));
    mknodOrThrow(d + "/dev/fifo", S_IFIFO | 0644, 0);
    mknodOrThrow(d + "/dev/sock", S_IFSOCK | 0755, 0);
    writeFile(d + "/locked/inside", "in a folder of mode 0500\n");
    own(d + "/locked", 0, 0, 0500);
    own(d, 0, 0, 0755);
}

std::string mkfsCramfs(const std::string& dir, const std::string& out, const std::vector<std::string>& opts) {
    std::vector<std::string> argv = {"/sbin/mkfs.cramfs"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(dir);
    argv.push_back(out);
    std::string log;
    if (runCommand(argv, &log) != 0) throw std::runtime_error("mkfs.cramfs failed: " + log);
    return readFile(out);
}

std::map<std::string, TreeNode> scanTree(const std::string& root) {
    std::map<std::string, TreeNode> nodes;
    std::function<void(const std::string&)> scan = [&](const std::string& rel) {
        std::string path = rel.empty() ? root : root + "/" + rel;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
        TreeNode n{};
        n.mode = st.st_mode & 07777;
        n.uid = st.st_uid;
        n.gid = st.st_gid;
        if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
        } else if (S_ISREG(st.st_mode)) {
            n.type = 'f';
            n.size = (uint64_t)st.st_size;
            n.data = readFile(path);
        } else if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            n.data = fs::read_symlink(path).string();
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            n.type = S_ISCHR(st.st_mode) ? 'c' : 'b';
            n.rdev = st.st_rdev;
        } else {
            n.type = S_ISFIFO(st.st_mode) ? 'p' : 's';
        }
        nodes[rel] = n;
        if (n.type == 'd')
            for (const auto& e : fs::directory_iterator(path)) {
                std::string name = e.path().filename().string();
                scan(rel.empty() ? name : rel + "/" + name);
            }
    };
    scan("");
    return nodes;
}

std::string diffTrees(const std::map<std::string, TreeNode>& want,
                      const std::map<std::string, TreeNode>& got) {
    auto describe = [](const TreeNode& n) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%c mode %o uid %u gid %u size %llu rdev %lx data %zu bytes", n.type,
                      n.mode, n.uid, n.gid, (unsigned long long)n.size, n.rdev, n.data.size());
        return std::string(buf);
    };
    for (const auto& w : want) {
        auto g = got.find(w.first);
        if (g == got.end()) return "missing: '" + w.first + "'";
        if (!(g->second == w.second))
            return "differs: '" + w.first + "': want " + describe(w.second) + ", got " + describe(g->second);
    }
    for (const auto& g : got)
        if (!want.count(g.first)) return "extra: '" + g.first + "'";
    return "";
}

namespace {

UncRun finish(std::unique_ptr<Proc> p) {
    UncRun r;
    r.status = p->wait(120000);
    r.out = p->out();
    r.err = p->err();
    return r;
}

std::vector<char*> cstrings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string uncHostPath() {
    return QB_UNC_HOST;
}

UncRun runHostUnc(const std::string& cwd, const std::string& dir, const std::string& image,
                  const std::vector<std::string>& env) {
    return finish(spawn([&]() {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<std::string> args = {QB_UNC_HOST, dir, image};
        auto argv = cstrings(args);
        auto envp = cstrings(env);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }));
}

void stagePpc(const std::string& root) {
    fs::create_directories(root + "/dev");
    fs::copy_file(ppcToolsDir() + "/unc", root + "/unc", fs::copy_options::overwrite_existing);
    ::chmod((root + "/unc").c_str(), 0755);
    ::unlink((root + "/dev/null").c_str());
    ::mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
}

UncRun runPpcUnc(const std::string& root, const std::string& dir, const std::string& image,
                 const std::vector<std::string>& env) {
    stagePpc(root);
    return finish(spawn([&]() {
        if (::chroot(root.c_str()) || ::chdir("/")) ::_exit(126);
        std::vector<std::string> args = {"/unc", dir, image};
        std::vector<std::string> e = {"QEMU_CPU=405"};
        e.insert(e.end(), env.begin(), env.end());
        auto argv = cstrings(args);
        auto envp = cstrings(e);
        ::execve("/unc", argv.data(), envp.data());
        ::_exit(127);
    }));
}

} // namespace rxtest
