#include "NetworkHelper/Proxy.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

using NetworkHelper::Bypassed;
using NetworkHelper::ChooseProxy;
using NetworkHelper::IsLoopback;

// Proxy lists as Internet Options and automatic configuration scripts write them.
TEST(Proxy, ListsNameTheServerForTheScheme)
{
    const struct
    {
        const char* list;
        const char* scheme;
        const char* host;
        int port;
    } cases[] = {
        {"proxy.example:8080", "http", "proxy.example", 8080},
        {"proxy.example", "https", "proxy.example", 80},
        {"http=web:3128;https=secure:8443", "https", "secure", 8443},
        {"HTTP=web:3128 ftp=files:21", "http", "web", 3128},
        {"ftp=files:21;socks=s:1080", "http", "", 0},
        {"first:1; second:2", "http", "first", 1},
        {"http://proxy.example:8080/", "http", "proxy.example", 8080},
        {"[2001:db8::1]:3128", "http", "[2001:db8::1]", 3128},
        {"[2001:db8::1]", "http", "[2001:db8::1]", 80},
        // Unusable entries choose no proxy rather than a wrong one.
        {"proxy:", "http", "", 0},
        {"proxy:80x", "http", "", 0},
        {"proxy:70000", "http", "", 0},
        {":8080", "http", "", 0},
        {"user@proxy:8080", "http", "", 0},
        {"a:b:8080", "http", "", 0},
        {"", "http", "", 0},
    };
    for (const auto& test : cases)
    {
        const NetworkHelper::ProxyServer chosen = ChooseProxy(test.list, test.scheme);
        EXPECT_EQ(chosen.host, test.host) << test.list;
        EXPECT_EQ(chosen.port, test.port) << test.list;
    }
}

TEST(Proxy, ExceptionsAndLoopbackConnectDirectly)
{
    const struct
    {
        const char* exceptions;
        const char* host;
        bool bypassed;
    } cases[] = {
        {"<local>", "intranet", true},
        {"<local>", "update.corvane.example", false},
        {"*.corvane.example;10.*", "Update.Corvane.Example", true},
        {"*.corvane.example;10.*", "10.1.2.3", true},
        {"*.corvane.example;10.*", "corvane.example", false},
        {"update.corvane.example", "update.corvane.example.evil", false},
        {"", "anything", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Bypassed(test.exceptions, test.host), test.bypassed)
            << test.exceptions << " " << test.host;
    for (const char* host : {"localhost", "127.0.0.1", "127.3.2.1", "[::1]"})
        EXPECT_TRUE(IsLoopback(host)) << host;
    for (const char* host : {"128.0.0.1", "localhost.example", "127", "127.example"})
        EXPECT_FALSE(IsLoopback(host)) << host;
}

TEST(Proxy, UrlsNameTheirSchemeAndHost)
{
    const struct
    {
        const char* url;
        const char* scheme;
        const char* host;
    } cases[] = {
        {"http://update.corvane.example/components.asmx", "http", "update.corvane.example"},
        {"HTTPS://User:Secret@Update.Corvane.Example:8443/x?y#z", "https",
         "update.corvane.example"},
        {"http://[::1]:8080/", "http", "[::1]"},
        {"http://a@b@host", "http", "host"},
        {"http://127.0.0.1:9", "http", "127.0.0.1"},
        // Not an http URL with a usable host: no host.
        {"ftp://files.example/", "", ""},
        {"update.corvane.example/components.asmx", "", ""},
        {"http://", "", ""},
        {"http://:80/", "", ""},
        {"http://bad host/", "", ""},
        {"http://[::1/", "", ""},
    };
    for (const auto& test : cases)
    {
        const NetworkHelper::UrlHost parts = NetworkHelper::HostOf(test.url);
        EXPECT_EQ(parts.scheme, test.scheme) << test.url;
        EXPECT_EQ(parts.host, test.host) << test.url;
    }
}

// The order of the choice, and an automatic configuration that fails, answers nothing usable or
// never answers at all.
TEST(Proxy, AutomaticConfigurationFirstThenTheUsersProxy)
{
    // Released at the end, so that the lookups left waiting end before the test does.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    const auto gate = std::make_shared<Gate>();
    const auto answering = [gate](std::optional<std::string> answer, bool hangs)
    {
        return [gate, answer, hangs](const std::string&, const NetworkHelper::ProxySettings&)
        {
            if (hangs)
            {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->opened.wait(lock, [&] { return gate->open; });
            }
            return answer;
        };
    };
    const NetworkHelper::ProxySettings manual{false, "", "user-proxy:8080", "*.intranet"};
    const NetworkHelper::ProxySettings script{false, "http://wpad/proxy.pac", "user-proxy:8080",
                                              ""};
    const NetworkHelper::ProxySettings detect{true, "", "", ""};
    const std::string url = "http://update.corvane.example/components.asmx";
    const struct
    {
        const char* name;
        std::string url;
        NetworkHelper::ProxySettings settings;
        std::optional<std::string> answer;
        bool hangs;
        const char* host;
    } cases[] = {
        {"user's proxy", url, manual, std::nullopt, false, "user-proxy"},
        {"exception", "http://files.intranet/", manual, std::nullopt, false, ""},
        {"script's proxy", url, script, "http=pac-proxy:3128", false, "pac-proxy"},
        {"script says direct", url, script, "", false, ""},
        {"script's list names nothing usable", url, script, "pac-proxy:x", false, ""},
        {"script fails", url, script, std::nullopt, false, "user-proxy"},
        {"script never answers", url, script, "pac-proxy:3128", true, "user-proxy"},
        {"detection never answers", url, detect, "pac-proxy:3128", true, ""},
        {"loopback", "http://127.0.0.1:8080/components.asmx", manual, std::nullopt, false, ""},
        {"not a URL", "components.asmx", manual, std::nullopt, false, ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(NetworkHelper::ChooseProxyFor(test.url, test.settings,
                                                answering(test.answer, test.hangs),
                                                std::chrono::milliseconds(50))
                      .host,
                  test.host)
            << test.name;

    // Loopback connects directly without asking at all.
    bool asked = false;
    NetworkHelper::ChooseProxyFor(
        "http://localhost/", detect,
        [&](const std::string&, const NetworkHelper::ProxySettings&)
        {
            asked = true;
            return std::optional<std::string>("pac-proxy:3128");
        },
        std::chrono::milliseconds(50));
    EXPECT_FALSE(asked);
    // ... and without reading the user's settings, so that a transport with a system-wide
    // default of its own is told to connect directly rather than to fall back on it.
    for (const char* loopback : {"http://127.0.0.1:8080/av64bit", "https://[::1]/", "localhost"})
    {
        const auto direct = NetworkHelper::UsersProxyFor(loopback, std::chrono::milliseconds(50));
        ASSERT_TRUE(direct.has_value()) << loopback;
        EXPECT_EQ(direct->host, "") << loopback;
    }

    {
        const std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
}
