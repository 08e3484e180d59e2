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

// The methods HTTP defines: any other is none the server could implement (501); these are
// answered by the routes, or refused for their body.
bool IsKnownMethod(std::string_view m) {
    for (const std::string_view known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
        if (m == known) return true;
    return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Text of a quoted string: HTAB, SP, and visible or non-ASCII bytes except '"' and '\'.
bool IsQuotedText(char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || c == ' ' || u == 0x21 || (u >= 0x23 && u <= 0x5b) || (u >= 0x5d && u != 0x7f);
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
    if (!IsKnownMethod(h.method)) return Refused(501, "Method not implemented");
    const bool http10 = version == "HTTP/1.0";

    bool lengthSeen = false, encodingSeen = false;
    int hosts = 0, authorizations = 0;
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
            // A reader of HTTP/1.0 knows no encoding and would take the body for the next request.
            if (http10) return Refused(400, "Transfer-Encoding in an HTTP/1.0 request");
            if (encodingSeen || !Is(value, "chunked"))
                return Refused(400, "Only one Transfer-Encoding, chunked, is accepted");
            encodingSeen = true;
            h.chunked = true;
        } else if (Is(name, "host")) {
            // Readers that take the first or the last of two would route the request apart.
            if (++hosts > 1) return Refused(400, "Host given twice");
        } else if (Is(name, "expect")) {
            // HTTP/1.0 has no expectations: its client sends the body without waiting.
            if (http10) continue;
            if (!Is(value, "100-continue")) return Refused(417, "Expectation not supported");
            h.expectContinue = true;
        } else if (Is(name, "content-encoding")) {
            // The library would inflate a compressed body past every bound on its length.
            if (!Is(value, "identity")) return Refused(415, "Compressed request bodies are not accepted");
        } else if (Is(name, "authorization")) {
            // The front and the library would each take their own of two: one caller's session
            // for the bounds, another's for the request.
            if (authorizations++ > 0) return Refused(400, "Authorization given twice");
            h.authorization = value;
        }
    }
    if (h.chunked && h.contentLength) return Refused(400, "Both Transfer-Encoding and Content-Length");
    if (!http10 && hosts == 0) return Refused(400, "Host missing");
    return h;
}

bool ChunkedBody::Extension(char c) {
    if (++lineText_ > kMaxLineText) return false;
    switch (state_) {
    case State::ExtBeforeSemicolon:  // blanks after the size, which only a ';' may follow
        if (c == ';') state_ = State::ExtBeforeName;
        return c == ';' || IsBlank(c);
    case State::ExtBeforeName:
        if (IsTokenChar(c)) state_ = State::ExtName;
        return IsTokenChar(c) || IsBlank(c);
    case State::ExtName:
    case State::ExtAfterName:
        if (c == '=') state_ = State::ExtBeforeValue;
        else if (c == ';') state_ = State::ExtBeforeName;
        else if (IsBlank(c)) state_ = State::ExtAfterName;
        else if (c == '\r' && state_ == State::ExtName) state_ = State::SizeLf;
        else return state_ == State::ExtName && IsTokenChar(c);
        return true;
    case State::ExtBeforeValue:
        if (c == '"') state_ = State::ExtQuoted;
        else if (IsTokenChar(c)) state_ = State::ExtToken;
        return c == '"' || IsTokenChar(c) || IsBlank(c);
    case State::ExtQuoted:
        if (c == '"') state_ = State::ExtAfterQuoted;
        else if (c == '\\') state_ = State::ExtQuotedPair;
        return c == '"' || c == '\\' || IsQuotedText(c);
    case State::ExtQuotedPair:
        state_ = State::ExtQuoted;
        return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    case State::ExtToken:
    case State::ExtAfterQuoted:
    case State::ExtAfterValue:
        if (c == ';') state_ = State::ExtBeforeName;
        else if (IsBlank(c)) state_ = State::ExtAfterValue;
        else if (c == '\r' && state_ != State::ExtAfterValue) state_ = State::SizeLf;
        else return state_ == State::ExtToken && IsTokenChar(c);
        return true;
    default: return false;
    }
}

bool ChunkedBody::Trailer(char c) {
    if (++lineText_ > kMaxLineText) return false;
    switch (state_) {
    case State::LineStart:  // the end of the section, or a field's name
        if (c == '\r') state_ = State::EndLf;
        else if (IsTokenChar(c)) state_ = State::FieldName;
        return c == '\r' || IsTokenChar(c);
    case State::FieldName:
        if (c == ':') state_ = State::FieldValue;
        return c == ':' || IsTokenChar(c);
    case State::FieldValue:
        if (c == '\r') state_ = State::FieldLf;
        return c == '\r' || !HasControl(std::string_view(&c, 1));
    case State::FieldLf:
        state_ = State::LineStart;
        return c == '\n';
    default: return false;
    }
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
                // Past the digits a size may have: zeros padding a small size are faulty
                // framing (readers disagree on how many they take), a size past 60 bits too large.
                if (++digits_ > kMaxSizeDigits)
                    return stop(size_ * 16 + uint64_t(v) < (uint64_t(1) << 60) ? Step::Malformed : Step::TooLarge);
                size_ = size_ * 16 + uint64_t(v);
            } else if (digits_ > 0 && c == ';') {
                state_ = State::ExtBeforeName;
            } else if (digits_ > 0 && IsBlank(c)) {
                state_ = State::ExtBeforeSemicolon;
            } else if (digits_ > 0 && c == '\r') {
                state_ = State::SizeLf;
            } else {
                return stop(Step::Malformed);
            }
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
        case State::FieldName:
        case State::FieldValue:
        case State::FieldLf:
            if (!Trailer(c)) return stop(Step::Malformed);
            break;
        case State::EndLf:
            if (c != '\n') return stop(Step::Malformed);
            return stop(Step::Done);
        case State::Data: break;
        default:
            if (!Extension(c)) return stop(Step::Malformed);
            break;
        }
    }
    *used = i;
    return Step::More;
}

}  // namespace scint::server
