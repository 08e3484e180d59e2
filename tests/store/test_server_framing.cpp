// Every request is read whole, head and body, by the server's connection front before a
// worker takes it, and the front alone decides where it ends: a request the server will not
// take is refused before its body (and its connection closed), one whose end another reader
// could see elsewhere gets one answer and the connection closes, and a reply the client is
// slow to read costs no worker either.
#include "held_connections.h"
#include "inprocess_server.h"
#include "process_memory.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

using namespace std::chrono;

const std::string kEchoHead = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\n";

std::string Head(const char* method, const std::string& fields) {
    return std::string(method) + " /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           fields + "\r\n";
}

// A chunked body read as its bytes come, in one piece or a byte at a time: the same body, and
// its end found at the same byte (what follows is the next request's); malformed framing and
// a body past the limit are told apart.
TEST(ScintServerFraming, AChunkedBodyEndsWhereItsFramingSays) {
    using Step = server::ChunkedBody::Step;
    struct Case {
        const char* what;
        std::string text;
        Step step;
        std::string body;
    };
    const Case cases[] = {
        {"two chunks", "2\r\npi\r\n2\r\nng\r\n0\r\n\r\nNEXT", Step::Done, "ping"},
        {"extensions and trailer fields", "4;a=1 ; b\r\nping\r\n0;z\r\nX-Sum: 1\r\nX-B: 2\r\n\r\nNEXT", Step::Done, "ping"},
        {"hex sizes", "A\r\n0123456789\r\n00\r\n\r\n", Step::Done, "0123456789"},
        {"data longer than its size", "2\r\npin\r\n0\r\n\r\n", Step::Malformed, "pi"},
        {"no size", "\r\nping\r\n", Step::Malformed, ""},
        {"a sign", "+4\r\nping\r\n", Step::Malformed, ""},
        {"LF alone", "4\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"a folded trailer", "0\r\n X: 1\r\n\r\n", Step::Malformed, ""},
        {"past the limit", "11\r\n", Step::TooLarge, ""},
        {"a size past 64 bits", "10000000000000000\r\n", Step::TooLarge, ""},
        {"a small size padded past 15 digits", "0000000000000004\r\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"a small size padded to 15 digits", "000000000000004\r\nping\r\n0\r\n\r\n", Step::Done, "ping"},
        {"blanks around ; and =, quoted values", "4 ;a = \"x;\\\"y\" ;b=2\r\nping\r\n0;c=\"\"\r\n\r\n", Step::Done, "ping"},
        {"junk after the size", "4 junk\r\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"a semicolon and no extension", "4;\r\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"blanks after the size and nothing", "4 \r\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"two names in one extension", "4;a b\r\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"an extension without its value", "4;a=\r\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"a quoted value left open", "4;a=\"x\r\nping\r\n0\r\n\r\n", Step::Malformed, ""},
        {"a trailer line without a colon", "4\r\nping\r\n0\r\nX-Sum 1\r\n\r\n", Step::Malformed, "ping"},
        {"a blank before a trailer's colon", "0\r\nX-Sum : 1\r\n\r\n", Step::Malformed, ""},
        {"a trailer line that is only a colon", "0\r\n: 1\r\n\r\n", Step::Malformed, ""},
        {"a control byte in a trailer value", "0\r\nX-Sum: 1\x01\r\n\r\n", Step::Malformed, ""},
        {"an empty trailer value", "0\r\nX-Sum:\r\n\r\n", Step::Done, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server::ChunkedBody whole(16);
        std::string body;
        size_t used = 0;
        const Step step = whole.Take(c.text, &body, &used);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(body, c.body);
        if (step == Step::Done) {
            EXPECT_EQ(c.text.substr(used), c.text.ends_with("NEXT") ? "NEXT" : "");
        }

        server::ChunkedBody bytewise(16);
        std::string body2;
        Step last = Step::More;
        size_t at = 0;
        for (; at < c.text.size() && last == Step::More; ++at) {
            size_t one = 0;
            last = bytewise.Take(std::string_view(c.text).substr(at, 1), &body2, &one);
        }
        EXPECT_EQ(last, c.step);
        EXPECT_EQ(body2, c.body);
        if (step == Step::Done) {
            EXPECT_EQ(at, used);
        }
    }
}

// What a head says of its framing, read as HTTP/1.1 and HTTP/1.0 define it: HTTP/1.1 needs one
// Host, and any request at most one; HTTP/1.0 has no Transfer-Encoding (its readers take the
// body for the next request) and no expectations (its clients send the body without waiting,
// so nothing is to be refused or continued); a method HTTP does not define is not implemented,
// whatever body it announces.
TEST(ScintServerFraming, AHeadIsReadAsItsVersionDefinesIt) {
    struct Case {
        const char* what;
        std::string head;
        int refusal;
        bool expectContinue;
    };
    const std::string line10 = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.0\r\n";
    const std::string line11 = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\n";
    const std::string host = "Host: 127.0.0.1\r\n";
    const Case cases[] = {
        {"HTTP/1.1 with its Host", line11 + host + "Content-Length: 4\r\n\r\n", 0, false},
        {"HTTP/1.1 without Host", line11 + "Content-Length: 4\r\n\r\n", 400, false},
        {"HTTP/1.1 with two Hosts", line11 + host + "Content-Length: 4\r\n" + host + "\r\n", 400, false},
        {"HTTP/1.1 with two Hosts told apart by case", line11 + host + "host: 10.0.0.1\r\n\r\n", 400, false},
        {"HTTP/1.1 with an empty Host", line11 + "Host:\r\n\r\n", 0, false},
        {"HTTP/1.0 without Host", line10 + "Content-Length: 4\r\n\r\n", 0, false},
        {"HTTP/1.0 with two Hosts", line10 + host + host + "\r\n", 400, false},
        {"HTTP/1.0 with Transfer-Encoding", line10 + "Transfer-Encoding: chunked\r\n\r\n", 400, false},
        {"HTTP/1.0 with Transfer-Encoding and a length",
         line10 + "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n", 400, false},
        {"HTTP/1.0 with Expect: 100-continue", line10 + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n", 0, false},
        {"HTTP/1.0 with another expectation", line10 + "Expect: teapot\r\nContent-Length: 4\r\n\r\n", 0, false},
        {"HTTP/1.1 with Expect: 100-continue", line11 + host + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n", 0, true},
        {"HTTP/1.1 with another expectation", line11 + host + "Expect: teapot\r\nContent-Length: 4\r\n\r\n", 417, false},
        {"a method HTTP does not define", "BREW /pot HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\n", 501, false},
        {"a WebDAV method", "PROPFIND / HTTP/1.1\r\n" + host + "\r\n", 501, false},
        {"a method in lower case", "post / HTTP/1.1\r\n" + host + "\r\n", 501, false},
        {"a method defined, not routed", "PUT / HTTP/1.1\r\n" + host + "Content-Length: 4\r\n\r\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const server::RequestHead h = server::ReadHead(c.head);
        EXPECT_EQ(h.refusal, c.refusal) << (h.reason ? h.reason : "");
        EXPECT_EQ(h.expectContinue, c.expectContinue);
    }
}

// Through the server: an HTTP/1.0 request's expectation is neither refused nor continued, its
// body is read as its length says and answered; a method not implemented is told so, and
// its body is never answered as a request of its own.
TEST(ScintServerFraming, HttpOneZeroExpectationsAreIgnoredAndUnknownMethodsNotImplemented) {
    MemoryStore store;
    InProcessServer server(store, server::ServerOptions{});
    ASSERT_GT(server.Port(), 0);
    const std::string inner = EchoRequest("smuggled");
    const std::string line10 = "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.0\r\n"
                               "Content-Type: application/json\r\nConnection: close\r\n";
    struct Case {
        const char* what;
        std::string head, body;
        std::vector<int> statuses;
        const char* answer;
    };
    const Case cases[] = {
        {"HTTP/1.0 expecting 100-continue", line10 + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n", "ping",
         {200}, "{\"result\":[\"ping\"]}"},
        {"HTTP/1.0 expecting something else", line10 + "Expect: teapot\r\nContent-Length: 4\r\n\r\n", "pong",
         {200}, "{\"result\":[\"pong\"]}"},
        {"an unknown method with a body",
         "BREW /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(inner.size()) + "\r\n\r\n",
         inner, {501}, "Method not implemented"},
        {"an unknown method without a body", "BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", {501},
         "Method not implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        // The body follows the head a moment later, as a client that waited for nothing sends it.
        ASSERT_TRUE(SendAll(fd, c.head));
        std::this_thread::sleep_for(milliseconds(200));
        if (!c.body.empty()) SendAll(fd, c.body);
        const std::string answers = ReadToEnd(fd);
        ::close(fd);
        EXPECT_EQ(Statuses(answers), c.statuses) << answers;
        EXPECT_NE(answers.find(c.answer), std::string::npos) << answers;
        EXPECT_EQ(answers.find("smuggled"), std::string::npos) << answers;
        EXPECT_EQ(answers.find("takes no body"), std::string::npos) << answers;
    }
}

// Heads whose body then comes a byte every 100 ms, two connections of each, against a server
// of eight workers: more than it has. The odd lengths and a body no route reads are refused
// at once, before any of the body (they reached a worker, which waited for the body a read at
// a time, or a body announced with Expect: answered "100 Continue" by the library and read on
// the worker); a body the server takes is read by the front, which cuts it off at the
// request's deadline. Meanwhile a real client is answered.
TEST(ScintServerFraming, RequestsWithSlowBodiesHoldNoWorker) {
    MemoryStore store;
    server::ServerOptions options;
    options.httpThreads = 8;
    options.headSeconds = 1;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);

    struct Case {
        const char* what;
        std::string head;
        int status;
        bool continued;  // "100 Continue" comes first
    };
    const std::string body = "Content-Type: application/json\r\n";
    const Case cases[] = {
        {"a signed length", kEchoHead + "Content-Length: +60000\r\n\r\n", 400, false},
        {"60000 in 22 digits", kEchoHead + "Content-Length: 0000000000000000060000\r\n\r\n", 400, false},
        {"the length given twice", kEchoHead + "Content-Length: 60000\r\nContent-Length: 60000\r\n\r\n", 400, false},
        {"two lengths", kEchoHead + "Content-Length: 10\r\nContent-Length: 60000\r\n\r\n", 400, false},
        {"a list of lengths", kEchoHead + "Content-Length: 60000, 60000\r\n\r\n", 400, false},
        {"a length beyond any number", kEchoHead + "Content-Length: 99999999999999999999\r\n\r\n", 413, false},
        {"a negative length", kEchoHead + "Content-Length: -1\r\n\r\n", 400, false},
        {"a large body with Expect and no session",
         kEchoHead + "Expect: 100-continue\r\nContent-Length: 60000000\r\n\r\n", 413, false},
        {"a small body with Expect", kEchoHead + "Expect: 100-continue\r\nContent-Length: 60000\r\n\r\n", 408, true},
        {"a small body", kEchoHead + "Content-Length: 60000\r\n\r\n", 408, false},
        {"a PUT body", Head("PUT", body + "Content-Length: 60000\r\n"), 400, false},
        {"a large PUT body", Head("PUT", body + "Content-Length: 60000000\r\n"), 400, false},
        {"a PATCH body", Head("PATCH", body + "Content-Length: 60000\r\n"), 400, false},
        {"a large DELETE body", Head("DELETE", "Content-Length: 60000000\r\n"), 400, false},
        {"a DELETE body with Expect", Head("DELETE", "Expect: 100-continue\r\nContent-Length: 60000\r\n"), 400,
         false},
        {"a GET body", Head("GET", "Content-Length: 60000\r\n"), 400, false},
    };
    std::vector<HeldGroup> groups;
    for (const Case& c : cases) {
        HeldGroup g;
        g.count = 2;
        g.whole = c.head;
        g.drip = std::string(60000, 'x');
        g.dripEvery = milliseconds(100);
        groups.push_back(g);
    }
    HeldConnections held(server.Port(), groups);
    // Every connection answered at least once before the real client asks.
    QDeadlineTimer deadline(kWaitMs);
    const auto answered = [&] {
        for (size_t g = 0; g < groups.size(); ++g)
            if (held.Figures(g).ended < 2) return false;
        return true;
    };
    while (!answered() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(50));

    auto real = server.NewClient();
    EXPECT_EQ(real->EchoString(QStringLiteral("real")), QStringLiteral("real")) << real->LastError().toStdString();
    EXPECT_FALSE(real->GetNewDatasetFilename().isEmpty()) << real->LastError().toStdString();
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(cases[g].what);
        const HeldFigures f = held.Figures(g);
        EXPECT_GE(f.ended, 2);
        EXPECT_EQ(f.answers.size(), 1u);
        EXPECT_EQ(f.answers.begin()->first, cases[g].status);
        if (cases[g].continued) EXPECT_GE(f.continues, f.ended);
        else EXPECT_EQ(f.continues, 0);
        EXPECT_EQ(f.whole, 0);
    }
}

// Requests another reader could end elsewhere than the front does: one answer, the
// connection closed, and what their body held never answered as a request of its own (a
// proxy would hand that answer to another workstation). Before, a GET's body was taken for
// the next request, any Transfer-Encoding was read as chunked, and a refused chunked body was
// answered as a request.
TEST(ScintServerFraming, ARequestWhoseEndIsAmbiguousGetsOneAnswerAndClosesItsConnection) {
    MemoryStore store;
    InProcessServer server(store, server::ServerOptions{});
    ASSERT_GT(server.Port(), 0);
    const std::string inner = EchoRequest("smuggled");
    const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", inner.size());
    const std::string chunks = std::string(size) + "\r\n" + inner + "\r\n0\r\n\r\n";
    const std::string get = "GET /datasnap/provider/StudyProvider HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"a GET with Transfer-Encoding identity and a length", get + "Transfer-Encoding: identity\r\n" + length + "\r\n" + inner, 400},
        {"a GET with a length", get + length + "\r\n" + inner, 400},
        {"a GET with a chunked body", get + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 400},
        {"both Transfer-Encoding and a length",
         kEchoHead + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + inner, 400},
        {"a length and then Transfer-Encoding",
         kEchoHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + inner, 400},
        {"chunked twice", kEchoHead + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 400},
        {"a list of encodings", kEchoHead + "Transfer-Encoding: identity, chunked\r\n\r\n" + chunks, 400},
        {"a folded length", kEchoHead + "X-Note: a\r\n " + length + "\r\n" + inner, 400},
        {"a line ended by LF alone", kEchoHead + "X-Note: a\n" + length + "\r\n" + inner, 400},
        {"a space before the colon", kEchoHead + "Content-Length : " + std::to_string(inner.size()) + "\r\n\r\n" + inner, 400},
        {"a compressed body", kEchoHead + "Content-Encoding: gzip\r\n" + length + "\r\n" + inner, 415},
        {"an anonymous chunked body", kEchoHead + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 413},
        {"HTTP/1.0 with Transfer-Encoding",
         "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.0\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" + chunks, 400},
        {"no Host", "POST /datasnap/rest/TServerMethods1/EchoString HTTP/1.1\r\nContent-Type: application/json\r\n" +
                        length + "\r\n" + inner, 400},
        {"two Hosts", kEchoHead + "Host: 127.0.0.2\r\n" + length + "\r\n" + inner, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.request));
        const std::string answers = ReadToEnd(fd);
        ::close(fd);
        EXPECT_EQ(Statuses(answers), std::vector<int>{c.status}) << answers;
        EXPECT_EQ(answers.find("smuggled"), std::string::npos) << answers;
    }
}

// A body beyond the small size is taken only from a caller whose session is valid, checked
// before any of it is read: only then is "100 Continue" sent (the library sent it to anyone,
// then refused). A session's chunked body, with extensions and trailer fields, is read by the
// front, and a request sent right behind it is answered next; a malformed one is refused.
TEST(ScintServerFraming, ALargeBodyIsTakenFromASessionOnly) {
    MemoryStore store;
    InProcessServer server(store, server::ServerOptions{});
    ASSERT_GT(server.Port(), 0);
    auto client = server.NewClient();
    ASSERT_TRUE(client->OpenSession()) << client->LastError().toStdString();
    const std::string token = client->Token().toStdString();
    ASSERT_FALSE(token.empty());
    const std::string large(1024 * 1024, 'x');
    const std::string expectLarge = "Expect: 100-continue\r\nContent-Length: " + std::to_string(large.size()) + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        std::string body;  // sent after the first answer
        std::vector<int> statuses;
        const char* error;
    };
    const Case cases[] = {
        {"with a session", kEchoHead + "Authorization: Bearer " + token + "\r\n" + expectLarge + "\r\n", large,
         {100, 413}, "Text too long"},
        {"without a session", kEchoHead + expectLarge + "\r\n", large, {413}, "Request too large"},
        {"with an unknown token",
         kEchoHead + "Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n" + expectLarge + "\r\n", large,
         {413}, "Request too large"},
        {"with a malformed token", kEchoHead + "Authorization: Bearer " + token + "x\r\n" + expectLarge + "\r\n",
         large, {413}, "Request too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, c.head));
        std::string answers = ReadUntil(fd, "\r\n\r\n");
        if (Statuses(answers) == std::vector<int>{100}) {
            ASSERT_TRUE(SendAll(fd, c.body));
            answers += ReadUntil(fd, "\"}");
        } else {
            answers += ReadToEnd(fd);
        }
        ::close(fd);
        EXPECT_EQ(Statuses(answers), c.statuses) << answers;
        EXPECT_NE(answers.find(c.error), std::string::npos) << answers;
    }

    const std::string chunked = kEchoHead + "Authorization: Bearer " + token + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    const int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, chunked + "2;note=x\r\npi\r\n2\r\nng\r\n0\r\nX-Sum: 1\r\n\r\n" + EchoRequest("next") +
                                chunked + "4\r\npingX\r\n"));
    const std::string answers = ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(Statuses(answers), (std::vector<int>{200, 200, 400})) << answers;
    EXPECT_NE(answers.find("{\"result\":[\"ping\"]}"), std::string::npos) << answers;
    EXPECT_NE(answers.find("{\"result\":[\"next\"]}"), std::string::npos) << answers;
}

// The large bodies being read at once are bounded in all (here to three of 4 MB): a session
// holder's connections that announce large bodies and send none hold no more than that, and the
// next is refused with 503 before any of its body (each was held in full, and a few dozen such
// heads ended the server on an allocation that failed); a body read to its end gives its share back.
TEST(ScintServerFraming, LargeBodiesBeingReadAreBoundedInAll) {
    MemoryStore store;
    server::ServerOptions options;
    const size_t size = 4 * 1024 * 1024;
    options.largeBodyBytes = 3 * size;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    auto client = server.NewClient();
    ASSERT_TRUE(client->OpenSession()) << client->LastError().toStdString();
    const std::string head = kEchoHead + "Authorization: Bearer " + client->Token().toStdString() +
                             "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    const std::string body(size, 'x');
    // Taken: "100 Continue" comes once the server has admitted the body.
    const auto admitted = [&](int fd) {
        EXPECT_TRUE(SendAll(fd, head));
        const std::string answer = ReadUntil(fd, "\r\n\r\n");
        EXPECT_EQ(Statuses(answer), std::vector<int>{100}) << answer;
    };
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(Connect(server.Port()));
        ASSERT_GE(held.back(), 0);
        admitted(held.back());
    }
    const int refused = Connect(server.Port());
    ASSERT_GE(refused, 0);
    ASSERT_TRUE(SendAll(refused, head));
    const std::string answer = ReadToEnd(refused);
    ::close(refused);
    EXPECT_EQ(Statuses(answer), std::vector<int>{503}) << answer;
    EXPECT_NE(answer.find("too many large requests"), std::string::npos) << answer;
    // Small requests of anyone are answered meanwhile.
    const int other = Connect(server.Port());
    ASSERT_GE(other, 0);
    ASSERT_TRUE(SendAll(other, EchoRequest("ping")));
    const std::string pong = ReadUntil(other, "\"]}");
    ::close(other);
    EXPECT_EQ(Statuses(pong), std::vector<int>{200}) << pong;

    // One body read to its end (and answered) gives its share back.
    ASSERT_TRUE(SendAll(held.front(), body));
    const std::string done = ReadUntil(held.front(), "\"}");
    EXPECT_EQ(Statuses(done), std::vector<int>{413}) << done;
    const int next = Connect(server.Port());
    ASSERT_GE(next, 0);
    admitted(next);
    held.push_back(next);
    for (const int fd : held) ::close(fd);
}

