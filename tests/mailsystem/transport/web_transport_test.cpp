// The web transport against a scripted HTTP server on loopback: each format's request byte for
// byte, text of every kind intact, every class of answer with its outcome and sentence (never a
// token), redirects and TLS.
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

// The text of RFC 2047 encoded words ("=?UTF-8?B?...?=" separated by blanks); other text as it is.
std::string DecodeWords(const std::string& value) {
    if (value.rfind("=?UTF-8?B?", 0) != 0)
        return value;
    std::string out;
    size_t at = 0;
    while (at < value.size()) {
        const size_t start = value.find("=?UTF-8?B?", at);
        if (start == std::string::npos)
            break;
        const size_t end = value.find("?=", start + 10);
        out += QByteArray::fromBase64(
                   QByteArray::fromStdString(value.substr(start + 10, end - start - 10)))
                   .toStdString();
        at = end + 2;
    }
    return out;
}

HttpAnswer Answer(int status, const std::string& reason, const std::string& body = "") {
    HttpAnswer a;
    a.status = status;
    a.reason = reason;
    a.body = body;
    return a;
}
HttpAnswer Redirect(int status, const std::string& reason, const std::string& location) {
    HttpAnswer a = Answer(status, reason);
    a.headers = {{"Location", location}};
    return a;
}
HttpAnswer Act(const std::string& action) {
    HttpAnswer a;
    a.action = action;
    return a;
}
// An answer whose body ends before its announced length.
HttpAnswer Cut(int status, const std::string& reason) {
    HttpAnswer a = Answer(status, reason, "part of it");
    a.action = "cut";
    return a;
}

QJsonObject JsonBody(const std::string& request) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Split(request).body));
    EXPECT_TRUE(document.isObject()) << request;
    return document.object();
}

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

