#pragma once
// Where a request ends, decided once. The connection front reads every request's head and
// body itself and hands the HTTP library the head with the body already taken; the library
// never reads the connection. So the front is the one reader of a request's framing, and it
// refuses every head whose framing another reader (a proxy, the library) could read otherwise:
// both Transfer-Encoding and Content-Length, an encoding other than chunked, a length that is
// signed, padded, listed, repeated or beyond any body, header lines the library would skip or
// fold, a Transfer-Encoding in HTTP/1.0 (whose readers do not know it), a Host missing from an
// HTTP/1.1 head or given twice, and two Authorization fields (the front and the library would
// each take one of them). Each refusal closes the connection, since what follows the
// head cannot be told apart. A method no route could know is answered 501 before its body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scint::server {

// What the front needs of a head; the views point into the head's text.
struct RequestHead {
    std::string_view method;
    std::string_view target;
    std::string_view authorization;  // the Authorization value (a head may give one), empty when none
    std::optional<uint64_t> contentLength;
    bool chunked = false;
    bool expectContinue = false;  // "Expect: 100-continue" of an HTTP/1.1 head (HTTP/1.0 knows none)
    // A refused head: its status and the reason sent back; 0 when the head is sound.
    int refusal = 0;
    const char* reason = nullptr;

    bool HasBody() const { return chunked || contentLength.value_or(0) > 0; }
};

// Reads a whole head: the request line and the header lines, each ended by CRLF, up to and
// including the empty line.
RequestHead ReadHead(std::string_view head);

// Decodes a chunked body as its bytes come, never holding a chunk's bytes twice: the data goes
// straight to the body. Chunk extensions and trailer fields are read to their grammar and
// dropped: a size line with anything but extensions after the size, or a trailer line that is
// no field, ends the body as malformed, since other readers would end it elsewhere.
class ChunkedBody {
public:
    enum class Step {
        More,      // everything given was taken; the body goes on
        Done,      // the body ended; *used bytes of the input were its last
        Malformed, // not chunked framing
        TooLarge,  // the data passed the limit
    };
    explicit ChunkedBody(size_t limit) : limit_(limit) {}
    // Takes bytes from `in`; *used tells how many were taken (all unless Done or an error).
    Step Take(std::string_view in, std::string* body, size_t* used);
    // Bytes the body is known to hold when the chunk under way is whole.
    uint64_t Announced(const std::string& body) const { return body.size() + remaining_; }

private:
    // Size: the chunk-size's digits; Ext...: its extensions, each `;name` or `;name=value`
    // (a token or a quoted string) with blanks around `;` and `=`; Data: the chunk's bytes;
    // LineStart, FieldName, FieldValue: the trailer section after the last chunk; ...Lf: the
    // LF after a CR.
    enum class State {
        Size, ExtBeforeSemicolon, ExtBeforeName, ExtName, ExtAfterName, ExtBeforeValue, ExtToken,
        ExtQuoted, ExtQuotedPair, ExtAfterQuoted, ExtAfterValue, SizeLf,
        Data, DataCr, DataLf, LineStart, FieldName, FieldValue, FieldLf, EndLf
    };
    // One byte of a size line's extensions; false when it breaks their grammar.
    bool Extension(char c);
    // One byte of the trailer section; false when it is no field line.
    bool Trailer(char c);
    State state_ = State::Size;
    size_t limit_;
    uint64_t size_ = 0;
    int digits_ = 0;
    uint64_t remaining_ = 0;
    size_t lineText_ = 0;  // characters of the size line's extensions, or of the trailer section
};

}  // namespace scint::server
