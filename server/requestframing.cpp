#include "requestframing.h"

#include <algorithm>

namespace scint::server {

namespace {

// A Content-Length of more digits is no body anyone sends (and would not fit 64 bits).
constexpr size_t kMaxLengthDigits = 18;
// A chunk size of more hex digits passes 64 bits.
constexpr int kMaxSizeDigits = 15;
// Chunk extensions and trailer fields are dropped, but must end.
constexpr size_t kMaxLineText = 8 * 1024;

bool IsTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool Is(std::string_view a, std::string_view lowerB) {
    return a.size() == lowerB.size() &&
           std::equal(a.begin(), a.end(), lowerB.begin(), [](char x, char y) { return Lower(x) == y; });
}

std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// A control character other than HTAB: a bare CR or LF, which readers split lines at
// differently, or bytes no header holds.
bool HasControl(std::string_view v) {
    return std::any_of(v.begin(), v.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

RequestHead Refused(int status, const char* reason) {
    RequestHead h;
    h.refusal = status;
    h.reason = reason;
    return h;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

RequestHead ReadHead(std::string_view head) {
    const char* const malformed = "Malformed request";
    size_t end = head.find("\r\n");
    if (end == std::string_view::npos) return Refused(400, malformed);
    const std::string_view line = head.substr(0, end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (HasControl(line) || sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Refused(400, malformed);
    RequestHead h;
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (h.method.empty() || !std::all_of(h.method.begin(), h.method.end(), IsTokenChar) || h.target.empty() ||
        (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return Refused(400, malformed);

    bool lengthSeen = false, encodingSeen = false;
    for (size_t pos = end + 2; pos < head.size(); pos = end + 2) {
        end = head.find("\r\n", pos);
        if (end == std::string_view::npos) return Refused(400, malformed);
        if (end == pos) break;  // the empty line: the head's end
        const std::string_view field = head.substr(pos, end - pos);
        // A line folded onto the one before, or a bare CR or LF: readers disagree on these.
        if (field.front() == ' ' || field.front() == '\t' || HasControl(field)) return Refused(400, malformed);
        const size_t colon = field.find(':');
        if (colon == 0 || colon == std::string_view::npos ||
            !std::all_of(field.begin(), field.begin() + long(colon), IsTokenChar))
            return Refused(400, malformed);
        const std::string_view name = field.substr(0, colon);
        const std::string_view value = Trim(field.substr(colon + 1));
        if (Is(name, "content-length")) {
            if (lengthSeen) return Refused(400, "Content-Length given twice");
            lengthSeen = true;
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                (value.size() > 1 && value.front() == '0'))
                return Refused(400, "Malformed Content-Length");
            if (value.size() > kMaxLengthDigits) return Refused(413, "Request too large");
            uint64_t n = 0;
            for (char c : value) n = n * 10 + uint64_t(c - '0');
            h.contentLength = n;
        } else if (Is(name, "transfer-encoding")) {
            if (encodingSeen || !Is(value, "chunked"))
                return Refused(400, "Only one Transfer-Encoding, chunked, is accepted");
            encodingSeen = true;
            h.chunked = true;
        } else if (Is(name, "expect")) {
            if (!Is(value, "100-continue")) return Refused(417, "Expectation not supported");
            h.expectContinue = true;
        } else if (Is(name, "content-encoding")) {
            // The library would inflate a compressed body past every bound on its length.
            if (!Is(value, "identity")) return Refused(415, "Compressed request bodies are not accepted");
        } else if (Is(name, "authorization") && h.authorization.empty()) {
            h.authorization = value;
        }
    }
    if (h.chunked && h.contentLength) return Refused(400, "Both Transfer-Encoding and Content-Length");
    return h;
}

ChunkedBody::Step ChunkedBody::Take(std::string_view in, std::string* body, size_t* used) {
    size_t i = 0;
    const auto stop = [&](Step step) {
        *used = i;
        return step;
    };
    while (i < in.size()) {
        if (state_ == State::Data) {
            const size_t n = size_t(std::min<uint64_t>(remaining_, in.size() - i));
            body->append(in.data() + i, n);
            i += n;
            remaining_ -= n;
            if (remaining_ == 0) state_ = State::DataCr;
            continue;
        }
        const char c = in[i++];
        switch (state_) {
        case State::Size:
            if (const int v = HexValue(c); v >= 0) {
                if (++digits_ > kMaxSizeDigits) return stop(Step::TooLarge);
                size_ = size_ * 16 + uint64_t(v);
            } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
                state_ = State::Extension;
            } else if (digits_ > 0 && c == '\r') {
                state_ = State::SizeLf;
            } else {
                return stop(Step::Malformed);
            }
            break;
        case State::Extension:
            if (c == '\r') state_ = State::SizeLf;
            else if (c == '\n' || ++lineText_ > kMaxLineText) return stop(Step::Malformed);
            break;
        case State::SizeLf:
            if (c != '\n') return stop(Step::Malformed);
            lineText_ = 0;
            if (size_ == 0) {
                state_ = State::LineStart;
            } else {
                if (size_ > limit_ || body->size() + size_ > limit_) return stop(Step::TooLarge);
                remaining_ = size_;
                state_ = State::Data;
            }
            break;
        case State::DataCr:
            if (c != '\r') return stop(Step::Malformed);
            state_ = State::DataLf;
            break;
        case State::DataLf:
            if (c != '\n') return stop(Step::Malformed);
            state_ = State::Size;
            size_ = 0;
            digits_ = 0;
            break;
        case State::LineStart:
            if (c == '\r') state_ = State::EndLf;
            else if (c == '\n' || c == ' ' || c == '\t') return stop(Step::Malformed);
            else state_ = State::FieldLine;
            if (++lineText_ > kMaxLineText) return stop(Step::Malformed);
            break;
        case State::FieldLine:
            if (c == '\r') state_ = State::FieldLf;
            else if (c == '\n' || ++lineText_ > kMaxLineText) return stop(Step::Malformed);
            break;
        case State::FieldLf:
            if (c != '\n') return stop(Step::Malformed);
            state_ = State::LineStart;
            break;
        case State::EndLf:
            if (c != '\n') return stop(Step::Malformed);
            return stop(Step::Done);
        case State::Data: break;
        }
    }
    *used = i;
    return Step::More;
}

}  // namespace scint::server