// A body of 48 MB from a session is held once: read into the request's own buffer and handed
// over (it was read into the connection's buffer and copied into the request's, each grown a
// piece at a time: the server's peak grew by 274 MB for a body of 60 MB).
TEST(ScintServerFraming, ALargeBodyIsHeldOnce) {
    ScintServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    auto client = server.NewClient();
    ASSERT_TRUE(client->OpenSession()) << client->LastError().toStdString();
    const QString token = client->Token();
    const qint64 before = PeakMemory(server.Pid());
    ASSERT_GT(before, 0);
    const size_t size = 48 * 1024 * 1024;
    // A method no one has: the body is refused by the handler without a copy of its own.
    // Laid out before connecting: on a loaded machine building 48 MB can outlast the time
    // the server gives a silent new connection.
    const std::string request = "POST /datasnap/rest/TServerMethods1/NoSuchMethod HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nAuthorization: Bearer " +
                                token.toStdString() + "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                                std::string(size, 'x');
    const int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, request));
    const std::string answer = ReadUntil(fd, "\"}");
    ::close(fd);
    EXPECT_EQ(Statuses(answer), std::vector<int>{404}) << answer;
    const qint64 grown = PeakMemory(server.Pid()) - before;
    EXPECT_LT(grown, qint64(size) * 3 / 2) << grown / (1024 * 1024) << " MB";
}

