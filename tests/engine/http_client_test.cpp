// Tests of TagHTTP against the scriptable test server on 127.0.0.1.
#include "engine/http_client.h"

#include <chrono>
#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/file_body_sink.h"
#include "engine/tls_session.h"
#include "links/file_io.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_http_server.h"

namespace pellix {
namespace {

using namespace std::chrono_literals;
using test::TReceivedRequest;
using test::TServerOptions;
using test::TTempFolder;
using test::TTestHttpServer;

// Records every event as text, in order.
struct TEventLog {
    std::vector<std::string> events;
    std::vector<int> percents;

    void Attach(TagHTTP& http)
    {
        http.OnOpen = [this](TagHTTP&) { events.push_back("open"); };
        http.OnHostFound = [this](TagHTTP&) { events.push_back("host"); };
        http.OnConnected = [this](TagHTTP&) { events.push_back("connected"); };
        http.OnClosing = [this](TagHTTP&) { events.push_back("closing"); };
        http.OnClosed = [this](TagHTTP&) { events.push_back("closed"); };
        http.OnError = [this](TagHTTP&, const std::string& message) { events.push_back("error:" + message); };
        http.OnProgress = [this](TagHTTP&, int percent, std::int64_t) { percents.push_back(percent); };
    }
    bool Has(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

// A resolver that maps every name to 127.0.0.1 without asking DNS.
int LoopbackResolver(const std::string&, std::vector<sockaddr_storage>& addresses)
{
    sockaddr_storage address{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addresses.push_back(address);
    return 0;
}

// A resolver that never answers until released (the released flag outlives the test).
struct TStalledResolver {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    TResolver Resolver() const
    {
        std::shared_future<void> wait = released;
        return [wait](const std::string&, std::vector<sockaddr_storage>&) {
            wait.wait();
            return 11001;
        };
    }
    ~TStalledResolver() { release->set_value(); }
};

class TagHTTPTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        http.SetTimeOutMs(5000ms);
        log.Attach(http);
    }

    TTestHttpServer server;
    TagHTTP http;
    TEventLog log;
};

TEST(TagHTTPRequestTest, RequestLinesByteForByte)
{
    struct TCase {
        const char* name;
        const char* proxy;
        const char* url;
        const char* expectedStart; // request line and Host line
    };
    const TCase cases[] = {
        {"port and path, direct", "", "http://www.example.com:8080/a/b.html",
         "GET /a/b.html HTTP/1.0\r\nHost: www.example.com:8080\r\n"},
        {"port and path, proxy", "proxy.local:3128", "http://www.example.com:8080/a/b.html",
         "GET http://www.example.com:8080/a/b.html HTTP/1.0\r\nHost: www.example.com:8080\r\n"},
        {"no path, direct", "", "http://www.example.com", "GET / HTTP/1.0\r\nHost: www.example.com\r\n"},
        {"no path, proxy", "proxy.local:3128", "http://www.example.com",
         "GET http://www.example.com/ HTTP/1.0\r\nHost: www.example.com\r\n"},
        {"scheme in capitals", "", "HTTP://Example.com/x", "GET /x HTTP/1.0\r\nHost: Example.com\r\n"},
        {"query without path", "", "http://example.com?q=1", "GET /?q=1 HTTP/1.0\r\nHost: example.com\r\n"},
        {"blank and fragment", "", "http://example.com/a b.html#top",
         "GET /a%20b.html HTTP/1.0\r\nHost: example.com\r\n"},
        {"https through proxy is tunnelled", "proxy.local:3128", "https://example.com/s",
         "GET /s HTTP/1.0\r\nHost: example.com\r\n"},
    };
    for (const bool persistent : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (persistent ? ", persistent" : ", one connection per request"));
            TagHTTP http;
            http.SetPersistent(persistent);
            http.SetProxy(c.proxy);
            http.SetURL(c.url);
            std::string expected = c.expectedStart;
            if (persistent)
                expected.replace(expected.find("HTTP/1.0"), 8, "HTTP/1.1");
            std::string request = http.BuildRequest("GET", false, {}, {});
            EXPECT_EQ(request.substr(0, expected.size()), expected);
            EXPECT_EQ(http.ServerText(), std::string(*c.proxy ? c.proxy : http.URLServer()));
        }
    }
}

TEST(TagHTTPRequestTest, OptionalLinesInOrder)
{
    TagHTTP http;
    http.SetPersistent(false);
    http.SetProxy("proxy.local:3128");
    http.SetURL("http://example.com/f.zip");
    http.SetProxyUserName("proxy user");
    http.SetProxyPassword("pw");
    http.SetUserAgent("Pellix/1.0");
    http.SetRange(4999);
    http.SetIfModifiedSince("Sat, 29 Oct 1994 19:43:31 GMT");
    EXPECT_EQ(http.BuildRequest("HEAD", true, "Aladdin", "open sesame"),
              "HEAD http://example.com/f.zip HTTP/1.0\r\n"
              "Host: example.com\r\n"
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
              "Proxy-Authorization: Basic cHJveHkgdXNlcjpwdw==\r\n"
              "Accept: */*\r\n"
              "User-Agent: Pellix/1.0\r\n"
              "Range:Bytes=4999-\r\n"
              "If-Modified-Since: Sat, 29 Oct 1994 19:43:31 GMT\r\n"
              "Connection: close\r\n\r\n");
    // A persistent client asks for HTTP/1.1 and says so for proxies that speak 1.0.
    http.SetPersistent(true);
    const std::string persistent = http.BuildRequest("HEAD", true, "Aladdin", "open sesame");
    EXPECT_TRUE(persistent.starts_with("HEAD http://example.com/f.zip HTTP/1.1\r\n"));
    EXPECT_TRUE(persistent.ends_with("GMT\r\nConnection: keep-alive\r\n\r\n"));

    // Direct: no proxy credentials leave the machine, and header values cannot add lines.
    TagHTTP direct;
    direct.SetURL("http://example.com/");
    direct.SetProxyUserName("proxy user");
    direct.SetUserAgent("evil\r\nX-Injected: 1");
    std::string request = direct.BuildRequest("GET", false, {}, {});
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos);
    EXPECT_NE(request.find("User-Agent: evilX-Injected: 1\r\n"), std::string::npos);
}

