// libFuzzer target: unc on arbitrary images (seeded with real ones). It runs as an unprivileged
// user (no device nodes, no owners), in a scratch folder. Any read or write outside a buffer, any
// undefined behaviour, and anything created beside the output folder is a finding.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "receiver/unc.h"

namespace {

std::string gScratch;
int gNull = -1;

int removeOne(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_DP) ::chmod(path, 0700);
    (void)st;
    return ::remove(path);
}

void removeTree(const std::string& path) {
    // Folders may have come out without write or search permission: open them up first.
    ::nftw(
        path.c_str(),
        [](const char* p, const struct stat* st, int type, struct FTW*) {
            if (type == FTW_D || type == FTW_DNR) ::chmod(p, 0700);
            (void)st;
            return 0;
        },
        32, FTW_PHYS);
    ::nftw(path.c_str(), removeOne, 32, FTW_DEPTH | FTW_PHYS);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/qbfuzz-unc-XXXXXX";
    if (!::mkdtemp(&tmpl[0])) std::abort();
    gScratch = tmpl;
    if (::geteuid() == 0) {
        // nobody: unc then makes no device nodes and changes no owners on this machine.
        if (::chown(gScratch.c_str(), 65534, 65534) != 0) std::abort();
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::abort();
    }
    gNull = ::open("/dev/null", O_WRONLY);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string img = gScratch + "/img", out = gScratch + "/out";
    int fd = ::open(img.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, data, size) != (ssize_t)size) std::abort();
    ::close(fd);
    int here = ::open(".", O_RDONLY | O_DIRECTORY);
    char a0[] = "unc";
    char* argv[] = {a0, &out[0], &img[0], nullptr};
    int status = qbrx::runUnc(3, argv, gNull, gNull);
    if (::fchdir(here) != 0) std::abort();
    ::close(here);
    if (status != 0 && status != 1) __builtin_trap();
    // Only the image and the output folder may be in the scratch folder.
    DIR* d = ::opendir(gScratch.c_str());
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != "img" && n != "out") __builtin_trap();
    }
    ::closedir(d);
    removeTree(out);
    return 0;
}
