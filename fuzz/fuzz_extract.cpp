// libFuzzer target: the reader on arbitrary archives (backup header included), in test mode and
// writing into a scratch folder. Any read or write outside a table, any endless loop, any
// undefined behaviour is a finding.

#include "archive/ktZip.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ScratchDir() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/qbfuzz-XXXXXX";
    if (!mkdtemp(&tmpl[0])) std::abort();
    return tmpl;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = ScratchDir();
    const std::string arc = dir + "/in.qbz";
    const std::string out = dir + "/out";
    if (FILE* f = std::fopen(arc.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    qb::TUnZip u;
    long events = 0;
    u.OnError = [&events](qb::ArchiveComponent*, const std::string& m) {
        events += static_cast<long>(m.size());
    };
    u.OnProgress = [&events](qb::ArchiveComponent*, std::int16_t p) {
        if (p < 0 || p > 100) std::abort(); // the reader's percentage stays within 0..100
        ++events;
    };
    u.OutputLimit = 1 << 16; // padding up to a damaged unpacked size would otherwise take long
    u.ArcName = arc;
    u.Test();
    u.Files = {"*.*"};
    u.Overwrite = true;
    u.SetExtrPath(out);
    u.Extract();
    u.List();
    nftw(out.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