TEST(TagHTTPRequestTest, Base64PaddingForEveryRemainder)
{
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("f"), "Zg==");
    EXPECT_EQ(Base64Encode("fo"), "Zm8=");
    EXPECT_EQ(Base64Encode("foo"), "Zm9v");
    EXPECT_EQ(Base64Encode("\xff\xfe"), "//4=");
}

TEST(TagHTTPRequestTest, UrlAndProxySettersRefuseBadValues)
{
    for (const char* url : {"ftp://example.com/", "mailto:me@example.com", "", "http:/example.com",
                            "example.com/a", "http://example.com/a\r\nX: 1"}) {
        SCOPED_TRACE(url);
        TagHTTP http;
        std::string reported;
        http.OnError = [&](TagHTTP&, const std::string& message) { reported = message; };
        try {
            http.SetURL(url);
            ADD_FAILURE() << "accepted";
        } catch (const ESocketError& error) {
            EXPECT_STREQ(error.what(), "Invalid URL");
            EXPECT_EQ(error.Code(), 57007);
        }
        EXPECT_EQ(reported, "Invalid URL");
    }
    TagHTTP http;
    EXPECT_NO_THROW(http.SetURL("https://example.com/"));
    EXPECT_THROW(http.SetProxy("proxyhost"), ESocketError);
}

TEST(TagHTTPRequestTest, ErrorCodesMapToTheTableTexts)
{
    EXPECT_EQ(SocketErrorMessage(SocketErrorCode(ECONNREFUSED)), "[10061] Connection refused");
    EXPECT_EQ(SocketErrorMessage(SocketErrorCode(ECONNRESET)), "[10054] Connection reset by peer");
    EXPECT_EQ(SocketErrorMessage(SocketErrorCode(ETIMEDOUT)), "[10060] Connection timed out");
    EXPECT_EQ(SocketErrorMessage(SocketErrorCode(EHOSTUNREACH)), "[10065] No Route to Host");
    EXPECT_EQ(SocketErrorMessage(SocketErrorCode(ENETUNREACH)), "[10051] Network is unreachable");
    EXPECT_EQ(SocketErrorMessage(ResolverErrorCode(EAI_NONAME, 0)), "[11001] Host not found");
    EXPECT_EQ(SocketErrorMessage(ResolverErrorCode(EAI_AGAIN, 0)), "[11002] Non-Authoritative Host not found");
    EXPECT_EQ(SocketErrorMessage(57008), "You have to connect to the server first");
    EXPECT_EQ(SocketErrorMessage(12345), "Error #12345");
}

TEST_F(TagHTTPTest, GetAndHeadOverLoopback)
{
    server.Route("/a/b.html")
        .Header("Content-Type", "text/html")
        .Header("X-Folded", "first")
        .Header(" ", "second")
        .Body("<html>hello</html>");
    http.SetURL(server.Url("/a/b.html"));

    EXPECT_EQ(http.Head(), 200);
    EXPECT_EQ(http.Body().Size(), 0);
    EXPECT_EQ(http.Header("content-type"), "text/html");
    EXPECT_EQ(http.Header("X-Folded:"), "first : second");
    EXPECT_EQ(http.Header("Missing"), "");
    EXPECT_EQ(http.Headers().back(), "");

    EXPECT_EQ(http.Get(), 200);
    EXPECT_EQ(http.Body().Data(), "<html>hello</html>");
    EXPECT_EQ(log.percents.back(), 100);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].lines[0], "HEAD /a/b.html HTTP/1.1");
    EXPECT_EQ(requests[1].head, http.BuildRequest("GET", false, {}, {}));
    EXPECT_EQ(requests[1].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(log.events.front(), "open");
    EXPECT_TRUE(log.Has("connected"));
}

TEST_F(TagHTTPTest, CredentialsReachTheServer)
{
    server.Route("/private").Body("secret");
    http.SetURL(server.Url("/private"));
    EXPECT_EQ(http.Get("Aladdin", "open sesame"), 200);
    EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST_F(TagHTTPTest, ProxyGetsTheWholeUrl)
{
    // The test server stands in for the proxy: it answers the absolute target.
    server.Route("http://www.example.com:8080/a/b.html").Body("via proxy");
    http.SetProxy("127.0.0.1:" + std::to_string(server.Port()));
    http.SetURL("http://www.example.com:8080/a/b.html");
    http.SetProxyUserName("u");
    http.SetProxyPassword("p");
    EXPECT_EQ(http.Get(), 200);
    EXPECT_EQ(http.Body().Data(), "via proxy");
    TReceivedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.lines[0], "GET http://www.example.com:8080/a/b.html HTTP/1.1");
    EXPECT_EQ(request.Header("Host"), "www.example.com:8080");
    EXPECT_EQ(request.Header("Proxy-Authorization"), "Basic dTpw");
}