TEST_F(WebTransportTest, TextOfEveryKindArrivesIntact) {
    const struct {
        const char* name;
        std::string text, user;
        std::string expectedText, expectedUser; // UTF-8
    } rows[] = {
        {"quotes and backslashes", "say \"hi\" \\ C:\\path\\ 'x'", "Ann \"The\" \\Archer",
         "say \"hi\" \\ C:\\path\\ 'x'", "Ann \"The\" \\Archer"},
        {"line ends and tabs", "line one\nline two\r\nthree\rfour\tfive", "Ann",
         "line one\nline two\r\nthree\rfour\tfive", "Ann"},
        {"other control characters", std::string("bell\x07 nul-free \x01\x1f\x7f end"), "Ann",
         std::string("bell\x07 nul-free \x01\x1f\x7f end"), "Ann"},
        {"UTF-8 of every length", "Zoë → Ünal 😀 «quoted» \u2028 done", "Zoë Ünal 😀",
         "Zoë → Ünal 😀 «quoted» \u2028 done", "Zoë Ünal 😀"},
        {"windows-1252 bytes", "caf\xe9 \x80 5 \x93quoted\x94 \x81", "Zo\xeb",
         "café € 5 “quoted” \u0081", "Zoë"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (WebFormat format : {WebFormat::Json, WebFormat::Gotify, WebFormat::Ntfy}) {
            SCOPED_TRACE(mail::WebFormatName(format));
            Server().Reset();
            auto transport = Make(WebTransport(Server().Url(), format, kToken));
            ASSERT_TRUE(transport);
            const auto result = transport->Deliver(Page("ann-pager", row.text, row.user));
            ASSERT_EQ(result.outcome, DeliveryOutcome::Sent) << result.detail;
            const std::vector<std::string> requests = Server().Requests();
            ASSERT_EQ(requests.size(), 1u);
            if (format == WebFormat::Ntfy) {
                const Request r = Split(requests[0]);
                EXPECT_EQ(r.body, row.expectedText);
                // A title is one header line: control characters become blanks.
                std::string title = row.expectedUser;
                EXPECT_EQ(DecodeWords(Header(r.head, "Title")), title);
                continue;
            }
            const QJsonObject body = JsonBody(requests[0]);
            const char* textKey = format == WebFormat::Json ? "text" : "message";
            const char* userKey = format == WebFormat::Json ? "user" : "title";
            EXPECT_EQ(body.value(textKey).toString().toStdString(), row.expectedText);
            EXPECT_EQ(body.value(userKey).toString().toStdString(), row.expectedUser);
        }
    }
}

TEST_F(WebTransportTest, EveryAnswerHasItsOutcomeAndASentenceWithoutTheToken) {
    const std::string elsewhere = "http://localhost:" + Port() + "/elsewhere";
    const std::string same = Server().Url() + "/moved";
    const HttpAnswer sameOrigin307 = Redirect(307, "Temporary Redirect", same);
    const struct {
        const char* name;
        std::vector<HttpAnswer> script;
        DeliveryOutcome outcome;
        const char* says; // part of the sentence
        size_t requests;  // how many the server read
    } rows[] = {
        {"200", {Answer(200, "OK", "{\"id\":\"x\"}")}, DeliveryOutcome::Sent, "", 1},
        {"201", {Answer(201, "Created")}, DeliveryOutcome::Sent, "", 1},
        {"204", {Answer(204, "No Content")}, DeliveryOutcome::Sent, "", 1},
        {"400",
         {Answer(400, "Bad Request", "{\"error\":\"invalid topic\"}")},
         DeliveryOutcome::MessageRefused,
         "refused the page: 400 Bad Request ({\"error\":\"invalid topic\"}).",
         1},
        {"401 repeating the token",
         {Answer(401, "Unauthorized", std::string("token ") + kToken + " is unknown")},
         DeliveryOutcome::AuthenticationFailed,
         "refused the token: 401 Unauthorized (token [token] is unknown).",
         1},
        {"403",
         {Answer(403, "Forbidden")},
         DeliveryOutcome::AuthenticationFailed,
         "refused the token: 403 Forbidden.",
         1},
        {"404",
         {Answer(404, "Not Found", "no such hook")},
         DeliveryOutcome::MessageRefused,
         "refused the page: 404 Not Found (no such hook).",
         1},
        {"429",
         {Answer(429, "Too Many Requests")},
         DeliveryOutcome::MessageRefused,
         "refused the page: 429 Too Many Requests.",
         1},
        {"500",
         {Answer(500, "Internal Server Error", "boom\nat line 3")},
         DeliveryOutcome::ServerFailed,
         "failed: 500 Internal Server Error (boom at line 3).",
         1},
        {"503",
         {Answer(503, "Service Unavailable")},
         DeliveryOutcome::ServerFailed,
         "failed: 503 Service Unavailable.",
         1},
        {"silent after taking the request",
         {Act("silent")},
         DeliveryOutcome::TimedOut,
         "did not answer within 1.5 s.",
         1},
        {"dropped after taking the request",
         {Act("drop")},
         DeliveryOutcome::ConnectionFailed,
         "closed the connection without answering",
         1},
        {"200 cut short", {Cut(200, "OK")}, DeliveryOutcome::Sent, "", 1},
        {"500 cut short",
         {Cut(500, "Internal Server Error")},
         DeliveryOutcome::ConnectionFailed,
         "the server's answer was cut short",
         1},
        {"dropped before reading",
         {Act("drop-before")},
         DeliveryOutcome::ConnectionFailed,
         "The page could not be sent to http://127.0.0.1:",
         0},
        {"redirect to another host",
         {Redirect(307, "Temporary Redirect", elsewhere)},
         DeliveryOutcome::Failed,
         "a redirect to http://localhost:",
         1},
        {"redirect to TLS on the same host",
         {Redirect(308, "Permanent Redirect", "https://127.0.0.1:" + Port() + "/")},
         DeliveryOutcome::Failed,
         "a redirect to https://127.0.0.1:",
         1},
        {"redirect that would turn the page into a GET",
         {Redirect(302, "Found", same)},
         DeliveryOutcome::Failed,
         "302 Found, a redirect within the server",
         1},
        {"redirect within the server", {sameOrigin307}, DeliveryOutcome::Sent, "", 2},
        {"redirects without end",
         {sameOrigin307, sameOrigin307, sameOrigin307, sameOrigin307, sameOrigin307},
         DeliveryOutcome::Failed,
         "307 Temporary Redirect, a redirect within the server",
         4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Server().Reset();
        Server().Script(row.script);
        auto transport = Make(WebTransport(Server().Url() + "/hook", WebFormat::Json, kToken),
                              mail::CurrentTransportLimits());
        ASSERT_TRUE(transport);
        const auto result = transport->Deliver(Page("ops", "02:00-03:00 Budget review"));
        EXPECT_EQ(result.outcome, row.outcome) << result.detail;
        EXPECT_NE(result.detail.find(row.says), std::string::npos) << result.detail;
        EXPECT_EQ(result.detail.find(kToken), std::string::npos) << result.detail;
        const std::vector<std::string> requests = Server().Requests();
        EXPECT_EQ(requests.size(), row.requests);
        // A redirect is followed only within the server, and only there with the token.
        for (size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].rfind("POST /moved HTTP/1.1\r\n", 0), 0u) << requests[i];
            EXPECT_EQ(Header(Split(requests[i]).head, "Authorization"),
                      std::string("Bearer ") + kToken);
            EXPECT_EQ(Split(requests[i]).body, Split(requests[0]).body);
        }
    }
}

TEST_F(WebTransportTest, ARefusedConnectionFailsAtOnceWithItsCause) {
    testing_support::RefusingPort refusing;
    ASSERT_GT(refusing.Port(), 0);
    auto transport = Make(WebTransport("http://127.0.0.1:" + std::to_string(refusing.Port()),
                                       WebFormat::Ntfy, kToken));
    ASSERT_TRUE(transport);
    const auto result = transport->Deliver(Page("ann-pager", "x"));
    EXPECT_EQ(result.outcome, DeliveryOutcome::ConnectionFailed);
    EXPECT_NE(result.detail.find("the server cannot be reached"), std::string::npos)
        << result.detail;
    EXPECT_EQ(result.detail.find("ann-pager"), std::string::npos) << "the topic stays unsaid";
}