// Query answers of 8 MB to clients that take a few kilobytes of them a second, more such
// clients than the server has workers: the front writes the replies out, so a real client is
// answered at once (each worker waited to write more, up to 120 s per stall, for hours). The
// replies waiting for clients without a session are bounded in all (here to 8 MB): beyond it,
// the connections whose clients took nothing for longest are closed, so that of the 96 MB of
// replies most are given up (what the system's socket buffers took of each is not counted).
TEST(ScintServerFraming, RepliesToClientsThatReadSlowlyHoldNoWorker) {
    class LargeAnswers : public MemoryStore {
    public:
        ResultSet QueryFree(const Statement&, bool* refused) override {
            *refused = false;
            ResultSet rs;
            rs.columns = {QStringLiteral("text")};
            const QString row(1000, QLatin1Char('r'));
            for (int i = 0; i < 8000; ++i) rs.rows.append(QVariantList{row});
            return rs;
        }
    } store;
    server::ServerOptions options;
    options.httpThreads = 8;
    options.allowFreeSql = true;
    options.replyBytes = 8 * 1024 * 1024;
    InProcessServer server(store, options);
    ASSERT_GT(server.Port(), 0);
    const QByteArray query = StatementBody(Statement{QStringLiteral("select text from anything"), {}});
    const std::string request = "POST /datasnap/provider/StudyProvider HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(query.size()) + "\r\n\r\n" + query.toStdString();
    std::vector<int> slow;
    for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(server.Port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        ASSERT_TRUE(SendAll(fd, request));
        slow.push_back(fd);
    }
    // The replies have begun to come, at least to as many clients as the server has workers.
    QDeadlineTimer begun(kWaitMs);
    for (size_t replying = 0; replying < 8 && !begun.hasExpired();) {
        std::vector<pollfd> fds;
        for (int fd : slow) fds.push_back(pollfd{fd, POLLIN, 0});
        ::poll(fds.data(), nfds_t(fds.size()), 1000);
        replying = size_t(std::count_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents & POLLIN; }));
    }
    std::atomic<bool> stop{false};
    // They take up to 16 kB once a second: the reply moves on, never stalled for long.
    std::thread reader([&] {
        while (!stop) {
            for (int fd : slow) {
                char buf[4096];
                for (int i = 0; i < 4 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
                }
            }
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(milliseconds(100));
        }
    });
    auto real = server.NewClient();
    EXPECT_EQ(real->EchoString(QStringLiteral("real")), QStringLiteral("real")) << real->LastError().toStdString();
    // All replies formed: of the slow clients' connections, at most half are left, beside the
    // real client's.
    QDeadlineTimer deadline(kWaitMs);
    const auto within = [&] {
        const auto counts = server.Server().Connections();
        return counts.open == counts.waiting && counts.open <= 1 + slow.size() / 2;
    };
    while (!within() && !deadline.hasExpired()) std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(within()) << server.Server().Connections().open << " open, " << server.Server().Connections().waiting << " waiting";
    stop = true;
    reader.join();
    for (int fd : slow) ::close(fd);
}

}  // namespace
}  // namespace scint::test