TEST_F(TagHTTPTest, ChunkedBodyAnyCaseWithExtensions)
{
    std::string body;
    for (int i = 0; i < 5000; ++i)
        body += static_cast<char>('a' + i % 26);
    struct TCase {
        const char* encoding;
        std::size_t chunk;
        const char* extension;
    };
    for (const TCase& c : {TCase{"chunked", 7, ""}, TCase{"Chunked", 1000, ""}, TCase{"CHUNKED", 4096, ""},
                           TCase{"chunked", 333, ";name=value"}, TCase{"gzip, chunked", 0, ""}}) {
        SCOPED_TRACE(std::string(c.encoding) + c.extension);
        server.Route("/c").Header("Transfer-Encoding", c.encoding).Body(body).Chunked(c.chunk, c.extension);
        http.SetURL(server.Url("/c"));
        EXPECT_EQ(http.Get(), 200);
        EXPECT_EQ(http.Body().Data(), body);
        server.SetRoute("/c", {});
    }
}

TEST_F(TagHTTPTest, BodyWithoutLengthReadsUntilCloseWithUnknownPercent)
{
    std::string body(200000, 'x');
    server.Route("/n").Body(body).NoLength();
    http.SetURL(server.Url("/n"));
    EXPECT_EQ(http.Get(), 200);
    EXPECT_EQ(http.Body().Size(), 200000);
    ASSERT_FALSE(log.percents.empty());
    EXPECT_EQ(log.percents.back(), -1);
    EXPECT_TRUE(log.Has("closed"));
}

TEST_F(TagHTTPTest, BodyCutShortIsAnErrorNotASuccess)
{
    server.Route("/len").Body(std::string(10000, 'l')).CutAfter(4000);
    server.Route("/chunks").Body(std::string(10000, 'c')).Chunked(3000).CutAfter(5000);
    for (const char* target : {"/len", "/chunks"}) {
        SCOPED_TRACE(target);
        http.SetURL(server.Url(target));
        try {
            http.Get();
            ADD_FAILURE() << "no error";
        } catch (const ESocketError& error) {
            EXPECT_NE(std::string(error.what()).find("Connection closed before the body was complete"),
                      std::string::npos);
        }
        EXPECT_GT(http.Body().Size(), 0); // what came is kept for a resume
    }
}

TEST_F(TagHTTPTest, ConnectionRefusedAndUnknownHost)
{
    int port = server.Port();
    server.Stop();
    http.SetURL("http://127.0.0.1:" + std::to_string(port) + "/");
    try {
        http.Get();
        ADD_FAILURE();
    } catch (const ESocketError& error) {
        EXPECT_EQ(error.Code(), 10061);
        EXPECT_STREQ(error.what(), "[10061] Connection refused");
    }
    EXPECT_TRUE(log.Has("error:[10061] Connection refused"));

    http.SetResolver([](const std::string&, std::vector<sockaddr_storage>&) { return 11001; });
    http.SetURL("http://no.such.host.invalid/");
    EXPECT_THROW(
        {
            try {
                http.Head();
            } catch (const ESocketError& error) {
                EXPECT_STREQ(error.what(), "[11001] Host not found");
                throw;
            }
        },
        ESocketError);
}

TEST_F(TagHTTPTest, ResetClosesTheSocketBeforeTheErrorIsRaised)
{
    server.Route("/r").Reset();
    http.SetURL(server.Url("/r"));
    std::vector<std::string> seenAtCatch;
    try {
        http.Get();
        ADD_FAILURE();
    } catch (const ESocketError& error) {
        EXPECT_EQ(error.Code(), 10054);
        seenAtCatch = log.events;
    }
    auto error = std::find(seenAtCatch.begin(), seenAtCatch.end(), "error:[10054] Connection reset by peer");
    ASSERT_NE(error, seenAtCatch.end());
    EXPECT_NE(std::find(error, seenAtCatch.end(), "closed"), seenAtCatch.end());
}

// A listener whose backlog is full: further connection attempts get no answer.
class TBlackHole {
public:
    TBlackHole()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 0);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(fd);
        }
    }
    ~TBlackHole()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listen);
    }
    int port = 0;

private:
    int m_listen = -1;
    std::vector<int> m_fillers;
};