TEST_F(WebTransportTest, EveryAttemptOfOnePageCarriesOneKeyAndOthersAFreshOne) {
    auto transport = Make(WebTransport(Server().Url(), WebFormat::Json, kToken));
    ASSERT_TRUE(transport);
    const std::string id = "4f1c2a0e9b8d7c6b5a4f3e2d1c0b9a88";
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(transport->Deliver(Page("ops", "x", "Ann", 0, id)).ok());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(transport->Deliver(Page("ops", "x", "Ann")).ok());
    const std::vector<std::string> r = Server().Requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], r[1]) << "a second attempt repeats the first byte for byte";
    EXPECT_EQ(Header(Split(r[0]).head, "X-Idempotency-Key"), id);
    EXPECT_EQ(JsonBody(r[0]).value("id").toString().toStdString(), id);
    const std::string fresh1 = Header(Split(r[2]).head, "X-Idempotency-Key");
    const std::string fresh2 = Header(Split(r[3]).head, "X-Idempotency-Key");
    EXPECT_NE(fresh1, fresh2);
    EXPECT_TRUE(mail::IsValidPageId(fresh1) && fresh1.size() == 32) << fresh1;
    EXPECT_EQ(JsonBody(r[2]).value("id").toString().toStdString(), fresh1);
}

TEST_F(WebTransportTest, OnePagerEntryPerRequest) {
    auto transport = Make(WebTransport(Server().Url(), WebFormat::Ntfy));
    ASSERT_TRUE(transport);
    OutgoingMessage two = Page("ann-pager", "x");
    two.recipients.push_back({OutgoingRecipient::Kind::Cc, "Bob", "bob-pager"});
    EXPECT_EQ(transport->Deliver(two).outcome, DeliveryOutcome::TooManyRecipients);
    OutgoingMessage none = Page("ann-pager", "x");
    none.recipients.clear();
    EXPECT_EQ(transport->Deliver(none).outcome, DeliveryOutcome::InvalidMessage);
    OutgoingMessage badId = Page("ann-pager", "x", "", 0, "no spaces allowed");
    EXPECT_EQ(transport->Deliver(badId).outcome, DeliveryOutcome::InvalidMessage);
    OutgoingMessage badTopic = Page("ann pager", "x");
    EXPECT_EQ(transport->Deliver(badTopic).outcome, DeliveryOutcome::InvalidRecipient);
    EXPECT_TRUE(Server().Requests().empty());
}

// --- TLS ----------------------------------------------------------------------------------------

namespace {

class WebTransportTls : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_keys = std::make_unique<testing_support::TempDir>();
        s_certificate = testing_support::MakeCertificate(*s_keys);
        if (s_certificate.ok)
            s_server =
                std::make_unique<HttpScriptServer>(s_certificate.certFile, s_certificate.keyFile);
    }
    static void TearDownTestSuite() {
        s_server.reset();
        s_keys.reset();
    }
    void SetUp() override {
        if (!s_certificate.ok)
            GTEST_SKIP() << "openssl cannot make a test certificate here";
        ASSERT_TRUE(s_server->Started());
        s_server->Reset();
    }
    static std::unique_ptr<testing_support::TempDir> s_keys;
    static testing_support::TestCertificate s_certificate;
    static std::unique_ptr<HttpScriptServer> s_server;
};
std::unique_ptr<testing_support::TempDir> WebTransportTls::s_keys;
testing_support::TestCertificate WebTransportTls::s_certificate;
std::unique_ptr<HttpScriptServer> WebTransportTls::s_server;

} // namespace

TEST_F(WebTransportTls, SendsOnlyToATrustedCertificate) {
    const TransportConfig config = WebTransport(s_server->Url(), WebFormat::Gotify, kToken);
    auto untrusting = Make(config);
    ASSERT_TRUE(untrusting);
    const auto refused = untrusting->Deliver(Page("ann", "x"));
    EXPECT_EQ(refused.outcome, DeliveryOutcome::TlsFailed) << refused.detail;
    EXPECT_NE(refused.detail.find("certificate"), std::string::npos) << refused.detail;
    EXPECT_TRUE(s_server->Requests().empty()) << "nothing, token least of all, before trust";

    mail::TransportLimits limits;
    limits.caFile = s_certificate.certFile;
    auto trusting = Make(config, limits);
    ASSERT_TRUE(trusting);
    const auto sent = trusting->Deliver(Page("ann", "x"));
    EXPECT_EQ(sent.outcome, DeliveryOutcome::Sent) << sent.detail;
    ASSERT_EQ(s_server->Requests().size(), 1u);
    EXPECT_EQ(Header(Split(s_server->Requests()[0]).head, "X-Gotify-Key"), kToken);
}
