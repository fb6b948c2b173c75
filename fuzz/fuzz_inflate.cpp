// libFuzzer target: the receiver's inflate against the host's zlib on arbitrary input. Where zlib
// inflates, ours must give the same bytes and end the stream at the same byte; where zlib refuses,
// ours must refuse; and ours never writes outside its buffer; with either width of bit buffer.
// Input: one byte choosing zlib or raw deflate and the output buffer's size, then the stream.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "receiver/inflate.h"

namespace {

const size_t kCaps[] = {0, 1, 100, 4096, 4097, 70000};

// zlib's verdict: the output length, or -1; *taken gets the input bytes the stream took.
long reference(const uint8_t* in, size_t n, bool raw, uint8_t* out, size_t cap, size_t* taken) {
    z_stream z{};
    if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) std::abort();
    uint8_t spare;
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = (uInt)n;
    z.next_out = cap ? out : &spare;
    z.avail_out = (uInt)cap;
    int r = inflate(&z, Z_FINISH);
    long len = (long)z.total_out;
    *taken = n - z.avail_in;
    inflateEnd(&z);
    return r == Z_STREAM_END ? len : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool raw = data[0] & 1;
    size_t cap = kCaps[(data[0] >> 1) % (sizeof kCaps / sizeof kCaps[0])];
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    std::vector<uint8_t> want(cap + 1);
    size_t taken = 0;
    long r = reference(in, n, raw, want.data(), cap, &taken);
    // This machine's 64-bit bit buffer, then the receivers' 32-bit one.
    for (bool narrow : {false, true}) {
        std::vector<uint8_t> got(cap + 16, 0xA5);
        size_t used = 0;
        long o = narrow ? qbrx::inflateNarrow(!raw, in, n, got.data(), cap, &used)
                 : raw  ? qbrx::inflateRaw(in, n, got.data(), cap, &used)
                        : qbrx::inflateZlib(in, n, got.data(), cap, &used);
        for (size_t i = cap; i < got.size(); ++i)
            if (got[i] != 0xA5) __builtin_trap();   // wrote past the buffer
        if ((r >= 0) != (o >= 0)) __builtin_trap(); // verdicts differ
        if (r >= 0 && (r != o || std::memcmp(want.data(), got.data(), (size_t)r) != 0)) __builtin_trap();
        if (o >= 0 && used != taken) __builtin_trap(); // the stream's end placed elsewhere
    }
    return 0;
}
