// What one client, one account or one address may hold of what every caller of the server
// shares: a request cannot name two callers at once.
#include "httpfront.h"
#include "inprocess_server.h"
#include "raw_connection.h"
#include "server_fixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include "testutil.h"

namespace scint::test {
namespace {

using namespace std::chrono;

// ---- one head, one caller ----

// A head with two Authorization fields names two callers: the front would count the request
// against the first one's session while the library ran it as whichever it takes. It is
// refused, however the fields are spelt or ordered, and its connection closed.
TEST(ScintServerShares, ARequestWithTwoAuthorizationsIsRefused) {
    const std::string line = "GET /datasnap/provider/StudyProvider HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        const char* what;
        std::string fields;
        int refusal;
    };
    const Case cases[] = {
        {"one", "Authorization: Bearer a\r\n", 0},
        {"two", "Authorization: Bearer a\r\nAuthorization: Bearer b\r\n", 400},
        {"two spelt apart", "Authorization: Bearer a\r\nauthorization: Bearer b\r\n", 400},
        {"an empty one first", "Authorization:\r\nAuthorization: Bearer b\r\n", 400},
        {"two apart", "Authorization: Bearer a\r\nAccept: */*\r\nAuthorization: Bearer a\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const server::RequestHead head = server::ReadHead(line + c.fields + "\r\n");
        EXPECT_EQ(head.refusal, c.refusal);
    }

    MemoryStore store;
    InProcessServer server(store, server::ServerOptions{});
    ASSERT_GT(server.Port(), 0);
    auto client = server.NewClient();
    ASSERT_TRUE(client->OpenSession()) << client->LastError().toStdString();
    const std::string token = client->Token().toStdString();
    const int fd = Connect(server.Port());
    ASSERT_TRUE(SendAll(fd, line + "Authorization: Bearer " + token + "\r\nAuthorization: Bearer " +
                                std::string(32, '0') + "\r\n\r\n"));
    const std::string answer = ReadToEnd(fd);
    ::close(fd);
    EXPECT_EQ(Statuses(answer), std::vector<int>{400}) << answer;
    EXPECT_NE(answer.find("Authorization given twice"), std::string::npos) << answer;
}

}  // namespace
}  // namespace scint::test
