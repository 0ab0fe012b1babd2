// The web transport against a scripted HTTP server on loopback: each format's request byte for
// byte, text of every kind intact, every class of answer with its outcome and sentence (never a
// token), redirects, TLS, and the settings and delivery addresses each format takes.
#include "core/Clock.h"
#include "mailsystem/transport/Transport.h"
#include "mailsystem/transport/WebRequest.h"
#include "support/HttpTestServer.h"
#include "support/SmtpTestServer.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

using mail::DeliveryOutcome;
using mail::OutgoingMessage;
using mail::OutgoingRecipient;
using mail::TransportConfig;
using mail::WebFormat;
using testing_support::HttpAnswer;
using testing_support::HttpScriptServer;
using testing_support::ScopedTimeZone;
using testing_support::WebTransport;

namespace {

const char* const kToken = "tk_s3cret-Token.0123";

OutgoingMessage Page(const std::string& destination, const std::string& text,
                     const std::string& user = "", int64_t reminderTime = 0,
                     const std::string& pageId = "") {
    OutgoingMessage m;
    m.recipients.push_back({OutgoingRecipient::Kind::To, "Ann Archer (Pager)", destination});
    m.body = text;
    m.originatorName = user;
    m.reminderTime = reminderTime;
    m.pageId = pageId;
    return m;
}

std::unique_ptr<mail::Transport> Make(const TransportConfig& config,
                                      mail::TransportLimits limits = {}) {
    std::string error;
    auto t = mail::Transport::Create(config, "", limits, error);
    EXPECT_TRUE(t) << error;
    return t;
}

struct Request {
    std::string head, body;
};
Request Split(const std::string& raw) {
    const size_t blank = raw.find("\r\n\r\n");
    if (blank == std::string::npos)
        return {raw, ""};
    return {raw.substr(0, blank + 2), raw.substr(blank + 4)};
}

// The value of the header `name` in a request's head; empty when it has none.
std::string Header(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

// One scripted server for the whole program; each test starts with no requests and no script.
class WebTransportTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_server = std::make_unique<HttpScriptServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_server->Started());
        s_server->Reset();
        // Silence ends an attempt after 1.5 s instead of production's 10 s and 30 s.
        setenv("ORVANE_TEST_SMTP_TIMEOUT_MS", "1500", 1);
        Clock::Freeze(CTime(2026, 3, 2, 9, 0, 0));
    }
    void TearDown() override { unsetenv("ORVANE_TEST_SMTP_TIMEOUT_MS"); }

    static HttpScriptServer& Server() { return *s_server; }
    static std::string Port() { return std::to_string(s_server->Port()); }

    ScopedTimeZone zone{"America/New_York"};
    static std::unique_ptr<HttpScriptServer> s_server;
};
std::unique_ptr<HttpScriptServer> WebTransportTest::s_server;

} // namespace

