// Inflate (RFC 1950 zlib streams of RFC 1951 deflate data) for the receiver tools, without a C
// library. The whole output lies in one caller's buffer, which is also the window: a cramfs block
// is one zlib stream of at most 4096 bytes, so no 32 KB window is kept.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace qbrx {

enum InflateError : long {
    kInflateTruncated = -1,    // the input ended inside the stream
    kInflateBadHeader = -2,    // not a zlib header of method 8, or a preset dictionary
    kInflateBadBlockType = -3, // block type 3
    kInflateStoredLength = -4, // LEN and NLEN of a stored block disagree
    kInflateBadCodes = -5,     // code lengths that do not make a usable Huffman code
    kInflateBadSymbol = -6,    // a bit pattern that is no code, or a length or distance symbol past the table
    kInflateDistanceTooFar = -7, // a match reaching before the start of the output
    kInflateOutputFull = -8,     // more output than the buffer holds
    kInflateChecksum = -9,       // Adler-32 differs
};

// Inflates one zlib stream held in in[0..inLen) into out[0..outCap). Returns the number of bytes
// written, or an InflateError. *used (when given) gets the number of input bytes the stream took.
long inflateZlib(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* used = nullptr);
// The same for raw deflate data (no header, no checksum).
long inflateRaw(const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap, size_t* used = nullptr);

#ifndef QB_RECEIVER_TARGET
// For the tests on a 64-bit host: either of the above with the receivers' 32-bit bit buffer.
long inflateNarrow(bool zlib, const uint8_t* in, size_t inLen, uint8_t* out, size_t outCap,
                   size_t* used = nullptr);
#endif

const char* inflateErrorText(long error);

uint32_t adler32(const uint8_t* p, size_t n, uint32_t adler = 1);

} // namespace qbrx