TEST_F(TagHTTPTest, EveryWaitTimesOutThroughOnError)
{
    TStalledResolver stalled;
    TBlackHole blackHole;
    server.Route("/silent").NeverAnswer();
    server.Route("/stalls").Body(std::string(100000, 's')).Slow(1000, 10s);
    struct TCase {
        const char* name;
        std::string url;
        bool stallLookUp;
    };
    const TCase cases[] = {
        {"look-up", "http://stalled.example/", true},
        {"connect", "http://127.0.0.1:" + std::to_string(blackHole.port) + "/", false},
        {"headers", server.Url("/silent"), false},
        {"body", server.Url("/stalls"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TagHTTP client;
        TEventLog events;
        events.Attach(client);
        client.SetTimeOutMs(200ms);
        if (c.stallLookUp)
            client.SetResolver(stalled.Resolver());
        client.SetURL(c.url);
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> seenAtCatch;
        EXPECT_THROW(
            {
                try {
                    client.Get();
                } catch (const ETimedOutError&) {
                    seenAtCatch = events.events;
                    throw;
                }
            },
            ETimedOutError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_NE(std::find(seenAtCatch.begin(), seenAtCatch.end(), "error:Operation timed out"), seenAtCatch.end());
    }
}

TEST_F(TagHTTPTest, CancelFromAnotherThreadEndsAStalledWaitAtOnce)
{
    TStalledResolver stalled;
    server.Route("/silent").NeverAnswer();
    server.Route("/stalls").Body(std::string(100000, 's')).Slow(1000, 10s);
    for (const char* target : {"lookup", "/silent", "/stalls"}) {
        SCOPED_TRACE(target);
        TagHTTP client;
        client.SetTimeOutMs(10s);
        std::atomic<bool> errorReported{false};
        client.OnError = [&](TagHTTP&, const std::string& message) {
            if (message == "Operation has been canceled")
                errorReported = true;
        };
        std::promise<void> waiting;
        bool lookUp = std::string(target) == "lookup";
        if (lookUp) {
            client.SetResolver(stalled.Resolver());
            client.SetURL("http://stalled.example/");
            client.OnOpen = [&](TagHTTP&) { waiting.set_value(); };
        } else {
            client.SetURL(server.Url(target));
            client.OnProgress = [&, done = false](TagHTTP&, int, std::int64_t bytes) mutable {
                // (0, 0) after the request went out: the client now waits for the reply.
                if (bytes == 0 && !done) {
                    done = true;
                    waiting.set_value();
                }
            };
        }
        std::chrono::steady_clock::time_point canceledAt;
        std::thread canceller([&, ready = waiting.get_future()]() mutable {
            ready.wait();
            if (!lookUp)
                server.WaitForRequests(1, 5s); // the request has reached the server
            canceledAt = std::chrono::steady_clock::now();
            client.Cancel();
        });
        EXPECT_THROW(client.Get(), ECanceledError);
        auto endedAt = std::chrono::steady_clock::now();
        canceller.join();
        EXPECT_LT(endedAt - canceledAt, 100ms);
        EXPECT_TRUE(errorReported.load());
        server.SetRoute("/silent", [] { test::TRoute r; r.mode = test::TReplyMode::NeverAnswer; return r; }());
    }
}

TEST_F(TagHTTPTest, ResumeKeepsTheFirstRangeBytesOfTheFile)
{
    TTempFolder folder;
    std::filesystem::path file = folder.Path() / "site" / "big.bin";
    std::string whole;
    for (int i = 0; i < 10000; ++i)
        whole += static_cast<char>('0' + i % 10);
    // The server honours "Range:Bytes=n-" with 206, else sends everything.
    server.Route("/big.bin").Adjust([whole](const TReceivedRequest& request, test::TRoute& route) {
        std::string range = request.Header("Range");
        if (range.rfind("Bytes=", 0) == 0) {
            std::int64_t from = std::stoll(range.substr(6));
            route.status = 206;
            route.body = whole.substr(static_cast<std::size_t>(from));
        } else {
            route.body = whole;
        }
    });
    http.SetURL(server.Url("/big.bin"));

    // An earlier try left 5000 bytes plus garbage beyond the range.
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(WriteFileAtomically(file, whole.substr(0, 4999) + std::string(3000, '#')));
    TFileBodySink sink(file);
    http.SetBodySink(&sink);
    http.SetRange(4999);
    EXPECT_EQ(http.Get(), 206);
    EXPECT_EQ(server.Requests().back().Header("Range"), "Bytes=4999-");
    EXPECT_EQ(ReadWholeFile(file).value_or(""), whole);

    // A server that ignores the range sends the whole file: it replaces the old one.
    server.Route("/full.bin").Body(whole);
    http.SetURL(server.Url("/full.bin"));
    ASSERT_TRUE(WriteFileAtomically(file, std::string(6000, '#')));
    EXPECT_EQ(http.Get(), 200);
    EXPECT_EQ(ReadWholeFile(file).value_or(""), whole);

    // A file shorter than the range cannot be continued.
    http.SetURL(server.Url("/big.bin"));
    ASSERT_TRUE(WriteFileAtomically(file, "short"));
    EXPECT_THROW(http.Get(), ESocketError);
    EXPECT_EQ(ReadWholeFile(file).value_or(""), "short");
}

TEST_F(TagHTTPTest, MalformedRepliesEndInAResultOrAClearError)
{
    struct TCase {
        const char* name;
        std::string raw;
        int code;              // expected reply code when no error
        std::string body;      // expected body when no error
        std::string error;     // part of the expected error message; empty: no error
    };
    std::string garbage;
    for (int i = 0; i < 3000; ++i)
        garbage += static_cast<char>((i * 131 + 7) % 256);
    const TCase cases[] = {
        {"no status line", "just some text\r\n\r\nbody", -1, "body", ""},
        {"status line of 100 kB", "HTTP/1.0 200 " + std::string(100000, 'A') + "\r\nContent-Length: 2\r\n\r\nok",
         200, "ok", ""},
        {"header line without CR LF at the end", "HTTP/1.0 200 OK\r\nContent-Length: 2", 200, "", ""},
        {"bare LF lines", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", 200, "abc", ""},
        {"negative length reads until close", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabcdef", 200, "abcdef", ""},
        {"huge length", "HTTP/1.0 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nabc", 0, "", "closed before"},
        {"overflowing length reads until close", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nxy",
         200, "xy", ""},
        {"chunk size of 64 one-bits", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc",
         0, "", "Invalid chunk size"},
        {"chunk size not a number", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc", 0, "",
         "Invalid chunk size"},
        {"binary garbage", garbage, -1, "", ""},
        {"closes mid-header", "HTTP/1.0 200 OK\r\nContent-Type: te", 200, "", ""},
        {"empty reply", "", 0, "", "Empty reply from server"},
        {"too many header lines", "HTTP/1.0 200 OK\r\n" + [] {
             std::string lines;
             for (int i = 0; i < 2000; ++i)
                 lines += "X-" + std::to_string(i) + ": v\r\n";
             return lines;
         }() + "\r\n", 0, "", "Reply header too large"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("/bad").Raw(c.raw);
        http.SetURL(server.Url("/bad"));
        try {
            int code = http.Get();
            EXPECT_TRUE(c.error.empty()) << "no error, code " << code;
            if (c.name != std::string("binary garbage")) {
                EXPECT_EQ(code, c.code);
                EXPECT_EQ(http.Body().Data(), c.body);
            }
        } catch (const ESocketError& error) {
            EXPECT_FALSE(c.error.empty()) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
        for (const std::string& line : http.Headers())
            EXPECT_LE(line.size(), TagHTTP::kMaxLineLength);
    }
}

TEST(TagHTTPTlsTest, FetchSucceedsWhenTheCAIsTrusted)
{
    TServerOptions options;
    options.tls = true;
    TTestHttpServer server(options);
    server.Route("/secure.html").Body("over TLS");
    for (const std::string& url : {server.Url("/secure.html"),
                                   "https://localhost:" + std::to_string(server.Port()) + "/secure.html"}) {
        SCOPED_TRACE(url);
        TagHTTP http;
        http.SetTimeOutMs(5000ms);
        http.SetResolver(LoopbackResolver);
        http.SetCAFile(server.CAFile());
        http.SetURL(url);
        EXPECT_EQ(http.Get(), 200);
        EXPECT_EQ(http.Body().Data(), "over TLS");
    }
    EXPECT_TRUE(server.Requests().at(0).tls);
}

TEST(TagHTTPTlsTest, UntrustedOrWrongNameFailsWithTheReason)
{
    struct TCase {
        const char* name;
        test::TCertificateNames names;
        bool trustCA;
        std::string host;
        std::string message;
    };
    const TCase cases[] = {
        {"CA not trusted", {}, false, "127.0.0.1",
         "[TLS] certificate verify failed: unable to get local issuer certificate"},
        {"self-signed", {{"localhost"}, {"127.0.0.1"}, true}, false, "127.0.0.1",
         "[TLS] certificate verify failed: self-signed certificate"},
        {"host name mismatch", {{"other.example"}, {}, false}, true, "localhost",
         "[TLS] certificate verify failed: hostname mismatch"},
        {"IP address mismatch", {{"other.example"}, {}, false}, true, "127.0.0.1",
         "[TLS] certificate verify failed: IP address mismatch"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TServerOptions options;
        options.tls = true;
        options.names = c.names;
        TTestHttpServer server(options);
        server.Route("/").Body("x");
        TagHTTP http;
        http.SetTimeOutMs(5000ms);
        http.SetResolver(LoopbackResolver);
        if (c.trustCA)
            http.SetCAFile(server.CAFile());
        http.SetURL("https://" + c.host + ":" + std::to_string(server.Port()) + "/");
        std::string reported;
        http.OnError = [&](TagHTTP&, const std::string& message) { reported = message; };
        try {
            http.Get();
            ADD_FAILURE() << "connected";
        } catch (const ESocketError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(reported, c.message);
        EXPECT_TRUE(server.Requests().empty());
    }
}


// A client against a server that keeps connections, in each of the ways servers end them.
class TagHTTPKeepAliveTest : public ::testing::Test {
protected:
    static TServerOptions KeepAlive(int closeIdleAfter = 0, int dropRequestAfter = 0)
    {
        TServerOptions options;
        options.keepAlive = true;
        options.closeIdleAfter = closeIdleAfter;
        options.dropRequestAfter = dropRequestAfter;
        return options;
    }
    void Use(TTestHttpServer& server)
    {
        server.Route("/a.html").Body("page a");
        server.Route("/b.css").Body(std::string(70000, 'b')).Chunked(4096, ";ext=1");
        server.Route("/c.gif").Body("GIF89a");
        server.Route("/gone.gif").Status(404).Body("not here");
        http.SetTimeOutMs(5000ms);
        log.Attach(http);
    }
    // GETs each target in turn and checks its body; no error event on the way.
    void Fetch(TTestHttpServer& server, const std::vector<std::string>& targets)
    {
        for (const std::string& target : targets) {
            SCOPED_TRACE(target);
            http.SetURL(server.Url(target));
            const int code = http.Get();
            EXPECT_EQ(code, target == "/gone.gif" ? 404 : 200);
            const std::map<std::string, std::string> bodies = {
                {"/a.html", "page a"}, {"/b.css", std::string(70000, 'b')}, {"/c.gif", "GIF89a"}};
            if (bodies.count(target)) {
                EXPECT_EQ(http.Body().Data(), bodies.at(target));
            }
        }
        for (const std::string& event : log.events)
            EXPECT_FALSE(event.starts_with("error:")) << event;
    }

    TagHTTP http;
    TEventLog log;
};

TEST_F(TagHTTPKeepAliveTest, OneConnectionCarriesEveryRequest)
{
    TTestHttpServer server(KeepAlive());
    Use(server);
    // Lengths, chunks with extensions and trailers, a HEAD and a 404 follow each other.
    Fetch(server, {"/a.html", "/b.css", "/c.gif", "/gone.gif", "/a.html"});
    http.SetURL(server.Url("/c.gif"));
    EXPECT_EQ(http.Head(), 200);
    Fetch(server, {"/b.css"});
    EXPECT_EQ(server.ConnectionCount(), 1);
    EXPECT_EQ(http.ConnectionsOpened(), 1);
    EXPECT_EQ(server.RequestsPerConnection(), std::vector<int>{7});
    EXPECT_EQ(server.Requests()[0].lines[0], "GET /a.html HTTP/1.1");
    EXPECT_EQ(server.Requests()[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    // Every exchange still ends with the closed event that the slot's state follows.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "open"), 7);
    EXPECT_EQ(log.events.back(), "closed");
}

TEST_F(TagHTTPKeepAliveTest, ServersThatEndConnectionsCostNoError)
{
    struct TCase {
        const char* name;
        TServerOptions options;
        std::function<void(TTestHttpServer&)> setup;
        int connections;           // the server accepted
        std::vector<int> perConnection;
    };
    TServerOptions closeEach; // HTTP/1.0, closes after each reply
    const TCase cases[] = {
        {"closes after each reply", closeEach, nullptr, 4, {1, 1, 1, 1}},
        {"closes an idle connection after each reply", KeepAlive(1), nullptr, 4, {1, 1, 1, 1}},
        // The request crosses the close: retried once on a new connection.
        {"drops the request after an idle spell", KeepAlive(0, 1), nullptr, 4, {2, 2, 2, 1}},
        {"Connection: close mid-site", KeepAlive(),
         [](TTestHttpServer& s) { s.Route("/b.css").Body("closing").ConnectionClose(); }, 2, {2, 2}},
        {"body without length on a kept connection", KeepAlive(),
         [](TTestHttpServer& s) { s.Route("/b.css").Body("until the end").NoLength(); }, 2, {2, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestHttpServer server(c.options);
        http.Disconnect();
        log.events.clear();
        Use(server);
        if (c.setup)
            c.setup(server);
        const std::int64_t opened = http.ConnectionsOpened();
        http.SetURL(server.Url("/a.html"));
        EXPECT_EQ(http.Get(), 200);
        http.SetURL(server.Url("/b.css"));
        EXPECT_EQ(http.Get(), 200);
        const std::string second = http.Body().Data();
        Fetch(server, {"/c.gif", "/a.html"});
        if (c.setup) {
            EXPECT_EQ(second, c.name[0] == 'C' ? "closing" : "until the end");
        }
        EXPECT_EQ(server.ConnectionCount(), c.connections);
        EXPECT_EQ(http.ConnectionsOpened() - opened, c.connections);
        EXPECT_EQ(server.RequestsPerConnection(), c.perConnection);
    }
}

TEST_F(TagHTTPKeepAliveTest, OneConnectionToAProxyServesEveryServer)
{
    TTestHttpServer proxy(KeepAlive());
    Use(proxy);
    proxy.Route("http://one.example/a.html").Body("one");
    proxy.Route("http://two.example:8080/b.html").Body("two");
    http.SetProxy("127.0.0.1:" + std::to_string(proxy.Port()));
    for (const char* url : {"http://one.example/a.html", "http://two.example:8080/b.html", "http://one.example/a.html"}) {
        http.SetURL(url);
        EXPECT_EQ(http.Get(), 200);
    }
    EXPECT_EQ(http.Body().Data(), "one");
    EXPECT_EQ(proxy.ConnectionCount(), 1);
    EXPECT_EQ(proxy.Requests()[1].Header("Host"), "two.example:8080");
}

TEST_F(TagHTTPKeepAliveTest, UnwantedBodiesAreSkippedOrAbandonedUnread)
{
    TTestHttpServer server(KeepAlive());
    Use(server);
    constexpr std::int64_t kHuge = 200LL << 20;
    server.Route("/huge.bin").Generated(kHuge, "0123456789");
    http.OnReplyHeaders = [](TagHTTP& client) {
        return client.ReplyCode() == 200 && client.Header("Content-Length").size() < 9; // < 100 MB
    };
    // A short unwanted body (the 404 page) is read past: the connection serves the next item.
    Fetch(server, {"/gone.gif", "/a.html"});
    EXPECT_EQ(http.Body().Data(), "page a");
    EXPECT_EQ(server.ConnectionCount(), 1);

    // A rejected large body is not read: the request ends at once and its connection goes.
    log.percents.clear();
    http.SetURL(server.Url("/huge.bin"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http.Get(), 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(http.Body().Data().empty());
    EXPECT_TRUE(log.percents.empty() || log.percents.back() == 0); // no body progress
    Fetch(server, {"/c.gif"});
    EXPECT_EQ(server.ConnectionCount(), 2);
    EXPECT_EQ(server.RequestsPerConnection(), (std::vector<int>{3, 1}));
}

std::vector<TPipelinedGet> Ahead(TTestHttpServer& server, const std::vector<std::string>& targets)
{
    std::vector<TPipelinedGet> gets;
    for (const std::string& target : targets)
        gets.push_back({server.Url(target), 0, {}});
    return gets;
}

TEST_F(TagHTTPKeepAliveTest, RequestsSentAheadAreAnsweredInTurnOnTheirConnection)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TServerOptions options = KeepAlive();
        options.tls = tls;
        TTestHttpServer server(options);
        http.Disconnect();
        log.events.clear();
        Use(server);
        http.SetCAFile(server.CAFile());
        // The reply to a.html is held back until the three GETs sent ahead have arrived.
        server.Route("/a.html").Body("page a").AwaitAhead(3);
        // A fresh connection carries no request ahead: the server has not shown it keeps it.
        http.SetPipelineNext(Ahead(server, {"/b.css"}));
        Fetch(server, {"/c.gif"});
        EXPECT_EQ(http.RequestsInFlight(), 0u);

        http.SetPipelineNext(Ahead(server, {"/b.css", "/gone.gif", "/c.gif"}));
        Fetch(server, {"/a.html"});
        EXPECT_EQ(http.RequestsInFlight(), 3u);
        EXPECT_EQ(server.MaxRequestsAhead(), 3);
        // Lengths, chunks with trailers and a 404 come in turn, each to its own request.
        const std::size_t opens = std::count(log.events.begin(), log.events.end(), "open");
        Fetch(server, {"/b.css", "/gone.gif", "/c.gif"});
        EXPECT_EQ(http.RequestsInFlight(), 0u);
        EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "open"), opens + 3);
        EXPECT_EQ(log.events.back(), "closed");
        EXPECT_EQ(server.ConnectionCount(), 1);
        EXPECT_EQ(server.RequestsPerConnection(), std::vector<int>{5});
        // What went ahead is what the request would have sent in its turn.
        const std::vector<TReceivedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 5u);
        http.SetURL(server.Url("/b.css"));
        EXPECT_EQ(requests[2].head, http.BuildRequest("GET", false, {}, {}));
    }
}

TEST_F(TagHTTPKeepAliveTest, ARequestOtherThanTheOneAheadGetsAConnectionOfItsOwn)
{
    TTestHttpServer server(KeepAlive());
    Use(server);
    Fetch(server, {"/c.gif"});
    struct TCase {
        const char* name;
        std::vector<TPipelinedGet> ahead;
        std::string target;
        std::int64_t range;
    };
    const TCase cases[] = {
        {"another item", Ahead(server, {"/a.html"}), "/c.gif", 0},
        // The same URL asked for differently (the part file grew meanwhile) is another request.
        {"the same item from another byte", Ahead(server, {"/a.html"}), "/a.html", 2},
    };
    int connections = 1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        http.SetRange(0);
        http.SetPipelineNext(c.ahead);
        Fetch(server, {"/c.gif"});
        ASSERT_EQ(http.RequestsInFlight(), 1u);
        http.SetRange(c.range);
        http.SetURL(server.Url(c.target));
        EXPECT_EQ(http.Get(), 200);
        EXPECT_EQ(http.Body().Data(), c.target == "/c.gif" ? "GIF89a" : "page a");
        EXPECT_EQ(http.RequestsInFlight(), 0u);
        EXPECT_EQ(server.ConnectionCount(), ++connections);
    }
    http.SetRange(0);
    for (const std::string& event : log.events)
        EXPECT_FALSE(event.starts_with("error:")) << event;
}

TEST_F(TagHTTPKeepAliveTest, ServersThatEndAPipelineCostNoError)
{
    struct TCase {
        const char* name;
        TServerOptions options;
        std::function<void(TTestHttpServer&)> setup;
        std::vector<int> perConnection;
    };
    const TCase cases[] = {
        {"Connection: close on the first reply", KeepAlive(),
         [](TTestHttpServer& s) { s.Route("/a.html").Body("page a").ConnectionClose(); }, {2, 3}},
        {"body without length on the first reply", KeepAlive(),
         [](TTestHttpServer& s) { s.Route("/a.html").Body("page a").NoLength(); }, {2, 3}},
        {"closed without a word after the first reply", KeepAlive(2), nullptr, {2, 2, 1}},
        // The server read the next request and closed unanswered: it is asked again.
        {"request dropped after the first reply", KeepAlive(0, 2), nullptr, {3, 3, 1}},
        // An HTTP/1.0 server that keeps the connection gets one request at a time.
        {"HTTP/1.0 keep-alive", KeepAlive(),
         [](TTestHttpServer& s) { s.Route("/c.gif").Body("GIF89a").Version("HTTP/1.0").Header("Connection", "keep-alive"); },
         {5}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestHttpServer server(c.options);
        http.Disconnect();
        log.events.clear();
        Use(server);
        if (c.setup)
            c.setup(server);
        Fetch(server, {"/c.gif"});
        http.SetPipelineNext(Ahead(server, {"/b.css", "/c.gif", "/gone.gif"}));
        Fetch(server, {"/a.html", "/b.css", "/c.gif", "/gone.gif"});
        EXPECT_EQ(http.RequestsInFlight(), 0u);
        EXPECT_EQ(server.RequestsPerConnection(), c.perConnection);
        if (c.perConnection.size() == 1) {
            EXPECT_EQ(server.MaxRequestsAhead(), 0);
        }
    }
}

TEST_F(TagHTTPKeepAliveTest, ARejectedBodyInAPipelineKeepsOrEndsItsConnection)
{
    struct TCase {
        const char* name;
        std::string rejected;
        std::vector<int> perConnection;
    };
    const TCase cases[] = {
        {"a short body is read past", "/gone.gif", {4}},
        {"a large body ends the connection", "/huge.bin", {3, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestHttpServer server(KeepAlive());
        http.Disconnect();
        log.events.clear();
        Use(server);
        server.Route("/huge.bin").Generated(200LL << 20, "0123456789");
        http.OnReplyHeaders = [](TagHTTP& client) {
            return client.ReplyCode() == 200 && client.Header("Content-Length").size() < 9;
        };
        Fetch(server, {"/a.html"});
        http.SetPipelineNext(Ahead(server, {c.rejected, "/c.gif"}));
        Fetch(server, {"/a.html"});
        http.SetURL(server.Url(c.rejected));
        EXPECT_EQ(http.Get(), c.rejected == "/gone.gif" ? 404 : 200);
        EXPECT_TRUE(http.Body().Data().empty());
        Fetch(server, {"/c.gif"});
        EXPECT_EQ(server.RequestsPerConnection(), c.perConnection);
        http.OnReplyHeaders = nullptr;
    }
}

TEST_F(TagHTTPKeepAliveTest, NothingGoesAheadThroughAProxy)
{
    // A proxy may answer requests on one connection from several servers out of order.
    TTestHttpServer proxy(KeepAlive());
    Use(proxy);
    proxy.Route("http://one.example/a.html").Body("one");
    proxy.Route("http://one.example/b.html").Body("two");
    http.SetProxy("127.0.0.1:" + std::to_string(proxy.Port()));
    for (int i = 0; i < 2; ++i) {
        http.SetPipelineNext({{"http://one.example/b.html", 0, {}}});
        http.SetURL("http://one.example/a.html");
        EXPECT_EQ(http.Get(), 200);
        EXPECT_EQ(http.RequestsInFlight(), 0u);
    }
    EXPECT_FALSE(http.CanSendAhead());
    http.SetURL("http://one.example/b.html");
    EXPECT_EQ(http.Get(), 200);
    EXPECT_EQ(http.Body().Data(), "two");
    EXPECT_EQ(proxy.Requests().size(), 3u);
    EXPECT_EQ(proxy.ConnectionCount(), 1);
}

TEST_F(TagHTTPKeepAliveTest, AStopDuringAPipelineClosesItsConnection)
{
    TTestHttpServer server(KeepAlive());
    Use(server);
    server.Route("/silent.gif").NeverAnswer();
    Fetch(server, {"/a.html"});
    http.SetPipelineNext(Ahead(server, {"/silent.gif", "/c.gif"}));
    Fetch(server, {"/a.html"});
    http.SetURL(server.Url("/silent.gif"));
    std::future<void> get = std::async(std::launch::async, [&] { EXPECT_THROW(http.Get(), ECanceledError); });
    ASSERT_TRUE(server.WaitForRequests(3, 5s));
    while (get.wait_for(10ms) != std::future_status::ready)
        http.Cancel();
    get.get();
    EXPECT_EQ(http.RequestsInFlight(), 0u);
    EXPECT_TRUE(http.ConnectedTo().empty());
    // The next request gets its own reply, not the one that was on its way.
    log.events.clear();
    Fetch(server, {"/c.gif"});
    EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(TagHTTPTlsTest, NewConnectionsResumeTheSessionAndStillVerify)
{
    TServerOptions options;
    options.tls = true; // closes after each reply: every request needs a handshake
    TTestHttpServer server(options);
    server.Route("/s").Body("secure");
    TTlsSession::ForgetSessions();
    TagHTTP http;
    http.SetTimeOutMs(5000ms);
    http.SetCAFile(server.CAFile());
    http.SetURL(server.Url("/s"));
    EXPECT_EQ(http.Get(), 200);
    EXPECT_FALSE(http.LastTlsResumed());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(http.Get(), 200);
        EXPECT_EQ(http.Body().Data(), "secure");
        EXPECT_TRUE(http.LastTlsResumed());
    }
    EXPECT_EQ(server.ConnectionCount(), 3);

    // A session made without checks never stands in for a checked connection, and a client
    // that does not trust the CA still fails although a session for the server is kept.
    TagHTTP unchecked;
    unchecked.SetTimeOutMs(5000ms);
    unchecked.SetCheckCertificate(false);
    unchecked.SetURL(server.Url("/s"));
    EXPECT_EQ(unchecked.Get(), 200);
    EXPECT_FALSE(unchecked.LastTlsResumed());
    TagHTTP untrusting;
    untrusting.SetTimeOutMs(5000ms);
    untrusting.SetURL(server.Url("/s"));
    EXPECT_THROW(untrusting.Get(), ESocketError);
}

TEST(TagHTTPTlsTest, HttpsThroughAProxyUsesConnect)
{
    TServerOptions options;
    options.tls = true;
    TTestHttpServer server(options); // plays both the proxy and the origin
    server.Route("/tunnelled").Body("through the tunnel");
    TagHTTP http;
    http.SetTimeOutMs(5000ms);
    http.SetCAFile(server.CAFile());
    http.SetResolver(LoopbackResolver);
    http.SetProxy("127.0.0.1:" + std::to_string(server.Port()));
    http.SetProxyUserName("u");
    http.SetProxyPassword("p");
    std::string origin = "localhost:" + std::to_string(server.Port());
    http.SetURL("https://" + origin + "/tunnelled");
    EXPECT_EQ(http.Get(), 200);
    EXPECT_EQ(http.Body().Data(), "through the tunnel");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].lines[0], "CONNECT " + origin + " HTTP/1.0");
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dTpw");
    EXPECT_EQ(requests[1].lines[0], "GET /tunnelled HTTP/1.1");
    EXPECT_TRUE(requests[1].tls);
    EXPECT_FALSE(requests[1].HasHeader("Proxy-Authorization"));

    // A proxy that refuses the tunnel is reported with its status line.
    server.Route(origin).Status(407);
    EXPECT_THROW(
        {
            try {
                http.Get();
            } catch (const ESocketError& error) {
                EXPECT_STREQ(error.what(), "Proxy refused the tunnel: HTTP/1.0 407 Proxy Authentication Required");
                throw;
            }
        },
        ESocketError);
}

} // namespace
} // namespace pellix
