#include "core/linesplitter.h"

namespace qb {

namespace {

// Longest escape sequence we wait for; past it the sequence is taken as noise and dropped.
constexpr std::size_t MaxCsi = 64;
constexpr std::size_t MaxString = 512;

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BEL = 0x07;

} // namespace

std::vector<LineSplitter::Output> LineSplitter::feed(std::string_view piece) {
    std::vector<Output> out;
    for (char c : piece)
        putByte(static_cast<unsigned char>(c), out);
    if (pending_.find("QB>") != std::string::npos) {
        out.push_back({Kind::PromptTail, std::move(pending_)});
        pending_.clear();
    } else {
        out.push_back({Kind::Tail, pending_});
    }
    return out;
}

std::string LineSplitter::close() {
    std::string rest = std::move(pending_);
    reset();
    return rest;
}

void LineSplitter::reset() {
    pending_.clear();
    esc_ = Esc::None;
    escLength_ = 0;
}

// A control byte inside a sequence (other than the ones that belong to it) ends the sequence and
// is handled as ordinary text, so a broken sequence can never swallow a line end or the prompt.
void LineSplitter::putByte(unsigned char b, std::vector<Output>& out) {
    if (esc_ == Esc::None) {
        if (b == ESC) {
            esc_ = Esc::Start;
            escLength_ = 0;
        } else {
            storeByte(b, out);
        }
        return;
    }
    ++escLength_;
    switch (esc_) {
    case Esc::Start:
        if (b == ESC) {
            escLength_ = 0;
        } else if (b == '[') {
            esc_ = Esc::Csi;
        } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
            esc_ = Esc::String;
        } else if (b >= 0x20 && b <= 0x2F) {
            esc_ = Esc::Intermediate;
        } else if (b == 0x7F) {
            // ignored inside a sequence
        } else {
            esc_ = Esc::None;
            if (b < 0x20 || b > 0x7F) storeByte(b, out);
        }
        break;
    case Esc::Intermediate:
        if (b == ESC) {
            esc_ = Esc::Start;
            escLength_ = 0;
        } else if ((b >= 0x20 && b <= 0x2F) || b == 0x7F) {
            if (escLength_ > MaxCsi) esc_ = Esc::None;
        } else {
            esc_ = Esc::None;
            if (b < 0x20 || b > 0x7F) storeByte(b, out);
        }
        break;
    case Esc::Csi:
        if (b == ESC) {
            esc_ = Esc::Start;
            escLength_ = 0;
        } else if ((b >= 0x20 && b <= 0x3F) || b == 0x7F) {
            if (escLength_ > MaxCsi) esc_ = Esc::None;
        } else if (b >= 0x40 && b <= 0x7E) {
            esc_ = Esc::None;
        } else {
            esc_ = Esc::None;
            storeByte(b, out);
        }
        break;
    case Esc::String:
        if (b == BEL) {
            esc_ = Esc::None;
        } else if (b == ESC) {
            esc_ = Esc::StringEsc;
        } else if (b == '\r' || b == '\n') {
            esc_ = Esc::None;
            storeByte(b, out);
        } else if (escLength_ > MaxString) {
            esc_ = Esc::None;
        }
        break;
    case Esc::StringEsc:
        if (b == '\\') {
            esc_ = Esc::None;
        } else {
            // not a terminator: that ESC starts a new sequence
            esc_ = Esc::Start;
            escLength_ = 0;
            putByte(b, out);
        }
        break;
    case Esc::None:
        break;
    }
}

void LineSplitter::storeByte(unsigned char b, std::vector<Output>& out) {
    if (b == '\r') {
        out.push_back({Kind::Line, std::move(pending_)});
        pending_.clear();
        return;
    }
    if (b < 32) b = ' ';
    if (pending_.size() >= MaxLine) {
        out.push_back({Kind::Line, std::move(pending_)});
        pending_.clear();
    }
    pending_.push_back(static_cast<char>(b));
}

} // namespace qb