TEST_F(WebTransportTest, EachFormatSendsItsRequestByteForByte) {
    const int64_t reminder = CTime(2026, 3, 2, 9, 1, 0).GetTime();
    const std::string text = "02:00-03:00 Budget review";
    const std::string id = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        WebFormat format;
        const char* path; // appended to the server's URL in the profile
        const char* token;
        const char* destination;
        const char* user;
        std::string head; // without Content-Length; "{PORT}" stands for the server's port
        std::string body;
    } rows[] = {
        {"json with a token", WebFormat::Json, "/hooks/orvane", kToken, "5550101@pager.example.org",
         "Ann Archer",
         "POST /hooks/orvane HTTP/1.1\r\n"
         "Host: 127.0.0.1:{PORT}\r\n"
         "User-Agent: Orvane\r\n"
         "Accept: */*\r\n"
         "Content-Type: application/json\r\n"
         "Authorization: Bearer tk_s3cret-Token.0123\r\n"
         "X-Idempotency-Key: 0123456789abcdef0123456789abcdef\r\n",
         "{\"to\":\"5550101@pager.example.org\",\"text\":\"02:00-03:00 Budget review\","
         "\"page_time\":\"2026-03-02T09:00:00-05:00\",\"reminder_time\":\"2026-03-02T09:01:00-05:"
         "00\","
         "\"user\":\"Ann Archer\",\"id\":\"0123456789abcdef0123456789abcdef\"}"},
        {"json without a token, user or reminder", WebFormat::Json, "", "", "ops", "",
         "POST / HTTP/1.1\r\n"
         "Host: 127.0.0.1:{PORT}\r\n"
         "User-Agent: Orvane\r\n"
         "Accept: */*\r\n"
         "Content-Type: application/json\r\n"
         "X-Idempotency-Key: 0123456789abcdef0123456789abcdef\r\n",
         "{\"to\":\"ops\",\"text\":\"02:00-03:00 Budget review\","
         "\"page_time\":\"2026-03-02T09:00:00-05:00\",\"reminder_time\":null,"
         "\"user\":null,\"id\":\"0123456789abcdef0123456789abcdef\"}"},
        {"ntfy", WebFormat::Ntfy, "/", kToken, "ann-pager", "Ann Archer",
         "POST /ann-pager HTTP/1.1\r\n"
         "Host: 127.0.0.1:{PORT}\r\n"
         "User-Agent: Orvane\r\n"
         "Accept: */*\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Title: Ann Archer\r\n"
         "Priority: high\r\n"
         "Authorization: Bearer tk_s3cret-Token.0123\r\n"
         "X-Idempotency-Key: 0123456789abcdef0123456789abcdef\r\n",
         "02:00-03:00 Budget review"},
        {"ntfy under a path, topic prefixed", WebFormat::Ntfy, "/ntfy", "", "ntfy:ann_pager", "",
         "POST /ntfy/ann_pager HTTP/1.1\r\n"
         "Host: 127.0.0.1:{PORT}\r\n"
         "User-Agent: Orvane\r\n"
         "Accept: */*\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Title: Orvane\r\n"
         "Priority: high\r\n"
         "X-Idempotency-Key: 0123456789abcdef0123456789abcdef\r\n",
         "02:00-03:00 Budget review"},
        {"gotify with the profile's token", WebFormat::Gotify, "", kToken, "anything", "Ann Archer",
         "POST /message HTTP/1.1\r\n"
         "Host: 127.0.0.1:{PORT}\r\n"
         "User-Agent: Orvane\r\n"
         "Accept: */*\r\n"
         "Content-Type: application/json\r\n"
         "X-Gotify-Key: tk_s3cret-Token.0123\r\n"
         "X-Idempotency-Key: 0123456789abcdef0123456789abcdef\r\n",
         "{\"title\":\"Ann Archer\",\"message\":\"02:00-03:00 Budget review\",\"priority\":8}"},
        {"gotify with the entry's own token", WebFormat::Gotify, "/gotify/", kToken,
         "gotify:AppToken.Ann", "Ann Archer",
         "POST /gotify/message HTTP/1.1\r\n"
         "Host: 127.0.0.1:{PORT}\r\n"
         "User-Agent: Orvane\r\n"
         "Accept: */*\r\n"
         "Content-Type: application/json\r\n"
         "X-Gotify-Key: AppToken.Ann\r\n"
         "X-Idempotency-Key: 0123456789abcdef0123456789abcdef\r\n",
         "{\"title\":\"Ann Archer\",\"message\":\"02:00-03:00 Budget review\",\"priority\":8}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Server().Reset();
        auto transport = Make(WebTransport(Server().Url() + row.path, row.format, row.token));
        ASSERT_TRUE(transport);
        const mail::DeliveryResult result =
            transport->Deliver(Page(row.destination, text, row.user, *row.user ? reminder : 0, id));
        EXPECT_EQ(result.outcome, DeliveryOutcome::Sent) << result.detail;
        const std::vector<std::string> requests = Server().Requests();
        ASSERT_EQ(requests.size(), 1u);
        std::string expected =
            row.head + "Content-Length: " + std::to_string(row.body.size()) + "\r\n\r\n" + row.body;
        expected.replace(expected.find("{PORT}"), 6, Port());
        EXPECT_EQ(requests[0], expected);
    }
}
